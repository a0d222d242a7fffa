#pragma once
// The emulated PC: port bus, VGA, timer, interrupt controller, keyboard controller and the CPU's
// interrupt flag, on one clock counted in timer input ticks. Hosts drive it; the show reaches it
// only through the platform services.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace machine {

using Time = std::uint64_t;  // timer input ticks since power-on
inline constexpr std::uint32_t PIT_HZ = 1'193'182;
inline constexpr std::uint32_t AUDIO_HZ = 44'100;

struct PortDevice {
    virtual ~PortDevice() = default;
    virtual std::uint8_t in8(std::uint16_t port) = 0;
    virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
    // A 16-bit write is two byte writes, low byte first, unless the device decodes it whole.
    virtual void out16(std::uint16_t port, std::uint16_t value) {
        out8(port, static_cast<std::uint8_t>(value & 0xFF));
        out8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    }
};

// Nothing mapped reads as a floating bus.
struct Bus {
    Bus();
    void map(std::uint16_t first, std::uint16_t last, PortDevice* device);
    void unmap(std::uint16_t first, std::uint16_t last);
    std::uint8_t in8(std::uint16_t port);
    void out8(std::uint16_t port, std::uint8_t value);
    void out16(std::uint16_t port, std::uint16_t value);
    std::unique_ptr<std::array<PortDevice*, 65536>> table;
};

// Something that produces the sound card's output, mixed on demand up to a given frame.
struct AudioSource {
    virtual ~AudioSource() = default;
    virtual void render(std::int16_t* interleaved_stereo, std::size_t frames) = 0;
    // Moves on by `frames` exactly as render would, for sound nobody will hear.
    virtual void skip(std::size_t frames) = 0;
};

struct AudioSink {
    virtual ~AudioSink() = default;
    virtual void audio(const std::int16_t* interleaved_stereo, std::size_t frames) = 0;
    // Frames that went by unheard (Machine::audio_unheard); by default they come as silence.
    virtual void skipped(std::size_t frames);
};

struct Machine;

// A displayed picture: called at the start of every vertical retrace with the refresh number.
struct FrameSink {
    virtual ~FrameSink() = default;
    virtual void frame(const Machine& m, std::uint64_t refresh) = 0;
};

// What the host provides below the platform services.
struct HostHooks {
    virtual ~HostHooks() = default;
    virtual void halt() = 0;
    virtual void before_mode_set(std::uint8_t /*mode*/) {}
};

}  // namespace machine

#include "machine/cpu.h"
#include "machine/keyboard.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/vga.h"

namespace machine {

struct Machine {
    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Bus bus;
    Cpu cpu;
    Pic pic;
    Pit pit;
    Vga vga;
    Keyboard keyboard;

    HostHooks* host = nullptr;
    AudioSource* audio_source = nullptr;  // the sound card's mixer, when a card is fitted
    AudioSink* audio_sink = nullptr;
    FrameSink* frame_sink = nullptr;
    std::function<void(std::string_view)> console;  // DOS standard output
    // Where the beam is, when the display runs on a clock of its own (the window host's).
    std::function<Time()> display_clock;
    Time display_time() const;

    std::atomic<Time> now{0};
    std::uint64_t audio_frames = 0;    // frames mixed so far
    // Set while nobody will ever hear what is mixed (a seek running ahead): the card's voices
    // move on as they would, but no sound is made.
    std::atomic<bool> audio_unheard{false};
    std::uint64_t timer_irqs = 0;      // IRQ 0 requests raised by the timer
    std::uint64_t timer_irqs_at_load = 0;  // ... when the divisor was last loaded
    std::uint64_t next_refresh = 0;    // next retrace start to report to the frame sink
    std::unique_ptr<PortDevice> system_ports;

    // What was written to the diagnostic (POST code) port 80h, and when, as a diagnostic card
    // would show it; the first MARKS are kept.
    struct Mark {
        Time at = 0;
        std::uint8_t code = 0;
    };
    static constexpr std::size_t MARKS = 16;
    std::array<Mark, MARKS> marks{};
    std::size_t mark_count = 0;

    // Runs every timer interrupt and retrace start up to and including t, in time order,
    // mixing audio up to the frame of each interrupt first.
    void advance_to(Time t);
    // Mixes audio up to the frame that falls at time t.
    void mix_to(Time t);
    // Delivers an interrupt request now. False when it is not taken now: interrupts are held off
    // or a handler runs (it is taken at STI or when the handler returns), or the controller masks
    // it behind one in service.
    bool raise_irq(int irq);
    // Runs what was raised while interrupts were held off.
    void deliver_pending();
    bool deliver(int irq);
    // Keyboard make or break code: latched by the controller, then IRQ 1.
    void key(std::uint8_t scan_code);

    // Read with the flag held, for threads other than the one advancing the machine.
    Time next_timer_irq();

    static std::uint64_t audio_frame_at(Time t);
    static Time time_of_audio_frame(std::uint64_t frame);  // first time whose frame is `frame`
};

}  // namespace machine
