#pragma once
// The program's command line: where pictures and sound go, never what the show does.
#include <optional>
#include <string>

namespace host {

struct Options {
    bool help = false;
    bool version = false;
    std::string record;             // FILE.wav, FILE.mp4 or a directory of PNG frames
    std::optional<double> from;     // seconds of show time
    std::optional<double> to;
    bool fullscreen = false;
    int scale = 3;                  // window of 320*scale x 240*scale
    bool mute = false;
    std::optional<double> fps;      // recording frame rate; default one per VGA refresh
    bool vsync = true;
    bool no_title_hold = false;
};

// Returns an empty string on success, otherwise a one-line error.
std::string parse_options(int argc, const char* const* argv, Options& options);

std::string usage_text();

}  // namespace host
