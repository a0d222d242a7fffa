#pragma once
// Timing figures of the window host: when new pictures reached the window, what drew them, and
// how the show clock kept with the sound device.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/window/show_clock.h"
#include "machine/machine.h"

namespace host {

struct PacingStats {
    using Clock = std::chrono::steady_clock;
    PacingStats() { frames.reserve(40000); }
    // A new picture reached the window; show_time is the show's clock when it was finished.
    void presented(Clock::time_point at, double show_time) {
        if (frames.size() < frames.capacity()) frames.emplace_back(at, show_time);
    }
    std::vector<std::pair<Clock::time_point, double>> frames;
    Clock::duration presenting{};  // time spent putting pictures into the window
};

struct IntervalSummary {
    std::size_t frames = 0;
    double p5 = 0, p50 = 0, p95 = 0;  // milliseconds
    double share_on_time = 0;          // of intervals within 4 ms of the expected one
};

// Intervals between consecutive presented frames whose show time lies in [from, to).
IntervalSummary summarize_intervals(const PacingStats& stats, double from, double to, double expected_ms);

struct PacingFigures {
    std::chrono::steady_clock::duration wall{};
    std::string drawn_by;          // what puts the pictures into the window
    bool has_audio = false;
    std::string audio_driver;
    int buffer_frames = 0;         // a callback's
    double queue_frames = 0;       // what the device is taken to hold when it asks
    double lead_frames = 0;        // mixed ahead of what is played
    double device_rate = 0;        // frames a second by the steady clock, as the clock learnt it
    bool follows_device = true;    // false: too far off the steady clock, which the show kept
    TrackingStats tracking;        // the device against the show clock, callback by callback
    std::uint64_t callbacks = 0, mixed_on_demand = 0, skipped_frames = 0;
};

void write_pacing_report(const std::string& path, const PacingStats& stats, const PacingFigures& figures);

}  // namespace host
