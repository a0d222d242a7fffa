#pragma once
// What the window draws over the show's picture and never into it: the note after each action,
// and the keys. In the text screen's own font.
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Lines of text, 8 x 16 pixels a character (code page 437), white on a dark box that lets the
// picture show through: ARGB with straight alpha.
struct OverlayImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

OverlayImage draw_overlay(const std::vector<std::string>& lines);

// "1:23" for 83.9 seconds: whole seconds, as a player counts them.
std::string minutes_seconds(double seconds);

}  // namespace host
