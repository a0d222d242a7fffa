#pragma once
// The window itself: where pictures go on screen, full screen, the pointer and the title bar.
#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/picture.h"

namespace host {


struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;  // null: straight into the window's own pixels
    SDL_Texture* texture = nullptr;
    SDL_Texture* step = nullptr;
    int step_w = 0, step_h = 0;
    int surface_w = 0, surface_h = 0;
    std::vector<std::uint16_t> column_of;
    std::string drawn_by;  // for the pacing report
    bool fullscreen = false;
    bool pointer_shown = true;
    std::int64_t last_motion_ns = 0;
};

// Exit status 0 when the window is up; 2 with the no-display message printed; 1 otherwise.
int open_window(Window& w, const Options& o);
void present(Window& w, const Picture& p);
void toggle_fullscreen(Window& w);
void pointer_moved(Window& w, std::int64_t t);
// Hides the pointer in full screen and after two seconds without motion.
void update_pointer(Window& w, std::int64_t t);
void set_paused_title(Window& w, bool paused);
void close_window(Window& w);

}  // namespace host
