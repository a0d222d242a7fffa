#pragma once
#include <array>
#include <cstdint>

#include "machine/text.h"

namespace machine {

using Time = std::uint64_t;

// VGA in modes 13h and 03h. One refresh of mode 13h is 800 x 449 dots of the 25.175 MHz clock
// (70.086 Hz); the retrace bit is up during the last 49 of the 449 lines.
struct Vga {
    static constexpr std::uint64_t DOTS_PER_FRAME = 800ull * 449ull;
    static constexpr std::uint64_t DOT_HZ = 25'175'000ull;
    static constexpr std::uint64_t RETRACE_DOTS = 800ull * 49ull;

    std::uint8_t mode = 0x03;
    std::uint64_t mode_sets = 0;
    alignas(64) std::array<std::uint8_t, 65536> vram{};
    std::array<std::uint8_t, 768> dac{};
    std::uint8_t dac_write_index = 0;
    std::uint8_t dac_component = 0;
    std::uint64_t dac_writes = 0;
    TextScreen text;  // mode 03h's memory and cursor

    void set_mode(std::uint8_t new_mode);
    // Mode 03h's picture of refresh `refresh`: TextScreen::WIDTH x HEIGHT text colours.
    void draw_text(std::uint8_t* out, std::uint64_t refresh) const { text.draw(out, refresh); }
    // Refresh k's retrace begins RETRACE_DOTS before refresh k + 1 starts; refresh k is the
    // picture scanned out before it.
    static Time retrace_begin(std::uint64_t refresh);
    static Time retrace_end(std::uint64_t refresh);
    static bool in_retrace(Time t);
    static std::uint64_t refresh_at(Time t);   // the refresh whose period contains t
    // The first moment after t at which the display changes: a retrace's start or its end.
    static Time next_display_edge(Time t);
    static const std::array<std::uint8_t, 768>& default_palette();
};

}  // namespace machine
