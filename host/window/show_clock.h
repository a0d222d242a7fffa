#pragma once
// The window's show clock: how far the sound device has played into the mixed stream, in audio
// frames, at any moment of the steady clock. It follows the frames the device asks for, so the
// pictures, which wait for it, stay with the sound whatever pace the device's own crystal keeps;
// without a device it runs at 44,100 frames a second. Paused, it stands.
//
// Plain data and free functions; the window host guards it with a lock.
#include <cstdint>
#include <limits>

namespace host {

// How far the device stood from the clock at each callback (frames; positive: device ahead).
// The sums leave out the callbacks far from it (a stalled device), which `far` counts.
struct TrackingStats {
    std::uint64_t count = 0, far = 0;
    double sum = 0, sum_squares = 0, lowest = 0, highest = 0;
    // For the slope over time (seconds since the first observation).
    double first_s = -1, sum_t = 0, sum_tt = 0, sum_te = 0;
    double sum_rate = 0;        // of the learnt pace after each callback, frames per ns
    std::uint64_t jumps = 0;    // the device was far ahead: the clock jumped to it
    std::uint64_t skips = 0;    // the device was far behind: it skipped ahead
};

// Where the device played against when, callback by callback, for a least-squares line: its
// pace, untouched by what the clock's loop does on the way (a step in the device's position
// teaches the loop a passing pace a per cent or more off). Seconds and frames from the first.
struct PaceFit {
    std::uint64_t n = 0;
    std::int64_t from_ns = 0;
    double from_frames = 0;
    double st = 0, sf = 0, stt = 0, stf = 0;
};

struct ShowClock {
    double nominal_rate = 44100e-9;  // frames per nanosecond
    // Running: position = anchor_frames + (t - anchor_ns) * device_rate, plus `correction` spread
    // over the 10 ms after the anchor; never below `floor` and, while a pause is coming, never
    // above `stop_at`. Standing: position = floor.
    bool running = false;
    std::int64_t anchor_ns = 0;
    double anchor_frames = 0;
    double correction = 0;
    double device_rate = 0;  // the device's pace as learnt so far; nominal until it has spoken
    double floor = 0;
    double stop_at = -1;
    std::int64_t last_observed_ns = std::numeric_limits<std::int64_t>::min();
    std::int64_t far_since_ns = 0;  // when the device got far from the clock, or 0
    std::uint64_t observed = 0;     // callbacks since the clock last started
    // False once the device's pace, measured over PACE_SECONDS of callbacks near the clock, was
    // more than MAX_PACE_OFF from the nominal one: such a device keeps no real time (SDL's dummy
    // and disk drivers pace themselves by a sleep), and the clock keeps the nominal pace instead.
    bool follows_device = true;
    PaceFit pace;
    TrackingStats tracking;
};

inline constexpr double MAX_PACE_OFF = 0.005;
inline constexpr double PACE_SECONDS = 2;

inline constexpr std::int64_t NEVER_NS = std::numeric_limits<std::int64_t>::max();

// A clock standing at `frames`, waiting for run_from.
ShowClock standing_clock(double frames, double nominal_rate = 44100e-9);

double position(const ShowClock& c, std::int64_t t);
// When the clock reaches `frames`: a moment in the past if it has, NEVER_NS if it will not
// without being started.
std::int64_t time_at(const ShowClock& c, double frames);

// Runs again: through `frames` at moment `at`, never below where it has got to by `now`. With
// `at` later than `now` the clock holds until the device has played what it was given first.
void run_from(ShowClock& c, std::int64_t now, std::int64_t at, double frames);
// Runs from now as far as `frames` (or stops where it is, if already past) and stands there.
void stop_at(ShowClock& c, std::int64_t t, double frames);
// A seek: the clock stands at `frames`, keeping what it learnt of the device.
void stand_at(ShowClock& c, double frames);
// No more word from the device: on from here at the nominal rate.
void free_run(ShowClock& c, std::int64_t t);

// What the device holds was learnt better: it is `frames` further on than the clock took it to
// be. The clock moves by as much at once; chased by the loop, a known step would teach it a
// false pace and swing past.
void shift(ShowClock& c, double frames);

// The device is playing frame `played` at moment t. Small differences steer the clock's pace
// gently. A device that stays far ahead for a while makes the clock jump to it; for one that
// stays far behind (it stalled and lost that time), returns how many frames it should skip to
// be level again. One that catches up by itself (a sound server back from a stall) is waited for.
// A device whose pace is too far off the nominal one is no longer followed: the clock keeps the
// nominal pace, and for a device ahead of it returns minus how many frames ahead it is, for the
// device to wait until the clock gets there.
double observe(ShowClock& c, std::int64_t t, double played);

// How many frames the device still holds when it asks for more, from what a sound server says
// it holds of the stream (`held`, frames) at moments that fall anywhere between two callbacks:
// the queue runs down between callbacks and is topped up by one, so such answers average half
// a buffer more, and each is off by up to half a buffer. The estimate averages a minute of
// answers, so that the pictures do not wander with it; a change of more than 2 ms (the server
// buffers more after an underrun, or plays to another device) starts the averages afresh.
struct QueueEstimate {
    double buffer = 0;                   // frames a callback hands over
    double nominal_rate = 44100e-9;      // frames per nanosecond
    int answers_per_second = 20;
    int answers = 0;                     // since the stream started
    int averaged = 0;                    // since the averages last started
    double slow = 0, quick = 0;          // of `held` over about a minute and ten seconds
};
// Returns the estimate, or -1 while the stream is still filling up.
double add_answer(QueueEstimate& q, double held);

}  // namespace host
