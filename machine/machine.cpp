/*
 * Emulates the hardware side of a PC: I/O ports, a clock counted in timer ticks, sound output and
 * interrupts. Port accesses go through the Bus table to a device, and the system ports' device
 * turns them into changes of the Machine's state. advance_to moves the clock from event to event,
 * mixing the sound due before each, then handing out a frame or raising the timer interrupt.
 * raise_irq runs a handler at once or leaves a pending bit for deliver_pending. Handlers and clock
 * steps hold cpu.flag, so they do not overlap.
 */
#include "machine/machine.h"

#include <algorithm>
#include <cstdio>

namespace machine {

namespace {

// The motherboard's own ports: interrupt controller, timer, keyboard controller, VGA.
struct SystemPorts final : PortDevice {
    explicit SystemPorts(Machine& m) : m(m) {}
    Machine& m;

    std::uint8_t in8(std::uint16_t port) override {
        switch (port) {
            case 0x60: return m.keyboard.data;
            case 0x61: return m.keyboard.control;
            case 0x3DA: {
                // Bits 0 and 3 go on together during retrace. The test uses display_time, which
                // can follow a separate display clock rather than now.
                return Vga::in_retrace(m.display_time()) ? 0x09 : 0x00;
            }
            default: return 0xFF;
        }
    }

    void out8(std::uint16_t port, std::uint8_t value) override {
        switch (port) {
            case 0x20:
                if (value == 0x20) m.pic.end_of_interrupt();
                break;
            case 0x80:
                if (m.mark_count < Machine::MARKS) m.marks[m.mark_count++] = {m.now.load(std::memory_order_relaxed), value};
                break;
            case 0x43:
                m.pit.command = value;
                // A command for channel 0 restarts the byte pair, so the next write to port 40h is
                // taken as the low byte.
                if ((value & 0xC0) == 0) m.pit.high_byte_next = false;
                break;
            case 0x40:
                if (!m.pit.high_byte_next) {
                    m.pit.low_byte = value;
                    m.pit.high_byte_next = true;
                } else {
                    m.pit.high_byte_next = false;
                    // The divisor takes effect only with its second byte: 34h then 12h loads
                    // 1234h, counted from the current time.
                    m.pit.load(static_cast<std::uint16_t>(m.pit.low_byte | (value << 8)),
                               m.now.load(std::memory_order_relaxed));
                    m.timer_irqs_at_load = m.timer_irqs;
                }
                break;
            case 0x61:
                if ((value & 0x80) && !(m.keyboard.control & 0x80)) ++m.keyboard.acknowledged;
                m.keyboard.control = value;
                break;
            case 0x3C8:
                m.vga.dac_write_index = value;
                m.vga.dac_component = 0;
                break;
            case 0x3C9:
                m.vga.dac[3 * m.vga.dac_write_index + m.vga.dac_component] = value & 0x3F;
                ++m.vga.dac_writes;
                if (++m.vga.dac_component == 3) {
                    m.vga.dac_component = 0;
                    ++m.vga.dac_write_index;  // wraps after 255
                }
                break;
            default: break;
        }
    }
};

}  // namespace

Bus::Bus() : table(std::make_unique<std::array<PortDevice*, 65536>>()) { table->fill(nullptr); }

void Bus::map(std::uint16_t first, std::uint16_t last, PortDevice* device) {
    // The counter is wider than a port number so that a range ending at FFFFh still ends the loop.
    // A later mapping replaces an earlier one.
    for (std::uint32_t p = first; p <= last; ++p) (*table)[p] = device;
}
void Bus::unmap(std::uint16_t first, std::uint16_t last) { map(first, last, nullptr); }

std::uint8_t Bus::in8(std::uint16_t port) {
    PortDevice* d = (*table)[port];
    return d ? d->in8(port) : 0xFF;
}
void Bus::out8(std::uint16_t port, std::uint8_t value) {
    if (PortDevice* d = (*table)[port]) d->out8(port, value);
}
void Bus::out16(std::uint16_t port, std::uint16_t value) {
    if (PortDevice* d = (*table)[port]) {
        d->out16(port, value);
    } else {
        // With no device at the port the low byte is lost, but the high byte still reaches
        // whatever is mapped at the next port.
        out8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    }
}

Machine::Machine() {
    static_assert(sizeof(Time) == 8);
    auto* ports = new SystemPorts(*this);
    // system_ports owns the device; the bus keeps only a plain pointer to it.
    system_ports.reset(ports);
    bus.map(0x20, 0x20, ports);
    bus.map(0x40, 0x43, ports);
    bus.map(0x60, 0x61, ports);
    bus.map(0x3C8, 0x3C9, ports);
    bus.map(0x3DA, 0x3DA, ports);
    bus.map(0x80, 0x80, ports);
    console = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
}

std::uint64_t Machine::audio_frame_at(Time t) {
    // Rounds down; the 128-bit product keeps long times from overflowing.
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * AUDIO_HZ) / PIT_HZ);
}

Time Machine::time_of_audio_frame(std::uint64_t frame) {
    const unsigned __int128 num = static_cast<unsigned __int128>(frame) * PIT_HZ;
    // Rounds up, giving the first tick at which audio_frame_at reaches this frame.
    return static_cast<Time>((num + AUDIO_HZ - 1) / AUDIO_HZ);
}

// Passes silence to audio() in blocks of at most 512 stereo frames: 1200 frames go out as 512, 512
// and 176.
void AudioSink::skipped(std::size_t frames) {
    const std::int16_t silence[2 * 512] = {};
    for (std::size_t n; frames > 0; frames -= n) {
        n = std::min<std::size_t>(frames, 512);
        audio(silence, n);
    }
}

void Machine::mix_to(Time t) {
    const std::uint64_t target = audio_frame_at(t);
    // Unheard sound is not rendered, yet source and sink are both told how many frames passed, so
    // their positions stay in step with the clock.
    if (audio_unheard.load(std::memory_order_relaxed) && audio_frames < target) {
        const std::size_t n = static_cast<std::size_t>(target - audio_frames);
        if (audio_source) audio_source->skip(n);
        if (audio_sink) audio_sink->skipped(n);
        audio_frames = target;
        return;
    }
    std::int16_t chunk[2 * 512];
    while (audio_frames < target) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(512, target - audio_frames));
        if (audio_source) {
            audio_source->render(chunk, n);
        } else {
            std::fill(chunk, chunk + 2 * n, std::int16_t{0});
        }
        if (audio_sink) audio_sink->audio(chunk, n);
        audio_frames += n;
    }
}

void Machine::advance_to(Time t) {
    for (;;) {
        // Taken anew for each event, so another thread waiting for the flag can get in between
        // events.
        std::lock_guard<std::recursive_mutex> lock(cpu.flag);
        const Time irq_at = pit.next_irq;
        const Time frame_at = frame_sink ? Vga::retrace_begin(next_refresh) : ~Time{0};
        const Time next = std::min(irq_at, frame_at);
        if (next > t) break;
        // Sound up to the event is mixed first, so what a handler changes is heard only from the
        // event onwards.
        mix_to(next);
        if (now.load(std::memory_order_relaxed) < next) now.store(next, std::memory_order_relaxed);
        // When both fall on the same tick, the frame goes out before the timer handler runs.
        if (next == frame_at) {
            frame_sink->frame(*this, next_refresh);
            ++next_refresh;
        }
        if (next == irq_at) {
            // Moved on before the handler runs, so a handler that reloads the timer has the last
            // word on next_irq.
            pit.next_irq += pit.period;
            ++timer_irqs;
            raise_irq(0);
        }
    }
    std::lock_guard<std::recursive_mutex> lock(cpu.flag);
    mix_to(t);
    if (now.load(std::memory_order_relaxed) < t) now.store(t, std::memory_order_relaxed);
}

Time Machine::next_timer_irq() {
    std::lock_guard<std::recursive_mutex> lock(cpu.flag);
    return pit.next_irq;
}

Time Machine::display_time() const {
    return display_clock ? display_clock() : now.load(std::memory_order_relaxed);
}

bool Machine::raise_irq(int irq) {
    std::lock_guard<std::recursive_mutex> lock(cpu.flag);
    if (cpu.cli_depth > 0 || cpu.handler_depth > 0) {
        // Raised on the thread that holds the flag: taken at STI or when the handler returns.
        cpu.pending |= static_cast<std::uint8_t>(1u << irq);
        // Raises of one line while it is held back merge into a single pending bit.
        return false;
    }
    if (!deliver(irq)) return false;
    deliver_pending();
    return true;
}

bool Machine::deliver(int irq) {
    // A masked interrupt is dropped here, not kept pending.
    if (pic.masks(irq)) return false;
    // IRQ 0 uses vector 8 and IRQ 1 vector 9. An installed handler must acknowledge by writing 20h
    // to port 20h itself.
    const Cpu::Handler handler = cpu.vectors[8 + irq];
    pic.in_service |= static_cast<std::uint8_t>(1u << irq);
    ++cpu.interrupts;
    if (!handler) {
        // The firmware's own handler: it just acknowledges.
        pic.end_of_interrupt();
        return true;
    }
    struct Depth {
        Cpu& c;
        explicit Depth(Cpu& c) : c(c) {
            ++c.handler_depth;
            c.max_handler_depth = std::max(c.max_handler_depth, c.handler_depth);
        }
        ~Depth() { --c.handler_depth; }
    } depth(cpu);
    handler();
    return true;
}

void Machine::deliver_pending() {
    std::lock_guard<std::recursive_mutex> lock(cpu.flag);
    // Lowest line first, so the timer goes before the keyboard. The pending bits are read again
    // each round because a handler may raise more.
    while (cpu.pending && cpu.cli_depth == 0 && cpu.handler_depth == 0) {
        int irq = 0;
        while (!(cpu.pending & (1u << irq))) ++irq;
        cpu.pending &= static_cast<std::uint8_t>(~(1u << irq));
        deliver(irq);
    }
}

void Machine::key(std::uint8_t scan_code) {
    // Stored before the interrupt is raised, so the handler finds the code at port 60h.
    keyboard.data = scan_code;
    raise_irq(1);
}

}  // namespace machine
