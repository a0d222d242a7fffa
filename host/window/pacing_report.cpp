/*
 * Boils the figures gathered during a show down to a text report. write_pacing_report prints the
 * totals, then has summarize_intervals work out the spacing of pictures for each scene, and ends
 * with the sound device's figures if there was one. Pictures are assigned to a scene by show time,
 * but the gaps between them are measured on the steady clock.
 */
#include "host/window/pacing_report.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

IntervalSummary summarize_intervals(const PacingStats& stats, double from, double to, double expected_ms) {
    std::vector<double> gaps;
    const std::pair<PacingStats::Clock::time_point, double>* previous = nullptr;
    IntervalSummary s;
    for (const auto& f : stats.frames) {
        // A frame outside the range breaks the chain, so that leaving the range and coming back is
        // not counted as one long interval.
        if (f.second < from || f.second >= to) {
            previous = nullptr;
            continue;
        }
        ++s.frames;
        if (previous) gaps.push_back(std::chrono::duration<double, std::milli>(f.first - previous->first).count());
        previous = &f;
    }
    // The percentiles below need at least one gap, as size() - 1 would wrap round at zero.
    if (gaps.empty()) return s;
    std::sort(gaps.begin(), gaps.end());
    // The rank is rounded down: with 11 gaps, p5 is gap 0, p50 gap 5 and p95 gap 9 of the sorted
    // list.
    auto at = [&](double q) { return gaps[static_cast<std::size_t>(q * static_cast<double>(gaps.size() - 1))]; };
    s.p5 = at(0.05);
    s.p50 = at(0.5);
    s.p95 = at(0.95);
    const auto on_time = std::count_if(gaps.begin(), gaps.end(), [&](double g) { return g >= expected_ms - 4 && g <= expected_ms + 4; });
    s.share_on_time = static_cast<double>(on_time) / static_cast<double>(gaps.size());
    return s;
}

void write_pacing_report(const std::string& path, const PacingStats& stats, const PacingFigures& fig) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    // A path that cannot be opened yields no report and no message.
    if (!f) return;
    const double wall_s = std::chrono::duration<double>(fig.wall).count();
    rusage use{};
    // User and system time of the whole process, all threads together, so the share of one core
    // can pass 100%.
    getrusage(RUSAGE_SELF, &use);
    const double cpu_s = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    std::fprintf(f, "wall time            %.2f s\n", wall_s);
    std::fprintf(f, "CPU time             %.2f s (%.1f%% of one core)\n", cpu_s, 100.0 * cpu_s / wall_s);
    std::fprintf(f, "window drawn by      %s\n", fig.drawn_by.c_str());
    if (!stats.frames.empty())
        std::fprintf(f, "drawing the window   %.2f ms a picture (%.1f%% of one core)\n",
                     std::chrono::duration<double, std::milli>(stats.presenting).count() / static_cast<double>(stats.frames.size()),
                     100.0 * std::chrono::duration<double>(stats.presenting).count() / wall_s);
    struct Scene { const char* name; double from, to, expected; };
    // The bounds are seconds of show time, and 1e9 leaves the last scene open-ended. Frames from
    // 133 up to 133.1 count for neither neighbour.
    for (const Scene sc : {Scene{"scene 1", 0, 64, 1000.0 / 30}, Scene{"scene 2", 64, 108, 1000.0 / 30},
                           Scene{"scene 3", 108, 133, 1000.0 / 30}, Scene{"scene 4", 133.1, 1e9, 1000.0 / 15}}) {
        const IntervalSummary s = summarize_intervals(stats, sc.from, sc.to, sc.expected);
        // One frame has no interval to report.
        if (s.frames < 2) continue;
        std::fprintf(f, "%s frames %6zu   intervals p5 %5.1f  p50 %5.1f  p95 %5.1f ms   within 4 ms of %.1f: %5.1f%%\n",
                     sc.name, s.frames, s.p5, s.p50, s.p95, sc.expected, 100.0 * s.share_on_time);
    }
    const double ms_per_frame = 1000.0 / machine::AUDIO_HZ;
    // What follows describes the device and its callbacks, so without one the report is closed
    // here.
    if (!fig.has_audio) {
        std::fprintf(f, "audio device         none: the show clock ran on the steady clock\n");
        std::fclose(f);
        return;
    }
    std::fprintf(f, "audio device         SDL's %s driver, %d frames a callback, taken to play %.1f ms after it asks; mixed %.1f ms ahead\n",
                 fig.audio_driver.c_str(), fig.buffer_frames, fig.queue_frames * ms_per_frame, fig.lead_frames * ms_per_frame);
    if (fig.follows_device)
        std::fprintf(f, "device's pace        %.1f frames/s by the steady clock on average (%+.3f per mille); the show follows it\n",
                     fig.device_rate, 1000.0 * (fig.device_rate / machine::AUDIO_HZ - 1.0));
    else
        std::fprintf(f, "device's pace        more than %.1f%% off the steady clock; the show kept the steady clock's\n",
                     100 * MAX_PACE_OFF);
    const TrackingStats& t = fig.tracking;
    if (t.count > 1) {
        // Positive: the device is further on than the show clock, so the sound is ahead of the picture.
        const double n = static_cast<double>(t.count);
        const double mean = t.sum / n;
        // The variance is the mean of the squares less the square of the mean; rounding can bring
        // it just below zero, which the square root must not see.
        const double spread = std::sqrt(std::max(0.0, t.sum_squares / n - mean * mean));
        // The least-squares slope of the offset over time, from running sums alone. Offsets 0 and
        // 2 at times 0 and 1 give d = 2 * 1 - 1 = 1 and a slope of (2 * 2 - 1 * 2) / 1 = 2. When
        // all times are equal d is 0, and the drift is given as none.
        const double d = n * t.sum_tt - t.sum_t * t.sum_t;
        const double slope = d > 0 ? (n * t.sum_te - t.sum_t * t.sum) / d : 0;  // frames a second
        std::fprintf(f, "device vs show clock %+.2f ms on average (spread %.2f ms), drift %+.3f ms a minute, over %llu callbacks;"
                        " %llu more far from it (from %+.1f to %+.1f ms), as when the device stalled\n",
                     mean * ms_per_frame, spread * ms_per_frame, 60.0 * slope * ms_per_frame,
                     static_cast<unsigned long long>(t.count), static_cast<unsigned long long>(t.far),
                     t.lowest * ms_per_frame, t.highest * ms_per_frame);
    }
    std::fprintf(f, "callbacks            %llu; %llu mixed on demand; %llu frames skipped after a stall; %llu jumps\n",
                 static_cast<unsigned long long>(fig.callbacks), static_cast<unsigned long long>(fig.mixed_on_demand),
                 static_cast<unsigned long long>(fig.skipped_frames), static_cast<unsigned long long>(t.jumps));
    std::fclose(f);
}

}  // namespace host
