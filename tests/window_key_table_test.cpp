// The window's keys: each of the player's bindings has a key that reaches it, Shift picks the long
// seek, and the other keys go to the show.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/window/keys.h"

namespace {

// Only the scancode and the modifiers are filled in. The keycode stays zero, so the cases below
// pass only if the lookup works without it.
SDL_Keysym key(SDL_Scancode s, Uint16 mod = KMOD_NONE) {
    SDL_Keysym k{};
    k.scancode = s;
    k.mod = mod;
    return k;
}

TEST(WindowKeys, EveryBindingHasAKeyThatReachesIt) {
    // Bindings name their keys as text, so the names are gathered by asking about each scancode; a
    // null name is skipped.
    std::set<std::string> named;
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s)
        if (const char* name = host::key_name(static_cast<SDL_Scancode>(s))) named.insert(name);
    for (const host::KeyBinding& b : host::key_bindings()) {
        std::string base = b.key;
        // The prefix is six characters long and is cut off before the lookup, so only the base key
        // is checked here; the next test covers Shift.
        if (base.rfind("Shift+", 0) == 0) base = base.substr(6);
        EXPECT_TRUE(named.count(base)) << b.key;
    }
}

TEST(WindowKeys, ShiftPicksTheLongSeekAndOtherKeysGoToTheShow) {
    struct Case {
        SDL_Scancode scancode;
        Uint16 mod;
        // When false, command_of must return false, and the two fields below are not compared.
        bool player;
        host::Command command;
        double by;
    };
    const Case cases[] = {
        {SDL_SCANCODE_LEFT, KMOD_NONE, true, host::Command::SeekBy, -10},
        {SDL_SCANCODE_RIGHT, KMOD_LSHIFT, true, host::Command::SeekBy, 60},
        {SDL_SCANCODE_LEFT, KMOD_RSHIFT, true, host::Command::SeekBy, -60},
        {SDL_SCANCODE_SPACE, KMOD_LSHIFT, true, host::Command::PlayPause, 0},  // no Shift+Space: Space
        {SDL_SCANCODE_EQUALS, KMOD_LSHIFT, true, host::Command::VolumeUp, 0},
        {SDL_SCANCODE_KP_MINUS, KMOD_NONE, true, host::Command::VolumeDown, 0},
        {SDL_SCANCODE_PAGEDOWN, KMOD_NONE, true, host::Command::NextPart, 0},
        {SDL_SCANCODE_ESCAPE, KMOD_NONE, false, {}, 0},
        {SDL_SCANCODE_A, KMOD_NONE, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
        // Fresh for each case, so a result left by the one before cannot pass.
        host::Command command{};
        double by = 0;
        ASSERT_EQ(host::command_of(key(c.scancode, c.mod), command, by), c.player);
        if (!c.player) continue;
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(by, c.by);
    }
    // Escape's make code on a PC keyboard, in scan code set 1.
    EXPECT_EQ(host::scan_code_of(SDL_SCANCODE_ESCAPE), 0x01);
}

}  // namespace
