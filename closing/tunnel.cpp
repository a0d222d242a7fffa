#include "closing/tunnel.h"

#include <cstring>

#include "assets/tunnel_texture.h"
#include "base/word.h"
#include "closing/shade.h"
#include "platform/pc.h"

namespace closing {

static_assert(assets::tunnel_texture.size() == TEXTURE_COLUMNS * 1000);

TunnelState tunnel;

namespace {

constexpr std::uint16_t BAND_END = 0x00FF;
using base::s16;

// Fills len pixels from offset: a at even and b at odd offsets, the dither of one shade.
inline void fill(std::uint8_t* screen, int offset, int len, std::uint8_t a, std::uint8_t b) {
    for (int o = offset; o < offset + len; ++o) screen[o] = (o & 1) ? b : a;
}

struct Bend {
    std::int16_t phase = 0;
    std::int16_t sum = 0;

    // One more band along the path, stepping the phase by s; the result is in pixels at the band's
    // depth, always even.
    std::int16_t step(int s, std::uint16_t scale) {
        const int old = phase;
        phase = s16(phase + s);
        const int now = phase;
        sum = s16(sum + s * (BendTable[static_cast<std::size_t>(now < 0 ? -now : now)] -
                             BendTable[static_cast<std::size_t>(old < 0 ? -old : old)]));
        const std::int32_t mag = sum < 0 ? -static_cast<std::int32_t>(sum) : sum;
        const std::int32_t shift = 2 * ((mag * scale) >> 16);
        return s16(sum < 0 ? -shift : shift);
    }
};

// Past one row's header and runs to its row end.
inline const std::uint8_t* skip_row(const std::uint8_t* q) {
    q += 8;
    while (q[1] != EMPTY) q += 2;
    return q + 2;
}

// Colours a band's runs into the Screen: one texture lookup and one fill per run.
struct ColourPainter {
    std::uint8_t* screen;
    const std::uint8_t* texture_row = nullptr;
    ShadePair shade{};

    void band(int k) { texture_row = tunnel.texture + (tunnel.scroll_row + k) * TEXTURE_COLUMNS; }
    void row(int k, int y) { shade = band_shade(k, tunnel.frame_count, y); }
    void run(std::uint8_t v, int offset, int len) {
        const std::uint8_t t = texture_row[v];
        fill(screen, offset, len, static_cast<std::uint8_t>(t + shade.even), static_cast<std::uint8_t>(t + shade.odd));
    }
};

// Lays one row of band k at screen row y from its runs at q, leaving q past its row end. Bands 0
// and 1 are drawn whole; the others only inside the open span [lo, hi), empty when lo = hi.
void draw_row(ColourPainter& paint, const std::uint8_t*& q, int k, int y, int x0, int lo, int hi) {
    paint.row(k, y);
    const int row = y * CANVAS_WIDTH;
    auto lay = [&](std::uint8_t v, int from, int to) { paint.run(v, row + from, to - from); };
    int x = x0;
    if (k < 2) {
        for (; q[1] != EMPTY; q += 2) {
            if (q[0] != EMPTY) lay(q[0], x, x + q[1]);
            x += q[1];
        }
        q += 2;
        return;
    }
    // Runs wholly left of the span, then the runs up to its end, clipped at both ends; the rest of
    // the row is only passed over.
    for (; q[1] != EMPTY && x + q[1] <= lo; q += 2) x += q[1];
    if (lo < hi && q[1] != EMPTY) {
        if (x < lo) {
            const int to = x + q[1] < hi ? x + q[1] : hi;
            if (q[0] != EMPTY) lay(q[0], lo, to);
            x += q[1];
            q += 2;
        }
        for (; q[1] != EMPTY && x < hi; q += 2) {
            const int to = x + q[1];
            if (q[0] != EMPTY) lay(q[0], x, to < hi ? to : hi);
            x = to;
        }
    }
    while (q[1] != EMPTY) q += 2;
    q += 2;
}

}  // namespace

void reset_tunnel() {
    tunnel = TunnelState{};
    tunnel.covered_bottom = TUNNEL_ROWS;
    tunnel.texture = assets::tunnel_texture.data();
}

void erase_open_spans() {
    std::uint8_t* screen = platform::screen();
    for (int y = 0; y < TUNNEL_ROWS; ++y) {
        const OpenSpan s = tunnel.open_spans[static_cast<std::size_t>(y)];
        if (s.start != 0 && s.end > s.start)
            std::memset(screen + y * CANVAS_WIDTH + s.start, 0, static_cast<std::size_t>(s.end - s.start));
    }
}

namespace {

void walk_frame(ColourPainter& paint) {
    const std::uint8_t* image = run_image();
    FrameRecord& rec = tunnel.last_frame;
    rec = FrameRecord{};
    rec.ended_at = BAND_COUNT;

    tunnel.covered_top = 0;
    tunnel.covered_bottom = TUNNEL_ROWS;
    Bend bx, by;
    std::uint16_t p = tunnel.n;
    tunnel.n = static_cast<std::uint16_t>(tunnel.n + 1);
    const bool bending = tunnel.cycle != 0;

    for (int k = 0; k < BAND_COUNT; ++k) {
        const int b = tunnel.covered_bottom;
        std::int16_t bend_x = 0, bend_y = 0;
        if (bending && k >= 1) {
            const std::uint16_t scale = builder.band_scale[static_cast<std::size_t>(k)];
            bend_x = bx.step((p & 8) ? 1 : -1, scale);
            // Cycle 1: up and down at a quarter of the sideways rate; cycle 2: the same period a
            // quarter period behind, so the far end circles.
            const bool up = tunnel.cycle == 1 ? (p & 32) != 0 : (static_cast<std::uint16_t>(p + 4) & 8) != 0;
            bend_y = by.step(up ? 1 : -1, scale);
        }
        p = static_cast<std::uint16_t>(p + 1);
        rec.bend_x[static_cast<std::size_t>(k)] = bend_x;
        rec.bend_y[static_cast<std::size_t>(k)] = bend_y;
        const int dy = (5 * bend_y) / 6;

        const std::uint8_t* q = image + builder.band_start[static_cast<std::size_t>(k)];
        int y = s16(read_word(q) + dy);
        q += 2;

        if (tunnel.covered_top >= b) {
            rec.ended_at = static_cast<std::uint8_t>(k);
            break;
        }
        while (y < tunnel.covered_top && read_word(q) != BAND_END) {
            q = skip_row(q);
            ++y;
            ++rec.rows_passed[static_cast<std::size_t>(k)];
        }

        paint.band(k);
        while (y < b && read_word(q) != BAND_END) {
            const int outer_left = read_word(q), inner_left = read_word(q + 2);
            const int inner_right = read_word(q + 4);
            OpenSpan& span = tunnel.open_spans[static_cast<std::size_t>(y)];
            const int x0 = outer_left + bend_x;
            const int lo = span.start, hi = span.start == 0 ? 0 : span.end;
            q += 8;
            draw_row(paint, q, k, y, x0, lo, hi);
            ++rec.rows_drawn[static_cast<std::size_t>(k)];

            if (k >= 1) {
                int hl = inner_left + bend_x;
                if (hl == 0) hl = -1;
                const int hr = inner_right + bend_x;
                if (k == 1) {
                    span = inner_left == 0 ? OpenSpan{0, 0} : OpenSpan{s16(hl), s16(hr)};
                } else if (inner_left == 0) {
                    span = OpenSpan{0, 0};
                    if (inner_right == 0) {
                        if (y + 1 > tunnel.covered_top) tunnel.covered_top = s16(y + 1);
                    } else if (y < tunnel.covered_bottom) {
                        tunnel.covered_bottom = s16(y);
                    }
                } else if (span.start != 0) {
                    const int start = span.start > hl ? span.start : hl;
                    const int end = span.end < hr ? span.end : hr;
                    span = start < end ? OpenSpan{s16(start), s16(end)} : OpenSpan{0, 0};
                }
            }
            ++y;
        }
    }
}

}  // namespace

void render_tunnel_frame() {
    ColourPainter paint{platform::screen()};
    walk_frame(paint);
}

bool finish_frame() {
    tunnel.frame_count = static_cast<std::uint16_t>(tunnel.frame_count + 1);
    render_tunnel_frame();
    tunnel.scroll_row = static_cast<std::uint16_t>(tunnel.scroll_row + 2);
    if (tunnel.scroll_row == CYCLE_ROWS) {
        tunnel.cycle = static_cast<std::uint16_t>(tunnel.cycle + 1);
        if (tunnel.cycle == CYCLE_COUNT) return false;
        tunnel.scroll_row = 0;
    }
    return true;
}

void start_closing_scene() {
    tunnel.open_spans.fill(OpenSpan{0, 0});
    tunnel.frame_count = 0;
    tunnel.n = 0;
    tunnel.scroll_row = 0;
    tunnel.cycle = 0;
}

}  // namespace closing
