/*
 * Takes the show from the title picture to the return to text mode. run_show prepares the card,
 * the tables and the object while the title is up, then hooks the keyboard and the timer and plays
 * the scenes in order. shutdown is the way out for a failed start, the Escape key and the normal
 * end, and it reads the flags in saved to undo just what was installed.
 */
#include "demo/show.h"

#include <cstring>

#include "assets/title_picture.h"
#include "base/clock.h"
#include "base/fixed.h"
#include "closing/closing.h"
#include "closing/tunnel.h"
#include "demo/palette_effects.h"
#include "demo/palettes.h"
#include "demo/scenes.h"
#include "demo/timeline.h"
#include "landscape/landscape.h"
#include "platform/pc.h"
#include "render3d/erase.h"
#include "render3d/object.h"
#include "sound/card.h"
#include "sound/instruments.h"
#include "sound/sequencer.h"

namespace demo {

namespace {

struct SavedHandlers {
    platform::SavedVector timer;
    platform::SavedVector keyboard;
    bool timer_installed = false;
    bool keyboard_installed = false;
};
SavedHandlers saved;

constexpr int TITLE_WIDTH = 200;
constexpr int TITLE_HEIGHT = 53;
// Centres the title across the screen: 60 + 200 + 60 fills the 320 pixels of a mode 13h row.
constexpr int TITLE_OFFSET = 72 * platform::SCREEN_WIDTH + 60;
static_assert(assets::title_picture.size() == TITLE_WIDTH * TITLE_HEIGHT);

// Everything the program image holds at load time; a run starts from here.
void reset_state() {
    saved = SavedHandlers{};
    base::TickCounter.store(0);
    base::MorphClock.store(0);
    reset_timeline();
    reset_palette_effects();
    render3d::reset_span_erase();
    sound::reset_sequencer();
    landscape::reset_landscape();
    closing::reset_closing();
}

void show_title() {
    std::uint8_t* screen = platform::screen();
    for (int row = 0; row < TITLE_HEIGHT; ++row)
        std::memcpy(screen + TITLE_OFFSET + row * platform::SCREEN_WIDTH,
                    assets::title_picture.data() + row * TITLE_WIDTH, TITLE_WIDTH);
}

}  // namespace

// The acknowledgement has to come before the test, because shutdown does not return. Scan code 1
// is the press of Escape; its release, 0x81, is ignored.
void keyboard_handler() {
    const std::uint8_t code = platform::read_scan_code();
    platform::acknowledge_interrupt();
    if (code == 1) shutdown();
}

void mark(Part part) { platform::out8(platform::DIAGNOSTIC_PORT, static_cast<std::uint8_t>(part)); }

void shutdown() {
    mark(Part::Ending);
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint8_t v = 0; v < 14; ++v) {
            platform::InterruptsOff cli;
            sound::voice_set_control(v, sound::VC_STOP);
        }
    if (saved.timer_installed) {
        platform::restore_handler(platform::TIMER_VECTOR, saved.timer);
        saved.timer_installed = false;
        // The timer chip counts a divisor of 0 as 65536, the PC's usual rate of about 18.2
        // interrupts a second.
        platform::set_timer_divisor(0);
    }
    platform::set_video_mode(platform::MODE_03H);
    if (saved.keyboard_installed) {
        platform::restore_handler(platform::KEYBOARD_VECTOR, saved.keyboard);
        saved.keyboard_installed = false;
    }
    platform::print_text(CreditsLine);
    platform::terminate();
}

// The first three scenes give 1920 + 1320 + 750 = 3990 ticks and the closing 3 * 468 * 2 = 2808,
// 6798 in all. The product then turns ticks into interrupts, and interrupts into timer input
// cycles.
std::uint64_t scenes_length() {
    // The closing draws two rows of its wall a frame.
    constexpr std::uint32_t closing_ticks = closing::CYCLE_COUNT * (closing::CYCLE_ROWS / 2) * closing::TICKS_PER_FRAME;
    constexpr std::uint32_t ticks = SCENE1_LENGTH + SCENE2_LENGTH + SCENE3_LENGTH + closing_ticks;
    return std::uint64_t{ticks} * sound::INTERRUPTS_PER_TICK * DIVISOR_120HZ;
}

void run_show() {
    reset_state();

    platform::set_video_mode(platform::MODE_13H);
    show_title();
    // No handler is installed yet, so shutdown finds both flags false and leaves the vectors and
    // the timer rate alone.
    if (!sound::card_init()) shutdown();
    sound::card_upload_bank();
    sound::instrument_setup();
    base::build_tables();
    if (!render3d::precompute_object()) shutdown();
    platform::set_video_mode(platform::MODE_13H);

    platform::install_handler(platform::KEYBOARD_VECTOR, keyboard_handler, saved.keyboard);
    saved.keyboard_installed = true;
    platform::write_dac(0, TexturePalette.data(), 256);
    // The handler goes in before the rate is raised, so the previous handler is not called 120
    // times a second.
    platform::install_handler(platform::TIMER_VECTOR, sound::timer_interrupt, saved.timer);
    saved.timer_installed = true;
    platform::set_timer_divisor(DIVISOR_120HZ);

    run_object_scenes();
    run_flyover_scene();
    closing::build_run_image();
    run_closing_scene();
    shutdown();
}

}  // namespace demo
