#include "demo/palette_effects.h"

#include <array>
#include <cstdint>

#include "base/clock.h"
#include "demo/palettes.h"
#include "demo/scenes.h"
#include "platform/pc.h"

namespace demo {

PaletteEffectsState palette_effects;

void reset_palette_effects() { palette_effects = PaletteEffectsState{}; }

namespace {

constexpr int FADE_START = 1440;  // entry 239 turns blue at this tick ...
constexpr int FADE_END = 1680;    // ... and entry 0 at this one
constexpr int RAMP_START = 1648;  // the background starts to lift
constexpr int FLASH_TICK = 1860;
constexpr int BLUE_RAMP = 240;  // band 15 of the TexturePalette
constexpr std::uint16_t WHITE_TICKS = 4;

const std::uint8_t* texture_entry(int i) { return TexturePalette.data() + 3 * i; }

void fade(int P, int C) {
    if (C <= FADE_START || P >= FADE_END) return;
    for (int t = P; t < C; ++t) {
        const int e = FADE_END - t;
        if (e >= 0 && e <= 255) platform::write_dac(static_cast<std::uint8_t>(e), texture_entry(BLUE_RAMP + e % 16), 1);
    }
}

void colour0_ramp(int P, int C) {
    if (C < RAMP_START) return;
    int L;
    if (C <= FADE_END)
        L = (C - RAMP_START) / 2;
    else if (P < FADE_END)
        L = 16;
    else
        return;
    const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(L / 4), static_cast<std::uint8_t>(3 * L / 4),
                                 static_cast<std::uint8_t>(L)};
    platform::write_dac(0, rgb, 1);
}

void write_white() {
    static constexpr std::array<std::uint8_t, 768> white = [] {
        std::array<std::uint8_t, 768> w{};
        w.fill(63);
        return w;
    }();
    platform::write_dac(0, white.data(), 256);
}

// Lets the white stand while the timer piles up its ticks; the wait sleeps, never spins.
void hold_white() {
    while (base::TickCounter.load(std::memory_order_relaxed) < WHITE_TICKS) platform::halt();
}

void white_flash() {
    palette_effects.flash_done = true;
    platform::wait_vertical_retrace();
    write_white();
    hold_white();
    platform::wait_vertical_retrace();
    // Scene 1 draws nothing with band 15 any more, so 240..255 may stay white until scene 2.
    std::array<std::uint8_t, 240 * 3> ramps;
    for (int i = 0; i < 240; ++i)
        for (int k = 0; k < 3; ++k) ramps[3 * i + k] = TexturePalette[3 * (BLUE_RAMP + i % 16) + k];
    platform::write_dac(0, ramps.data(), 240);
    extra_take();
}

}  // namespace

void scene1_palette_effects(const base::Step& step) {
    fade(step.P, step.C);
    colour0_ramp(step.P, step.C);
    if (step.C >= FLASH_TICK && !palette_effects.flash_done) white_flash();
}

void white_transition() {
    platform::wait_vertical_retrace();
    write_white();
    draw_gouraud_frame();
    hold_white();
    platform::wait_vertical_retrace();
    platform::write_dac(0, GouraudPalette.data(), 256);
    extra_take();
    draw_gouraud_frame();
}

}  // namespace demo
