// The A/V test's drift of sound against picture: a step in the sink's latency is found and not
// read as drift, and a drift is not read as a step, through noise and a stalled window.
#include "tests/window/drift_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Series {
    const char* name;
    double drift_per_minute;  // ms
    double step;              // ms, at step_at (none if 0)
    double step_at;           // s
};

// Offsets every 2.5 s from 6 s to 121 s, as the A/V test measures them: a few tenths of a
// millisecond of noise and one window a stalled sound server moved by 6 ms.
void make(const Series& c, std::vector<double>& x, std::vector<double>& y) {
    std::uint32_t noise = 12345;
    for (double s = 6; s < 122; s += 2.5) {
        noise = noise * 1103515245u + 12345u;
        double v = 3.0 + c.drift_per_minute * s / 60 + (c.step != 0 && s >= c.step_at ? c.step : 0) +
                   0.5 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
        if (s == 33.5) v += 6;
        x.push_back(s);
        y.push_back(v);
    }
}

TEST(DriftFit, StepsAndDriftsApart) {
    const Series cases[] = {
        {"steady", 0, 0, 0},
        {"drifting", 1.5, 0, 0},
        {"drifting back", -0.8, 0, 0},
        {"one step mid-run", 0, 2, 63.5},
        {"one step early", 0, 2, 21},
        {"one step down, late", 0, -2, 101},
        {"a step and a drift", 1.2, -2, 41},
    };
    for (const Series& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x, y;
        make(c, x, y);
        const av::DriftFit f = av::fit_drift(x, y);
        EXPECT_NEAR(60 * f.slope, c.drift_per_minute, 0.25);
        EXPECT_EQ(f.stepped, c.step != 0);
        if (f.stepped && c.step != 0) {
            EXPECT_NEAR(f.step, c.step, 0.25);
            EXPECT_NEAR(f.step_at, c.step_at, 2.5);
        }
    }
}

}  // namespace
