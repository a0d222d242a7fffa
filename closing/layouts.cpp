#include "closing/layouts.h"

#include <emmintrin.h>

#include <array>
#include <cstring>

#include "closing/shade.h"
#include "closing/tunnel.h"
#include "platform/pc.h"

namespace closing {

namespace {

constexpr int SCREEN_BYTES = CANVAS_WIDTH * TUNNEL_ROWS;
constexpr int PIECE_BYTES = 16;
constexpr std::uint8_t UNDRAWN = 0xFF;

// Up to 16 pixels of one band, sector and row from offset, coloured by entry colour of the frame's
// colour table.
struct Piece {
    std::uint16_t offset;
    std::uint16_t colour;
};

// Pieces that follow one another without a gap. Each piece's store reaches past its own pixels
// into the next piece, which overwrites them; past the stretch's last piece the 16 bytes at `end`
// are kept and put back, so pixels the frame does not draw keep what they hold.
struct Stretch {
    std::uint32_t first_piece;
    std::uint32_t piece_count;
    std::uint32_t end;
};

// What the rules leave behind after a frame of this layout, besides the pixels.
struct Layout {
    enum class Status : std::uint8_t { unknown, noted, too_big } status = Status::unknown;
    std::uint32_t first_stretch = 0;
    std::uint32_t stretch_count = 0;
    std::array<OpenSpan, TUNNEL_ROWS> open_spans{};
    std::int16_t covered_top = 0;
    std::int16_t covered_bottom = 0;
    FrameRecord record{};
};

// Room for every layout of this build with a margin (they take about 9,000 pieces and at most 55
// stretches each, 2.9 MB in all); a layout that does not fit is drawn by the rules every time.
constexpr std::size_t PIECE_ROOM = std::size_t{LAYOUT_COUNT} * 12'288;
constexpr std::size_t STRETCH_ROOM = std::size_t{LAYOUT_COUNT} * 128;

struct LayoutStore {
    bool reuse = false;
    int noted = 0;
    std::array<Layout, LAYOUT_COUNT> layouts;
    std::uint32_t pieces_used = 0;
    std::uint32_t stretches_used = 0;
    std::array<Piece, PIECE_ROOM> pieces;
    std::array<Stretch, STRETCH_ROOM> stretches;
    // A traced frame: band and sector per pixel, UNDRAWN where the frame leaves the pixel alone.
    std::array<std::uint8_t, SCREEN_BYTES> bands;
    std::array<std::uint8_t, SCREEN_BYTES> sectors;
    // The frame's colours as pixel pairs, by band, row parity, offset parity and sector.
    alignas(16) std::array<std::uint16_t, BAND_COUNT * 2 * 2 * TEXTURE_COLUMNS> colours;
};

LayoutStore store;

inline std::uint16_t colour_entry(int k, int y, int offset, int v) {
    return static_cast<std::uint16_t>((((k * 2 + (y & 1)) * 2 + (offset & 1)) * TEXTURE_COLUMNS) + v);
}

// Turns the traced planes into stretches of pieces; false if the store has no room for them.
bool note_pieces(Layout& layout) {
    std::uint32_t pieces = store.pieces_used, stretches = store.stretches_used;
    int off = 0;
    while (off < SCREEN_BYTES) {
        if (store.bands[static_cast<std::size_t>(off)] == UNDRAWN) {
            ++off;
            continue;
        }
        if (stretches == STRETCH_ROOM) return false;
        Stretch& s = store.stretches[stretches++];
        s.first_piece = pieces;
        while (off < SCREEN_BYTES && store.bands[static_cast<std::size_t>(off)] != UNDRAWN) {
            if (pieces == PIECE_ROOM) return false;
            const std::uint8_t k = store.bands[static_cast<std::size_t>(off)];
            const std::uint8_t v = store.sectors[static_cast<std::size_t>(off)];
            const int y = off / CANVAS_WIDTH, row_end = (y + 1) * CANVAS_WIDTH;
            store.pieces[pieces++] = Piece{static_cast<std::uint16_t>(off), colour_entry(k, y, off, v)};
            const int start = off;
            do {
                ++off;
            } while (off < row_end && off - start < PIECE_BYTES && store.bands[static_cast<std::size_t>(off)] == k &&
                     store.sectors[static_cast<std::size_t>(off)] == v);
        }
        s.piece_count = pieces - s.first_piece;
        s.end = static_cast<std::uint32_t>(off);
    }
    layout.first_stretch = store.stretches_used;
    layout.stretch_count = stretches - store.stretches_used;
    store.pieces_used = pieces;
    store.stretches_used = stretches;
    return true;
}

// This frame's colour of every (band, row parity, offset parity, sector) as the pixel pair laid
// from such an offset: texture entry plus shade, the even column's pixel first.
void fill_colour_table() {
    for (int k = 0; k < BAND_COUNT; ++k) {
        const std::uint8_t* texture_row = tunnel.texture + (tunnel.scroll_row + k) * TEXTURE_COLUMNS;
        for (int y = 0; y < 2; ++y) {
            const ShadePair shade = band_shade(k, tunnel.frame_count, y);
            const __m128i add_even = _mm_set1_epi8(static_cast<char>(shade.even));
            const __m128i add_odd = _mm_set1_epi8(static_cast<char>(shade.odd));
            auto* even_out = reinterpret_cast<__m128i*>(&store.colours[colour_entry(k, y, 0, 0)]);
            auto* odd_out = reinterpret_cast<__m128i*>(&store.colours[colour_entry(k, y, 1, 0)]);
            for (int v = 0; v < TEXTURE_COLUMNS; v += 16) {
                const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texture_row + v));
                const __m128i a = _mm_add_epi8(t, add_even), b = _mm_add_epi8(t, add_odd);
                _mm_store_si128(even_out + v / 8, _mm_unpacklo_epi8(a, b));
                _mm_store_si128(even_out + v / 8 + 1, _mm_unpackhi_epi8(a, b));
                _mm_store_si128(odd_out + v / 8, _mm_unpacklo_epi8(b, a));
                _mm_store_si128(odd_out + v / 8 + 1, _mm_unpackhi_epi8(b, a));
            }
        }
    }
}

// Lays the layout's pieces. Stores run up to 15 bytes past a stretch; the 64 KB video segment
// leaves room for that past the picture's 64,000 bytes.
void lay_pieces(const Layout& layout) {
    std::uint8_t* screen = platform::screen();
    const std::uint16_t* colours = store.colours.data();
    const Stretch* s = &store.stretches[layout.first_stretch];
    const Stretch* const s_end = s + layout.stretch_count;
    for (; s != s_end; ++s) {
        const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(screen + s->end));
        const Piece* p = &store.pieces[s->first_piece];
        const Piece* const p_end = p + s->piece_count;
        for (; p != p_end; ++p) {
            const __m128i pair = _mm_set1_epi16(static_cast<short>(colours[p->colour]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(screen + p->offset), pair);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(screen + s->end), kept);
    }
}

void take_end_state(const Layout& layout) {
    tunnel.open_spans = layout.open_spans;
    tunnel.covered_top = layout.covered_top;
    tunnel.covered_bottom = layout.covered_bottom;
    tunnel.last_frame = layout.record;
    tunnel.n = static_cast<std::uint16_t>(tunnel.n + 1);
}

}  // namespace

int layout_of(std::uint16_t cycle, std::uint16_t n) {
    if (cycle == 0) return 0;
    if (cycle == 1) return 1 + (n & 63);
    return 1 + 64 + (n & 15);
}

void reuse_layouts() {
    forget_layouts();
    store.reuse = true;
}

void forget_layouts() {
    store.reuse = false;
    store.noted = 0;
    store.layouts.fill(Layout{});
    store.pieces_used = 0;
    store.stretches_used = 0;
}

int layouts_noted() { return store.noted; }

void draw_tunnel_frame() {
    if (!store.reuse) {
        render_tunnel_frame();
        return;
    }
    Layout& layout = store.layouts[static_cast<std::size_t>(layout_of(tunnel.cycle, tunnel.n))];
    if (layout.status == Layout::Status::unknown) {
        // Trace the frame by the rules and keep where they leave the state.
        const TunnelState before = tunnel;
        store.bands.fill(UNDRAWN);
        trace_tunnel_frame(store.bands.data(), store.sectors.data());
        if (!note_pieces(layout)) {
            layout.status = Layout::Status::too_big;
            tunnel = before;
            render_tunnel_frame();
            return;
        }
        layout.status = Layout::Status::noted;
        layout.open_spans = tunnel.open_spans;
        layout.covered_top = tunnel.covered_top;
        layout.covered_bottom = tunnel.covered_bottom;
        layout.record = tunnel.last_frame;
        tunnel.n = before.n;
        ++store.noted;
    }
    if (layout.status == Layout::Status::too_big) {
        render_tunnel_frame();
        return;
    }
    fill_colour_table();
    lay_pieces(layout);
    take_end_state(layout);
}

}  // namespace closing
