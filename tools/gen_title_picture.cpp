// Letters the show's title, "FIXED POINT", into the 200 x 53 title picture: strokes of a simple
// geometric sans rendered with 8 x 8 supersampling and shaded with the default palette's greys
// 22..30 on black, with a fading rule beneath.
// usage: gen_title_picture OUTDIR   (writes OUTDIR/title_picture.bin)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Strokes flow from glyph() in letter units, through main's layout into pixel space, to
// seg_distance(), which decides for each subsample whether it lies under a pen of fixed radius.
// Layout has to finish first, because the centring shift depends on the full text width. The
// finished grid is written as raw bytes, one palette index per pixel, row by row with no header.
constexpr int W = 200, H = 53;

// End points; in a Glyph x counts in units of 13 pixels and y runs down from 0 at the cap line to
// 1 at the baseline, while main reuses the type for pixels.
struct Seg { double x0, y0, x1, y1; };
// Width spans stroke centres, not ink, so a lone upright has width 0 and the layout adds the pen's
// thickness.
struct Glyph { double width; std::vector<Seg> segs; };

// Appends 24 chords. With y pointing down, -pi/2 to pi/2 runs from the top through the right to
// the bottom, as the bowls of D and P need.
void arc(std::vector<Seg>& s, double cx, double cy, double rx, double ry, double a0, double a1) {
    const int n = 24;
    for (int i = 0; i < n; ++i) {
        const double t0 = a0 + (a1 - a0) * i / n, t1 = a0 + (a1 - a0) * (i + 1) / n;
        s.push_back({cx + rx * std::cos(t0), cy + ry * std::sin(t0), cx + rx * std::cos(t1), cy + ry * std::sin(t1)});
    }
}

Glyph glyph(char c) {
    const double pi = 3.14159265358979323846;
    Glyph g;
    switch (c) {
        case 'F': g = {0.8, {{0, 0, 0, 1}, {0, 0, 0.8, 0}, {0, 0.48, 0.62, 0.48}}}; break;
        case 'I': g = {0.0, {{0, 0, 0, 1}}}; break;
        case 'X': g = {0.95, {{0, 0, 0.95, 1}, {0.95, 0, 0, 1}}}; break;
        case 'E': g = {0.8, {{0, 0, 0, 1}, {0, 0, 0.8, 0}, {0, 0.5, 0.66, 0.5}, {0, 1, 0.8, 1}}}; break;
        case 'D':
            g = {0.92, {{0, 0, 0, 1}, {0, 0, 0.42, 0}, {0, 1, 0.42, 1}}};
            // Must follow the assignment to g, which replaces the whole stroke list.
            arc(g.segs, 0.42, 0.5, 0.5, 0.5, -pi / 2, pi / 2);
            break;
        case 'P':
            g = {0.8, {{0, 0, 0, 1}, {0, 0, 0.52, 0}, {0, 0.56, 0.52, 0.56}}};
            arc(g.segs, 0.52, 0.28, 0.28, 0.28, -pi / 2, pi / 2);
            break;
        case 'O': g = {1.0, {}}; arc(g.segs, 0.5, 0.5, 0.5, 0.5, 0, 2 * pi); break;
        case 'N': g = {0.9, {{0, 1, 0, 0}, {0, 0, 0.9, 1}, {0.9, 1, 0.9, 0}}}; break;
        case 'T': g = {0.9, {{0, 0, 0.9, 0}, {0.45, 0, 0.45, 1}}}; break;
        // The space lands here, and so would any letter without a case: a blank advance.
        default: g = {0.35, {}}; break;
    }
    return g;
}

double seg_distance(double px, double py, const Seg& s) {
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const double len2 = dx * dx + dy * dy;
    // A zero-length stroke would divide by zero, so it is treated as its start point.
    double t = len2 > 0 ? ((px - s.x0) * dx + (py - s.y0) * dy) / len2 : 0;
    // Clamping to the ends gives strokes round caps, which also close the joints between arc
    // chords.
    t = std::clamp(t, 0.0, 1.0);
    const double ex = px - (s.x0 + t * dx), ey = py - (s.y0 + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_title_picture OUTDIR\n");
        return 2;
    }
    const std::string text = "FIXED POINT";
    const double cap = 24.0, unit = 13.0, radius = 2.2, gap = 3.6, top = 9.0;

    // Lay the strokes out in pixels, centred across the picture.
    std::vector<Seg> strokes;
    double x = 0;
    for (char c : text) {
        const Glyph g = glyph(c);
        for (const Seg& s : g.segs)
            strokes.push_back({x + s.x0 * unit, top + s.y0 * cap, x + s.x1 * unit, top + s.y1 * cap});
        // A space adds only its own 0.35 * 13 = 4.55 pixels, since the letter before it already
        // added pen thickness and gap.
        x += g.width * unit + (c == ' ' ? 0 : 2 * radius + gap);
    }
    // Takes off what the last letter added; this relies on the text not ending in a space.
    const double total = x - gap - 2 * radius;
    const double shift = (W - total) / 2.0;
    for (Seg& s : strokes) { s.x0 += shift; s.x1 += shift; }

    std::vector<std::uint8_t> pixels(W * H, 0);
    const int ss = 8;
    const double rule_y = top + cap + 9.0;
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            int hits = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) {
                    const double fx = px + (sx + 0.5) / ss, fy = py + (sy + 0.5) / ss;
                    bool in = false;
                    for (const Seg& s : strokes)
                        if (seg_distance(fx, fy, s) <= radius) { in = true; break; }
                    hits += in;
                }
            double level = static_cast<double>(hits) / (ss * ss);
            // Light from above: the letters darken a little towards their foot.
            const double v = std::clamp((py + 0.5 - top) / cap, 0.0, 1.0);
            level *= 1.0 - 0.3 * v;
            // A thin rule under the title, fading out towards both ends.
            const double d = std::fabs(py + 0.5 - rule_y);
            // With rule_y at 42, only rows 41 and 42 pass, each with d = 0.5, so the rule peaks at
            // 0.425, shade 25.
            if (d < 1.0) {
                const double across = std::fabs((px + 0.5) - W / 2.0) / (W / 2.0 - 8.0);
                const double fade = std::clamp(1.0 - across * across, 0.0, 1.0);
                level = std::max(level, (1.0 - d) * 0.85 * fade);
            }
            // Faint coverage drops to black: 3 of 64 hits is 0.047 and gives 0, while 4 near the
            // top is 0.0625 and gives 22.
            pixels[py * W + px] = level < 0.06 ? 0 : static_cast<std::uint8_t>(22 + std::lround(std::min(level, 1.0) * 8.0));
        }

    const std::string path = std::string(argv[1]) + "/title_picture.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(pixels.data(), 1, pixels.size(), f) != pixels.size()) {
        std::fprintf(stderr, "gen_title_picture: cannot write %s\n", path.c_str());
        return 1;
    }
    std::fclose(f);
    return 0;
}
