/*
 * Translates SDL key positions in two directions: into PC scan codes for the show, and by way of
 * key names into the player's commands. command_of takes the name from key_name and looks it up in
 * key_bindings(), so a key without a name can never reach a command. Both switches work on the
 * key's place on the keyboard, not on the character its layout prints there. Up and Down have an
 * entry in both.
 */
#include "host/window/keys.h"

#include <cstring>

namespace host {

std::uint8_t scan_code_of(SDL_Scancode s) {
    // SDL numbers 1 to 9 in a row, as set 1 does from 2 on: the 5 key gives 2 + 4 = 6.
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return static_cast<std::uint8_t>(2 + (s - SDL_SCANCODE_1));
    switch (s) {
        case SDL_SCANCODE_ESCAPE: return 0x01;
        case SDL_SCANCODE_0: return 0x0B;
        case SDL_SCANCODE_RETURN: return 0x1C;
        case SDL_SCANCODE_BACKSPACE: return 0x0E;
        case SDL_SCANCODE_TAB: return 0x0F;
        case SDL_SCANCODE_LCTRL: return 0x1D;
        case SDL_SCANCODE_LSHIFT: return 0x2A;
        case SDL_SCANCODE_RSHIFT: return 0x36;
        case SDL_SCANCODE_LALT: return 0x38;
        case SDL_SCANCODE_UP: return 0x48;
        case SDL_SCANCODE_DOWN: return 0x50;
        case SDL_SCANCODE_Q: return 0x10;
        case SDL_SCANCODE_W: return 0x11;
        case SDL_SCANCODE_A: return 0x1E;
        case SDL_SCANCODE_S: return 0x1F;
        case SDL_SCANCODE_D: return 0x20;
        default: return 0;
    }
}

const char* key_name(SDL_Scancode s) {
    switch (s) {
        case SDL_SCANCODE_SPACE: return "Space";
        case SDL_SCANCODE_P: return "KeyP";
        case SDL_SCANCODE_PAUSE: return "Pause";
        case SDL_SCANCODE_LEFT: return "ArrowLeft";
        case SDL_SCANCODE_RIGHT: return "ArrowRight";
        case SDL_SCANCODE_UP: return "ArrowUp";
        case SDL_SCANCODE_DOWN: return "ArrowDown";
        case SDL_SCANCODE_PAGEUP: return "PageUp";
        case SDL_SCANCODE_PAGEDOWN: return "PageDown";
        case SDL_SCANCODE_HOME: return "Home";
        case SDL_SCANCODE_R: return "KeyR";
        case SDL_SCANCODE_M: return "KeyM";
        case SDL_SCANCODE_MINUS: return "Minus";
        case SDL_SCANCODE_EQUALS: return "Equal";
        case SDL_SCANCODE_KP_MINUS: return "NumpadSubtract";
        case SDL_SCANCODE_KP_PLUS: return "NumpadAdd";
        default: return nullptr;
    }
}

// On false, `c` and `by` are left as they were.
bool command_of(const SDL_Keysym& k, Command& c, double& by) {
    const char* name = key_name(k.scancode);
    if (!name) return false;
    const std::string shifted = std::string("Shift+") + name;
    const KeyBinding* found = nullptr;
    for (const KeyBinding& b : key_bindings()) {
        // A binding with Shift wins wherever it stands in the table: it replaces a plain match
        // found earlier, and a plain match never replaces it. With no such binding, Shift and the
        // key act as the key alone.
        if ((k.mod & KMOD_SHIFT) && shifted == b.key) found = &b;
        if (!found && std::strcmp(b.key, name) == 0) found = &b;
    }
    if (!found) return false;
    c = found->command;
    by = found->by;
    return true;
}

bool modifier(SDL_Scancode s) {
    // The range covers left and right Control, Shift, Alt and GUI, which SDL numbers in a row.
    return (s >= SDL_SCANCODE_LCTRL && s <= SDL_SCANCODE_RGUI) || s == SDL_SCANCODE_CAPSLOCK ||
           s == SDL_SCANCODE_NUMLOCKCLEAR || s == SDL_SCANCODE_MODE;
}

const std::vector<std::string>& key_help() {
    static const std::vector<std::string> lines = {
        "Space, P        pause and play",
        "Left, Right     10 s back or on (Shift: 60 s)",
        "Page Up, Down   the previous or next scene",
        "Home, R         play again from the start",
        "M               mute",
        "-, + (Up, Down) volume",
        "F1, H           these keys",
        "F12             screenshots",
        "Alt+Enter       full screen",
        "Escape          end the show",
    };
    return lines;
}

}  // namespace host
