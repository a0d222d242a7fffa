#include "closing/run_image.h"

#include <cstring>

#include "base/fixed.h"

namespace closing {

BuilderState builder;

std::uint8_t* run_image() { return base::scene_blocks.morph_frames; }

namespace {

// floor(v / 2^s) for a signed v.
inline std::int32_t floor_shift(std::int32_t v, int s) { return v >> s; }

bool is_tall(int k) { return k >= 2 && k <= 4; }

void clear_canvas() { std::memset(builder.canvas.data(), EMPTY, builder.canvas.size()); }

void draw_band(int k, std::int32_t outer, std::int32_t limit) {
    for (std::int32_t r = outer; r > limit; --r)
        for (std::uint32_t a = 0; a < 65536; a += 64) plot_point(k, r, static_cast<std::uint16_t>(a));
}

// Appends one band's record to the RunImage.
struct Coder {
    std::uint8_t* out;

    void put16(std::uint16_t v) {
        out[0] = static_cast<std::uint8_t>(v & 0xFF);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out += 2;
    }
    void put_pair(std::uint8_t a, std::uint8_t b) {
        out[0] = a;
        out[1] = b;
        out += 2;
    }
    static void patch(std::uint8_t* at, std::uint16_t v) {
        at[0] = static_cast<std::uint8_t>(v & 0xFF);
        at[1] = static_cast<std::uint8_t>(v >> 8);
    }
    void runs(std::uint8_t value, int length) {
        for (; length > MAX_RUN; length -= MAX_RUN) put_pair(value, MAX_RUN);
        put_pair(value, static_cast<std::uint8_t>(length));
    }
};

void code_band(int k) {
    const CanvasShape shape = canvas_shape(k);
    const int end = shape.rows * CANVAS_WIDTH;
    const std::uint8_t* canvas = builder.canvas.data();
    std::uint8_t* const record = run_image() + builder.band_start[k];
    Coder c{record};

    int i = 0;
    while (i < end && canvas[i] == EMPTY) ++i;
    c.put16(static_cast<std::uint16_t>(i / CANVAS_WIDTH - (shape.centre - 100)));
    std::uint8_t* const rows_begin = c.out;

    std::uint8_t* header = nullptr;  // the current row's four words
    int skipped = i % CANVAS_WIDTH;  // empty pixels before the row's first coloured one
    auto start_row = [&](int at) {
        header = c.out;
        c.put16(static_cast<std::uint16_t>(skipped));
        c.put16(0);
        c.put16((at / CANVAS_WIDTH) >= 100 ? 1 : 0);  // no hole yet: which half the row is in
        c.put16(0);
    };
    // After a row end: skip the empty pixels up to the next coloured one, which starts a row.
    auto next_row_from = [&](int at) {
        skipped = 0;
        while (at < end && canvas[at] == EMPTY) ++at, ++skipped;
        if (at < end) start_row(at);
        return at;
    };

    if (i < end) start_row(i);
    while (i < end) {
        const std::uint8_t v = canvas[i];
        int j = i + 1;
        while (j < end && canvas[j] == v) ++j;
        const int x = i % CANVAS_WIDTH;
        if (k >= 1 && i > 0 && (v == EMPTY) != (canvas[i - 1] == EMPTY) && header != nullptr &&
            header + 8 != c.out) {
            if (v == EMPTY) {
                if (x <= 160) {
                    Coder::patch(header + 2, static_cast<std::uint16_t>(x));
                } else {
                    Coder::patch(header + 6, static_cast<std::uint16_t>(x));
                    c.put_pair(EMPTY, EMPTY);
                    i = next_row_from((i / CANVAS_WIDTH + 1) * CANVAS_WIDTH);
                    continue;
                }
            } else if (x >= 162) {
                Coder::patch(header + 4, static_cast<std::uint16_t>(x));
            }
        }
        c.runs(v, j - i);
        if (k == 1 && j % CANVAS_WIDTH == 0 && j < end) {
            // Band 1 is wider than the screen: its middle rows end at the canvas edge.
            c.put_pair(EMPTY, EMPTY);
            i = next_row_from(j);
            continue;
        }
        i = j;
    }

    // Trailing empty runs and a final row end are dropped; the record always closes the same way.
    while (c.out > rows_begin && c.out[-2] == EMPTY) c.out -= 2;
    c.put_pair(EMPTY, EMPTY);
    c.put16(0x00FF);
    builder.band_start[k + 1] = static_cast<std::uint32_t>(builder.band_start[k] + (c.out - record));
}

}  // namespace

void plot_point(int k, std::int32_t r, std::uint16_t a) {
    const base::SinCos sc = base::sin_cos(a);
    const std::int32_t x = floor_shift(sc.sin * r, 16);
    const std::int32_t y = floor_shift(sc.cos * r, 16);
    const std::uint8_t sector = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a + 512) >> 10);
    // The 5/6 makes up for the screen's tall pixels; halving fits 640 units into 320 columns.
    const std::int32_t half = floor_shift((5 * y) / 6, 1);
    std::int32_t row;
    if (is_tall(k)) {
        const std::int32_t h = canvas_shape(k).centre;
        if (half < -h || half >= h) return;
        row = half + h;
    } else {
        if (y < -240 || y >= 240) return;
        row = half + 100;
    }
    if (x < -320 || x >= 320) return;
    const std::int32_t column = floor_shift(x, 1) + 160;
    builder.canvas[static_cast<std::size_t>(row * CANVAS_WIDTH + column)] = sector;
}

void reset_builder() {
    clear_canvas();
    builder.band_start.fill(0);
    builder.band_scale.fill(0);
}

void build_run_image() {
    clear_canvas();
    builder.band_start[0] = 0;
    builder.band_scale[0] = 0;
    std::int32_t outer = band_outer_radius(0);
    std::int32_t limit = band_limit(0);
    for (int k = 0; k < BAND_COUNT; ++k) {
        draw_band(k, outer, limit);
        code_band(k);
        clear_canvas();
        if (k + 1 < BAND_COUNT) {
            outer = limit + band_overlap[k + 1];
            limit = band_limit(k + 1);
            builder.band_scale[k + 1] = static_cast<std::uint16_t>(20'971'520 / band_depth(k + 1));
        }
    }
}

}  // namespace closing
