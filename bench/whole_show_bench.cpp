// The whole show with no sink: what a run costs the processor, and how many times faster than
// real time that is ("x_real_time": seconds of show per second of CPU).
#include <benchmark/benchmark.h>

#include "bench/whole_show.h"

namespace {

void BM_WholeShowNoSink(benchmark::State& state) {
    double show = 0;
    bool ended = true;
    const double t0 = bench::process_cpu_s();
    for (auto _ : state) {
        const host::HeadlessResult r = bench::run_whole_show();
        show += bench::show_seconds(r);
        ended = ended && r.terminated;
    }
    const double cpu = bench::process_cpu_s() - t0;
    if (!ended) state.SkipWithError("the show did not end by itself");
    state.counters["show_s"] = show / static_cast<double>(state.iterations());
    state.counters["x_real_time"] = show / cpu;
}
BENCHMARK(BM_WholeShowNoSink)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(2.0);

}  // namespace
