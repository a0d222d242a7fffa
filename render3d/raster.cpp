#include "render3d/raster.h"

#include <algorithm>

#include "platform/pc.h"
#include "render3d/math.h"
#include "render3d/object.h"

namespace render3d {

namespace {

constexpr int WIDTH = platform::SCREEN_WIDTH;
constexpr int HEIGHT = platform::SCREEN_HEIGHT;

// 8.8 quotient n / d rounded toward zero, d >= 1. Inside the table's domain (n in -128..127,
// d up to 127) it is the DivisionTable entry. Only the few faces that come very close to the
// viewer in scene 1 go beyond it; they get the same quotient from one division, so they are
// drawn whole and every edge still stays between its end columns.
inline std::int32_t quotient(std::int32_t n, std::int32_t d) {
    if (n >= -128 && n <= 127 && d <= 127) return div_lookup(n, d);
    return n * 256 / d;
}

// An 8-bit attribute difference read as signed, as the walk takes it.
inline std::int32_t signed_byte(int difference) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(difference & 0xFF));
}

template <int N>
struct Corner {
    int x, y;
    std::array<std::uint8_t, N> a;
};

// One walked edge: x in 8.8 relative to the top corner's column, and each attribute in 8.8
// with an integer part that wraps modulo 256 (a plain 16-bit addition does exactly that).
template <int N>
struct Side {
    std::int32_t x = 0;
    std::int32_t dx = 0;
    std::array<std::uint16_t, N> a{};
    std::array<std::uint16_t, N> da{};

    void aim(const Corner<N>& from, const Corner<N>& to) {
        const int height = to.y - from.y;
        dx = quotient(to.x - from.x, height);
        for (int i = 0; i < N; ++i)
            da[i] = static_cast<std::uint16_t>(quotient(signed_byte(to.a[i] - from.a[i]), height));
    }
    void start(const Corner<N>& from, const Corner<N>& to, std::int32_t x_start) {
        x = x_start;
        for (int i = 0; i < N; ++i) a[i] = static_cast<std::uint16_t>(from.a[i] << 8);
        aim(from, to);
    }
    void advance() {
        x += dx;
        for (int i = 0; i < N; ++i) a[i] = static_cast<std::uint16_t>(a[i] + da[i]);
    }
    std::array<std::uint8_t, N> whole() const {
        std::array<std::uint8_t, N> w;
        for (int i = 0; i < N; ++i) w[i] = static_cast<std::uint8_t>(a[i] >> 8);
        return w;
    }
};

// One span of `width` pixels from `column` on `row`, its attributes running from `left` to
// `right`; cut against the clip entry, recorded, written.
template <class Pixels>
void span(int row, int column, int width, const std::array<std::uint8_t, Pixels::N>& left,
          const std::array<std::uint8_t, Pixels::N>& right, ScanlineExtents& record, const ScanlineExtents& clip,
          bool clip_enabled) {
    std::array<std::uint16_t, Pixels::N> value, step;
    for (int i = 0; i < Pixels::N; ++i) {
        value[i] = static_cast<std::uint16_t>(left[i] << 8);
        step[i] = static_cast<std::uint16_t>(quotient(signed_byte(right[i] - left[i]), width));
    }
    int a = row * WIDTH + column;
    int e = a + width;
    if (clip_enabled) {
        const int S = clip[row].first;
        const int E = clip[row].last;
        if (E <= a) {
            // ends before the span, or nothing there
        } else if (S <= a) {
            a = E;  // starts inside: keep what sticks out to the right, its first pixel gets `left`
            if (a >= e) return;
        } else if (S >= e) {
            // lies after the span
        } else if (E >= e) {
            e = S;  // runs into it: keep the part before
        } else {
            return;  // it would show on both sides of the front run: drop the span
        }
    }
    ExtentEntry& entry = record[row];
    entry.first = static_cast<std::uint16_t>(std::min<int>(entry.first, a));
    entry.last = static_cast<std::uint16_t>(std::max<int>(entry.last, e));
    Pixels::write(platform::screen() + a, e - a, value, step);
}

// Clamp, order, cull, walk the two edges and fill one span per row; the attribute (and how a
// pixel is made from it) is all that differs between the two fillers.
template <class Pixels>
void fill_triangle(std::array<Corner<Pixels::N>, 3> c, ScanlineExtents& record, const ScanlineExtents& clip,
                   bool clip_enabled) {
    constexpr int N = Pixels::N;
    for (Corner<N>& p : c) {
        p.x = std::clamp(p.x, 0, WIDTH - 1);
        p.y = std::clamp(p.y, 0, HEIGHT - 1);
    }
    auto same = [](const Corner<N>& p, const Corner<N>& q) { return p.x == q.x && p.y == q.y; };
    if (same(c[0], c[1]) || same(c[1], c[2]) || same(c[0], c[2])) return;
    auto key = [](const Corner<N>& p) { return p.y * 65536 + p.x; };
    if (key(c[1]) < key(c[0]) && key(c[1]) < key(c[2]))
        std::rotate(c.begin(), c.begin() + 1, c.end());
    else if (key(c[2]) < key(c[0]) && key(c[2]) < key(c[1]))
        std::rotate(c.begin(), c.begin() + 2, c.end());
    const Corner<N>& p0 = c[0];
    const Corner<N>& p1 = c[1];
    const Corner<N>& p2 = c[2];

    const bool flat_top = p0.y == p1.y;
    if (!flat_top) {
        if (p0.y == p2.y) return;
        if (p1.y == p2.y) {
            if (p1.x <= p2.x) return;
        } else if (quotient(p2.x - p0.x, p2.y - p0.y) > quotient(p1.x - p0.x, p1.y - p0.y)) {
            return;
        }
    }
    const int bottom = std::max(p1.y, p2.y);
    if (bottom - p0.y <= 1) return;

    Side<N> left, right;
    Side<N>* bent = nullptr;  // the side that turns at the middle corner, if there is one
    const Corner<N>* middle = nullptr;
    const Corner<N>* lowest = nullptr;
    if (flat_top) {
        left.start(p0, p2, 0);
        right.start(p1, p2, (p1.x - p0.x) * 256);
    } else {
        left.start(p0, p2, 0);
        right.start(p0, p1, 0);
        if (p2.y < p1.y) {
            bent = &left, middle = &p2, lowest = &p1;
        } else if (p1.y < p2.y) {
            bent = &right, middle = &p1, lowest = &p2;
        }
    }

    if (flat_top)
        span<Pixels>(p0.y, p0.x, p1.x - p0.x, p0.a, p1.a, record, clip, clip_enabled);
    else if (p0.x != 0 && p0.x != WIDTH - 1)
        span<Pixels>(p0.y, p0.x - 1, 1, p0.a, p0.a, record, clip, clip_enabled);

    for (int y = p0.y + 1; y < bottom; ++y) {
        left.advance();
        right.advance();
        const int l = p0.x + (left.x >> 8);
        const int r = p0.x + (right.x >> 8);
        if (r > l) span<Pixels>(y, l, r - l, left.whole(), right.whole(), record, clip, clip_enabled);
        if (bent && y == middle->y) {
            bent->x = (middle->x - p0.x) * 256;
            bent->aim(*middle, *lowest);
        }
    }
}

struct GouraudPixels {
    static constexpr int N = 1;
    static void write(std::uint8_t* dst, int count, std::array<std::uint16_t, 1> value,
                      const std::array<std::uint16_t, 1>& step) {
        std::uint16_t s = value[0];
        for (int k = 0; k < count; ++k) {
            dst[k] = static_cast<std::uint8_t>(s >> 8);
            s = static_cast<std::uint16_t>(s + step[0]);
        }
    }
};

struct TexturedPixels {
    static constexpr int N = 2;
    static void write(std::uint8_t* dst, int count, std::array<std::uint16_t, 2> value,
                      const std::array<std::uint16_t, 2>& step) {
        const std::uint8_t* texture = object.texture.data();
        std::uint16_t u = value[0];
        std::uint16_t v = value[1];
        for (int k = 0; k < count; ++k) {
            // The walk can dip a fraction below a tile's top row; row 255 would lie past the
            // 64-row Texture, so the row wraps inside it.
            dst[k] = texture[((v >> 8) & (TEXTURE_HEIGHT - 1)) * TEXTURE_WIDTH + (u >> 8)];
            u = static_cast<std::uint16_t>(u + step[0]);
            v = static_cast<std::uint16_t>(v + step[1]);
        }
    }
};

}  // namespace

void fill_gouraud_triangle(const GouraudTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                           bool clip_enabled) {
    std::array<Corner<1>, 3> c;
    for (int i = 0; i < 3; ++i) c[i] = {corners[i].x, corners[i].y, {corners[i].shade}};
    fill_triangle<GouraudPixels>(c, record, clip, clip_enabled);
}

void fill_textured_triangle(const TexturedTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                            bool clip_enabled) {
    std::array<Corner<2>, 3> c;
    for (int i = 0; i < 3; ++i)
        c[i] = {corners[i].x,
                corners[i].y,
                {static_cast<std::uint8_t>(corners[i].u & 0xFF), static_cast<std::uint8_t>(corners[i].v & 0xFF)}};
    fill_triangle<TexturedPixels>(c, record, clip, clip_enabled);
}

}  // namespace render3d
