/*
 * Three independent calculations in whole pixels, which share no state: the centred 4:3 rectangle
 * a picture fills in a window, the window size and place that fit a usable area, and a square icon
 * cut from lettering in an indexed picture. The icon is found by projection: lit rows give the
 * band of lettering, lit columns within it give the words, and these are stacked and centred on a
 * transparent ground.
 */
#include "host/window/geometry.h"

namespace host {

PresentPlan plan_presentation(int w, int h) {
    // The lower bounds keep both sides of the 4:3 rectangle above zero after the integer
    // divisions.
    PresentPlan p;
    w = std::max(w, 4);
    h = std::max(h, 3);
    // Cross-multiplied to compare with 4:3 without fractions: 1920x1080 gives 5760 >= 4320, so the
    // height limits and the picture is 1440x1080 at x = 240.
    if (w * 3 >= h * 4) {
        p.height = h;
        p.width = h * 4 / 3;
    } else {
        p.width = w;
        p.height = w * 3 / 4;
    }
    p.x = (w - p.width) / 2;
    p.y = (h - p.height) / 2;
    // The largest whole multiples of 320 and 200 that fit, each axis on its own: 1440x1080 gives
    // 1280x1000. Below one multiple they stay at 320 or 200, larger than the rectangle.
    p.step_width = 320 * std::max(1, p.width / 320);
    p.step_height = 200 * std::max(1, p.height / 200);
    return p;
}

WindowFit fit_window(int wanted, Rect usable) {
    const int room_w = std::max(usable.w - 2 * DECORATION_EDGE, 4);
    const int room_h = std::max(usable.h - DECORATION_TOP - DECORATION_EDGE, 3);
    WindowFit f;
    int w = 0, h = 0;
    for (int s = std::max(wanted, 1); s >= 1; --s) {
        if (320 * s <= room_w && 240 * s <= room_h) {
            f.scale = s;
            w = 320 * s;
            h = 240 * s;
            break;
        }
    }
    // Not even scale 1 fits: take the largest 4:3 size the room allows, and leave scale at 0 to
    // tell so.
    if (f.scale == 0) {
        w = std::min(room_w, room_h * 4 / 3);
        h = w * 3 / 4;
    }
    f.shrunk = f.scale != wanted;
    f.window = {usable.x + DECORATION_EDGE + (room_w - w) / 2, usable.y + DECORATION_TOP + (room_h - h) / 2, w, h};
    return f;
}

namespace {

struct Span {
    int first = 0, last = -1;  // inclusive
    int size() const { return last - first + 1; }
};

// Runs of rows (or columns) holding something, in order.
template <typename Lit>
std::vector<Span> runs(int n, Lit lit) {
    std::vector<Span> out;
    for (int i = 0; i < n; ++i) {
        if (!lit(i)) continue;
        // A gap since the last lit index opens a new span: 2, 3, 7 lit gives {2,3} and {7,7}.
        if (out.empty() || out.back().last != i - 1) out.push_back({i, i});
        out.back().last = i;
    }
    return out;
}

}  // namespace

Icon make_icon(const std::uint8_t* picture, int width, int height, const std::array<std::uint8_t, 768>& palette) {
    auto at = [&](int x, int y) { return picture[y * width + x]; };
    // The lettering is the tallest band of rows; the words are split at its widest gap.
    const std::vector<Span> bands = runs(height, [&](int y) {
        for (int x = 0; x < width; ++x)
            if (at(x, y)) return true;
        return false;
    });
    Icon icon;
    if (bands.empty()) return icon;
    const Span band = *std::max_element(bands.begin(), bands.end(),
                                        [](const Span& a, const Span& b) { return a.size() < b.size(); });
    const std::vector<Span> columns = runs(width, [&](int x) {
        for (int y = band.first; y <= band.last; ++y)
            if (at(x, y)) return true;
        return false;
    });
    // Left at columns.size() when there is a single run, which then makes one word. Of equal gaps
    // the first wins.
    std::size_t split = columns.size();
    int widest = 0;
    for (std::size_t i = 1; i < columns.size(); ++i) {
        const int gap = columns[i].first - columns[i - 1].last - 1;
        if (gap > widest) {
            widest = gap;
            split = i;
        }
    }
    std::vector<Span> words;
    if (split == columns.size()) {
        words.push_back({columns.front().first, columns.back().last});
    } else {
        words.push_back({columns.front().first, columns[split - 1].last});
        words.push_back({columns[split].first, columns.back().last});
    }

    const int line_gap = band.size() / 4;
    int tallest = 0, widest_word = 0;
    for (const Span& w : words) widest_word = std::max(widest_word, w.size());
    tallest = static_cast<int>(words.size()) * band.size() + (static_cast<int>(words.size()) - 1) * line_gap;
    const int margin = 2;
    // Words 50 and 60 wide in a band of 20 rows: line gap 5, stack 45 high, side 60 + 4 = 64.
    icon.size = std::max(widest_word, tallest) + 2 * margin;
    icon.argb.assign(static_cast<std::size_t>(icon.size) * static_cast<std::size_t>(icon.size), 0);
    int top = (icon.size - tallest) / 2;
    for (const Span& w : words) {
        const int left = (icon.size - w.size()) / 2;
        for (int y = 0; y < band.size(); ++y)
            for (int x = 0; x < w.size(); ++x) {
                const std::uint8_t i = at(w.first + x, band.first + y);
                // Index 0 is background and keeps alpha 0.
                if (!i) continue;
                // Scales 0..63 to 0..255, rounded: 32 gives 130, 63 gives 255.
                auto c = [&](int k) { return static_cast<std::uint32_t>((palette[3 * i + k] * 255 + 31) / 63); };
                icon.argb[static_cast<std::size_t>((top + y) * icon.size + left + x)] =
                    0xFF000000u | (c(0) << 16) | (c(1) << 8) | c(2);
            }
        top += band.size() + line_gap;
    }
    return icon;
}

}  // namespace host
