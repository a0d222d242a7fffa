// Draws the program's icon from the title picture: "FIXED" over "POINT" with the rule beneath, in
// the title's own greys on black, smoothly resampled to each size asked for.
// usage: make_icon OUTDIR SIZE...   (writes OUTDIR/fixedpoint-SIZE.png)
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/title_picture.h"
#include "host/png.h"
#include "machine/vga.h"

namespace {

constexpr int TITLE_W = 200, TITLE_H = 53;

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // half-open
    int w() const { return x1 - x0; }
    int h() const { return y1 - y0; }
};

// 8-bit grey of each palette index the title uses (its colours are the default palette's greys).
std::vector<int> title_greys() {
    const auto rgb = host::dac_to_rgb8(machine::Vga::default_palette());
    std::vector<int> grey(256);
    for (int i = 0; i < 256; ++i) grey[i] = (rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3;
    return grey;
}

bool row_lit(int y, int x0, int x1) {
    for (int x = x0; x < x1; ++x)
        if (assets::title_picture[y * TITLE_W + x]) return true;
    return false;
}

bool column_lit(int x, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
        if (assets::title_picture[y * TITLE_W + x]) return true;
    return false;
}

// Runs of lit rows: the lettering, then the rule.
std::vector<Box> bands() {
    std::vector<Box> out;
    for (int y = 0; y < TITLE_H;) {
        if (!row_lit(y, 0, TITLE_W)) { ++y; continue; }
        Box b{0, y, TITLE_W, y};
        while (b.y1 < TITLE_H && row_lit(b.y1, 0, TITLE_W)) ++b.y1;
        while (!column_lit(b.x0, b.y0, b.y1)) ++b.x0;
        while (!column_lit(b.x1 - 1, b.y0, b.y1)) --b.x1;
        out.push_back(b);
        y = b.y1;
    }
    return out;
}

// The two words of the lettering, split at its widest run of dark columns.
std::pair<Box, Box> words(const Box& letters) {
    int best = -1, best_len = 0;
    for (int x = letters.x0; x < letters.x1;) {
        if (column_lit(x, letters.y0, letters.y1)) { ++x; continue; }
        int end = x;
        while (end < letters.x1 && !column_lit(end, letters.y0, letters.y1)) ++end;
        if (end - x > best_len) best = x, best_len = end - x;
        x = end;
    }
    Box a = letters, b = letters;
    a.x1 = best;
    b.x0 = best + best_len;
    return {a, b};
}

// The icon's picture at the title's own resolution, square: each source pixel an 8-bit grey.
struct Canvas {
    int side = 0;
    std::vector<int> grey;
    void blit(const Box& from, int to_x, int to_y, int to_w, const std::vector<int>& greys) {
        for (int y = 0; y < from.h(); ++y)
            for (int x = 0; x < to_w; ++x) {
                const int sx = from.x0 + x * from.w() / to_w;  // the rule is squeezed to the words' width
                grey[(to_y + y) * side + to_x + x] = greys[assets::title_picture[(from.y0 + y) * TITLE_W + sx]];
            }
    }
};

Canvas compose() {
    const std::vector<Box> found = bands();
    if (found.size() < 2) {
        std::fprintf(stderr, "make_icon: the title picture has no lettering and rule\n");
        std::exit(1);
    }
    const Box& letters = found[0];
    const Box& rule = found.back();
    const auto [first, second] = words(letters);
    const int width = std::max(first.w(), second.w());
    const int line_gap = letters.h() / 4, rule_gap = rule.y0 - letters.y1;
    const int height = first.h() + line_gap + second.h() + rule_gap + rule.h();
    Canvas c;
    c.side = std::max(width, height) * 9 / 8;
    c.grey.assign(c.side * c.side, 0);
    const std::vector<int> greys = title_greys();
    const int top = (c.side - height) / 2;
    c.blit(first, (c.side - first.w()) / 2, top, first.w(), greys);
    c.blit(second, (c.side - second.w()) / 2, top + first.h() + line_gap, second.w(), greys);
    c.blit(rule, (c.side - width) / 2, top + height - rule.h(), width, greys);
    return c;
}

// The canvas as a continuous picture: bilinear between pixel centres, black beyond the edges.
double sample(const Canvas& c, double x, double y) {
    x -= 0.5;
    y -= 0.5;
    const int x0 = static_cast<int>(x + 1) - 1, y0 = static_cast<int>(y + 1) - 1;
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) {
        return px < 0 || py < 0 || px >= c.side || py >= c.side ? 0.0 : static_cast<double>(c.grey[py * c.side + px]);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// Each icon pixel is the mean of the canvas over its square, sampled 8 x 8 times.
host::IndexedImage scaled(const Canvas& c, int size) {
    host::IndexedImage img;
    img.width = img.height = size;
    img.pixels.resize(static_cast<std::size_t>(size) * size);
    for (int i = 0; i < 256; ++i) img.palette[3 * i] = img.palette[3 * i + 1] = img.palette[3 * i + 2] = i;
    constexpr int N = 8;
    const double step = static_cast<double>(c.side) / (size * N);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double sum = 0;
            for (int sy = 0; sy < N; ++sy)
                for (int sx = 0; sx < N; ++sx) sum += sample(c, ((x * N + sx) + 0.5) * step, ((y * N + sy) + 0.5) * step);
            img.pixels[static_cast<std::size_t>(y) * size + x] = static_cast<std::uint8_t>(std::min(255.0, sum / (N * N) + 0.5));
        }
    return img;
}

#ifdef FIXEDPOINT_PLAIN_PNG
// Built for the page's site, where there is no libpng: the same pixels, stored uncompressed.
std::string write_icon(const std::string& path, const host::IndexedImage& image) {
    const std::vector<std::uint8_t> bytes = host::encode_png(image);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good() ? "" : "cannot write " + path;
}
#else
std::string write_icon(const std::string& path, const host::IndexedImage& image) { return host::write_png(path, image); }
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_icon OUTDIR SIZE...\n");
        return 2;
    }
    const Canvas canvas = compose();
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "make_icon: size %s is not from 16 to 1024\n", argv[i]);
            return 2;
        }
        const std::string path = std::string(argv[1]) + "/fixedpoint-" + argv[i] + ".png";
        if (const std::string error = write_icon(path, scaled(canvas, size)); !error.empty()) {
            std::fprintf(stderr, "make_icon: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
