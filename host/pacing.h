#pragma once
// Timing figures of the window host: when new pictures reached the window, how the sound device
// kept up, and how the show's clock held against the wall clock.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

void write_pacing_report(const std::string& path, const PacingStats& stats, std::uint64_t stream_frames,
                         std::chrono::steady_clock::duration wall, std::uint64_t device_frames,
                         std::uint64_t underruns, std::int64_t reading_vs_wall_frames, std::uint64_t lead_frames,
                         bool has_audio);

}  // namespace host
