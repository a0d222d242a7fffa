#include "host/transport.h"

#include <algorithm>

#include "host/headless.h"

namespace host {

namespace {

// Where the viewer is: the moment on screen, or where a seek under way is going.
machine::Time position(const Transport& t, const Request& r) {
    return t.state == PlayState::Seeking ? t.target : r.now;
}

Decision seek(Transport& t, const Request& r, machine::Time target) {
    // Only what lies ahead of the emulated PC can be reached by running on; the ending has no
    // show left to run.
    const bool back = t.state == PlayState::Ended || target < r.machine;
    t.paused_after_seek = t.state == PlayState::Paused || (t.state == PlayState::Seeking && t.paused_after_seek);
    t.state = PlayState::Seeking;
    t.target = target;
    t.to_next_part = false;
    return {back ? Action::PowerOn : Action::RunAhead, target};
}

}  // namespace

Decision decide(Transport& t, const Request& r) {
    const bool have_parts = r.parts && !r.parts->empty();
    switch (r.command) {
        case Command::PlayPause:
            switch (t.state) {
                case PlayState::Playing: t.state = PlayState::Paused; return {Action::Pause};
                case PlayState::Paused: t.state = PlayState::Playing; return {Action::Resume};
                case PlayState::Seeking: t.paused_after_seek = !t.paused_after_seek; return {};
                case PlayState::Ended: return seek(t, r, 0);  // the play button plays it again
            }
            return {};
        case Command::SeekTo: return seek(t, r, r.to);
        case Command::SeekBy: {
            const double from = static_cast<double>(position(t, r)) / machine::PIT_HZ;
            return seek(t, r, seconds(std::max(0.0, from + r.by)));
        }
        case Command::PreviousPart: {
            if (!have_parts) return seek(t, r, 0);
            const PartStarts& parts = *r.parts;
            // From the ending, the last scene; else the start of the part on screen, or of the one
            // before when that start has just passed.
            if (t.state == PlayState::Ended && parts.size() >= 2) return seek(t, r, parts[parts.size() - 2]);
            const machine::Time at = position(t, r), grace = seconds(PREVIOUS_GRACE_SECONDS);
            machine::Time target = 0;
            for (const machine::Time start : parts)
                if (start + grace <= at) target = start;
            return seek(t, r, target);
        }
        case Command::NextPart: {
            if (t.state == PlayState::Ended) return {};
            const machine::Time at = position(t, r);
            if (have_parts)
                for (const machine::Time start : *r.parts)
                    if (start > at) return seek(t, r, start);
            // After the ending's start there is nothing next; before it, the show has a part
            // still to mark, and running on finds it.
            if (have_parts && r.parts->size() >= PARTS) return {};
            seek(t, r, at);
            t.to_next_part = true;
            return {Action::RunToNextPart, at};
        }
        case Command::Restart: {
            const Decision d = seek(t, r, 0);
            t.paused_after_seek = false;
            return {Action::PowerOn, d.target};
        }
        case Command::VolumeUp:
        case Command::VolumeDown:
            t.volume = std::clamp(t.volume + (r.command == Command::VolumeUp ? VOLUME_STEP : -VOLUME_STEP), 0, 100);
            t.muted = false;
            return {Action::SetVolume};
        case Command::Mute:
            t.muted = !t.muted;
            return {Action::SetVolume};
        case Command::ShowKey:
            switch (t.state) {
                case PlayState::Playing:
                case PlayState::Paused: return {Action::PassKey};
                case PlayState::Seeking: return {};  // the show is not where the viewer is yet
                case PlayState::Ended: return {Action::Leave};
            }
            return {};
        case Command::Reached:
            if (t.state != PlayState::Seeking) return {};
            t.to_next_part = false;
            t.state = t.paused_after_seek ? PlayState::Paused : PlayState::Playing;
            return {t.paused_after_seek ? Action::Pause : Action::Resume};
        case Command::ShowEnded:
            t.state = PlayState::Ended;
            t.to_next_part = false;
            return {};
    }
    return {};
}

std::span<const KeyBinding> key_bindings() {
    static constexpr KeyBinding keys[] = {
        {"Space", Command::PlayPause},
        {"KeyP", Command::PlayPause},
        {"Pause", Command::PlayPause},
        {"ArrowLeft", Command::SeekBy, -SEEK_STEP_SECONDS},
        {"ArrowRight", Command::SeekBy, SEEK_STEP_SECONDS},
        {"Shift+ArrowLeft", Command::SeekBy, -LONG_SEEK_STEP_SECONDS},
        {"Shift+ArrowRight", Command::SeekBy, LONG_SEEK_STEP_SECONDS},
        {"PageUp", Command::PreviousPart},
        {"PageDown", Command::NextPart},
        {"Home", Command::Restart},
        {"KeyR", Command::Restart},
        {"ArrowUp", Command::VolumeUp},
        {"ArrowDown", Command::VolumeDown},
        {"Equal", Command::VolumeUp},  // '+' on most layouts, with or without Shift
        {"Shift+Equal", Command::VolumeUp},
        {"NumpadAdd", Command::VolumeUp},
        {"Minus", Command::VolumeDown},
        {"NumpadSubtract", Command::VolumeDown},
        {"KeyM", Command::Mute},
    };
    return keys;
}

PartStarts part_starts(const machine::Machine::Mark* marks, std::size_t count) {
    PartStarts parts;
    // The first mark of each part counts: Escape during the ending marks it again.
    for (std::size_t i = 0; i < count; ++i)
        if (marks[i].code == parts.size() + 1 && parts.size() < PARTS) parts.push_back(marks[i].at);
    return parts;
}

PartStarts learn_part_starts(double title_hold_seconds) {
    HeadlessOptions o;
    o.title_hold_seconds = title_hold_seconds;
    const HeadlessResult r = run_headless(o);
    return part_starts(r.marks.data(), r.marks.size());
}

int part_at(const PartStarts& parts, machine::Time t) {
    int part = 0;
    for (const machine::Time start : parts)
        if (start <= t) ++part;
    return part;
}

const char* part_name(int part) {
    switch (part) {
        case 1: return "Scene 1: the textured object";
        case 2: return "Scene 2: the Gouraud-shaded object";
        case 3: return "Scene 3: the flight over the landscape";
        case 4: return "Scene 4: the tunnel";
        case 5: return "The end";
        default: return "The title";
    }
}

}  // namespace host
