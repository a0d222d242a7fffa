// Cost of the card's mixer per second of song audio, next to clearing a 64,000-byte screen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/clock.h"
#include "machine/wavetable.h"
#include "platform/pc.h"
#include "sound/card.h"
#include "sound/instruments.h"
#include "sound/sequencer.h"

namespace {

void BM_Memset64000ForMixer(benchmark::State& state) {
    static std::uint8_t screen[64'000];
    for (auto _ : state) {
        std::memset(screen, static_cast<int>(state.iterations() & 0xFF), sizeof screen);
        benchmark::DoNotOptimize(screen);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memset64000ForMixer);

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
    for (auto _ : state) m.advance_to(m.now.load() + machine::PIT_HZ);
    platform::restore_handler(platform::TIMER_VECTOR, saved);
    platform::bind(nullptr);
    state.SetLabel("per second of audio, from pattern " + std::to_string(state.range(0)));
}
BENCHMARK(BM_MixerSecondOfSong)->Arg(0)->Arg(7)->Unit(benchmark::kMicrosecond);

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
    for (auto _ : state) {
        card.render(out.data(), 44'100);
        benchmark::DoNotOptimize(out.data());
    }
    platform::bind(nullptr);
    state.SetLabel("per second of audio");
}
BENCHMARK(BM_Mixer14VoicesSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
