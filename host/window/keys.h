#pragma once
// The window's keys: those the show takes as a PC keyboard's, and those of the player.
#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/transport.h"

namespace host {

// PC keyboard scan codes (set 1) for the keys a viewer might press; 0 for any other.
std::uint8_t scan_code_of(SDL_Scancode s);

// A key's name as the player's key table has it (KeyboardEvent.code's), or null.
const char* key_name(SDL_Scancode s);

// The transport's command for a key, if it is one of the player's; `by` for SeekBy.
bool command_of(const SDL_Keysym& k, Command& c, double& by);

// Shift, Control, Alt and the like, which are no press of their own.
bool modifier(SDL_Scancode s);

// The keys as F1 shows them, a line each.
const std::vector<std::string>& key_help();

}  // namespace host
