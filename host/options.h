#pragma once
// The program's command line: where pictures and sound go, never what the show does.
#include <optional>
#include <string>

namespace host {

struct Options {
    bool help = false;
    bool version = false;
    std::string record;             // FILE.wav, FILE.mp4 or a directory of PNG frames
    std::optional<double> from;     // seconds of show time; in the window, where to start
    std::optional<double> to;
    bool fullscreen = false;
    std::optional<int> scale;       // window of 320*scale x 240*scale; with a video, its size
    bool mute = false;
    std::optional<double> fps;      // recording frame rate; default one per VGA refresh
    bool vsync = true;
    bool no_title_hold = false;
    std::string pacing_report;      // window host: write timing figures here at the end
    int volume = 100;               // window: loudness after the mixer, 0 to 100
    std::string present_log;        // window host: a line for every picture put on screen
};

// Returns an empty string on success, otherwise a one-line error.
std::string parse_options(int argc, const char* const* argv, Options& options);

std::string usage_text();

inline constexpr int WINDOW_SCALE = 3;  // 960 x 720
inline constexpr int VIDEO_SCALE = 5;   // 1600 x 1200: 5x across, 6x down

enum class RecordKind { None, Wav, Video, Frames };
// What --record PATH makes: .wav the song, .mp4 or .mkv a video, anything else a directory of PNGs.
RecordKind record_kind(const std::string& path);

}  // namespace host
