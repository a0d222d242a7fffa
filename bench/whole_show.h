#pragma once
// The whole show on the headless host with no frame or audio sink: start-up, the four scenes with
// their music, and the shutdown. The title is held as long as the program holds it. Also built
// against older trees by bench/compare_builds.sh, so it uses only the headless host.
#include <sys/resource.h>

#include "host/headless.h"

namespace bench {

// Escape long after the show's natural end, in case a scene still waits for a key.
inline constexpr double SAFETY_ESCAPE_S = 260.0;

inline host::HeadlessResult run_whole_show() {
    host::HeadlessOptions o;
    o.title_hold_seconds = 2.0;
    o.keys = {{host::seconds(SAFETY_ESCAPE_S), 1}};
    return host::run_headless(o);
}

// The CPU time of every thread of this process so far, in seconds.
inline double process_cpu_s() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double show_seconds(const host::HeadlessResult& r) {
    return static_cast<double>(r.end_time) / host::TICKS_PER_SECOND;
}

}  // namespace bench
