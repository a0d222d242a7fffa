// The card's mixer: loops, volume and pan curves, cut voices, interpolation and the line output.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "machine/wavetable.h"
#include "sound/card.h"
#include "sound/instruments.h"
#include "tests/sound_probe.h"

namespace {

using Card = machine::WavetableCard;

struct Mixer : ::testing::Test {
    soundtest::Rig<Card> rig;
    void SetUp() override { ASSERT_TRUE(sound::card_init()); }

    static void fill(std::uint32_t first, std::uint32_t last, std::int8_t value) {
        for (std::uint32_t a = first; a <= last; ++a) sound::ram_poke(a, static_cast<std::uint8_t>(value));
    }
    static void play(std::uint8_t v, std::uint32_t start, std::uint32_t end, std::uint32_t position, std::uint16_t n,
                     std::uint8_t control, std::uint16_t volume = 0xEFF0, std::uint8_t pan = 0) {
        sound::voice_set_pan(v, pan);
        sound::voice_set_volume(v, volume);
        sound::voice_set_frequency(v, n);
        sound::voice_set_loop_start(v, start);
        sound::voice_set_loop_end(v, end);
        sound::voice_set_position(v, position);
        sound::voice_set_control(v, control);
    }
    std::vector<std::int16_t> render(std::size_t frames) {
        std::vector<std::int16_t> out(2 * frames);
        rig.card.render(out.data(), frames);
        return out;
    }
};

TEST_F(Mixer, OneShotStopsWhenThePositionReachesTheEnd) {
    fill(0, 99, 64);
    fill(100, 200, 100);  // beyond the end: must never be heard
    play(0, 0, 99, 0, 145, sound::VC_PLAY);
    const auto out = render(1000);
    // Positions 0, 145/512, ... below 99 sound: 99 * 512 / 145 rounded up.
    const int sounding = (99 * 512 + 144) / 145;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(out[2 * i] != 0, i < sounding) << "frame " << i;
        EXPECT_EQ(out[2 * i + 1], 0);
    }
    EXPECT_EQ(out[0], out[2 * (sounding - 1)]);  // interpolation stays within the instrument's bytes
    EXPECT_FALSE(rig.card.voice(0).running());
    EXPECT_EQ(rig.card.voice(0).control & Card::CTRL_STOPPED, Card::CTRL_STOPPED);
}

// Back and forth between the loop ends, reflecting the overshoot: after any number of turns the
// position is exactly where the distance travelled puts it.
TEST_F(Mixer, BidirectionalLoopKeepsToItsBoundsAndLosesNoTime) {
    struct Case { std::uint32_t start, end, position; std::uint16_t n; };
    for (const Case c : {Case{1000, 1100, 1000, 333}, Case{40'923, 42'783, 39'247, 979}, Case{500, 503, 500, 511}}) {
        play(2, c.start, c.end, c.position, c.n, sound::VC_LOOP_BIDI);
        const std::int64_t lo = std::int64_t{c.start} * 512, hi = std::int64_t{c.end} * 512, span = hi - lo;
        std::int64_t travelled = 0;
        for (int frame = 1; frame <= 60'000; ++frame) {
            render(1);
            travelled += c.n;
            std::int64_t want = std::int64_t{c.position} * 512 + travelled;  // the first pass runs up to the end
            if (want >= hi) {
                const std::int64_t phase = (want - hi) % (2 * span);
                want = phase <= span ? hi - phase : lo + (phase - span);
            }
            const std::int64_t got = rig.card.voice(2).position;
            ASSERT_EQ(got, want) << "frame " << frame << " loop " << c.start << ".." << c.end;
            if (travelled > std::int64_t{c.end - c.position} * 512) {
                ASSERT_GE(got, lo);
            }
            ASSERT_LE(got, hi);
        }
        EXPECT_TRUE(rig.card.voice(2).running());
    }
}

TEST_F(Mixer, VolumeIsExponentialAndFullAndHalfAreTwoToOne) {
    EXPECT_EQ(Card::level_gain(0xFFF), 65536);
    EXPECT_EQ(Card::level_gain(0xEFF), 32768);
    EXPECT_EQ(Card::level_gain(0xDFF), 16384);
    EXPECT_EQ(Card::level_gain(0), 0);
    EXPECT_NEAR(Card::level_gain(0xF7F) / 65536.0, std::pow(2.0, -128 / 256.0), 1e-4);
    for (int level = 1; level < 4096; ++level) ASSERT_LE(Card::level_gain(level - 1), Card::level_gain(level));

    fill(0, 9999, 100);
    play(0, 0, 9999, 0, 512, sound::VC_PLAY, 0xEFF0, 0);
    play(1, 0, 9999, 0, 512, sound::VC_PLAY, 0xDFF0, 15);
    play(2, 0, 9999, 0, 512, sound::VC_PLAY, 0x0000, 15);  // level 0: silent
    const auto out = render(100);
    const int full = out[100], half = out[101];
    EXPECT_GT(half, 1000);
    EXPECT_NEAR(full, 2 * half, 1);
    // Full scale at level 4095 is 32768 x master gain; 0xEFF0 is half of it.
    EXPECT_NEAR(full, 100.0 / 128 * 0.5 * 32768 * Card::MASTER_GAIN / 256, 2);
}

TEST_F(Mixer, PanIsConstantPowerAndHardAtTheEnds) {
    fill(0, 9999, 120);
    for (int pan = 0; pan < 16; ++pan) {
        play(4, 0, 9999, 0, 512, sound::VC_PLAY, 0xFFF0, static_cast<std::uint8_t>(pan));
        // Read once the tail of the note at the previous pan has faded.
        const auto out = render(Card::TAIL_FRAMES + 10);
        const std::size_t f = Card::TAIL_FRAMES + 5;
        const double l = out[2 * f], r = out[2 * f + 1];
        if (pan == 0) {
            EXPECT_EQ(r, 0);
        }
        if (pan == 15) {
            EXPECT_EQ(l, 0);
        }
        EXPECT_NEAR(l, 120.0 / 128 * 32768 * Card::MASTER_GAIN / 256 * std::sqrt((15 - pan) / 15.0), 2) << pan;
        EXPECT_NEAR(r, 120.0 / 128 * 32768 * Card::MASTER_GAIN / 256 * std::sqrt(pan / 15.0), 2) << pan;
    }
}

// A sounding voice that the song stops, restarts or moves hands what it last played to a tail
// that fades to nothing within TAIL_FRAMES frames, on top of the mix; its new note starts on the
// trigger's frame as before. Voice 0 (left) is cut; voice 1 (right, same gain) starts the same new
// note fresh, so left minus right is the tail alone. A voice that is silent when cut adds nothing.
TEST_F(Mixer, CutVoiceFadesOutWhileTheNewNoteStartsOnItsFrame) {
    enum class Cut { Restart, Stop, Jump, RestartTwice };
    struct Case { const char* name; Cut cut; std::uint16_t volume; bool ended; };
    const Case cases[] = {
        {"restart", Cut::Restart, 0xEFF0, false},
        {"stop", Cut::Stop, 0xEFF0, false},
        {"position jump while playing", Cut::Jump, 0xEFF0, false},
        {"second restart inside the tail", Cut::RestartTwice, 0xEFF0, false},
        {"silent voice", Cut::Restart, 0x0000, false},
        {"one-shot already ended", Cut::Restart, 0xEFF0, true},
    };
    fill(0, 999, 100);
    for (std::uint32_t a = 1000; a < 3000; ++a) sound::ram_poke(a, static_cast<std::uint8_t>(-60 + (a % 7)));
    const double unit = 32768.0 / 128 * Card::MASTER_GAIN / 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sound::card_init());  // no tail left from the case before
        play(0, 0, c.ended ? 99 : 2999, 0, 512, sound::VC_PLAY, c.volume, 0);
        render(c.ended ? 200 : 100);
        const double held = c.volume == 0 || c.ended ? 0.0 : 100 * unit / 2;
        ASSERT_NEAR(render(1)[0], held, 1);
        auto start_new_note = [&](std::uint8_t v) {
            sound::voice_set_control(v, sound::VC_STOP);
            sound::voice_set_loop_end(v, 2999);
            sound::voice_set_position(v, 1000);
            sound::voice_set_control(v, sound::VC_PLAY);
        };
        play(1, 0, 2999, 1000, 512, c.cut == Cut::Stop ? sound::VC_HALT : sound::VC_PLAY, 0xEFF0, 15);
        switch (c.cut) {
            case Cut::Restart: case Cut::RestartTwice: start_new_note(0); break;
            case Cut::Stop: sound::voice_set_control(0, sound::VC_STOP); break;
            case Cut::Jump: sound::voice_set_position(0, 1000); break;  // both halves of the address
        }
        sound::voice_set_volume(0, 0xEFF0);  // a silent voice's new note sounds, its cut does not
        const std::size_t frames = 3 * Card::TAIL_FRAMES, again = 10;
        std::vector<std::int16_t> out = render(again);
        if (c.cut == Cut::RestartTwice) {
            start_new_note(0);
            start_new_note(1);
        }
        const std::vector<std::int16_t> rest = render(frames - again);
        out.insert(out.end(), rest.begin(), rest.end());
        const std::size_t last_cut = c.cut == Cut::RestartTwice ? again : 0;
        // The new note's first frame is where it always was; the first frame of the tail is what the
        // voice last played, one step down.
        if (c.cut != Cut::Stop) {
            EXPECT_NEAR(out[1], (-60 + 1000 % 7) * unit / 2, 1);
        }
        EXPECT_NEAR(out[0] - out[1], held * (Card::TAIL_FRAMES - 1) / Card::TAIL_FRAMES, 1);
        double before = held;
        for (std::size_t i = 0; i < frames; ++i) {
            const int tail = out[2 * i] - out[2 * i + 1];
            EXPECT_LE(std::abs(tail - before), held / Card::TAIL_FRAMES + 2) << "frame " << i;
            EXPECT_LE(std::abs(tail), held + 1) << "frame " << i;
            if (i + 1 >= last_cut + Card::TAIL_FRAMES) {
                EXPECT_EQ(tail, 0) << "frame " << i;
            }
            if (held == 0) {
                EXPECT_EQ(tail, 0) << "frame " << i;
            }
            before = tail;
        }
        EXPECT_EQ(rig.card.voice(0).running(), c.cut != Cut::Stop);
        if (c.cut != Cut::Stop) {
            EXPECT_EQ(rig.card.voice(0).position, rig.card.voice(1).position);
        }
    }
}

// Frames nobody hears (a seek running ahead) are passed over, not mixed: every voice must end up
// exactly where mixing them would have left it, so that what is heard from there on is the same.
TEST_F(Mixer, PassingOverUnheardFramesLeavesEveryVoiceAsMixingDoes) {
    struct Case { const char* name; std::uint32_t start, end, position; std::uint16_t n; std::uint8_t control, pan; std::uint16_t volume; bool cut; std::size_t frames; };
    const std::uint8_t loop = Card::CTRL_LOOP, backward = Card::CTRL_BACKWARD;
    const Case cases[] = {
        {"one-shot that ends while passed over", 0, 1999, 0, 700, sound::VC_PLAY, 7, 0xEFF0, false, 2000},
        {"one-shot still sounding", 0, 3999, 0, 300, sound::VC_PLAY, 7, 0xEFF0, false, 1000},
        {"forward loop", 1000, 1733, 0, 811, loop, 7, 0xEFF0, false, 5000},
        {"forward loop, from inside it", 1000, 1733, 1200, 811, loop, 7, 0xEFF0, false, 5000},
        {"forward loop, a step as long as the loop", 1000, 1001, 1000, 512, loop, 7, 0xEFF0, false, 5000},
        {"backward loop", 1000, 1733, 1500, 811, loop | backward, 7, 0xEFF0, false, 5000},
        {"back and forth", 1000, 1100, 1000, 333, sound::VC_LOOP_BIDI, 7, 0xEFF0, false, 5000},
        {"back and forth, setting out backward", 1000, 1100, 1050, 333, sound::VC_LOOP_BIDI | backward, 7, 0xEFF0, false, 4999},
        {"back and forth, a step as long as the loop", 1000, 1001, 1000, 512, sound::VC_LOOP_BIDI, 7, 0xEFF0, false, 5001},
        {"back and forth, a step longer than the loop", 1000, 1001, 1000, 700, sound::VC_LOOP_BIDI, 7, 0xEFF0, false, 5000},
        {"back and forth, a step nearly twice the loop", 1000, 1001, 1000, 1000, sound::VC_LOOP_BIDI, 7, 0xEFF0, false, 5000},
        {"backward one-shot", 500, 3000, 3000, 900, backward, 7, 0xEFF0, false, 3000},
        {"one-shot that runs past the top of the address space", 0xFF000, 0xFFFFF, 0xFFF00, 900, sound::VC_PLAY, 7, 0xEFF0, false, 3000},
        {"hard left", 1000, 1733, 0, 811, loop, 0, 0xEFF0, false, 1500},
        {"hard right", 1000, 1100, 1000, 333, sound::VC_LOOP_BIDI, 15, 0xEFF0, false, 1500},
        {"silent", 1000, 1733, 0, 811, loop, 7, 0x0000, false, 1500},
        {"cut, its tail fading", 1000, 1733, 0, 811, loop, 7, 0xEFF0, true, Card::TAIL_FRAMES / 2},
        {"cut, its tail gone", 1000, 1733, 0, 811, loop, 7, 0xEFF0, true, 3 * Card::TAIL_FRAMES},
    };
    // The same voice mixed through and passed over must agree, field by field and in what follows.
    auto compare = [&](const Case& c) {
        std::vector<std::int16_t> heard[2];
        Card::Voice after[2];
        for (const bool pass_over : {false, true}) {
            ASSERT_TRUE(sound::card_init());
            for (std::uint32_t a = 0; a < 4096; ++a) sound::ram_poke(a, static_cast<std::uint8_t>((a * 37) % 200 - 100));
            play(3, c.start, c.end, c.position, c.n, c.control, c.volume, c.pan);
            render(37);
            if (c.cut) sound::voice_set_control(3, sound::VC_STOP);
            if (pass_over)
                rig.card.skip(c.frames);
            else
                render(c.frames);
            after[pass_over] = rig.card.voice(3);
            heard[pass_over] = render(700);
        }
        EXPECT_EQ(after[1].position, after[0].position);
        EXPECT_EQ(after[1].control, after[0].control);
        EXPECT_EQ(after[1].held_left, after[0].held_left);
        EXPECT_EQ(after[1].held_right, after[0].held_right);
        EXPECT_EQ(after[1].tail_frames, after[0].tail_frames);
        EXPECT_EQ(heard[1], heard[0]);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compare(c);
    }
    // One-shots and loops of every kind and size, from in and around them, with steps up to twice
    // their length.
    std::mt19937 random(27);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    for (int k = 0; k < 300 && !HasFailure(); ++k) {
        const std::uint32_t start = 1000 + below(1000), end = start + 1 + below(below(2) ? 3 : 1500);
        const std::uint8_t control = static_cast<std::uint8_t>((below(3) ? loop : 0) | (below(2) ? Card::CTRL_BIDI : 0) |
                                                               (below(2) ? backward : 0));
        const Case c{"random", start, end, start - 50 + below(end - start + 100), static_cast<std::uint16_t>(below(1500)),
                     control, 7, 0xEFF0, false, 1 + below(5000)};
        SCOPED_TRACE(::testing::Message() << "loop " << c.start << ".." << c.end << " from " << c.position << " step "
                                          << c.n << " control " << int(c.control) << " frames " << c.frames);
        compare(c);
    }
}

TEST_F(Mixer, InterpolatesLinearlyTowardsTheNextByte) {
    sound::ram_poke(0, 0);
    sound::ram_poke(1, 100);
    sound::ram_poke(2, static_cast<std::uint8_t>(-100));
    play(6, 0, 3, 0, 128, sound::VC_PLAY, 0xFFF0, 0);
    const auto out = render(8);
    const double unit = 32768.0 / 128 * Card::MASTER_GAIN / 256;
    const double want[8] = {0, 25, 50, 75, 100, 50, 0, -50};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[2 * i], want[i] * unit, 1) << i;
}

TEST_F(Mixer, NothingSoundsInResetOrWithTheLineOutputOff) {
    fill(0, 9999, 100);
    play(0, 0, 9999, 0, 512, sound::VC_PLAY, 0xFFF0, 0);
    platform::out8(0x240, 0x03);  // line output disabled
    for (std::int16_t s : render(64)) EXPECT_EQ(s, 0);
    platform::out8(0x240, 0x01);
    EXPECT_NE(render(1)[0], 0);
    platform::out8(0x343, 0x4C);
    platform::out8(0x345, 0);  // reset halts every voice
    EXPECT_FALSE(rig.card.voice(0).running());
    for (std::int16_t s : render(64)) EXPECT_EQ(s, 0);
}

// The lead's first trigger plays its attack once, then stays inside its loop.
TEST_F(Mixer, LeadPlaysItsAttackOnceThenLoopsBackAndForth) {
    sound::card_upload_bank();
    sound::instrument_setup();
    const sound::Instrument& lead = sound::INSTRUMENTS[7];
    for (std::uint16_t n : {183, 979}) {
        for (std::uint8_t v : {10, 11}) sound::voice_set_control(v, sound::VC_STOP);
        for (std::uint8_t v : {10, 11}) sound::voice_set_frequency(v, n);
        for (std::uint8_t v : {10, 11}) sound::voice_set_position(v, lead.first);
        for (std::uint8_t v : {10, 11}) sound::voice_set_control(v, sound::VC_LOOP_BIDI);
        bool looping = false;
        std::uint32_t lowest = ~0u, highest = 0;
        for (int i = 0; i < 5 * 44'100; ++i) {
            render(1);
            const std::uint32_t a = rig.card.voice(10).position >> 9;
            looping = looping || (rig.card.voice(10).control & Card::CTRL_BACKWARD);
            if (looping) lowest = std::min(lowest, a);
            highest = std::max(highest, a);
        }
        EXPECT_TRUE(looping);
        EXPECT_EQ(lowest, lead.loop_start) << n;  // turns within two samples of each loop end
        EXPECT_LE(highest, lead.last) << n;
        EXPECT_GE(highest, lead.last - 1) << n;
        EXPECT_EQ(rig.card.voice(10).position, rig.card.voice(11).position);
    }
}

}  // namespace
