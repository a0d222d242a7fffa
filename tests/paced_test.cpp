// The browser's host without the browser: with its limit moved by a test instead of the page's
// clock, it must show at every retrace the picture that the headless run shows, hold the
// picture a recording from a moment writes first, pass the page's keys to the show, and hand out
// the song sample for sample.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "demo/show.h"
#include "host/headless.h"
#include "host/web/paced.h"
#include "host/record/record.h"
#include "machine/machine.h"

namespace {

using machine::Time;
using machine::Vga;

// Plays the part of the page through the `yield` callback: the host calls it when it has to wait,
// and the callback takes pictures, sound or key presses and returns the time up to which the show
// may run next. A headless run of the same show gives the hashes and samples to compare with.
// Tests that need only a part of the show leave by throwing StopRun out of the callback and
// through run(). NEVER is the largest Time: returned from the callback it sets no limit, and given
// to take() it accepts a picture of whatever time.
constexpr Time NEVER = ~Time{0};

// Folds the mode, the 320x200 picture bytes and the 256 three-byte palette entries into one
// number, so a whole show can be kept as one hash per refresh. Unsigned overflow in the
// multiplication simply wraps, and both sides use the same function, so only equality matters.
std::uint64_t picture_hash(std::uint8_t mode, const std::uint8_t* vram, const std::uint8_t* dac) {
    std::uint64_t h = 1469598103934665603ull ^ mode;
    for (int i = 0; i < 64000; ++i) h = (h ^ vram[i]) * 1099511628211ull;
    for (int i = 0; i < 768; ++i) h = (h ^ dac[i]) * 1099511628211ull;
    return h;
}

// What a recording sees: the Screen at every retrace start, and the mixed sound.
struct Reference final : machine::FrameSink, machine::AudioSink {
    std::vector<std::uint64_t> hashes;  // by refresh
    std::vector<std::uint8_t> modes;
    std::vector<std::int16_t> sound;
    // Counts stereo frames, while `sound` holds two samples for each; the default 0 keeps no
    // sound.
    std::size_t keep_sound = 0;         // frames
    std::uint64_t sound_from = 0;       // the first frame kept
    std::uint64_t frames_seen = 0;
    void frame(const machine::Machine& m, std::uint64_t refresh) override {
        // The refresh number is the index. A refresh that was not reported stays 0 in both
        // vectors, and since its mode is then not 0x13, the checks on the mode pass over it.
        hashes.resize(refresh + 1);
        modes.resize(refresh + 1);
        hashes[refresh] = picture_hash(m.vga.mode, m.vga.vram.data(), m.vga.dac.data());
        modes[refresh] = m.vga.mode;
    }
    // Keeps a window of the sound, whatever the block sizes. With sound_from at 1000 and blocks of
    // 600 frames, the first block is skipped whole, and the second skips 400 frames and adds 200,
    // which is 400 samples.
    void audio(const std::int16_t* s, std::size_t n) override {
        const std::uint64_t skip = sound_from > frames_seen ? std::min<std::uint64_t>(n, sound_from - frames_seen) : 0;
        frames_seen += n;
        // Compared before subtracting, because the sizes are unsigned and a negative difference
        // would wrap to a huge amount of room.
        const std::size_t room = keep_sound * 2 > sound.size() ? keep_sound * 2 - sound.size() : 0;
        sound.insert(sound.end(), s + 2 * skip, s + 2 * skip + std::min(room, 2 * (n - skip)));
    }
};

// Runs the show headless to its end, which a scripted key may bring forward, and returns what the
// sinks collected. Without arguments it keeps the pictures only.
Reference record_reference(std::vector<host::ScriptedKey> keys = {}, std::size_t keep_sound = 0,
                           std::uint64_t sound_from = 0) {
    Reference ref;
    ref.keep_sound = keep_sound;
    ref.sound_from = sound_from;
    host::HeadlessOptions o;
    o.title_hold_seconds = host::TITLE_HOLD_SECONDS;
    // The options hold plain pointers to `ref`, which must stay alive until run_headless returns.
    o.frames = &ref;
    o.audio = &ref;
    o.keys = std::move(keys);
    const host::HeadlessResult r = host::run_headless(o);
    EXPECT_TRUE(r.terminated);
    return ref;
}

// Thrown from a yield callback to leave run() early; tests that stop this way expect it with
// EXPECT_THROW.
struct StopRun {};

TEST(PacedHost, ShowsAtEveryRetraceThePictureOfTheHeadlessRun) {
    const Reference ref = record_reference();
    ASSERT_GT(ref.hashes.size(), 15000u);

    host::PacedOptions options;
    options.wait_for_start = false;
    host::PacedHost paced(options);
    // The page's clock, one refresh at a time: at each retrace the picture finished before it.
    std::uint64_t k = 0, compared = 0, mismatches = 0, first_mismatch = 0;
    bool first = true;
    paced.yield = [&]() -> Time {
        if (first) {  // from power-on to the first retrace
            first = false;
            return Vga::retrace_begin(k);
        }
        EXPECT_EQ(paced.now(), Vga::retrace_begin(k));
        // The 1 taken off leaves out a picture stamped with the retrace itself. The result is not
        // needed: shown() keeps the previous picture when nothing new is due, and that one is
        // compared again.
        paced.take(Vga::retrace_begin(k) - 1);
        const host::Picture& p = paced.shown();
        if (k < ref.hashes.size() && ref.modes[k] == 0x13 && paced.pictures() > 0) {
            ++compared;
            // The counter goes up only on a difference, and its old value is 0 only the first
            // time, so first_mismatch keeps the earliest refresh.
            if (picture_hash(p.mode, p.vram.data(), p.dac.data()) != ref.hashes[k] && mismatches++ == 0) first_mismatch = k;
        }
        return Vga::retrace_begin(++k);
    };
    EXPECT_TRUE(paced.run());
    // Guards against passing with little compared: at most nine refreshes of the reference may
    // have been left out by the conditions above.
    EXPECT_GT(compared, ref.hashes.size() - 10);
    EXPECT_EQ(mismatches, 0u) << "first at refresh " << first_mismatch;
    EXPECT_EQ(paced.dropped(), 0u);
    // The end: text mode and the credits line, once.
    const host::Picture* last = paced.take(NEVER);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->mode, 0x03);
    // The credits line is expected without its last character.
    EXPECT_EQ(paced.text(), std::string(demo::CreditsLine, std::strlen(demo::CreditsLine) - 1));
    EXPECT_TRUE(paced.ended());
}

TEST(PacedHost, PausedHoldsThePictureThatARecordingFromThatMomentWritesFirst) {
    const Reference ref = record_reference();
    for (const double at : {0.5, 1.0, 45.0, 64.02, 75.0, 122.0, 175.0, 220.0}) {
        SCOPED_TRACE(at);
        host::PacedOptions options;
        options.wait_for_start = false;
        options.seek = host::seconds(at);
        options.paused = true;
        host::PacedHost paced(options);
        paced.yield = [&]() -> Time {
            // Until the seek is reached the callback sets no limit, so the show runs there as fast
            // as it can.
            if (paced.reached_seek()) throw StopRun{};
            return NEVER;
        };
        EXPECT_THROW(paced.run(), StopRun);
        const host::Picture* p = paced.take(NEVER);
        ASSERT_NE(p, nullptr);
        std::uint64_t k = 0;
        while (Vga::retrace_begin(k) < options.seek || ref.modes[k] != 0x13) ++k;
        // The expected refresh is the first one at or after the moment that is in mode 0x13, so a
        // text-mode refresh in between is passed over.
        EXPECT_EQ(p->at, Vga::retrace_begin(k));
        EXPECT_EQ(picture_hash(p->mode, p->vram.data(), p->dac.data()), ref.hashes[k]);
    }
}

// A seek while the show plays, as the page's transport runs ahead: the picture a recording from
// that moment writes first, then the recording's pictures at every retrace, and its sound from
// that retrace on, sample for sample.
TEST(PacedHost, ASeekMidShowGoesOnAsTheRecordingFromThatMoment) {
    const Time target = host::seconds(75);
    std::uint64_t k = 0;
    while (Vga::retrace_begin(k) < target) ++k;
    const std::uint64_t first_frame = machine::Machine::audio_frame_at(Vga::retrace_begin(k));
    constexpr std::size_t FRAMES = 2 * machine::AUDIO_HZ;
    // The reference keeps just the two seconds of sound that start at the target's retrace, so
    // both sides begin with the same sample.
    const Reference ref = record_reference({}, FRAMES, first_frame);
    // The loop that found k looked only at the time, so the graphics mode is asserted separately.
    ASSERT_EQ(ref.modes[k], 0x13);

    host::PacedOptions options;
    options.wait_for_start = false;
    host::PacedHost paced(options);
    paced.collect_audio(true);
    Time limit = 0;
    std::uint64_t refresh = 0, compared = 0, mismatches = 0;
    std::vector<std::int16_t> got;
    // The stages follow in this order, each moved on by the callback itself: play to 30 s, run to
    // the target, wait there, then compare.
    enum { Playing, Seeking, Held, After } stage = Playing;
    paced.yield = [&]() -> Time {
        switch (stage) {
            case Playing:
                // Pictures and sound are emptied at each step, as a page would, before the seek
                // discards what is left.
                paced.take(NEVER);
                paced.audio_collected();
                if (paced.now() < host::seconds(30)) return limit += machine::PIT_HZ / 60;
                paced.seek(target, true);
                stage = Seeking;
                return NEVER;
            case Seeking: {
                if (!paced.reached_seek()) return NEVER;
                const host::Picture* p = paced.take(NEVER);
                EXPECT_NE(p, nullptr);
                if (p) {
                    EXPECT_EQ(p->at, Vga::retrace_begin(k));
                    EXPECT_EQ(picture_hash(p->mode, p->vram.data(), p->dac.data()), ref.hashes[k]);
                }
                EXPECT_EQ(paced.take(NEVER), nullptr) << "nothing from before the seek";
                EXPECT_EQ(paced.seek_audio_frame(), first_frame);
                EXPECT_EQ(paced.audio_first(), first_frame);
                stage = Held;
                return NEVER;
            }
            case Held:
                // Held: the show waits for the page however often it is asked.
                EXPECT_EQ(paced.take(NEVER), nullptr);
                paced.release();
                stage = After;
                // Refresh k was already compared while seeking, so the comparison goes on with the
                // next one.
                refresh = k + 1;
                return limit = Vga::retrace_begin(refresh);
            case After:
                got.insert(got.end(), paced.audio_data(), paced.audio_data() + 2 * paced.audio_frames());
                paced.audio_collected();
                paced.take(Vga::retrace_begin(refresh) - 1);
                ++compared;
                if (picture_hash(paced.shown().mode, paced.shown().vram.data(), paced.shown().dac.data()) != ref.hashes[refresh])
                    ++mismatches;
                if (got.size() >= 2 * FRAMES) throw StopRun{};
                return limit = Vga::retrace_begin(++refresh);
        }
        return NEVER;
    };
    EXPECT_THROW(paced.run(), StopRun);
    EXPECT_GT(compared, 100u);
    EXPECT_EQ(mismatches, 0u);
    // The last block may run past the two seconds, so the surplus is cut before the lengths are
    // compared.
    got.resize(2 * FRAMES);
    ASSERT_EQ(ref.sound.size(), got.size());
    EXPECT_TRUE(ref.sound == got) << "the sound from the seek's picture on";
}

TEST(PacedHost, EscapeFromThePageEndsTheShowButNotDuringTheTitle) {
    host::PacedOptions options;  // waits at the title for start()
    host::PacedHost paced(options);
    Time limit = 0;
    bool pressed_at_title = false, pressed = false;
    paced.yield = [&]() -> Time {
        if (paced.at_title()) {
            if (!pressed_at_title) {
                paced.key(0x01);
                paced.key(0x81);
                pressed_at_title = true;
                // Returning the same limit gives the show no time, and it must still be at the
                // title when the callback is asked again.
                return limit;
            }
            paced.start();
        }
        limit += machine::PIT_HZ / 60;
        if (!pressed && paced.now() >= host::seconds(30)) {
            // 0x01 is the scan code of Escape going down and 0x81 of its release.
            paced.key(0x01);
            paced.key(0x81);
            pressed = true;
        }
        // A stop for the case that Escape has no effect: the exception then fails the test instead
        // of letting the show play on.
        if (paced.now() > host::seconds(40)) throw StopRun{};
        return limit;
    };
    EXPECT_TRUE(paced.run());
    EXPECT_TRUE(pressed_at_title);
    EXPECT_TRUE(pressed);
    EXPECT_LT(paced.now(), host::seconds(30.1));
    EXPECT_EQ(paced.machine().vga.mode, 0x03);
    EXPECT_NE(paced.text().find("QUILLOR"), std::string::npos);
}

TEST(PacedHost, HandsOutTheSongSampleForSample) {
    constexpr std::size_t FRAMES = 10 * machine::AUDIO_HZ;
    // Escape at 12 s ends the reference run soon after the ten seconds that are needed.
    const Reference ref = record_reference({{host::seconds(12), 0x01}}, FRAMES);
    host::PacedOptions options;
    options.wait_for_start = false;
    host::PacedHost paced(options);
    paced.collect_audio(true);
    std::vector<std::int16_t> got;
    Time limit = 0;
    paced.yield = [&]() -> Time {
        // Each block has to start at the frame where the last one ended, with no gap and no
        // overlap.
        EXPECT_EQ(paced.audio_first(), got.size() / 2);
        got.insert(got.end(), paced.audio_data(), paced.audio_data() + 2 * paced.audio_frames());
        paced.audio_collected();
        if (got.size() >= 2 * FRAMES) throw StopRun{};
        // Uneven steps, as a page's frames come.
        limit += machine::PIT_HZ / (limit % 3 ? 50 : 70);
        return limit;
    };
    EXPECT_THROW(paced.run(), StopRun);
    got.resize(2 * FRAMES);
    ASSERT_EQ(ref.sound.size(), got.size());
    EXPECT_TRUE(ref.sound == got);
}

TEST(PacedHost, TakeGivesTheNewestDuePictureAndCountsThoseItPassesOver) {
    host::PacedOptions options;
    options.wait_for_start = false;
    host::PacedHost paced(options);
    std::map<int, std::uint64_t> shown_per_step;
    Time limit = host::seconds(10);  // into scene 1, whose pictures come 30 a second
    int step = 0;
    // The first call only lets the show run on to 11 s, the second takes the pictures that have
    // piled up, and the third stops the run.
    paced.yield = [&]() -> Time {
        if (step == 1) {
            // A second's pictures at once: all but the newest are passed over.
            const std::uint64_t before = paced.passed_over();
            const host::Picture* p = paced.take(paced.now());
            EXPECT_NE(p, nullptr);
            EXPECT_GE(paced.passed_over() - before, 25u);
            EXPECT_GE(paced.passed_over_long(), 25u);
            EXPECT_EQ(paced.take(paced.now()), nullptr) << "a picture is given once";
        }
        if (step == 2) throw StopRun{};
        ++step;
        limit += host::seconds(1);
        return limit;
    };
    EXPECT_THROW(paced.run(), StopRun);
}

}  // namespace
