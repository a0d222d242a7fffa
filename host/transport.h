#pragma once
// What a viewer asks of a player and what the player does about it, the same in the window and
// the page: play and pause, seek to any moment, the previous and next part, play again, volume.
// The show is deterministic, so a seek is exact: forward, the emulated PC runs ahead without
// picture or sound; backward, it starts again from power-on and runs ahead.
#include <cstdint>
#include <span>
#include <vector>

#include "machine/machine.h"

namespace host {

enum class PlayState { Playing, Paused, Seeking, Ended };

enum class Command {
    PlayPause,      // Space, P, Pause, the play button
    SeekTo,         // a moment: the seek bar, a link's #t=
    SeekBy,         // seconds from the moment on screen: the arrow keys
    PreviousPart,   // Page Up
    NextPart,       // Page Down
    Restart,        // Home, R, "Play again"
    VolumeUp,
    VolumeDown,
    Mute,
    ShowKey,        // any other key: the show's own (Escape), or leaving the ending
    Reached,        // the host: a seek got to its moment
    ShowEnded,      // the host: the show ended, its text screen is up
};

enum class Action {
    None,
    Pause,       // hold the clock and the sound on the picture shown
    Resume,      // go on from the picture shown, sound locked to it
    RunAhead,    // run the emulated PC without picture or sound to `target`
    RunToNextPart,  // the same until the show marks a part not known yet; its mark is the target
    PowerOn,     // start the emulated PC again from power-on, then run ahead to `target`
    SetVolume,   // apply `volume` and `muted`
    PassKey,     // hand the key to the show
    Leave,       // a key at the ending: the window closes (the page stays)
};

struct Transport {
    PlayState state = PlayState::Playing;
    bool paused_after_seek = false;  // a seek from a pause ends paused
    machine::Time target = 0;        // where a seek is going (RunToNextPart: where it set out)
    bool to_next_part = false;       // seeking to a part's mark not known yet
    int volume = 100;                // 0 to 100
    bool muted = false;
};

// When each part begins, in the order the show marks them: scenes 1 to 4, then the ending.
using PartStarts = std::vector<machine::Time>;
inline constexpr std::size_t PARTS = 5;

struct Request {
    Command command = Command::PlayPause;
    machine::Time now = 0;       // the moment of the picture on screen
    machine::Time machine = 0;   // where the emulated PC is (ahead of `now` while seeking)
    machine::Time to = 0;        // SeekTo: the moment
    double by = 0;               // SeekBy: seconds, either way
    const PartStarts* parts = nullptr;  // null or empty until known
};

struct Decision {
    Action action = Action::None;
    machine::Time target = 0;  // RunAhead and PowerOn
};

inline constexpr int VOLUME_STEP = 10;
inline constexpr double SEEK_STEP_SECONDS = 10.0, LONG_SEEK_STEP_SECONDS = 60.0;
// Page Up within this of a part's start goes to the part before, as a player's "previous" does.
inline constexpr double PREVIOUS_GRACE_SECONDS = 2.0;

Decision decide(Transport& t, const Request& r);

// The player's keys, the same in every host. A key is named as KeyboardEvent.code names it
// ("Space", "KeyP", "ArrowLeft"), with "Shift+" before it when it means more with Shift held;
// `by` is SeekBy's seconds. Keys not here are the show's
// (ShowKey), apart from each host's own (full screen, screenshots).
struct KeyBinding {
    const char* key;
    Command command;
    double by = 0;
};
std::span<const KeyBinding> key_bindings();

// The parts' starts as the show marked them on the diagnostic port (machine::Machine::marks).
PartStarts part_starts(const machine::Machine::Mark* marks, std::size_t count);
// Learns them by running the whole show once on the headless host, without picture or sound
// (well under a second), with the title held as long as the player holds it.
PartStarts learn_part_starts(double title_hold_seconds);

// The part on screen at `t`: 0 before scene 1 (the title), 1 to 4 the scenes, 5 the ending.
int part_at(const PartStarts& parts, machine::Time t);
// "Scene 2: the Gouraud-shaded object", for title bars and notes.
const char* part_name(int part);

}  // namespace host
