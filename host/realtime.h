#pragma once
// The window host: SDL2 window and audio device, keys as keyboard interrupts.
#include <algorithm>

#include "host/options.h"

namespace host {

// Exit status: 0 after the show ended, 2 when there is no display.
int run_realtime(const Options& options);

// Where the 320x200 picture goes in a drawable area of w x h pixels: the largest 4:3 rectangle,
// centred, black around it; reached through the largest whole multiples of the Screen that fit in
// that rectangle (nearest-neighbour, sharp), from which only the last step is smoothed.
struct PresentPlan {
    int x = 0, y = 0, width = 0, height = 0;  // the 4:3 rectangle
    int step_width = 0, step_height = 0;      // 320 * fx by 200 * fy
};

inline PresentPlan plan_presentation(int w, int h) {
    PresentPlan p;
    w = std::max(w, 4);
    h = std::max(h, 3);
    if (w * 3 >= h * 4) {
        p.height = h;
        p.width = h * 4 / 3;
    } else {
        p.width = w;
        p.height = w * 3 / 4;
    }
    p.x = (w - p.width) / 2;
    p.y = (h - p.height) / 2;
    p.step_width = 320 * std::max(1, p.width / 320);
    p.step_height = 200 * std::max(1, p.height / 200);
    return p;
}

}  // namespace host
