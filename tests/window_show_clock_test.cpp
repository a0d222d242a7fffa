// The window's show clock against simulated sound devices: it must stay with what the device
// plays, whatever the device's pace and however unevenly it asks, and stand and resume exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "host/window/show_clock.h"

namespace {

constexpr std::int64_t SECOND = 1'000'000'000;
constexpr double FRAMES_PER_MS = 44.1;

// A device that asks for `buffer` frames at a time at its own pace; frame f of the stream plays
// `queue` frames after the callback that handed it over.
struct Device {
    double rate = 44100;                 // frames a second by the steady clock
    int buffer = 512;
    int queue = 512;
    std::int64_t start_ns = SECOND;
    double late_ms = 0;                  // callbacks late by up to this, at random
    bool pairs = false;                  // two callbacks at once, every other period
    int prefill = 0;                     // the first callbacks up to this one come at once

    std::int64_t due_ns(std::uint64_t k) const {
        std::uint64_t slot = k;
        if (pairs) slot = k - (k % 2);
        return start_ns + static_cast<std::int64_t>(static_cast<double>(slot) * buffer / rate * 1e9);
    }
    // What is audible at t, in stream frames.
    double played(std::int64_t t) const {
        return static_cast<double>(t - start_ns) * rate / 1e9 - queue;
    }
};

struct Tracking {
    double mean_ms = 0;    // clock minus what the device played, on average
    double spread_ms = 0;  // largest distance from that average
    bool follows = true;   // the clock still follows the device's pace
};

// Drives the clock as the window's audio callback does and looks at it between callbacks, as
// the pictures do, from `settle_s` on.
Tracking run(const Device& d, double seconds, double settle_s) {
    host::ShowClock c = host::standing_clock(0);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0, d.late_ms);
    double handed = 0;
    bool started = false;
    std::int64_t t_prev = d.start_ns;
    std::vector<double> errors;
    const std::uint64_t calls = static_cast<std::uint64_t>(seconds * d.rate / d.buffer);
    for (std::uint64_t k = 0; k < calls; ++k) {
        std::int64_t t = k <= static_cast<std::uint64_t>(d.prefill) ? d.start_ns : d.due_ns(k);
        t += static_cast<std::int64_t>(late(random) * 1e6);
        t = std::max(t, t_prev);
        t_prev = t;
        for (std::int64_t u = t - 5'000'000; started && u < t; u += 1'000'000)
            if (static_cast<double>(u - d.start_ns) / 1e9 >= settle_s)
                errors.push_back((host::position(c, u) - d.played(u)) / FRAMES_PER_MS);
        if (!started) {
            host::run_from(c, t, t + static_cast<std::int64_t>(d.queue / d.rate * 1e9), handed);
            started = true;
        }
        handed += host::observe(c, t, handed - d.queue);
        handed += d.buffer;
    }
    Tracking r;
    r.follows = c.follows_device;
    for (double e : errors) r.mean_ms += e;
    r.mean_ms /= static_cast<double>(errors.size());
    for (double e : errors) r.spread_ms = std::max(r.spread_ms, std::fabs(e - r.mean_ms));
    return r;
}

TEST(ShowClock, StaysWithWhatTheDevicePlays) {
    struct Case {
        const char* what;
        Device d;
        double mean_ms;  // a callback's frames are taken to play when it comes: early or late
                         // ones move the clock by as much on average
    };
    auto device = [](double rate, double late_ms, bool pairs, int prefill) {
        Device d;
        d.rate = rate;
        d.late_ms = late_ms;
        d.pairs = pairs;
        d.prefill = prefill;
        return d;
    };
    const double buffer_ms = 512 / FRAMES_PER_MS;
    const Case cases[] = {
        {"a card on time", device(44100, 0, false, 0), 0},
        {"a card 0.5 per mille fast (a null sink)", device(44100 * 1.0005, 0, false, 0), 0},
        {"a card 0.5 per mille slow", device(44100 * 0.9995, 0, false, 0), 0},
        {"callbacks late by up to 2 ms", device(44100, 2, false, 0), -1.0},
        {"callbacks two at a time", device(44100, 0, true, 0), buffer_ms / 2},
        {"three buffers at once to start with", device(44100 * 1.0005, 0, false, 3), 0},
    };
    for (const Case& c : cases) {
        // Settled after five seconds and steady for the rest of a minute.
        const Tracking t = run(c.d, 60, 5);
        EXPECT_NEAR(t.mean_ms, c.mean_ms, 0.3) << c.what;
        EXPECT_LT(t.spread_ms, 1.0) << c.what;
        EXPECT_TRUE(t.follows) << c.what;
    }
}

// A device at a pace of its own that stands still while its callback waits, as SDL's dummy and
// disk drivers do (they pace themselves by a sleep after each callback) and as a card does that
// runs dry. It holds nothing: it plays a buffer as it asks for it.
struct PacedRun {
    bool follows = true;
    double clock_rate = 0;  // frames a second by the steady clock, over the last 50 s
    double worst_ms = 0;    // the device's position against the clock's, as it plays a buffer
    std::uint64_t skips = 0;
};

PacedRun run_paced(double per_mille) {
    const double rate = 44100 * (1 + per_mille / 1000);
    const double buffer = 512;
    host::ShowClock c = host::standing_clock(0);
    std::int64_t t = SECOND;
    host::run_from(c, t, t, 0);
    double handed = 0, p1 = -1;
    std::int64_t t1 = 0;
    PacedRun r;
    while (t < 60 * SECOND) {
        const double said = host::observe(c, t, handed);
        if (said >= 1) handed += said;
        if (said < 0) t += static_cast<std::int64_t>(-said / 44100 * 1e9);
        if (t >= 10 * SECOND) {
            if (p1 < 0) {
                p1 = host::position(c, t);
                t1 = t;
            }
            r.worst_ms = std::max(r.worst_ms, std::fabs(host::position(c, t) - handed) / FRAMES_PER_MS);
        }
        handed += buffer;
        t += static_cast<std::int64_t>(buffer / rate * 1e9);
    }
    r.follows = c.follows_device;
    r.clock_rate = (host::position(c, t) - p1) / static_cast<double>(t - t1) * 1e9;
    r.skips = c.tracking.skips;
    return r;
}

TEST(ShowClock, FollowsOnlyADevicePaceNearTheSteadyClock) {
    struct Case {
        double per_mille;  // the device's pace against the steady clock
        bool followed;
    };
    const Case cases[] = {
        {0, true},     {0.5, true},   {-0.5, true},  {4, true},    {-4, true},
        {6, false},    {-6, false},   {-30, false},
        {45.9, false},  // SDL's dummy driver
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.per_mille << " per mille");
        const PacedRun r = run_paced(k.per_mille);
        EXPECT_EQ(r.follows, k.followed);
        if (k.followed) {
            // The pictures keep the device's pace, with its sound.
            EXPECT_NEAR(r.clock_rate, 44100 * (1 + k.per_mille / 1000), 0.5);
            EXPECT_LT(r.worst_ms, 0.1);
            EXPECT_EQ(r.skips, 0u);
        } else if (k.per_mille > 0) {
            // The pictures keep the steady clock; the device waits for it, so that it plays the
            // stream whole and with the pictures.
            EXPECT_NEAR(r.clock_rate, 44100, 1e-3);
            EXPECT_LT(r.worst_ms, 0.01);
            EXPECT_EQ(r.skips, 0u);
        } else {
            // A slow device cannot be hurried: it skips what it lost, so as not to fall behind.
            EXPECT_NEAR(r.clock_rate, 44100, 1e-3);
            EXPECT_GT(r.skips, 0u);
            EXPECT_LT(r.worst_ms, 45);
        }
    }
}

TEST(ShowClock, LearnsTheDevicesPace) {
    Device d;
    d.rate = 44100 * 1.0005;
    host::ShowClock c = host::standing_clock(0);
    double handed = 0;
    host::run_from(c, d.start_ns, d.start_ns, 0);
    for (std::uint64_t k = 0; k < 44100 * 30 / 512; ++k) {
        handed += host::observe(c, d.due_ns(k), handed - d.queue);
        handed += d.buffer;
    }
    EXPECT_NEAR(c.device_rate * 1e9, d.rate, 0.5);
    EXPECT_EQ(c.tracking.jumps, 0u);
    EXPECT_EQ(c.tracking.skips, 0u);
    EXPECT_NEAR(c.tracking.sum / static_cast<double>(c.tracking.count), 0.0, 0.5 * FRAMES_PER_MS);
}

TEST(ShowClock, StandsAtThePauseAndResumesFromExactlyThere) {
    host::ShowClock c = host::standing_clock(1000);
    EXPECT_EQ(host::position(c, 5 * SECOND), 1000);
    EXPECT_EQ(host::time_at(c, 1001), host::NEVER_NS);
    host::run_from(c, SECOND, SECOND, 1000);
    EXPECT_NEAR(host::position(c, 2 * SECOND), 1000 + 44100, 1e-6);
    // The sound handed over so far runs to frame 50,000: the clock gets there and stands.
    host::stop_at(c, 2 * SECOND, 50000);
    EXPECT_LT(host::position(c, 2 * SECOND + SECOND / 10), 50000);
    EXPECT_EQ(host::position(c, 3 * SECOND), 50000);
    EXPECT_EQ(host::position(c, 9 * SECOND), 50000);
    EXPECT_EQ(host::time_at(c, 50001), host::NEVER_NS);
    // Resumed at 10 s; the device plays frame 50,000 20 ms after the callback that hands it.
    host::run_from(c, 10 * SECOND, 10 * SECOND + SECOND / 50, 50000);
    EXPECT_EQ(host::position(c, 10 * SECOND + SECOND / 100), 50000);
    EXPECT_NEAR(host::position(c, 11 * SECOND + SECOND / 50), 50000 + 44100, 1e-6);
    EXPECT_NEAR(static_cast<double>(host::time_at(c, 50000 + 44100)), 11.02 * SECOND, 1e3);
}

TEST(ShowClock, AStopBehindTheClockStandsWhereItIs) {
    host::ShowClock c = host::standing_clock(0);
    host::run_from(c, 0, 0, 0);
    host::stop_at(c, SECOND, 100);
    EXPECT_NEAR(host::position(c, 5 * SECOND), 44100, 1e-6);
    EXPECT_FALSE(c.running);
}

TEST(ShowClock, ADeviceThatStaysBehindSkipsAheadAndOneThatStaysAheadIsFollowed) {
    host::ShowClock c = host::standing_clock(0);
    host::run_from(c, 0, 0, 0);
    // Half a second without a callback, and it goes on from there: it lost that half second.
    const std::int64_t ms = SECOND / 1000;
    EXPECT_EQ(host::observe(c, SECOND, 44100 - 22050), 0);
    EXPECT_EQ(host::observe(c, SECOND + 200 * ms, 44100 * 1.2 - 22050), 0);
    const double skip = host::observe(c, SECOND + 400 * ms, 44100 * 1.4 - 22050);
    EXPECT_NEAR(skip, 22050, 1);
    EXPECT_EQ(c.tracking.skips, 1u);
    // A device suddenly half a second ahead and staying so: the clock jumps there, never back.
    const double at2 = host::position(c, 2 * SECOND);
    EXPECT_EQ(host::observe(c, 2 * SECOND, at2 + 22050), 0);
    EXPECT_EQ(host::observe(c, 2 * SECOND + 350 * ms, host::position(c, 2 * SECOND + 350 * ms) + 22050), 0);
    EXPECT_EQ(c.tracking.jumps, 1u);
    EXPECT_GT(host::position(c, 2 * SECOND + 350 * ms), at2 + 22050 + 0.35 * 44100 - 100);
}

TEST(ShowClock, ADeviceThatCatchesUpAfterAStallIsWaitedFor) {
    // A sound server that stalled for 150 ms and then played what it had missed at once.
    Device d;
    host::ShowClock c = host::standing_clock(0);
    host::run_from(c, d.start_ns, d.start_ns, -d.queue);
    double handed = 0;
    double skipped = 0;
    for (std::uint64_t k = 0; k < 44100 * 10 / 512; ++k) {
        std::int64_t t = d.due_ns(k);
        const std::int64_t stall_from = d.start_ns + 5 * SECOND, stall_to = stall_from + 150 * SECOND / 1000;
        if (t > stall_from && t < stall_to) t = stall_to;
        skipped += host::observe(c, t, handed - d.queue);
        handed += d.buffer;
    }
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(c.tracking.skips, 0u);
    EXPECT_EQ(c.tracking.jumps, 0u);
    EXPECT_NEAR(host::position(c, d.due_ns(44100 * 10 / 512)), d.played(d.due_ns(44100 * 10 / 512)), 44);
}

TEST(ShowClock, WithoutTheDeviceItRunsOnInTimeFromWhereItWas) {
    host::ShowClock c = host::standing_clock(0);
    c.device_rate = 46100e-9;  // learnt from a fast device that is now gone
    host::run_from(c, 0, 0, 0);
    const double at_loss = host::position(c, SECOND);
    host::free_run(c, SECOND);
    EXPECT_NEAR(host::position(c, SECOND), at_loss, 1e-6);
    EXPECT_NEAR(host::position(c, 3 * SECOND), at_loss + 2 * 44100, 1e-6);
}

TEST(ShowClock, TimeAtIsWhenThePositionIsReached) {
    host::ShowClock c = host::standing_clock(0);
    host::run_from(c, 0, 0, 0);
    for (int k = 0; k < 5; ++k) host::observe(c, k * SECOND / 10, k * 4410.0 + 3);
    for (double f : {5000.0, 44100.0, 1e6}) {
        const std::int64_t t = host::time_at(c, f);
        EXPECT_GE(host::position(c, t), f - 1e-6);
        EXPECT_LT(host::position(c, t - 1000), f);
    }
}

TEST(ShowClock, WhatTheDeviceHoldsLearntLateMovesTheClockAtOnce) {
    // The host first takes the device to hold 34 ms; at 3 s the sound server says 19 ms.
    Device d;
    d.rate = 44100 * 1.0004;
    d.queue = 845;
    host::ShowClock c = host::standing_clock(0);
    double handed = 0, believed = 1499, worst_ms = 0;
    host::run_from(c, d.start_ns, d.start_ns + static_cast<std::int64_t>(believed / d.rate * 1e9), 0);
    for (std::uint64_t k = 0; k < 44100 * 10 / 512; ++k) {
        const std::int64_t t = d.due_ns(k);
        if (t - d.start_ns >= 3 * SECOND && believed != d.queue) {
            host::shift(c, believed - d.queue);
            believed = d.queue;
        }
        for (std::int64_t u = t - 5'000'000; u < t; u += 1'000'000)
            if (u - d.start_ns >= 3 * SECOND)
                worst_ms = std::max(worst_ms, std::fabs(host::position(c, u) - d.played(u)) / FRAMES_PER_MS);
        handed += host::observe(c, t, handed - believed);
        handed += d.buffer;
    }
    EXPECT_LT(worst_ms, 0.5);
    EXPECT_NEAR(c.device_rate * 1e9, d.rate, 0.5);
}

// A sound server's answers on what it holds: the queue a callback finds plus the part of the
// last buffer not yet played, at a random moment between callbacks, twenty times a second.
struct QueueRun {
    const char* name;
    double queue_ms, later_queue_ms;  // the device's queue, and from 30 s on
    double followed_s;                // when the estimate must be with the later queue
};

TEST(QueueEstimate, HoldsStillOnScatteredAnswersAndFollowsARealChange) {
    const QueueRun runs[] = {
        {"steady", 30, 30, 30},
        {"the server buffers 20 ms more", 30, 50, 35},
        {"the server buffers 10 ms less", 40, 30, 40},
    };
    for (const QueueRun& r : runs) {
        SCOPED_TRACE(r.name);
        host::QueueEstimate q;
        q.buffer = 512;
        std::mt19937 random(11);
        std::uniform_real_distribution<double> phase(0, 1);
        double lowest = 1e9, highest = -1e9;
        for (int k = 0; k < 20 * 90; ++k) {
            const double s = k / 20.0;
            const double queue = (s < 30 ? r.queue_ms : r.later_queue_ms) * FRAMES_PER_MS;
            const double est = host::add_answer(q, queue + q.buffer * phase(random));
            if (s < 2) {
                EXPECT_EQ(est, -1) << s;
            } else if (s >= 3.05) {
                ASSERT_GE(est, 0) << s;
            }
            if (s >= 4 && (s < 30 || s >= r.followed_s)) {
                EXPECT_NEAR(est, queue, 1.5 * FRAMES_PER_MS) << s;
            }
            if (s >= 10 && s < 30) {
                lowest = std::min(lowest, est);
                highest = std::max(highest, est);
            }
        }
        // Where it is steady, the pictures that follow it must not wander (ten seconds' answers
        // alone would by some 1.5 ms).
        EXPECT_LT(highest - lowest, 0.75 * FRAMES_PER_MS);
    }
}

}  // namespace
