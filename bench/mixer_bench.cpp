// Cost of the card's mixer per second of song audio: "core_pct" is the share of one core it
// keeps busy while the song plays.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "bench/budget.h"
#include "machine/wavetable.h"
#include "platform/pc.h"
#include "sound/card.h"
#include "sound/instruments.h"
#include "sound/sequencer.h"

namespace {

// One second of the song per iteration: timer interrupts at 120 Hz running the sequencer, and
// the mixer rendering 44,100 frames between them. Starts in pattern 7, the busiest.
void BM_MixerSecondOfSong(benchmark::State& state) {
    machine::Machine m;
    machine::WavetableCard card(m);
    struct Discard final : machine::AudioSink {
        void audio(const std::int16_t* s, std::size_t) override { benchmark::DoNotOptimize(s); }
    } sink;
    m.audio_sink = &sink;
    platform::bind(&m);
    sound::card_init();
    sound::card_upload_bank();
    sound::instrument_setup();
    sound::reset_sequencer();
    sound::sequencer.song_pattern = static_cast<std::uint16_t>(state.range(0));
    platform::SavedVector saved;
    platform::install_handler(platform::TIMER_VECTOR, sound::timer_interrupt, saved);
    platform::set_timer_divisor(9943);
    const double t0 = bench::thread_cpu_s();
    for (auto _ : state) m.advance_to(m.now.load() + machine::PIT_HZ);
    platform::restore_handler(platform::TIMER_VECTOR, saved);
    platform::bind(nullptr);
    bench::report_share(state, "core_pct", t0, 1.0);
    state.SetLabel("per second of audio, from pattern " + std::to_string(state.range(0)));
}
BENCHMARK(BM_MixerSecondOfSong)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond);

// The mixer alone, with every one of the 14 voices playing a looped instrument.
void BM_Mixer14VoicesSecond(benchmark::State& state) {
    machine::Machine m;
    machine::WavetableCard card(m);
    platform::bind(&m);
    sound::card_init();
    sound::card_upload_bank();
    sound::instrument_setup();
    for (std::uint8_t v = 0; v < 14; ++v) {
        sound::voice_set_frequency(v, static_cast<std::uint16_t>(200 + 50 * v));
        sound::voice_set_loop_start(v, 40'923);
        sound::voice_set_loop_end(v, 42'783);
        sound::voice_set_position(v, 39'247);
        sound::voice_set_control(v, sound::VC_LOOP_BIDI);
    }
    std::vector<std::int16_t> out(2 * 44'100);
    const double t0 = bench::thread_cpu_s();
    for (auto _ : state) {
        card.render(out.data(), 44'100);
        benchmark::DoNotOptimize(out.data());
    }
    platform::bind(nullptr);
    bench::report_share(state, "core_pct", t0, 1.0);
    state.SetLabel("per second of audio");
}
BENCHMARK(BM_Mixer14VoicesSecond)->Unit(benchmark::kMillisecond);

}  // namespace
