// Runs the whole show once with no sink and prints the CPU seconds the run took and the show's
// length in seconds. bench/compare_builds.sh compiles this one file against the libraries of two
// builds, so both are timed by the same code.
#include <cstdio>

#include "../whole_show.h"

int main() {
    const double t0 = bench::process_cpu_s();
    const host::HeadlessResult r = bench::run_whole_show();
    const double cpu = bench::process_cpu_s() - t0;
    if (!r.terminated) {
        std::fprintf(stderr, "whole_show_cpu: the show did not end by itself\n");
        return 1;
    }
    std::printf("%.4f %.3f\n", cpu, bench::show_seconds(r));
    return 0;
}
