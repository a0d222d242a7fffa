#pragma once
// The program's command line: where pictures and sound go, never what the show does.
#include <optional>
#include <string>
#include <vector>

namespace host {

struct Options {
    bool help = false;
    bool version = false;
    std::string record;             // FILE.wav, a video file or a directory of PNG frames
    bool overwrite = false;         // replace an existing file, or the frames in a directory
    std::optional<double> from;     // seconds of show time; in the window, where to start
    std::optional<double> to;
    bool fullscreen = false;
    std::optional<int> scale;       // window of 320*scale x 240*scale; with a video, its size
    bool mute = false;              // the window opens no audio device; a video has no sound
    std::optional<double> fps;      // constant video frame rate; default each new picture at its refresh
    bool vsync = true;
    bool no_title_hold = false;
    std::string pacing_report;      // window host: write timing figures here at the end
    int volume = 100;               // window: loudness after the mixer, 0 to 100
    std::string present_log;        // window host: a line for every picture put on screen
    std::string screenshot_dir;     // window: where F12 writes; empty: the desktop's pictures folder
    bool exit_at_end = false;       // window: close as soon as the show ends, not on its text screen
    bool loop = false;              // window: play again 10 s after the show ends
};

// Returns an empty string on success, otherwise a one-line error.
std::string parse_options(int argc, const char* const* argv, Options& options);

std::string usage_text();

// One option: how it is read, and its line in --help under the window, recording, or both
// (none: an option for tests, left out of the help).
struct OptionEntry {
    const char* name;    // "--scale"
    const char* value;   // what follows it in the help ("N"), or nullptr for a flag
    const char* needs;   // what the error says is missing without a value: "a whole number"
    std::string (*set)(Options&, const std::string& value);  // "" or a one-line error
    const char* window;
    const char* record;
    const char* both;
};
const std::vector<OptionEntry>& option_table();

inline constexpr int WINDOW_SCALE = 3;  // 960 x 720
inline constexpr int VIDEO_SCALE = 5;   // 1600 x 1200: 5x across, 6x down

// Seconds of show time that --from and --to accept: far past the show's end, and well inside
// what the clock can count.
inline constexpr double MAX_SECONDS = 1e6;

enum class RecordKind { None, Wav, Video, Frames, Unsupported };
// What --record PATH makes: .wav the song; .mp4, .mkv, .mov or .webm a video; a name without an
// extension (or ending in '/') a directory of PNGs. Any other extension is Unsupported.
RecordKind record_kind(const std::string& path);
// The extension of the path's last component, lower case and with its dot (".mp4"), or empty.
std::string record_extension(const std::string& path);

}  // namespace host
