/*
 * Compares and copies pictures between a host and the VGA, and reads the show's clock.
 */
#include "host/picture.h"

#include <cstring>

#include "demo/show.h"

namespace host {

bool differs(const Picture& p, const machine::Vga& vga) {
    return p.mode != vga.mode || p.dac != vga.dac || std::memcmp(p.vram.data(), vga.vram.data(), p.vram.size()) != 0;
}

void copy_screen(Picture& p, const machine::Vga& vga) {
    p.mode = vga.mode;
    std::memcpy(p.vram.data(), vga.vram.data(), p.vram.size());
    p.dac = vga.dac;
}

double show_seconds(const machine::Machine& m) {
    // At any other period the interrupts do not come at 120 Hz, so their count gives no show time.
    if (m.pit.period != demo::DIVISOR_120HZ) return -1.0;
    return static_cast<double>(m.timer_irqs - m.timer_irqs_at_load) * demo::DIVISOR_120HZ / machine::PIT_HZ;
}

}  // namespace host
