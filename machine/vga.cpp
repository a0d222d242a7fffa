/*
 * Sets up display memory and colours on a mode change, and works out the beam's timing from the
 * clock alone. The timing functions keep no state: refresh_at finds the refresh containing a time,
 * and in_retrace and next_display_edge compare that time with the refresh's own edges. Edges all
 * go through dots_to_time, so they round alike.
 */
#include "machine/vga.h"

#include "machine/machine.h"

namespace machine {

namespace {

std::array<std::uint8_t, 768> make_default_palette() {
    std::array<std::uint8_t, 768> p{};
    auto put = [&](int i, int r, int g, int b) {
        p[3 * i] = static_cast<std::uint8_t>(r);
        p[3 * i + 1] = static_cast<std::uint8_t>(g);
        p[3 * i + 2] = static_cast<std::uint8_t>(b);
    };
    // The sixteen text colours.
    static const int ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                   {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                   {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                   {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    for (int i = 0; i < 16; ++i) put(i, ega[i][0], ega[i][1], ega[i][2]);
    static const int greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) put(16 + i, greys[i], greys[i], greys[i]);
    // Nine hue wheels of 24: three brightnesses, each at three saturations.
    static const int wheels[9][5] = {{0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                     {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                     {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    int i = 32;
    // Each leg leaves out the corner its predecessor stored, and the last also stops short of the
    // wheel's first colour: 5 + 4 + 4 + 4 + 4 + 3 = 24 entries. Nine wheels fill 32..247.
    for (const auto& w : wheels) {
        const int lo = w[0], hi = w[4];
        for (int k = 0; k <= 4; ++k) put(i++, w[k], lo, hi);       // blue to magenta
        for (int k = 3; k >= 0; --k) put(i++, hi, lo, w[k]);       // to red
        for (int k = 1; k <= 4; ++k) put(i++, hi, w[k], lo);       // to yellow
        for (int k = 3; k >= 0; --k) put(i++, w[k], hi, lo);       // to green
        for (int k = 1; k <= 4; ++k) put(i++, lo, hi, w[k]);       // to cyan
        for (int k = 3; k >= 1; --k) put(i++, lo, w[k], hi);       // back towards blue
    }
    // 248..255 stay black.
    return p;
}

// Rounds down to a whole tick. The product is taken in 128 bits because in 64 it would overflow
// after about a week of dots.
Time dots_to_time(std::uint64_t dots) {
    return static_cast<Time>((static_cast<unsigned __int128>(dots) * PIT_HZ) / Vga::DOT_HZ);
}

}  // namespace

const std::array<std::uint8_t, 768>& Vga::default_palette() {
    static const auto palette = make_default_palette();
    return palette;
}

// Setting the current mode again clears just the same. The text cells survive a change to any mode
// but 03h.
void Vga::set_mode(std::uint8_t new_mode) {
    mode = new_mode;
    ++mode_sets;
    vram.fill(0);
    if (new_mode == 0x03) text.clear();
    dac = default_palette();
    dac_write_index = 0;
    dac_component = 0;
}

Time Vga::retrace_begin(std::uint64_t refresh) {
    return dots_to_time(refresh * DOTS_PER_FRAME + (DOTS_PER_FRAME - RETRACE_DOTS));
}

Time Vga::retrace_end(std::uint64_t refresh) { return dots_to_time((refresh + 1) * DOTS_PER_FRAME); }

std::uint64_t Vga::refresh_at(Time t) {
    // Largest k with frame start dots_to_time(k * DOTS) <= t.
    std::uint64_t k = static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * DOT_HZ) /
                                                 (static_cast<unsigned __int128>(PIT_HZ) * DOTS_PER_FRAME));
    while (k > 0 && dots_to_time(k * DOTS_PER_FRAME) > t) --k;
    while (dots_to_time((k + 1) * DOTS_PER_FRAME) <= t) ++k;
    return k;
}

Time Vga::next_display_edge(Time t) {
    const std::uint64_t k = refresh_at(t);
    const Time begin = retrace_begin(k);
    // At exactly the retrace's start this gives its end, so the result is later than t and a
    // caller stepping from edge to edge moves on.
    return begin > t ? begin : retrace_end(k);
}

// Only the start needs testing, as refresh_at has already placed t before the retrace's end. In
// refresh 0 the retrace covers ticks 15166 to 17023.
bool Vga::in_retrace(Time t) { return t >= retrace_begin(refresh_at(t)); }

}  // namespace machine
