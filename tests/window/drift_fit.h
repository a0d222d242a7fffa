#pragma once
// The drift of the sound against the picture, from offsets measured along the show: a line, or a
// line with one step where the sound server's latency changed once. A step is taken only when it
// explains the offsets far better than the line alone, so that one step is not read as drift
// nor a drift as a step. Medians throughout: a moment when the sound server stalled (on a busy
// machine) moves one offset, not the fit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace av {

struct DriftFit {
    double slope = 0;      // ms a second of show time
    bool stepped = false;  // a step was found:
    double step_at = 0;    // the show time of the first offset after it
    double step = 0;       // how far the offsets moved there, ms
    double residual = 0;   // mean distance of the offsets from the fit, less the farthest tenth, ms
};

namespace detail {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2) return *mid;
    return (*mid + *std::max_element(v.begin(), mid)) / 2;
}

// A line through points [0, n), stepping at k (none if k is 0): the median of the slopes between
// every two points on the same side, and on each side the median level left by that slope.
inline DriftFit fit_at(const std::vector<double>& x, const std::vector<double>& y, std::size_t k) {
    const std::size_t n = x.size();
    std::vector<double> slopes;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b)
            if ((a < k) == (b < k) && x[b] != x[a]) slopes.push_back((y[b] - y[a]) / (x[b] - x[a]));
    DriftFit f;
    f.slope = median(slopes);
    std::vector<double> before, after;
    for (std::size_t i = 0; i < n; ++i) (i < k ? before : after).push_back(y[i] - f.slope * x[i]);
    const double level_before = median(before), level_after = median(after);
    std::vector<double> distances;
    for (std::size_t i = 0; i < n; ++i)
        distances.push_back(std::fabs(y[i] - f.slope * x[i] - (i < k ? level_before : level_after)));
    // The farthest tenth left out: a stall moves one offset now and then, a step a run of them.
    std::sort(distances.begin(), distances.end());
    const std::size_t kept = n - n / 10;
    double sum = 0;
    for (std::size_t i = 0; i < kept; ++i) sum += distances[i];
    f.residual = kept ? sum / static_cast<double>(kept) : 0;
    if (k) {
        f.stepped = true;
        f.step_at = x[k];
        f.step = level_after - level_before;
    }
    return f;
}

}  // namespace detail

// Offsets y (ms) at show times x (s, rising). A step needs this many offsets on each side.
constexpr std::size_t STEP_SIDE = 4;
// and must take at least this share off the line's residual.
constexpr double STEP_GAIN = 0.5;

inline DriftFit fit_drift(const std::vector<double>& x, const std::vector<double>& y) {
    const DriftFit line = detail::fit_at(x, y, 0);
    DriftFit best = line;
    for (std::size_t k = STEP_SIDE; k + STEP_SIDE <= x.size(); ++k) {
        const DriftFit f = detail::fit_at(x, y, k);
        if (f.residual < best.residual) best = f;
    }
    return best.stepped && best.residual <= (1 - STEP_GAIN) * line.residual ? best : line;
}

}  // namespace av
