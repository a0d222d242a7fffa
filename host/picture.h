#pragma once
// What every host keeps of the show: a finished picture with its moment, the show's own clock,
// and the title hold that all of them give the title picture.
#include <array>
#include <cstdint>

#include "machine/machine.h"

namespace host {

// A finished picture: the Screen, the DAC and the mode as the show left them, and its moment.
struct Picture {
    machine::Time at = 0;      // when it was finished
    double show_time = -1;     // seconds on the show's own clock, -1 before the show set its rate
    std::uint8_t mode = 0xFF;  // none yet: differs from any the VGA holds
    std::array<std::uint8_t, 64000> vram{};
    std::array<std::uint8_t, 768> dac{};
};

// Whether the VGA holds another picture than `p`: another mode, palette or Screen.
bool differs(const Picture& p, const machine::Vga& vga);
// `p` gets the VGA's mode, Screen and palette; its moment is the caller's to set.
void copy_screen(Picture& p, const machine::Vga& vga);

// Seconds on the show's own clock, its 120 Hz timer since the show set it; -1 before.
double show_seconds(const machine::Machine& m);

// The title stays up this long, so that a viewer sees it, in the window, the page and recordings.
inline constexpr double TITLE_HOLD_SECONDS = 2.0;
// The show sets a mode twice as it starts: the title comes with the first, and the second
// clears it. A host holds the title just before that second set.
inline bool title_hold_due(const machine::Vga& vga) { return vga.mode_sets == 1; }

}  // namespace host
