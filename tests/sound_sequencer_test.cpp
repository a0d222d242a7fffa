// The music sequencer: set-up, the song's steps and triggers, and the tick and morph counters.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/clock.h"
#include "machine/wavetable.h"
#include "sound/card.h"
#include "sound/instruments.h"
#include "sound/sequencer.h"
#include "tests/sound_probe.h"

namespace {

using soundtest::NoCard;
using soundtest::Rig;
using Ops = std::vector<std::string>;

// No card is needed: the probe logs the writes, and voice_operations turns them back into readable
// operations, joining each address pair into one number.
TEST(Instruments, SetupPerformsItsVoiceOperationsInOrder) {
    Rig<NoCard> rig;
    sound::instrument_setup();
    Ops want;
    // Even voices go hard left and odd ones hard right, so neighbouring voices can play one sound
    // as a stereo pair.
    for (int v = 0; v < 14; v += 2) want.push_back("pan " + std::to_string(v) + " 0");
    for (int v = 1; v < 14; v += 2) want.push_back("pan " + std::to_string(v) + " 15");
    for (int v = 0; v < 14; ++v) want.push_back("volume " + std::to_string(v) + " EFF0");
    // Voices 10 and 11 are lowered after the general volume pass, to half the gain of the others.
    // Loop ends are inclusive: 1399 ends one instrument and 1400 starts the next. Voice 7 gets no
    // loop here; its trigger writes one, as the first interrupt shows.
    for (const char* s : {"volume 10 DFF0", "volume 11 DFF0", "frequency 0 145", "frequency 1 145", "frequency 2 194",
                          "frequency 3 194", "frequency 4 97", "frequency 5 97", "loop_start 0 0", "loop_start 1 0",
                          "loop_end 0 1399", "loop_end 1 1399", "loop_start 2 1400", "loop_start 3 1400",
                          "loop_end 2 7433", "loop_end 3 7433", "loop_start 4 7434", "loop_start 5 7434",
                          "loop_end 4 13091", "loop_end 5 13091", "loop_start 6 13092", "loop_end 6 15788",
                          "loop_start 8 32743", "loop_start 9 32743", "loop_end 8 39246", "loop_end 9 39246",
                          "loop_start 10 40923", "loop_start 11 40923", "loop_end 10 42783", "loop_end 11 42783"})
        want.emplace_back(s);
    EXPECT_EQ(soundtest::voice_operations(rig.probe.log), want);
}

TEST(Instruments, CoverTheBankExactlyAndNothingSoundsAfterSetup) {
    // The address at which the next instrument must begin. Since last is inclusive it moves to
    // last + 1, so any gap or overlap shows up as a wrong first, and the final value must equal
    // the bank size.
    std::uint32_t next = 0;
    for (const sound::Instrument& i : sound::INSTRUMENTS) {
        EXPECT_EQ(i.first, next);
        EXPECT_GE(i.loop_start, i.first);
        EXPECT_LT(i.loop_start, i.last);
        next = i.last + 1;
    }
    EXPECT_EQ(next, sound::SAMPLE_BANK_BYTES);

    Rig<machine::WavetableCard> rig;
    ASSERT_TRUE(sound::card_init());
    // With the samples in card memory, silence below means that the voices are halted, not that
    // there is nothing to play.
    sound::card_upload_bank();
    sound::instrument_setup();
    for (int v = 0; v < 14; ++v) EXPECT_FALSE(rig.card.voice(v).running()) << v;
    // Filled with 1 so that a zero proves render wrote that sample. The size is 4410 frames of two
    // channels.
    std::vector<std::int16_t> out(2 * 4410, 1);
    rig.card.render(out.data(), 4410);
    for (std::int16_t s : out) ASSERT_EQ(s, 0);
}

// Runs interrupts with the sequencer and collects the voice operations of each.
struct Song {
    Rig<NoCard> rig;
    // The sequencer and both clocks are globals that outlive a Song, so each one resets them.
    // Creating a second Song therefore also rewinds the state an earlier one was using. The log is
    // cleared last, to keep the set-up out of the first interrupt's operations.
    Song() {
        sound::reset_sequencer();
        base::TickCounter.store(0);
        base::MorphClock.store(0);
        sound::instrument_setup();
        rig.probe.log.clear();
    }
    Ops interrupt() {
        rig.probe.log.clear();
        sound::timer_interrupt();
        return soundtest::voice_operations(rig.probe.log);
    }
    // Operations of the next step's 15 interrupts; later interrupts of a step must write nothing.
    Ops step() {
        // All the writes of a step come in its first interrupt; the other fourteen only count
        // time.
        Ops ops = interrupt();
        for (int i = 1; i < 15; ++i) {
            Ops later = interrupt();
            // The message is evaluated only when the check fails, so front() is never called on an
            // empty list.
            EXPECT_TRUE(later.empty()) << "interrupt " << i + 1 << " of a step wrote " << later.front();
        }
        return ops;
    }
};

// "voices started" summary: voice -> control value written last, for voices given a non-stop control.
std::string started(const Ops& ops) {
    // Maps keep the summary in voice order, whatever the order of the triggers.
    std::map<int, std::string> last;
    std::map<int, std::string> freq;
    for (const std::string& op : ops) {
        int v = 0;
        char value[16];
        if (std::sscanf(op.c_str(), "control %d %15s", &v, value) == 2) last[v] = value;
        if (std::sscanf(op.c_str(), "frequency %d %15s", &v, value) == 2) freq[v] = value;
    }
    std::string s;
    for (const auto& [v, c] : last) {
        // Only the last control counts: a voice stopped with 02 and then given 00 in the same step
        // is listed as started.
        if (c == "02") continue;
        s += std::to_string(v);
        // The frequency appears only if this step wrote it: "6@218" against plain "6". The
        // trailing space is part of the strings the tests expect.
        if (freq.count(v)) s += "@" + freq[v];
        s += " ";
    }
    return s;
}

TEST(Sequencer, FirstInterruptPlaysStepZero) {
    Song song;
    // The song begins on the very first interrupt, not one step later. Each trigger stops its
    // voice, sets it up and starts it last; voices 0 and 1 are both positioned before either is
    // started.
    const Ops want = {
        "control 6 02", "frequency 6 218", "position 6 13092", "control 6 00",
        "control 7 02", "frequency 7 194", "loop_start 7 15789", "loop_end 7 25742", "position 7 15789", "control 7 00",
        "control 0 02", "control 1 02", "position 0 0", "position 1 0", "control 0 00", "control 1 00"};
    EXPECT_EQ(song.interrupt(), want);
}

TEST(Sequencer, FirstSixteenStepsOfPatternZero) {
    Song song;
    // An empty string is a step that starts no voice. In step 8 voice 7 is started again without a
    // new frequency, so it has no @ part.
    const char* want[16] = {"0 1 6@218 7@194 ", "", "2 3 6@245 ", "", "0 1 6@218 ", "", "2 3 6@245 ", "0 1 ",
                            "6@218 7 ", "0 1 ", "2 3 6@245 ", "", "0 1 6@218 ", "", "2 3 6@245 ", ""};
    for (int s = 0; s < 16; ++s) EXPECT_EQ(started(song.step()), want[s]) << "step " << s;
}

TEST(Sequencer, CountersAfter120Interrupts) {
    Song song;
    std::vector<int> ticks;
    for (int i = 1; i <= 120; ++i) {
        song.interrupt();
        if (i <= 8) ticks.push_back(base::TickCounter.load());
    }
    // The tick advances on every fourth interrupt, so the first three still read 0.
    EXPECT_EQ(ticks, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2}));
    EXPECT_EQ(base::TickCounter.load(), 30);
    EXPECT_EQ(base::MorphClock.load(), 30);
    // 120 interrupts are 8 steps of 15 and 30 ticks of 4, both without remainder, so the step tick
    // and the dividers are back at 0.
    EXPECT_EQ(sound::sequencer.song_step, 8);
    EXPECT_EQ(sound::sequencer.step_tick, 0);
    EXPECT_EQ(sound::sequencer.tick_divider, 0);
    EXPECT_EQ(sound::sequencer.morph_divider, 0);
}

// The whole song, step by step: what each voice receives, and every wrap.
struct WholeSong : ::testing::Test {
    Song song;
    std::vector<Ops> steps;  // 512 steps and then the first of the next loop
    void SetUp() override {
        std::vector<int> morph;
        for (int i = 0; i < 513; ++i) {
            // Checked before the step is played, when the sequencer already points at it. Index i
            // is pattern * 64 + step, and i = 512 is pattern 0, step 0 again.
            EXPECT_EQ(sound::sequencer.song_pattern, i / 64 % 8);
            EXPECT_EQ(sound::sequencer.song_step, i % 64);
            steps.push_back(song.step());
        }
    }
    static bool touches(const Ops& ops, int voice) {
        // The spaces on both sides keep voice 1 from matching voice 10, and keep the value at the
        // end of an operation from being taken for a voice.
        const std::string v = " " + std::to_string(voice) + " ";
        for (const std::string& op : ops)
            if (op.find(v) != std::string::npos) return true;
        return false;
    }
};

TEST_F(WholeSong, WrapsAfter512StepsAndMorphClockAfter59) {
    EXPECT_EQ(steps[512], steps[0]);
    EXPECT_EQ(sound::sequencer.song_pattern, 0);
    EXPECT_EQ(sound::sequencer.song_step, 1);
    // 513 steps of 15 interrupts, one tick per four.
    EXPECT_EQ(base::TickCounter.load(), 513 * 15 / 4);
    // 7695 interrupts give 1923 ticks, and 1923 % 60 leaves 3.
    EXPECT_EQ(base::MorphClock.load(), 513 * 15 / 4 % 60);
    // MorphClock steps 58, 59, 0.
    Song fresh;
    std::vector<int> seen;
    for (int i = 0; i < 62 * 4; ++i) {
        fresh.interrupt();
        // Sampled after each fourth interrupt, so seen[k] is k + 1 until the wrap; index 57 holds
        // 58.
        if (i % 4 == 3) seen.push_back(base::MorphClock.load());
    }
    EXPECT_EQ(std::vector<int>(seen.begin() + 57, seen.begin() + 61), (std::vector<int>{58, 59, 0, 1}));
}

TEST_F(WholeSong, StepSixtyThreeOfPatternSevenStopsVoicesSevenTenEleven) {
    // Step 511, the last before the song wraps, holds these three stops and nothing else.
    EXPECT_EQ(steps[7 * 64 + 63], (Ops{"control 7 02", "control 10 02", "control 11 02"}));
    EXPECT_EQ(started(steps[512]), "0 1 6@218 7@194 ");
    // Voices 10 and 11 stay untouched until pattern 4.
    for (int i = 0; i < 4 * 64; ++i) EXPECT_FALSE(touches(steps[i], 10)) << "step " << i;
    EXPECT_TRUE(touches(steps[4 * 64], 10));
}

TEST_F(WholeSong, PatternsThreeToFiveLeaveVoicesSixAndSevenAlone) {
    // Voice 7 is stopped on step 191, just before the range in which nothing writes to it; without
    // that stop, its note could carry on into pattern 3.
    const Ops& stop = steps[2 * 64 + 63];
    EXPECT_NE(std::find(stop.begin(), stop.end(), "control 7 02"), stop.end());
    for (int i = 3 * 64; i < 6 * 64; ++i) {
        EXPECT_FALSE(touches(steps[i], 6)) << "step " << i;
        EXPECT_FALSE(touches(steps[i], 7)) << "step " << i;
    }
}

TEST_F(WholeSong, TomPlaysAtNinetySevenOnStepsSixteenAndThirtyTwo) {
    // A voice keeps its frequency until it is written again, so the last value is carried from
    // step to step; sscanf leaves it alone when an operation does not match.
    int frequency = 97;  // from the set-up
    for (int i = 0; i < 512; ++i) {
        for (const std::string& op : steps[i]) std::sscanf(op.c_str(), "frequency 4 %d", &frequency);
        if (i % 64 == 16 || i % 64 == 32) {
            EXPECT_EQ(frequency, 97) << "step " << i;
            // "4 5 " has no @ part, so these steps must not set the frequency themselves: 97 has
            // to be in place from an earlier write.
            EXPECT_NE(started(steps[i]).find("4 5 "), std::string::npos) << "step " << i;
        }
    }
}

TEST_F(WholeSong, HeaviestTriggerIsPatternSevenStepThirtyTwo) {
    std::size_t most = 0;
    int at = -1;
    for (int i = 0; i < 512; ++i)
        if (steps[i].size() > most) {
            // The strict comparison keeps the earliest step if several share the highest count.
            most = steps[i].size();
            at = i;
        }
    EXPECT_EQ(most, 35u);
    EXPECT_EQ(at, 7 * 64 + 32);
}

TEST_F(WholeSong, UsesOnlyTheBankAddressesAndVoiceControlsOfItsInstruments) {
    std::set<std::string> kinds;
    for (const Ops& ops : steps)
        for (const std::string& op : ops) {
            // An address pair written out of order or with fraction bits set decodes as "bad".
            EXPECT_EQ(op.find("bad"), std::string::npos) << op;
            int v, a;
            if (std::sscanf(op.c_str(), "position %d %d", &v, &a) == 2) kinds.insert("position " + std::to_string(a));
            char c[8];
            if (std::sscanf(op.c_str(), "control %d %7s", &v, c) == 2) kinds.insert(std::string("control ") + c);
        }
    const std::set<std::string> want = {"position 0", "position 1400", "position 7434", "position 13092",
                                        "position 15789", "position 25743", "position 32743", "position 39247",
                                        "control 00", "control 02", "control 18"};
    // Equality works both ways: no other address or control may occur, and each one listed must be
    // used at least once.
    EXPECT_EQ(kinds, want);
}

}  // namespace
