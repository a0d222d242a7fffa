#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>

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

std::string record_extension(const std::string& path) {
    if (path.empty() || path.back() == '/') return {};
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = name.rfind('.');
    // ".hidden" and "name." have none.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string ext = name.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

RecordKind record_kind(const std::string& path) {
    if (path.empty()) return RecordKind::None;
    const std::string ext = record_extension(path);
    if (ext.empty()) return RecordKind::Frames;
    if (ext == ".wav") return RecordKind::Wav;
    if (ext == ".mp4" || ext == ".mkv" || ext == ".mov" || ext == ".webm") return RecordKind::Video;
    return RecordKind::Unsupported;
}

std::string usage_text() {
    // Kept within 80 columns.
    return "Usage: fixedpoint [OPTION]...\n"
           "Plays \"Fixed Point\", a real-time show in 320x200 with 256 colours and\n"
           "wavetable music, in a window with sound, or records it to files without one.\n"
           "\n"
           "In the window:\n"
           "  --fullscreen          start in full screen (Alt+Enter toggles it)\n"
           "  --scale N             window of 320*N x 240*N pixels (default 3: 960x720),\n"
           "                        or the largest that fits the screen\n"
           "  --mute                play without sound (the show keeps its timing; no\n"
           "                        audio device is opened)\n"
           "  --volume N            loudness from 0 to 100 (default 100), on the scale of\n"
           "                        a desktop's volume control: 50 is 18 dB down\n"
           "  --from SECONDS        start there: the show runs ahead without picture or\n"
           "                        sound, then plays from that moment since program start\n"
           "  --no-vsync            present without waiting for the display's refresh\n"
           "                        (for variable-refresh monitors). With vsync, the\n"
           "                        scenes' 30 pictures a second are even on a 60 Hz\n"
           "                        display; the 70 Hz palette effects (the white\n"
           "                        flashes) may judder there\n"
           "  --screenshot-dir DIR  where F12 saves screenshots (default: the desktop's\n"
           "                        pictures folder, under fixedpoint/)\n"
           "\n"
           "Recording (faster than real time, progress on standard error):\n"
           "  --record PATH         PATH ending in .mp4, .mkv or .mov: H.264 video and AAC\n"
           "                        audio; .webm: VP9 video and Opus audio;\n"
           "                        .wav: the song alone, 44,100 Hz 16-bit stereo;\n"
           "                        no extension: a directory of indexed PNGs,\n"
           "                        frame_NNNNNN.png, one per VGA refresh, numbered from\n"
           "                        program start\n"
           "  --overwrite           replace an existing file, or the frame_*.png files in\n"
           "                        an existing directory, once the new recording is\n"
           "                        complete (without it, an existing file or a directory\n"
           "                        that is not empty stops the program)\n"
           "  --from SECONDS        start at this time since program start (up to 1000000)\n"
           "  --to SECONDS          stop at this time (default: the end of the show)\n"
           "  --fps N               video at a constant N frames a second (default: each\n"
           "                        new picture once, at the moment of its VGA refresh)\n"
           "  --scale N             video of 320*N x 240*N pixels (default 5: 1600x1200)\n"
           "  Ctrl+C stops a recording early, with the file complete up to there.\n"
           "\n"
           "Both:\n"
           "  --no-title-hold       start the show as soon as it is ready, without keeping\n"
           "                        the title up for two seconds: every later moment comes\n"
           "                        2 s sooner, in the window, its screenshots' names and\n"
           "                        in recordings alike\n"
           "  --help                show this help and exit\n"
           "  --version             show the version and exit\n"
           "\n"
           "Keys: Escape ends the show; P or Pause pauses and resumes it; F12 saves\n"
           "screenshots; Alt+Enter toggles full screen.\n"
           "\n"
           "Exit status:\n"
           "  0         the show ended (by itself, by Escape, by closing the window or by\n"
           "            a signal), or a recording is complete\n"
           "  1         a recording failed, or its span held nothing to record (it says\n"
           "            why and what is left: nothing new); in the window, --from after\n"
           "            the end of the show, or a window that cannot be drawn into\n"
           "  2         a bad option; a recording's file or directory exists, or is a\n"
           "            symbolic link (but one to a directory, for frames), a named pipe,\n"
           "            a device or a socket; no display to open a window on; or a window\n"
           "            or video file asked of a build that has none\n"
           "  130, 143  a recording stopped by SIGINT or SIGTERM\n"
           "\n"
           "Options change only where pictures and sound go, never the show; only\n"
           "--no-title-hold moves it, by the two seconds of the title.\n"
#if !FIXEDPOINT_HAVE_WINDOW
           "\nNot built in: the window (this program was built without SDL2).\n"
#endif
#if !FIXEDPOINT_HAVE_FFMPEG
           "\nNot built in: video files (this program was built without FFmpeg's\n"
           "libraries).\n"
#endif
        ;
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
            if (!parse_number(value, v) || v < 0 || v > MAX_SECONDS)
                return "invalid value for " + arg + ": '" + value + "' (seconds, 0 to 1000000)";
            slot = v;
            return {};
        };
        std::string err;
        const bool is_flag = arg == "--help" || arg == "-h" || arg == "--version" || arg == "--fullscreen" ||
                             arg == "--mute" || arg == "--no-vsync" || arg == "--no-title-hold" || arg == "--overwrite";
        if (is_flag && has_value) {
            err = "option '" + arg + "' takes no value";
        } else if (arg == "--help" || arg == "-h") {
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
        } else if (arg == "--overwrite") {
            o.overwrite = true;
        } else if (arg == "--pacing-report") {
            if (err = need("a file"); err.empty()) o.pacing_report = value;
        } else if (arg == "--screenshot-dir") {
            if (err = need("a directory"); err.empty()) {
                if (value.empty()) err = "invalid value for --screenshot-dir: empty path";
                o.screenshot_dir = value;
            }
        } else if (arg == "--present-log") {
            if (err = need("a file"); err.empty()) o.present_log = value;
        } else if (arg == "--volume") {
            if (err = need("a number from 0 to 100"); err.empty()) {
                double v = 0;
                if (!parse_number(value, v) || v != std::floor(v) || v < 0 || v > 100)
                    err = "invalid value for --volume: '" + value + "' (a whole number from 0 to 100)";
                else
                    o.volume = static_cast<int>(v);
            }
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
    if (o.help || o.version) return {};
    // Without --from a recording starts at 0.
    if (o.to && *o.to <= o.from.value_or(0.0))
        return o.from ? "--to must be later than --from" : "--to must be later than --from, which is 0 when not given";
    const RecordKind kind = record_kind(o.record);
    if (kind == RecordKind::Unsupported)
        return "cannot record to a '" + record_extension(o.record) +
               "' file: --record takes .mp4, .mkv, .mov, .webm, .wav, or a directory name without an extension";
    if ((o.to || o.fps || o.overwrite) && kind == RecordKind::None)
        return "--to, --fps and --overwrite need --record";
    if (o.fps && kind != RecordKind::Video) return "--fps needs a video: --record FILE.mp4, .mkv, .mov or .webm";
    if (o.scale && kind != RecordKind::None && kind != RecordKind::Video)
        return "--scale sets the window or video size; PNG frames and WAV files have none";
    if (kind != RecordKind::None && (!o.pacing_report.empty() || !o.present_log.empty()))
        return "--pacing-report and --present-log are for the window, not for --record";
    if (kind != RecordKind::None && (o.fullscreen || o.mute || !o.vsync || o.volume != 100))
        return "--fullscreen, --mute, --volume and --no-vsync are for the window, not for --record";
    if (kind != RecordKind::None && !o.screenshot_dir.empty())
        return "--screenshot-dir is for the window's F12, not for --record";
    return {};
}

}  // namespace host
