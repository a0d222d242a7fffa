// The recorded song: when it starts, that it never clips, and that it repeats after 512 steps.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "host/headless.h"
#include "machine/machine.h"

namespace {

constexpr machine::Time PERIOD = 9943;  // timer input ticks per interrupt at 120 Hz
constexpr int STEPS = 512;

// Every mixed frame of a run, and the moment the song's first trigger reached the card.
struct Recording final : machine::AudioSink, machine::PortDevice {
    std::vector<std::int16_t> samples;
    machine::Machine* m = nullptr;
    machine::PortDevice* card = nullptr;
    machine::Time first_interrupt = 0;
    std::uint64_t first_frame = 0;
    bool started = false;
    std::set<machine::Time> trigger_times;  // interrupts that wrote to the card

    void audio(const std::int16_t* s, std::size_t frames) override { samples.insert(samples.end(), s, s + 2 * frames); }
    std::uint8_t in8(std::uint16_t port) override { return card->in8(port); }
    void out8(std::uint16_t port, std::uint8_t value) override {
        if (m->cpu.handler_depth > 0) trigger_times.insert(m->now.load());
        if (!started && m->cpu.handler_depth > 0) {
            started = true;
            first_interrupt = m->now.load();
            first_frame = m->audio_frames;  // mixed up to the interrupt, not beyond
        }
        card->out8(port, value);
    }
    std::uint64_t step_frame(int k) const {
        return machine::Machine::audio_frame_at(first_interrupt + static_cast<machine::Time>(k) * 15 * PERIOD);
    }
    double rms(std::uint64_t from, std::uint64_t to, int channel) const {
        double sum = 0;
        for (std::uint64_t f = from; f < to; ++f) sum += std::pow(samples[2 * f + channel], 2);
        return std::sqrt(sum / static_cast<double>(to - from));
    }
};

class Song : public ::testing::Test {
protected:
    static Recording* rec;
    static void SetUpTestSuite() {
        rec = new Recording;
        host::HeadlessOptions o;
        o.audio = rec;
        o.keys = {{host::seconds(130.0), 1}};
        o.prepare = [](machine::Machine& m) {
            rec->m = &m;
            rec->card = (*m.bus.table)[0x342];
            m.bus.map(0x342, 0x342, rec);
        };
        const host::HeadlessResult r = host::run_headless(o);
        ASSERT_TRUE(r.terminated);
    }
    static void TearDownTestSuite() { delete rec; }
};
Recording* Song::rec = nullptr;

TEST_F(Song, StartsAtTheFirstInterruptAfterTheTimerIsSet) {
    ASSERT_TRUE(rec->started);
    EXPECT_LT(rec->first_interrupt, host::seconds(0.1));
    ASSERT_GT(rec->samples.size() / 2, rec->step_frame(2 * STEPS));
    // Silence up to the first trigger's frame, sound within a few frames of it.
    std::uint64_t first_sound = 0;
    while (rec->samples[2 * first_sound] == 0 && rec->samples[2 * first_sound + 1] == 0) ++first_sound;
    EXPECT_GE(first_sound, rec->first_frame);
    EXPECT_LE(first_sound, rec->first_frame + 3);
    EXPECT_EQ(rec->first_frame, rec->step_frame(0));
}

// Sound starts where the song triggers: a step whose first interrupt wrote to the card sounds,
// and where a drum starts (s mod 16 of 0, 2, 4, 6, 10, 12, 14) its first 30 ms are louder than the
// 30 ms before it; a step without a trigger only decays.
TEST_F(Song, SoundStartsWhereTheSongTriggers) {
    const std::uint64_t w = 1'323;
    int triggered = 0, quiet = 0;
    for (int k = 1; k < STEPS; ++k) {
        const int p = k / 64, s = k % 64;
        const std::uint64_t f = rec->step_frame(k);
        const double before = rec->rms(f - w, f, 0) + rec->rms(f - w, f, 1);
        const double after = rec->rms(f, f + w, 0) + rec->rms(f, f + w, 1);
        const bool trigger = rec->trigger_times.count(rec->first_interrupt + static_cast<machine::Time>(k) * 15 * PERIOD);
        if (s == 63) continue;  // stops only
        if (trigger) {
            ++triggered;
            EXPECT_GT(after, 1'000) << "pattern " << p << " step " << s;
            if (s % 16 != 8 && s % 2 == 0) {
                EXPECT_GT(after, 1.2 * before) << "pattern " << p << " step " << s;
            }
        } else {
            ++quiet;
            EXPECT_LT(after, 1.02 * before) << "pattern " << p << " step " << s;
        }
    }
    EXPECT_GT(triggered, 300);
    EXPECT_GT(quiet, 20);
    // Only first interrupts of steps trigger (Escape's shutdown, after two passes, stops the voices).
    for (machine::Time t : rec->trigger_times)
        if (t < rec->first_interrupt + 2 * STEPS * 15 * PERIOD) {
            EXPECT_EQ((t - rec->first_interrupt) % (15 * PERIOD), 0u);
        }
}

TEST_F(Song, NeverClips) {
    int peak = 0;
    for (std::int16_t s : rec->samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_LT(peak, 32'000);
    EXPECT_GT(peak, 16'000);  // and uses the range
}

// The second pass of the song sounds as the first, step by step (its first steps still carry
// the tails of the first pass's last notes).
TEST_F(Song, RepeatsAfter512Steps) {
    for (int k = 8; k < STEPS; ++k)
        for (int c = 0; c < 2; ++c) {
            const double a = rec->rms(rec->step_frame(k), rec->step_frame(k + 1), c);
            const double b = rec->rms(rec->step_frame(k + STEPS), rec->step_frame(k + STEPS + 1), c);
            EXPECT_NEAR(a, b, 0.01 * a + 2) << "step " << k << " channel " << c;
        }
    // 512 steps of 15 interrupts: 64 s of song at 120.002 interrupts per second.
    EXPECT_NEAR(static_cast<double>(rec->step_frame(STEPS) - rec->step_frame(0)) / 44'100, 63.9988, 0.0001);
}

}  // namespace
