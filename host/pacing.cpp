/*
 * Boils the moments at which pictures reached the window down to interval figures, and writes them
 * to a text file with CPU, audio and clock figures. The report goes over the recorded frames once
 * for each scene, with that scene's range of show time and its expected interval. The frames are
 * read without a lock, so recording must have ended by then.
 */
#include "host/pacing.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace host {

IntervalSummary summarize_intervals(const PacingStats& stats, double from, double to, double expected_ms) {
    std::vector<double> gaps;
    const std::pair<PacingStats::Clock::time_point, double>* previous = nullptr;
    IntervalSummary s;
    for (const auto& f : stats.frames) {
        if (f.second < from || f.second >= to) {
            // A frame outside the range breaks the chain, so that a gap joins only neighbours that
            // are both inside.
            previous = nullptr;
            continue;
        }
        ++s.frames;
        if (previous) gaps.push_back(std::chrono::duration<double, std::milli>(f.first - previous->first).count());
        previous = &f;
    }
    // One frame alone has no gap: the count stands, the other figures stay 0, and size() - 1 below
    // cannot wrap around.
    if (gaps.empty()) return s;
    std::sort(gaps.begin(), gaps.end());
    // The position is rounded down, without interpolation: of 11 gaps, 0.95 * 10 = 9.5 reads
    // gaps[9], the second largest.
    auto at = [&](double q) { return gaps[static_cast<std::size_t>(q * static_cast<double>(gaps.size() - 1))]; };
    s.p5 = at(0.05);
    s.p50 = at(0.5);
    s.p95 = at(0.95);
    const auto on_time = std::count_if(gaps.begin(), gaps.end(), [&](double g) { return g >= expected_ms - 4 && g <= expected_ms + 4; });
    s.share_on_time = static_cast<double>(on_time) / static_cast<double>(gaps.size());
    return s;
}

void write_pacing_report(const std::string& path, const PacingStats& stats, std::uint64_t stream_frames,
                         std::chrono::steady_clock::duration wall, std::uint64_t device_frames,
                         std::uint64_t underruns, std::int64_t reading_vs_wall_frames, std::uint64_t lead_frames,
                         bool has_audio) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    const double wall_s = std::chrono::duration<double>(wall).count();
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    // User and system time of all the process's threads, so the share of one core can pass 100%.
    const double cpu_s = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    std::fprintf(f, "wall time            %.2f s (to the clock's last advance)\n", wall_s);
    std::fprintf(f, "CPU time             %.2f s (%.1f%% of one core)\n", cpu_s, 100.0 * cpu_s / wall_s);

    if (!stats.frames.empty())
        std::fprintf(f, "drawing the window   %.2f ms a picture (%.1f%% of one core)\n",
                     std::chrono::duration<double, std::milli>(stats.presenting).count() / static_cast<double>(stats.frames.size()),
                     100.0 * std::chrono::duration<double>(stats.presenting).count() / wall_s);
    struct Scene { const char* name; double from, to, expected; };
    // Scene 4 begins at 133.1, so frames from 133 up to there count in no scene; 1e9 stands for no
    // end.
    for (const Scene sc : {Scene{"scene 1", 0, 64, 1000.0 / 30}, Scene{"scene 2", 64, 108, 1000.0 / 30},
                           Scene{"scene 3", 108, 133, 1000.0 / 30}, Scene{"scene 4", 133.1, 1e9, 1000.0 / 15}}) {
        const IntervalSummary s = summarize_intervals(stats, sc.from, sc.to, sc.expected);
        if (s.frames < 2) continue;
        std::fprintf(f, "%s frames %6zu   intervals p5 %5.1f  p50 %5.1f  p95 %5.1f ms   within 4 ms of %.1f: %5.1f%%\n",
                     sc.name, s.frames, s.p5, s.p50, s.p95, sc.expected, 100.0 * s.share_on_time);
    }
    // Both counts become seconds at the nominal rate. With 10.05 s streamed, 10 s of wall time and
    // 0.04 s of lead, the last line shows +10.00 ms.
    const double machine_s = static_cast<double>(stream_frames) / machine::AUDIO_HZ;
    const double lead_s = static_cast<double>(lead_frames) / machine::AUDIO_HZ;
    if (has_audio) {
        std::fprintf(f, "audio device         takes %.0f frames/s by the wall clock (nominal %u); resampled to it\n",
                     static_cast<double>(device_frames) / wall_s, machine::AUDIO_HZ);
        std::fprintf(f, "audio underruns      %llu\n", static_cast<unsigned long long>(underruns));
        std::fprintf(f, "device's reading vs wall clock  %+.2f ms at the end\n",
                     1000.0 * static_cast<double>(reading_vs_wall_frames) / machine::AUDIO_HZ);
    }
    // The machine runs the mixing lead ahead of the wall clock on purpose.
    std::fprintf(f, "timer vs wall clock  %+.2f ms (beyond the %.1f ms mixed ahead)\n", 1000.0 * (machine_s - wall_s - lead_s),
                 1000.0 * lead_s);
    std::fclose(f);
}

}  // namespace host
