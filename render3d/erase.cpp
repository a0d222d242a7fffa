/*
 * Zeroes the pixels the previous frame covered and the current one leaves bare, row by row,
 * without clearing the whole screen. Extents are half-open ranges of screen offsets; in_order
 * sorts those of a row and clear_range fills the gaps between the kept ones. The current page must
 * be fully recorded before erase_previous_frame runs, because the pages swap roles at its end.
 */
#include "render3d/erase.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/pc.h"

namespace render3d {

SpanEraseState span_erase;

void reset_span_erase() { span_erase = SpanEraseState{}; }

namespace {

// Writes 0 into the offsets first..last-1 that neither of the current entries covers; the
// current entries are given in order of `first`, empty ones left out.
void clear_range(std::uint8_t* screen, int first, int last, const ExtentEntry* const* keep, int keep_count) {
    // Everything below from is settled. Clearing 10 to 50 with 20 to 30 kept zeroes 10..19, moves
    // from to 30, then zeroes 30..49.
    int from = first;
    for (int i = 0; i < keep_count && from < last; ++i) {
        const int s = keep[i]->first;
        const int e = keep[i]->last;
        if (s > from) std::memset(screen + from, 0, static_cast<std::size_t>(std::min(s, last) - from));
        if (e > from) from = e;
    }
    if (from < last) std::memset(screen + from, 0, static_cast<std::size_t>(last - from));
}

// The non-empty ones of two entries, lower `first` first; returns how many.
int in_order(const ExtentEntry& a, const ExtentEntry& b, const ExtentEntry* out[2]) {
    int n = 0;
    if (!a.empty()) out[n++] = &a;
    if (!b.empty()) out[n++] = &b;
    if (n == 2 && out[1]->first < out[0]->first) std::swap(out[0], out[1]);
    return n;
}

}  // namespace

void erase_previous_frame() {
    std::uint8_t* screen = platform::screen();
    ExtentPage& current = span_erase.pages[span_erase.draw_page];
    ExtentPage& previous = span_erase.pages[span_erase.draw_page ^ 1];
    for (int row = 0; row < EXTENT_ROWS; ++row) {
        ExtentEntry& pa = previous.first_layer[row];
        ExtentEntry& pb = previous.second_layer[row];
        const ExtentEntry* clear[2];
        const int clear_count = in_order(pa, pb, clear);
        if (clear_count > 0) {
            const ExtentEntry* keep[2];
            const int keep_count = in_order(current.first_layer[row], current.second_layer[row], keep);
            // Old extents that touch or overlap are cleared as one range, so shared offsets are
            // not written twice. The maximum is needed because the second may end inside the
            // first.
            if (clear_count == 2 && clear[0]->last >= clear[1]->first) {
                clear_range(screen, clear[0]->first, std::max(clear[0]->last, clear[1]->last), keep, keep_count);
            } else {
                for (int i = 0; i < clear_count; ++i)
                    clear_range(screen, clear[i]->first, clear[i]->last, keep, keep_count);
            }
        }
        pa = ExtentEntry{};
        pb = ExtentEntry{};
    }
    span_erase.draw_page ^= 1;
}

}  // namespace render3d
