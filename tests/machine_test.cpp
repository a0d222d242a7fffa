// The emulated PC: ports, the DAC, mode sets, the retrace, the timer's rate and interrupt rules.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "platform/pc.h"

namespace {

// Exercises the emulated PC partly on the Machine itself and partly through the platform calls. A
// Bound makes its Machine the one those calls act on and unbinds it when the test leaves scope, so
// results can be read back from b.m. The interrupt handlers cannot reach a test's locals, so they
// leave their results in static counters, which the test zeroes before it moves the clock.
struct Bound {
    machine::Machine m;
    Bound() { platform::bind(&m); }
    ~Bound() { platform::bind(nullptr); }
};

TEST(PortBus, UnmappedPortsFloat) {
    machine::Machine m;
    EXPECT_EQ(m.bus.in8(0x240), 0xFF);
    EXPECT_EQ(m.bus.in8(0x1234), 0xFF);
    m.bus.out8(0x1234, 7);  // goes nowhere
    m.bus.out16(0x344, 0xBEEF);
}

TEST(Vga, DacTakesIndexThenThreeComponentsPerEntry) {
    Bound b;
    platform::set_video_mode(platform::MODE_13H);
    const std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 70, 8, 9};
    platform::write_dac(254, rgb, 3);  // third entry wraps to 0
    const auto& dac = b.m.vga.dac;
    EXPECT_EQ(dac[3 * 254 + 0], 1);
    EXPECT_EQ(dac[3 * 254 + 2], 3);
    EXPECT_EQ(dac[3 * 255 + 1], 5);
    EXPECT_EQ(dac[0], 70 & 63);  // six bits per component
    EXPECT_EQ(dac[2], 9);
    // A new index restarts at red.
    platform::out8(0x3C9, 11);
    // The nine bytes above moved the index past 254, 255 and 0, so the 11 became the red of entry
    // 1. Selecting entry 10 abandons that half-written entry; otherwise 33 would be its green.
    platform::out8(0x3C8, 10);
    platform::out8(0x3C9, 33);
    EXPECT_EQ(dac[30], 33);
    EXPECT_EQ(dac[3], 11);
}

TEST(Vga, ModeSetClearsScreenAndLoadsDefaultPaletteGreys) {
    Bound b;
    platform::set_video_mode(platform::MODE_13H);
    platform::screen()[100] = 5;
    const std::uint8_t white[3] = {63, 63, 63};
    platform::write_dac(16, white, 1);
    // Setting the mode that is already active must still wipe both the pixel and the white entry
    // 16.
    platform::set_video_mode(platform::MODE_13H);
    EXPECT_EQ(platform::screen()[100], 0);
    const int greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(b.m.vga.dac[3 * (16 + i) + c], greys[i]) << "entry " << 16 + i;
    EXPECT_EQ(b.m.vga.dac[3 * 15], 63);
    EXPECT_EQ(b.m.vga.dac[3 * 1 + 2], 42);
    EXPECT_EQ(b.m.vga.dac[3 * 32 + 2], 63);   // the first hue wheel starts at blue
    EXPECT_EQ(b.m.vga.dac[3 * 255], 0);
}

TEST(Vga, RetraceRunsAt70HzWithBit3) {
    // 1,193,182 timer ticks per second over 25,175,000 / (800 * 449) refreshes per second.
    const double period = machine::Vga::retrace_begin(1000) - machine::Vga::retrace_begin(0);
    // Averaged over 1000 refreshes because one tick of rounding in a single period of about 17,025
    // ticks would shift the rate by 0.004 Hz, beyond the tolerance.
    EXPECT_NEAR(machine::PIT_HZ / (period / 1000.0), 70.086, 0.001);
    const machine::Time begin = machine::Vga::retrace_begin(3), end = machine::Vga::retrace_end(3);
    EXPECT_FALSE(machine::Vga::in_retrace(begin - 1));
    EXPECT_TRUE(machine::Vga::in_retrace(begin));
    EXPECT_TRUE(machine::Vga::in_retrace(end - 1));
    EXPECT_FALSE(machine::Vga::in_retrace(end));
    // A refresh ends with its retrace, so the first tick after retrace 3 already belongs to
    // refresh 4.
    EXPECT_EQ(machine::Vga::refresh_at(end), 4u);
    Bound b;
    b.m.now = begin;
    EXPECT_EQ(platform::in8(0x3DA) & 0x08, 0x08);
    b.m.now = end;
    EXPECT_EQ(platform::in8(0x3DA) & 0x08, 0x00);
}

int timer_calls = 0;
void count_timer() {
    ++timer_calls;
    platform::acknowledge_interrupt();
}

TEST(Pit, DivisorSetsInterruptRate) {
    struct Case { std::uint16_t divisor; double hz; };
    // Divisor 0 counts as 65536: 1,193,182 / 65536 = 18.2065 Hz.
    for (const Case c : {Case{9943, 120.0018}, Case{0, 18.2065}}) {
        Bound b;
        timer_calls = 0;
        platform::SavedVector saved;
        platform::install_handler(platform::TIMER_VECTOR, count_timer, saved);
        platform::set_timer_divisor(c.divisor);
        b.m.advance_to(b.m.now + 10 * machine::PIT_HZ);
        EXPECT_NEAR(timer_calls / 10.0, c.hz, 0.1) << "divisor " << c.divisor;
        EXPECT_EQ(b.m.pic.eoi_count, static_cast<std::uint64_t>(timer_calls));
    }
}

TEST(Pit, InterruptWithoutEndOfInterruptBlocksTheNext) {
    Bound b;
    static int calls = 0;
    calls = 0;
    platform::SavedVector saved;
    platform::install_handler(platform::TIMER_VECTOR, [] { ++calls; }, saved);
    // Time enough for five timer periods of 65536 ticks, but the handler never acknowledges the
    // first interrupt, so the other four stay blocked.
    b.m.advance_to(5 * 65536 + 1);
    EXPECT_EQ(calls, 1);
}

machine::Machine* nest_machine = nullptr;
void nesting_timer() {
    // Acknowledged before the key arrives, so only the handler still running can hold the key
    // back.
    platform::acknowledge_interrupt();
    // A key arriving while the timer handler runs waits for it to end.
    nest_machine->key(0x1E);
}
int key_calls = 0;
void count_key() {
    ++key_calls;
    platform::read_scan_code();
    platform::acknowledge_interrupt();
}

TEST(Cpu, HandlersNeverNestAndCliDefersInterrupts) {
    Bound b;
    nest_machine = &b.m;
    key_calls = 0;
    platform::SavedVector s8, s9;
    platform::install_handler(platform::KEYBOARD_VECTOR, count_key, s9);
    platform::install_handler(platform::TIMER_VECTOR, nesting_timer, s8);
    b.m.advance_to(3 * 65536);
    EXPECT_EQ(b.m.cpu.max_handler_depth, 1);
    EXPECT_EQ(key_calls, 3);  // each key ran after its timer handler returned
    {
        // The key stays pending while cli lives; its destructor at the closing brace lets the
        // handler run.
        platform::InterruptsOff cli;
        b.m.key(0x1E);
        EXPECT_EQ(key_calls, 3);
    }
    EXPECT_EQ(key_calls, 4);  // delivered at STI
    EXPECT_EQ(b.m.keyboard.acknowledged, 4u);
}

}  // namespace
