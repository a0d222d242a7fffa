// The card driver: voice operations, start-up with its memory test, upload, and a missing card.
#include <gtest/gtest.h>

#include "assets/sample_bank.h"
#include "host/headless.h"
#include "machine/wavetable.h"
#include "sound/card.h"
#include "tests/sound_probe.h"

namespace {

using soundtest::Access;
using soundtest::NoCard;
using soundtest::Rig;

std::vector<Access> W(std::initializer_list<Access> a) { return a; }

// Each voice operation: voice select, register select, value; address pairs high then low.
TEST(SoundCard, VoiceOperationsWriteTheirRegistersInOrder) {
    // The operation is a plain function pointer, so the lambdas in the table must capture nothing,
    // and settle_delay can be named directly.
    struct Case {
        const char* name;
        void (*op)();
        std::vector<Access> writes;
    };
    // An address goes out as two words: address >> 7, then the low seven bits shifted left by
    // nine. For 1400 that is 10 (0x000A) and 120 << 9 = 0xF000; for 42783 it is 334 (0x014E) and
    // 31 << 9 = 0x3E00. The frequency is written doubled, so 145 becomes 290, or 0x0122.
    const Case cases[] = {
        {"position 1400", [] { sound::voice_set_position(3, 1'400); },
         W({{'w', 0x342, 3}, {'w', 0x343, 0x0A}, {'W', 0x344, 0x000A}, {'w', 0x343, 0x0B}, {'W', 0x344, 0xF000}})},
        {"loop end 42783", [] { sound::voice_set_loop_end(11, 42'783); },
         W({{'w', 0x342, 11}, {'w', 0x343, 0x04}, {'W', 0x344, 0x014E}, {'w', 0x343, 0x05}, {'W', 0x344, 0x3E00}})},
        {"loop start 40923", [] { sound::voice_set_loop_start(10, 40'923); },
         W({{'w', 0x342, 10}, {'w', 0x343, 0x02}, {'W', 0x344, 40'923 >> 7}, {'w', 0x343, 0x03},
            {'W', 0x344, (40'923 & 0x7F) << 9}})},
        {"frequency 145", [] { sound::voice_set_frequency(0, 145); },
         W({{'w', 0x342, 0}, {'w', 0x343, 0x01}, {'W', 0x344, 0x0122}})},
        {"volume", [] { sound::voice_set_volume(13, 0xDFF0); },
         W({{'w', 0x342, 13}, {'w', 0x343, 0x09}, {'W', 0x344, 0xDFF0}})},
        {"control", [] { sound::voice_set_control(7, sound::VC_LOOP_BIDI); },
         W({{'w', 0x342, 7}, {'w', 0x343, 0x00}, {'w', 0x345, 0x18}})},
        {"pan", [] { sound::voice_set_pan(1, 15); }, W({{'w', 0x342, 1}, {'w', 0x343, 0x0C}, {'w', 0x345, 15}})},
        {"ram poke", [] { sound::ram_poke(0x1234, 0x5A); },
         W({{'w', 0x343, 0x43}, {'W', 0x344, 0x1234}, {'w', 0x343, 0x44}, {'w', 0x345, 0}, {'w', 0x347, 0x5A}})},
        {"ram peek", [] { sound::ram_peek(42'783); },
         W({{'w', 0x343, 0x43}, {'W', 0x344, 42'783}, {'w', 0x343, 0x44}, {'w', 0x345, 0}, {'r', 0x347, 0xFF}})},
        {"settle delay", sound::settle_delay,
         W({{'r', 0x347, 0xFF}, {'r', 0x347, 0xFF}, {'r', 0x347, 0xFF}, {'r', 0x347, 0xFF}, {'r', 0x347, 0xFF},
            {'r', 0x347, 0xFF}, {'r', 0x347, 0xFF}})},
    };
    for (const Case& c : cases) {
        // A fresh rig per case starts with an empty log, and with nothing mapped under the probe
        // each read gives 0xFF, which the peek and delay rows expect.
        Rig<NoCard> rig;
        c.op();
        std::vector<std::string> got, want;
        for (const Access& a : rig.probe.log) got.push_back(soundtest::to_string(a));
        for (const Access& a : c.writes) want.push_back(soundtest::to_string(a));
        // Whole sequences are compared, so an extra, missing or swapped access fails as surely as
        // a wrong value.
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(SoundCard, InitWalksResetRunAndMemoryTestInOrder) {
    Rig<machine::WavetableCard> rig;
    ASSERT_TRUE(sound::card_init());
    // The order of the card-level writes (voice select and data reads left out).
    std::vector<std::string> steps;
    // The data ports carry no register number, so the last one selected through 0x343 is kept to
    // label them: 0x4C to 0x343, then 1 to 0x345, becomes "4C:=1".
    std::uint16_t reg = 0;
    for (const Access& a : rig.probe.log) {
        char buf[32];
        if (a.port == 0x343 && a.kind == 'w') {
            reg = a.value;
            continue;
        }
        if (a.kind == 'r' && a.port == 0x347) continue;  // settle delays
        if (a.port == 0x342) continue;
        // Only reads of 0x345 depend on the selected register; others are labelled 00. The value
        // read is not recorded, just that the read took place.
        if (a.kind == 'r') std::snprintf(buf, sizeof buf, "read %03X/%02X", a.port, a.port == 0x345 ? reg : 0);
        else if (a.port == 0x344 || a.port == 0x345) std::snprintf(buf, sizeof buf, "%02X:=%X", reg, a.value);
        else std::snprintf(buf, sizeof buf, "%03X:=%X", a.port, a.value);
        steps.emplace_back(buf);
    }
    std::vector<std::string> want = {"4C:=0", "4C:=1", "340:=3", "340:=0", "41:=0", "45:=0", "49:=0", "0E:=CD",
                                     "read 246/00", "read 345/41", "read 345/49", "read 345/8F"};
    for (int v = 13; v >= 0; --v) {
        want.push_back("00:=3");
        want.push_back("0D:=3");
    }
    // After the same four reads and 4C:=7 comes the memory test: AA is poked at address 0 and 55
    // at address 1. The two address pairs without a 347 write are the peeks, whose data reads were
    // dropped above. Then both bytes are cleared, before 240:=1 and 4C:=3.
    for (const char* s : {"read 246/00", "read 345/41", "read 345/49", "read 345/8F", "4C:=7",
                          "43:=0", "44:=0", "347:=AA", "43:=1", "44:=0", "347:=55", "43:=0", "44:=0",
                          "43:=1", "44:=0", "43:=0", "44:=0", "347:=0", "43:=1", "44:=0", "347:=0", "240:=1",
                          "4C:=3"})
        want.emplace_back(s);
    EXPECT_EQ(steps, want);
    // Voice halts go from 13 down to 0, each followed by one settle delay.
    std::vector<int> halted;
    // Stays -1 until a voice is selected, so earlier writes of 3 are not taken for halts. The
    // register is not checked, so the writes to 00 and 0D both match, and the comparison with the
    // last entry folds them into one.
    int voice = -1;
    for (const Access& a : rig.probe.log) {
        if (a.port == 0x342) voice = a.value;
        if (a.port == 0x345 && a.kind == 'w' && a.value == 3 && voice >= 0 && halted.size() < 14 &&
            (halted.empty() || halted.back() != voice))
            halted.push_back(voice);
    }
    ASSERT_EQ(halted.size(), 14u);
    EXPECT_EQ(halted.front(), 13);
    EXPECT_EQ(halted.back(), 0);
    // 142 reads in all: a settle delay is seven reads, six delays lie outside the voice loop (42),
    // one belongs to each voice (98), and the memory test peeks twice.
    EXPECT_EQ(rig.probe.count('r', 0x347), 2u * 7 * 3 + 14u * 7 + 2u);
    EXPECT_TRUE(rig.card.output_enabled());
    EXPECT_EQ(rig.card.active_voices(), 14);
    // Zero here shows that the test patterns AA and 55 were cleared again.
    EXPECT_EQ(rig.card.ram()[0], 0);
    EXPECT_EQ(rig.card.ram()[1], 0);
}

TEST(SoundCard, InitFailsWithoutCardOrWithBadMemory) {
    {
        Rig<NoCard> rig;  // the bus floats: every read is 0xFF
        EXPECT_FALSE(sound::card_init());
    }
    // Both peeks return the same byte. 0x55 is the right answer for address 1 but not for address
    // 0, so that round fails only if the first byte is checked too.
    for (std::uint8_t bad : {0x00, 0xFF, 0x55}) {
        Rig<machine::WavetableCard> rig;
        // This replaces only what a read of 0x347 returns; writes still reach the card underneath.
        rig.probe.faulty_ram = true;
        rig.probe.fake_ram_reads = bad;
        EXPECT_FALSE(sound::card_init()) << int(bad);
        // It stops at the failed test: no clearing pokes, output never enabled.
        EXPECT_EQ(rig.probe.count('w', 0x347), 2u);
        EXPECT_EQ(rig.probe.count('w', 0x240), 0u);
        EXPECT_FALSE(rig.card.output_enabled());
    }
}

TEST(SoundCard, UploadTurnsStoredUnsignedSamplesIntoSignedOnes) {
    // Flipping the top bit moves the midpoint 0x80 to 0: 0x00 becomes 0x80, which is -128 as a
    // signed byte, and 0xFF becomes 0x7F, which is 127.
    EXPECT_EQ(sound::card_sample(0x80), 0x00);
    EXPECT_EQ(sound::card_sample(0x00), 0x80);
    EXPECT_EQ(sound::card_sample(0xFF), 0x7F);
    EXPECT_EQ(sound::card_sample(0x7F), 0xFF);
    Rig<machine::WavetableCard> rig;
    ASSERT_TRUE(sound::card_init());
    // Start-up accesses must go, or the totals and the log index below would be off.
    rig.probe.log.clear();
    sound::card_upload_bank();
    for (std::uint32_t a = 0; a < sound::SAMPLE_BANK_BYTES; ++a)
        ASSERT_EQ(rig.card.ram()[a], static_cast<std::uint8_t>(assets::sample_bank[a] ^ 0x80)) << a;
    // The first byte past the bank is untouched, so the upload does not run over its end.
    EXPECT_EQ(rig.card.ram()[sound::SAMPLE_BANK_BYTES], 0);
    // Five accesses per byte, the address pair rewritten every time, in rising order.
    EXPECT_EQ(rig.probe.log.size(), 5u * sound::SAMPLE_BANK_BYTES);
    EXPECT_EQ(rig.probe.count('W', 0x344), sound::SAMPLE_BANK_BYTES);
    // Within each group of five, entry 1 is the low address word, so entry 5001 holds the address
    // of byte 1000.
    EXPECT_EQ(rig.probe.log[5 * 1000 + 1].value, 1000);
}

// Without a card, or with a card whose memory fails, the show ends after the title with the
// credits line and nothing is uploaded.
TEST(SoundCard, ShowWithoutWorkingCardEndsThroughShutdownWithoutUpload) {
    for (bool card : {false, true}) {
        // Declared outside the run so that its log can still be counted after run_headless
        // returns.
        soundtest::PortProbe probe;
        host::HeadlessOptions o;
        o.card = card;
        o.prepare = [&](machine::Machine& m) {
            probe.attach(m);
            probe.faulty_ram = card;  // a card whose memory reads back 0
            probe.fake_ram_reads = 0x00;
        };
        const host::HeadlessResult r = host::run_headless(o);
        EXPECT_TRUE(r.terminated);
        EXPECT_EQ(r.console, "Music, grafx, and code has all been made entirely by one person: QUILLOR\r\n");
        EXPECT_EQ(r.final_mode, 0x03);
        EXPECT_EQ(probe.count('w', 0x347), 2u) << "card " << card;  // the two test pokes only
        EXPECT_EQ(r.timer_programmings, 0u);
    }
}

}  // namespace
