#include "render3d/raster.h"

#include <algorithm>

#include "base/fixed.h"
#include "platform/pc.h"
#include "render3d/object.h"

namespace render3d {

namespace {

constexpr int WIDTH = platform::SCREEN_WIDTH;
constexpr int HEIGHT = platform::SCREEN_HEIGHT;

// 8.8 quotient n / d rounded toward zero, d >= 1. Inside the table's domain (n in -128..127,
// d up to 127) it is the DivisionTable entry. Only the few faces that come very close to the
// viewer in scene 1 go beyond it; they get the same quotient from one division, so they are
// drawn whole and every edge still stays between its end columns.
struct Divider {
    const std::int16_t* table = base::DivisionTable();
    std::int32_t operator()(std::int32_t n, std::int32_t d) const {
        if (static_cast<std::uint32_t>(n + 128) < 256u && d <= 127)
            return table[base::division_index(static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(d)) / 2];
        return n * 256 / d;
    }
};

// An 8-bit attribute difference read as signed, as the walk takes it.
inline std::int32_t signed_byte(int difference) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(difference & 0xFF));
}

template <int N>
struct Corner {
    int x, y;
    std::array<int, N> a;  // 0..255
};

// Where one triangle goes: the Screen, the tables it records into and clips against.
struct Target {
    std::uint8_t* screen;
    Divider divide;
    ScanlineExtents& record;
    const ScanlineExtents& clip;
    bool clip_enabled;
};

// One walked edge: x in 8.8 relative to the top corner's column, and each attribute in 8.8
// with an integer part that wraps modulo 256 (a plain 16-bit addition does exactly that).
template <int N>
struct Side {
    std::int32_t x = 0;
    std::int32_t dx = 0;
    std::array<std::uint16_t, N> a{};
    std::array<std::uint16_t, N> da{};

    void aim(const Divider& divide, const Corner<N>& from, const Corner<N>& to) {
        const int height = to.y - from.y;
        dx = divide(to.x - from.x, height);
        for (int i = 0; i < N; ++i)
            da[i] = static_cast<std::uint16_t>(divide(signed_byte(to.a[i] - from.a[i]), height));
    }
    void start(const Divider& divide, const Corner<N>& from, const Corner<N>& to, std::int32_t x_start) {
        x = x_start;
        for (int i = 0; i < N; ++i) a[i] = static_cast<std::uint16_t>(from.a[i] << 8);
        aim(divide, from, to);
    }
    void advance() {
        x += dx;
        for (int i = 0; i < N; ++i) a[i] = static_cast<std::uint16_t>(a[i] + da[i]);
    }
    int whole(int i) const { return a[i] >> 8; }
};

// One span of `width` pixels from `column` on `row`, its attributes running from `left` to
// `right` (integer parts); cut against the clip entry, recorded, written.
template <class Pixels>
inline void span(const Target& t, int row, int column, int width, const int* left, const int* right) {
    int a = row * WIDTH + column;
    int e = a + width;
    if (t.clip_enabled) {
        const int S = t.clip[row].first;
        const int E = t.clip[row].last;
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
    std::array<std::uint16_t, Pixels::N> value, step{};
    for (int i = 0; i < Pixels::N; ++i) {
        value[i] = static_cast<std::uint16_t>(left[i] << 8);
        // A single pixel never uses its step.
        if (e - a > 1) step[i] = static_cast<std::uint16_t>(t.divide(signed_byte(right[i] - left[i]), width));
    }
    ExtentEntry& entry = t.record[row];
    if (a < entry.first) entry.first = static_cast<std::uint16_t>(a);
    if (e > entry.last) entry.last = static_cast<std::uint16_t>(e);
    Pixels::write(t.screen + a, e - a, value, step);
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
    // Rotate the corners, keeping their cyclic order, until the topmost-leftmost comes first.
    auto key = [](const Corner<N>& p) { return p.y * 65536 + p.x; };
    const int k0 = key(c[0]), k1 = key(c[1]), k2 = key(c[2]);
    const int top = (k1 < k0 && k1 < k2) ? 1 : (k2 < k0 && k2 < k1) ? 2 : 0;
    const Corner<N>& p0 = c[top];
    const Corner<N>& p1 = c[(top + 1) % 3];
    const Corner<N>& p2 = c[(top + 2) % 3];

    const Target t{platform::screen(), Divider{}, record, clip, clip_enabled};
    const bool flat_top = p0.y == p1.y;
    if (!flat_top) {
        if (p0.y == p2.y) return;
        if (p1.y == p2.y) {
            if (p1.x <= p2.x) return;
        } else if (t.divide(p2.x - p0.x, p2.y - p0.y) > t.divide(p1.x - p0.x, p1.y - p0.y)) {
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
        left.start(t.divide, p0, p2, 0);
        right.start(t.divide, p1, p2, (p1.x - p0.x) * 256);
        span<Pixels>(t, p0.y, p0.x, p1.x - p0.x, p0.a.data(), p1.a.data());
    } else {
        left.start(t.divide, p0, p2, 0);
        right.start(t.divide, p0, p1, 0);
        if (p2.y < p1.y) {
            bent = &left, middle = &p2, lowest = &p1;
        } else if (p1.y < p2.y) {
            bent = &right, middle = &p1, lowest = &p2;
        }
        if (p0.x != 0 && p0.x != WIDTH - 1) span<Pixels>(t, p0.y, p0.x - 1, 1, p0.a.data(), p0.a.data());
    }

    // Rows down to the middle corner's with the upper edges, then on to the last with the
    // turned side; the bottom row itself is never drawn.
    const int turn = bent ? middle->y : bottom - 1;
    for (int part = 0; part < 2; ++part) {
        const int first = part == 0 ? p0.y + 1 : turn + 1;
        const int end = part == 0 ? turn + 1 : bottom;
        for (int y = first; y < end; ++y) {
            left.advance();
            right.advance();
            const int l = p0.x + (left.x >> 8);
            const int r = p0.x + (right.x >> 8);
            if (r > l) {
                int la[N], ra[N];
                for (int i = 0; i < N; ++i) la[i] = left.whole(i), ra[i] = right.whole(i);
                span<Pixels>(t, y, l, r - l, la, ra);
            }
        }
        if (!bent) break;
        // The turned side restarts exactly at the middle corner's column (within the table's
        // domain this equals the difference's low 8 bits read as signed).
        bent->x = (middle->x - p0.x) * 256;
        bent->aim(t.divide, *middle, *lowest);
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

static_assert(TEXTURE_WIDTH == 256 && TEXTURE_HEIGHT == 64);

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
            dst[k] = texture[(v & ((TEXTURE_HEIGHT - 1) << 8)) | (u >> 8)];  // row * 256 + column
            u = static_cast<std::uint16_t>(u + step[0]);
            v = static_cast<std::uint16_t>(v + step[1]);
        }
    }
};

}  // namespace

void fill_gouraud_triangle(const GouraudTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                           bool clip_enabled) {
    const std::array<Corner<1>, 3> c = {{{corners[0].x, corners[0].y, {corners[0].shade}},
                                         {corners[1].x, corners[1].y, {corners[1].shade}},
                                         {corners[2].x, corners[2].y, {corners[2].shade}}}};
    fill_triangle<GouraudPixels>(c, record, clip, clip_enabled);
}

void fill_textured_triangle(const TexturedTriangle& corners, ScanlineExtents& record, const ScanlineExtents& clip,
                            bool clip_enabled) {
    auto corner = [](const TexturedCorner& p) {
        return Corner<2>{p.x, p.y, {p.u & 0xFF, p.v & 0xFF}};
    };
    fill_triangle<TexturedPixels>({{corner(corners[0]), corner(corners[1]), corner(corners[2])}}, record, clip,
                                  clip_enabled);
}

}  // namespace render3d
