// The player's transport: every state against every command, in one decision table.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "host/headless.h"
#include "host/transport.h"

namespace {

using host::Action;
using host::Command;
using host::PlayState;

machine::Time at(double s) { return host::seconds(s); }

const char* name(PlayState s) {
    switch (s) {
        case PlayState::Playing: return "playing";
        case PlayState::Paused: return "paused";
        case PlayState::Seeking: return "seeking";
        case PlayState::Ended: return "ended";
    }
    return "?";
}

TEST(Transport, EveryStateAgainstEveryCommand) {
    // Scenes 1 to 4 and the ending begin at these moments.
    const host::PartStarts parts = {at(10), at(70), at(120), at(150), at(229)};
    struct Case {
        PlayState state;
        Command command;
        double value;  // SeekTo's moment, SeekBy's seconds
        Action action;
        double target;  // of RunAhead and PowerOn
        PlayState after;
        bool paused_after_seek = false;
        std::optional<double> now = {};  // else the state's own, below
        std::size_t known = 5;           // how many parts' starts the show has marked so far
    };
    using S = PlayState;
    using C = Command;
    using A = Action;
    const Case cases[] = {
        {S::Playing, C::PlayPause, 0, A::Pause, 0, S::Paused},
        {S::Playing, C::SeekTo, 140, A::RunAhead, 140, S::Seeking},
        {S::Playing, C::SeekTo, 50, A::PowerOn, 50, S::Seeking},
        {S::Playing, C::SeekBy, 10, A::RunAhead, 110, S::Seeking},
        {S::Playing, C::SeekBy, -10, A::PowerOn, 90, S::Seeking},
        {S::Playing, C::SeekBy, -500, A::PowerOn, 0, S::Seeking},
        {S::Playing, C::PreviousPart, 0, A::PowerOn, 70, S::Seeking},
        {S::Playing, C::PreviousPart, 0, A::PowerOn, 10, S::Seeking, false, 71.0},  // just past a start
        {S::Playing, C::PreviousPart, 0, A::PowerOn, 0, S::Seeking, false, 11.0},   // to the title
        {S::Playing, C::NextPart, 0, A::RunAhead, 120, S::Seeking},
        {S::Playing, C::NextPart, 0, A::RunToNextPart, 100, S::Seeking, false, {}, 2},  // scene 3 not marked yet
        {S::Playing, C::NextPart, 0, A::None, 0, S::Playing, false, 230.0},  // nothing after the ending
        {S::Playing, C::Restart, 0, A::PowerOn, 0, S::Seeking},
        {S::Playing, C::VolumeUp, 0, A::SetVolume, 0, S::Playing},
        {S::Playing, C::VolumeDown, 0, A::SetVolume, 0, S::Playing},
        {S::Playing, C::Mute, 0, A::SetVolume, 0, S::Playing},
        {S::Playing, C::ShowKey, 0, A::PassKey, 0, S::Playing},
        {S::Playing, C::Reached, 0, A::None, 0, S::Playing},
        {S::Playing, C::ShowEnded, 0, A::None, 0, S::Ended},

        {S::Paused, C::PlayPause, 0, A::Resume, 0, S::Playing},
        {S::Paused, C::SeekTo, 140, A::RunAhead, 140, S::Seeking, true},
        {S::Paused, C::SeekBy, -10, A::PowerOn, 90, S::Seeking, true},
        {S::Paused, C::PreviousPart, 0, A::PowerOn, 70, S::Seeking, true},
        {S::Paused, C::NextPart, 0, A::RunAhead, 120, S::Seeking, true},
        {S::Paused, C::NextPart, 0, A::RunToNextPart, 100, S::Seeking, true, {}, 2},
        {S::Paused, C::Restart, 0, A::PowerOn, 0, S::Seeking},
        {S::Paused, C::VolumeUp, 0, A::SetVolume, 0, S::Paused},
        {S::Paused, C::Mute, 0, A::SetVolume, 0, S::Paused},
        {S::Paused, C::ShowKey, 0, A::PassKey, 0, S::Paused},  // Escape still ends a paused show
        {S::Paused, C::Reached, 0, A::None, 0, S::Paused},
        {S::Paused, C::ShowEnded, 0, A::None, 0, S::Ended},

        // Seeking to 130 s from a start again at power-on: the emulated PC is at 60 s.
        {S::Seeking, C::PlayPause, 0, A::None, 0, S::Seeking, true},
        {S::Seeking, C::SeekTo, 140, A::RunAhead, 140, S::Seeking},
        {S::Seeking, C::SeekTo, 50, A::PowerOn, 50, S::Seeking},
        {S::Seeking, C::SeekBy, 10, A::RunAhead, 140, S::Seeking},  // from where it is going
        {S::Seeking, C::PreviousPart, 0, A::RunAhead, 120, S::Seeking},
        {S::Seeking, C::NextPart, 0, A::RunAhead, 150, S::Seeking},
        {S::Seeking, C::NextPart, 0, A::RunToNextPart, 130, S::Seeking, false, {}, 3},
        {S::Seeking, C::Restart, 0, A::PowerOn, 0, S::Seeking},
        {S::Seeking, C::VolumeDown, 0, A::SetVolume, 0, S::Seeking},
        {S::Seeking, C::Mute, 0, A::SetVolume, 0, S::Seeking},
        {S::Seeking, C::ShowKey, 0, A::None, 0, S::Seeking},
        {S::Seeking, C::Reached, 0, A::Resume, 0, S::Playing},
        {S::Seeking, C::ShowEnded, 0, A::None, 0, S::Ended},

        // On the text screen at the end: the show is over, so every seek starts it again.
        {S::Ended, C::PlayPause, 0, A::PowerOn, 0, S::Seeking},
        {S::Ended, C::SeekTo, 140, A::PowerOn, 140, S::Seeking},
        {S::Ended, C::SeekBy, -10, A::PowerOn, 219.5, S::Seeking},
        {S::Ended, C::PreviousPart, 0, A::PowerOn, 150, S::Seeking},
        {S::Ended, C::NextPart, 0, A::None, 0, S::Ended},
        {S::Ended, C::NextPart, 0, A::None, 0, S::Ended, false, {}, 2},
        {S::Ended, C::Restart, 0, A::PowerOn, 0, S::Seeking},
        {S::Ended, C::VolumeUp, 0, A::SetVolume, 0, S::Ended},
        {S::Ended, C::Mute, 0, A::SetVolume, 0, S::Ended},
        {S::Ended, C::ShowKey, 0, A::Leave, 0, S::Ended},
        {S::Ended, C::Reached, 0, A::None, 0, S::Ended},
        {S::Ended, C::ShowEnded, 0, A::None, 0, S::Ended},
    };
    for (const Case& c : cases) {
        host::Transport t;
        t.state = c.state;
        host::Request r;
        r.command = c.command;
        const host::PartStarts known(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(c.known));
        r.parts = &known;
        switch (c.state) {
            case S::Seeking:
                r.now = at(100);
                r.machine = at(60);
                t.target = at(130);
                break;
            case S::Ended: r.now = r.machine = at(229.5); break;
            default:
                r.now = at(c.now.value_or(100));
                r.machine = r.now + at(0.1);  // the emulated PC runs a little ahead of the picture
        }
        if (c.command == C::SeekTo) r.to = at(c.value);
        if (c.command == C::SeekBy) r.by = c.value;
        const host::Decision d = host::decide(t, r);
        const std::string what = std::string(name(c.state)) + ", command " + std::to_string(static_cast<int>(c.command));
        EXPECT_EQ(d.action, c.action) << what;
        if (c.action == A::RunAhead || c.action == A::PowerOn || c.action == A::RunToNextPart) {
            EXPECT_EQ(d.target, at(c.target)) << what;
        }
        EXPECT_EQ(name(t.state), std::string(name(c.after))) << what;
        if (t.state == S::Seeking) {
            EXPECT_EQ(t.paused_after_seek, c.paused_after_seek) << what;
        }
        EXPECT_EQ(t.to_next_part, c.action == A::RunToNextPart) << what;
    }
}

TEST(Transport, VolumeStepsStayInRangeAndUnmute) {
    host::Transport t;
    host::Request r;
    r.command = Command::VolumeUp;
    host::decide(t, r);
    EXPECT_EQ(t.volume, 100);
    r.command = Command::Mute;
    host::decide(t, r);
    EXPECT_TRUE(t.muted);
    r.command = Command::VolumeDown;
    for (int i = 0; i < 12; ++i) host::decide(t, r);
    EXPECT_EQ(t.volume, 0);
    EXPECT_FALSE(t.muted) << "a volume key unmutes";
}

// Until the parts' moments are known, previous goes to the start and next runs on to the show's
// next mark, which ends that seek as reaching its moment does.
TEST(Transport, WithoutThePartsPreviousStartsOverAndNextRunsToTheNextMark) {
    host::Transport t;
    host::Request r;
    r.now = r.machine = at(100);
    r.command = Command::NextPart;
    EXPECT_EQ(host::decide(t, r).action, Action::RunToNextPart);
    r.command = Command::Reached;
    EXPECT_EQ(host::decide(t, r).action, Action::Resume);
    EXPECT_FALSE(t.to_next_part);
    r.command = Command::PreviousPart;
    const host::Decision d = host::decide(t, r);
    EXPECT_EQ(d.action, Action::PowerOn);
    EXPECT_EQ(d.target, 0u);
}

TEST(Transport, PartOnScreen) {
    const host::PartStarts parts = {at(10), at(70), at(120), at(150), at(229)};
    struct Case {
        double t;
        int part;
    };
    for (const Case c : {Case{0, 0}, Case{9.9, 0}, Case{10, 1}, Case{100, 2}, Case{150, 4}, Case{300, 5}})
        EXPECT_EQ(host::part_at(parts, at(c.t)), c.part) << c.t;
    EXPECT_EQ(std::string(host::part_name(3)), "Scene 3: the flight over the landscape");
}

// Every host takes its keys from one table: each key does one thing, and every command a viewer
// gives has a key, seeking both ways.
TEST(Transport, OneKeyTableReachesEveryViewersCommand) {
    std::set<std::string> keys;
    std::set<int> commands;
    bool back = false, forth = false;
    for (const host::KeyBinding& k : host::key_bindings()) {
        EXPECT_TRUE(keys.insert(k.key).second) << k.key << " is bound twice";
        commands.insert(static_cast<int>(k.command));
        EXPECT_EQ(k.by != 0, k.command == Command::SeekBy) << k.key;
        back |= k.by < 0;
        forth |= k.by > 0;
    }
    for (const Command c : {Command::PlayPause, Command::SeekBy, Command::PreviousPart, Command::NextPart,
                            Command::Restart, Command::VolumeUp, Command::VolumeDown, Command::Mute})
        EXPECT_TRUE(commands.count(static_cast<int>(c))) << "command " << static_cast<int>(c) << " has no key";
    EXPECT_TRUE(back && forth);
    EXPECT_FALSE(keys.count("Escape")) << "Escape is the show's";
    EXPECT_FALSE(keys.count("Tab")) << "Tab moves between a page's controls";
}

// The parts' moments come from the show's own marks: the first of each, in order.
TEST(Transport, PartStartsAreTheFirstMarkOfEachPart) {
    const machine::Machine::Mark marks[] = {{at(10), 1}, {at(70), 2}, {at(80), 5}, {at(81), 5}};
    EXPECT_EQ(host::part_starts(marks, 4), (host::PartStarts{at(10), at(70)}));
    const machine::Machine::Mark all[] = {{at(10), 1}, {at(70), 2}, {at(120), 3}, {at(150), 4}, {at(229), 5}, {at(230), 5}};
    EXPECT_EQ(host::part_starts(all, 6).size(), 5u);
}

}  // namespace
