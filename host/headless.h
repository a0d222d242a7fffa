#pragma once
// The deterministic host: one thread, a virtual clock that jumps from event to event, keys
// pressed at chosen moments, and sinks for every displayed picture and every mixed sample.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace host {

struct ScriptedKey {
    machine::Time at;         // timer input ticks since power-on
    std::uint8_t scan_code;
};

inline constexpr machine::Time TICKS_PER_SECOND = machine::PIT_HZ;
inline machine::Time seconds(double s) { return static_cast<machine::Time>(s * machine::PIT_HZ + 0.5); }

struct HeadlessOptions {
    bool card = true;                       // false: a bus with no sound card on it
    double title_hold_seconds = 0.0;        // keep the title up this long before the next mode set
    machine::Time cost_per_frame = 0;       // virtual time each scene step's work takes
    std::vector<ScriptedKey> keys;          // in time order
    machine::Time time_limit = seconds(600);  // safety stop for a show that never ends
    machine::FrameSink* frames = nullptr;
    machine::AudioSink* audio = nullptr;
    // Called at the start of the run with the machine wired and before the show starts,
    // so a test can add devices or watch ports.
    std::function<void(machine::Machine&)> prepare;
    // Optional interrupt request: checked at every halt; true stops the run.
    std::function<bool()> should_stop;
};

struct HeadlessResult {
    std::string console;          // everything the show printed
    bool terminated = false;      // ended through the show's own exit
    bool stopped = false;         // stopped by the time limit or should_stop
    machine::Time end_time = 0;
    std::uint8_t final_mode = 0;
    machine::TextScreen final_text;  // mode 03h's screen as the show left it (the credits at its end)
    std::uint32_t final_timer_period = 0;
    std::uint64_t timer_programmings = 0;
    std::uint64_t vector8_writes = 0;
    std::uint64_t vector9_writes = 0;
    bool vector8_is_original = true;
    bool vector9_is_original = true;
    int max_handler_depth = 0;
    std::uint64_t audio_frames = 0;
    int voices_running = 0;       // card voices still playing at the end
    std::vector<machine::Machine::Mark> marks;  // what the show wrote to the diagnostic port
};

// Runs the whole show from program start until it terminates or is stopped.
HeadlessResult run_headless(const HeadlessOptions& options);

// The machine of the run in progress (for sinks and test probes), or null.
machine::Machine* headless_machine();

}  // namespace host
