// Paints the tunnel wall: a strip 64 columns around (one per angle sector, column 0 straight
// down, 16 to the right, 32 at the top) by 1,000 rows deep, which streams towards the viewer.
// Every byte is the first entry of an 8-shade group of the closing palette: 0 black, 16 + 8g for
// group g (0-3 greys, 4-15 full hues, 16-27 pale hues). Rows 936 on repeat rows 0 on, so the
// jump from the end of one cycle to the start of the next does not show.
// usage: gen_tunnel_texture OUTDIR   (writes OUTDIR/tunnel_texture.bin)
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int W = 64, H = 1000, LOOP = 936;

constexpr std::uint8_t BLACK = 0;
std::uint8_t grey(int g) { return static_cast<std::uint8_t>(16 + 8 * g); }         // 0 brightest .. 3
std::uint8_t hue(int h) { return static_cast<std::uint8_t>(16 + 8 * (4 + ((h % 12 + 12) % 12))); }
std::uint8_t pale(int h) { return static_cast<std::uint8_t>(16 + 8 * (16 + ((h % 12 + 12) % 12))); }

int wrap(int v, int m) { return ((v % m) + m) % m; }

// Distance around the tunnel between two sectors, 0..32.
int around(int a, int b) {
    const int d = wrap(a - b, W);
    return d > W / 2 ? W - d : d;
}

// A triangle wave of period 2p, 0..p.
int tri(int v, int p) {
    const int m = wrap(v, 2 * p);
    return m > p ? 2 * p - m : m;
}

struct Rng {
    std::uint32_t s;
    std::uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

// Each section paints rows [first, first + height) of the loop; r is the row within the section.
std::uint8_t rainbow_spiral(int c, int r) {
    // Three arms twisting a full turn every 64 rows, through the twelve full hues.
    const int arm = wrap(c * 3 + r, W);
    if (arm >= 40) return BLACK;
    return hue((c * 12) / W + r / 16);
}

std::uint8_t ring_ladder(int c, int r) {
    // Rings of pale hue with black gaps, crossed by eight grey rails along the tunnel.
    if (wrap(c, 8) == 0) return grey(1);
    const int m = wrap(r, 12);
    if (m < 7) return pale(r / 12);
    return BLACK;
}

std::uint8_t checker(int c, int r) {
    // A chequerboard that turns as it comes: white and dark grey.
    const int cell = (wrap(c + r / 4, W) / 4 + r / 8) & 1;
    return cell ? grey(0) : grey(3);
}

std::uint8_t zigzag(int c, int r) {
    // Chevrons of full hue on black, pointing along the tunnel.
    const int z = wrap(tri(c, 8) + r, 16);
    if (z < 6) return hue(4 + r / 16);
    if (z < 8) return grey(0);
    return BLACK;
}

std::uint8_t helix(int c, int r) {
    // Two pairs of strands winding in opposite senses, red and yellow one way, cyan and blue the
    // other, crossing into a lattice over a dark wall ringed in grey.
    const int up = wrap(r / 2, W), down = wrap(-r / 2, W);
    if (around(c, up) < 6) return hue(0);
    if (around(c, up + 32) < 6) return hue(2);
    if (around(c, down + 16) < 6) return hue(6);
    if (around(c, down + 48) < 6) return hue(8);
    return wrap(r, 10) < 2 ? grey(2) : grey(3);
}

std::uint8_t spokes(int c, int r) {
    // Eight broad stripes along the tunnel in pale hues that shift slowly as the rows go by.
    const int s = c / 8;
    if (wrap(c, 8) >= 6) return BLACK;
    return pale(s + r / 24);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_tunnel_texture OUTDIR\n");
        return 2;
    }
    std::vector<std::uint8_t> texture(static_cast<std::size_t>(W * H), BLACK);
    auto at = [&](int c, int r) -> std::uint8_t& { return texture[static_cast<std::size_t>(r * W + c)]; };

    // Sections in depth order: each lasts about four seconds of flight (30 rows a second).
    struct Section {
        int first, height;
        int kind;
    };
    const Section sections[] = {
        {0, 120, 0},   {120, 112, 1}, {232, 112, 2}, {344, 120, 3},
        {464, 120, 4}, {584, 128, 5}, {712, 112, 6}, {824, 112, 0},
    };
    Rng rng{0x5EED1234u};
    std::vector<std::uint8_t> star_row(W, BLACK);
    for (const Section& s : sections)
        for (int r = 0; r < s.height; ++r) {
            const int row = s.first + r;
            if (s.kind == 3) {
                for (int c = 0; c < W; ++c) star_row[static_cast<std::size_t>(c)] = BLACK;
                // A starfield: a few bright points per row, some of them tinted.
                const int count = 2 + static_cast<int>(rng.next() % 3);
                for (int i = 0; i < count; ++i) {
                    const int c = static_cast<int>(rng.next() % W);
                    const int kind = static_cast<int>(rng.next() % 4);
                    star_row[static_cast<std::size_t>(c)] = kind == 0 ? grey(0) : kind == 1 ? pale(static_cast<int>(rng.next() % 12)) : grey(1);
                }
            }
            for (int c = 0; c < W; ++c) {
                std::uint8_t v = BLACK;
                switch (s.kind) {
                    case 0: v = rainbow_spiral(c, row); break;
                    case 1: v = ring_ladder(c, r); break;
                    case 2: v = checker(c, r); break;
                    case 3: v = star_row[static_cast<std::size_t>(c)]; break;
                    case 4: v = zigzag(c, r); break;
                    case 5: v = helix(c, r); break;
                    case 6: v = spokes(c, r); break;
                }
                at(c, row) = v;
            }
        }
    for (int row = LOOP; row < H; ++row)
        for (int c = 0; c < W; ++c) at(c, row) = at(c, row - LOOP);

    const std::string path = std::string(argv[1]) + "/tunnel_texture.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(texture.data(), 1, texture.size(), f) != texture.size()) {
        std::fprintf(stderr, "gen_tunnel_texture: cannot write %s\n", path.c_str());
        return 1;
    }
    std::fclose(f);
    return 0;
}
