#include "host/window/show_clock.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

// A delay-locked loop, critically damped: each callback moves the clock by a share of its error,
// spread over 10 ms so that the clock never steps, and nudges the learnt pace by the square of
// that share. A large share first, to learn the device's pace within a few seconds; a small one
// after, so that a callback's jitter hardly moves the pictures.
double phase_gain(std::uint64_t observed) {
    if (observed < 256) return 0.04;
    if (observed < 1024) return 0.02;
    return 0.01;
}
constexpr std::int64_t SPREAD_NS = 10'000'000;
// Beyond this the device stalled or raced (or is catching up after a stall): it does not steer
// the clock; if it stays there this long, it lost or gained the time for good.
constexpr double FAR_SECONDS = 0.03;
constexpr std::int64_t FAR_FOR_NS = 300'000'000;
// No single callback pulls harder than one this far off, and those further off do not teach the
// pace: a few late ones (a busy machine, a device getting over a stall) hardly move the pictures.
constexpr double PULL_SECONDS = 0.01;

// Where the running clock is at t, before the floor and the stop.
double line(const ShowClock& c, std::int64_t t) {
    const double ramp = std::clamp(static_cast<double>(t - c.anchor_ns) / SPREAD_NS, 0.0, 1.0);
    return c.anchor_frames + static_cast<double>(t - c.anchor_ns) * c.device_rate + c.correction * ramp;
}

void note(TrackingStats& s, std::int64_t t, double err, bool far) {
    const double ts = static_cast<double>(t) / 1e9;
    if (s.count == 0 && s.far == 0) {
        s.first_s = ts;
        s.lowest = s.highest = err;
    }
    s.lowest = std::min(s.lowest, err);
    s.highest = std::max(s.highest, err);
    if (far) {
        ++s.far;
        return;
    }
    const double x = ts - s.first_s;
    ++s.count;
    s.sum += err;
    s.sum_squares += err * err;
    s.sum_t += x;
    s.sum_tt += x * x;
    s.sum_te += x * err;
}

// Judges the device's pace once the fit spans PACE_SECONDS, and starts the next fit.
void fit_pace(ShowClock& c, std::int64_t t, double played) {
    PaceFit& p = c.pace;
    if (p.n == 0) {
        p.from_ns = t;
        p.from_frames = played;
    }
    const double x = static_cast<double>(t - p.from_ns) / 1e9, y = played - p.from_frames;
    ++p.n;
    p.st += x;
    p.sf += y;
    p.stt += x * x;
    p.stf += x * y;
    if (x < PACE_SECONDS) return;
    const double n = static_cast<double>(p.n);
    const double d = n * p.stt - p.st * p.st;
    const double frames_per_s = d > 0 ? (n * p.stf - p.st * p.sf) / d : c.nominal_rate * 1e9;
    p = PaceFit{};
    if (std::fabs(frames_per_s / (c.nominal_rate * 1e9) - 1.0) > MAX_PACE_OFF) {
        c.follows_device = false;
        c.device_rate = c.nominal_rate;
    }
}

void anchor(ShowClock& c, std::int64_t t, double frames) {
    c.anchor_ns = t;
    c.anchor_frames = frames;
    c.correction = 0;
}

}  // namespace

ShowClock standing_clock(double frames, double nominal_rate) {
    ShowClock c;
    c.nominal_rate = nominal_rate;
    c.device_rate = nominal_rate;
    c.floor = frames;
    return c;
}

double position(const ShowClock& c, std::int64_t t) {
    if (!c.running) return c.floor;
    double v = std::max(line(c, t), c.floor);
    if (c.stop_at >= 0) v = std::min(v, c.stop_at);
    return v;
}

std::int64_t time_at(const ShowClock& c, double frames) {
    if (frames <= c.floor) return std::numeric_limits<std::int64_t>::min();
    if (!c.running || (c.stop_at >= 0 && frames > c.stop_at)) return NEVER_NS;
    // Along the spread correction first, then at the learnt pace.
    const double spread_end = line(c, c.anchor_ns + SPREAD_NS);
    const double early_rate = c.device_rate + c.correction / SPREAD_NS;
    if (frames >= c.anchor_frames && frames < spread_end && early_rate > 0)
        return c.anchor_ns + static_cast<std::int64_t>(std::ceil((frames - c.anchor_frames) / early_rate));
    if (frames < c.anchor_frames)
        return c.anchor_ns - static_cast<std::int64_t>((c.anchor_frames - frames) / c.device_rate);
    return c.anchor_ns + SPREAD_NS + static_cast<std::int64_t>(std::ceil((frames - spread_end) / c.device_rate));
}

void run_from(ShowClock& c, std::int64_t now, std::int64_t at, double frames) {
    c.floor = position(c, now);
    c.stop_at = -1;
    c.running = true;
    anchor(c, at, frames);
    c.last_observed_ns = at;
    c.observed = 0;
    c.pace = PaceFit{};
}

void stop_at(ShowClock& c, std::int64_t t, double frames) {
    if (!c.running) return;
    const double here = position(c, t);
    if (frames <= here) {
        c.floor = here;
        c.running = false;
        c.stop_at = -1;
    } else {
        c.stop_at = frames;
    }
}

void stand_at(ShowClock& c, double frames) {
    c.running = false;
    c.floor = frames;
    c.stop_at = -1;
}

void free_run(ShowClock& c, std::int64_t t) {
    if (c.running) {
        const double here = std::max(line(c, t), c.floor);
        c.floor = c.stop_at >= 0 ? std::min(here, c.stop_at) : here;
        anchor(c, t, here);
    }
    c.device_rate = c.nominal_rate;
    c.pace = PaceFit{};
}

void shift(ShowClock& c, double frames) {
    if (c.running && c.stop_at < 0) c.anchor_frames += frames;
    c.pace = PaceFit{};
}

double observe(ShowClock& c, std::int64_t t, double played) {
    if (!c.running || c.stop_at >= 0 || t < c.anchor_ns) return 0;
    const double expected = line(c, t);
    const double err = played - expected;
    const double far = FAR_SECONDS * c.nominal_rate * 1e9;
    note(c.tracking, t, err, err > far || err < -far);
    c.last_observed_ns = t;
    if (!c.follows_device && err > 0) {
        c.far_since_ns = 0;
        return -err;
    }
    if (err > far || err < -far) {
        c.pace = PaceFit{};
        if (!c.far_since_ns) c.far_since_ns = t;
        if (t - c.far_since_ns < FAR_FOR_NS) return 0;
        c.far_since_ns = 0;
        if (err < 0) {
            ++c.tracking.skips;
            return -err;
        }
        ++c.tracking.jumps;
        anchor(c, t, played);
        c.floor = std::max(c.floor, played);
        return 0;
    }
    c.far_since_ns = 0;
    if (!c.follows_device) return 0;
    c.tracking.sum_rate += c.device_rate;
    const double pull = PULL_SECONDS * c.nominal_rate * 1e9;
    const double steer = std::clamp(err, -pull, pull);
    const double err_s = steer / (c.nominal_rate * 1e9);
    const double gain = phase_gain(c.observed++);
    if (steer == err) c.device_rate *= 1.0 + gain * gain / 2 * err_s / (static_cast<double>(SPREAD_NS) / 1e9);
    // What is left of the last callback's correction still counts.
    const double left = c.correction * (1.0 - std::clamp(static_cast<double>(t - c.anchor_ns) / SPREAD_NS, 0.0, 1.0));
    anchor(c, t, std::max(expected, c.floor));
    c.correction = left + gain * steer;
    fit_pace(c, t, played);
    return 0;
}

double add_answer(QueueEstimate& q, double held) {
    const int per_s = q.answers_per_second;
    // The first two seconds are the stream filling up.
    if (++q.answers <= 2 * per_s) return -1;
    const int n = ++q.averaged;
    q.slow += (held - q.slow) / std::min(n, 60 * per_s);
    q.quick += (held - q.quick) / std::min(n, 10 * per_s);
    if (std::fabs(q.quick - q.slow) > 0.002 * q.nominal_rate * 1e9) {
        q.slow = q.quick = held;
        q.averaged = 1;
    }
    if (q.answers <= 3 * per_s) return -1;
    return std::max(0.0, q.slow - q.buffer / 2);
}

}  // namespace host
