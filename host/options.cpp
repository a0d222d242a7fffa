#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

bool parse_number(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

}  // namespace

std::string usage_text() {
    return "Usage: fixedpoint [OPTION]...\n"
           "Plays \"Fixed Point\", a real-time show in 320x200 with 256 colours and wavetable music,\n"
           "in a window with sound. Escape ends it; Alt+Enter toggles full screen.\n"
           "\n"
           "  --fullscreen          start in full screen\n"
           "  --scale N             window of 320*N x 240*N pixels (default 3: 960x720)\n"
           "  --mute                play without sound (the show keeps its timing)\n"
           "  --no-vsync            present without waiting for the display's refresh\n"
           "  --record PATH         render the show without a window, faster than real time:\n"
           "                        PATH ending in .wav: the song as 44,100 Hz 16-bit stereo;\n"
           "                        PATH ending in .mp4: H.264 video and AAC audio;\n"
           "                        otherwise a directory of indexed PNG frames, one per VGA refresh\n"
           "  --from SECONDS        with --record: start at this show time\n"
           "  --to SECONDS          with --record: stop at this show time\n"
           "  --fps N               with --record to .mp4: video frame rate (default 70.086, the VGA's)\n"
           "  --help                show this help and exit\n"
           "  --version             show the version and exit\n";
}

std::string parse_options(int argc, const char* const* argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_value = false;
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_value = true;
            }
        }
        auto need = [&](const char* what) -> std::string {
            if (has_value) return {};
            if (i + 1 >= argc) return "option '" + arg + "' needs " + what;
            value = argv[++i];
            has_value = true;
            return {};
        };
        auto seconds = [&](std::optional<double>& slot) -> std::string {
            if (auto e = need("a number of seconds"); !e.empty()) return e;
            double v = 0;
            if (!parse_number(value, v) || v < 0) return "invalid value for " + arg + ": '" + value + "' (seconds, 0 or more)";
            slot = v;
            return {};
        };
        std::string err;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--fullscreen") {
            o.fullscreen = true;
        } else if (arg == "--mute") {
            o.mute = true;
        } else if (arg == "--no-vsync") {
            o.vsync = false;
        } else if (arg == "--no-title-hold") {
            o.no_title_hold = true;
        } else if (arg == "--scale") {
            if (err = need("a whole number"); err.empty()) {
                double v = 0;
                if (!parse_number(value, v) || v != std::floor(v) || v < 1 || v > 16)
                    err = "invalid value for --scale: '" + value + "' (a whole number from 1 to 16)";
                else
                    o.scale = static_cast<int>(v);
            }
        } else if (arg == "--record") {
            if (err = need("a file or directory"); err.empty()) {
                if (value.empty()) err = "invalid value for --record: empty path";
                o.record = value;
            }
        } else if (arg == "--from") {
            err = seconds(o.from);
        } else if (arg == "--to") {
            err = seconds(o.to);
        } else if (arg == "--fps") {
            if (err = need("a frame rate"); err.empty()) {
                double v = 0;
                if (!parse_number(value, v) || v < 1 || v > 240)
                    err = "invalid value for --fps: '" + value + "' (frames per second, 1 to 240)";
                else
                    o.fps = v;
            }
        } else {
            err = "unknown option '" + std::string(argv[i]) + "'";
        }
        if (!err.empty()) return err;
    }
    if (o.from && o.to && *o.to <= *o.from) return "--to must be later than --from";
    if ((o.from || o.to || o.fps) && o.record.empty()) return "--from, --to and --fps need --record";
    return {};
}

}  // namespace host
