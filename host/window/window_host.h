#pragma once
// The window host: SDL2 window and audio device, keys as keyboard interrupts.
#include "host/options.h"

namespace host {

// Exit status: 0 after the show ended, 2 when there is no display.
int run_window(const Options& options);

}  // namespace host
