#pragma once
// The window itself: where pictures go on screen, full screen, the pointer and the title bar.
#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/picture.h"
#include "host/window/overlay.h"
#include "machine/text.h"

namespace host {


struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;  // null: straight into the window's own pixels
    SDL_Texture* texture = nullptr;
    SDL_Texture* step = nullptr;
    SDL_Texture* text_texture = nullptr;  // mode 03h's 720 x 400
    SDL_Texture* overlay_texture[2] = {};
    int overlay_w[2] = {}, overlay_h[2] = {};
    int step_w = 0, step_h = 0;
    int surface_w = 0, surface_h = 0;
    std::vector<std::uint16_t> column_of;
    int columns_from = 0;  // the source width column_of maps to
    std::vector<std::uint8_t> text_pixels;
    std::string drawn_by;  // for the pacing report
    bool fullscreen = false;
    bool pointer_shown = true;
    std::int64_t last_motion_ns = 0;
};

// Exit status 0 when the window is up; 2 with the no-display message printed; 1 otherwise.
int open_window(Window& w, const Options& o);
// What goes on screen besides the show's picture.
struct Extras {
    const machine::TextScreen* text = nullptr;  // the cells of a picture in text mode
    std::uint64_t refresh = 0;                  // the refresh it is, for the cursor's blink
    const OverlayImage* note = nullptr;         // at the picture's lower left
    const OverlayImage* help = nullptr;         // in its middle
};
void present(Window& w, const Picture& p, const Extras& e = {});
void toggle_fullscreen(Window& w);
void pointer_moved(Window& w, std::int64_t t);
// Hides the pointer in full screen and after two seconds without motion.
void update_pointer(Window& w, std::int64_t t);
// "Fixed Point - Scene 2: ...", with "(paused)" after the name when paused.
void set_title(Window& w, bool paused, const char* part);
void close_window(Window& w);

}  // namespace host
