/*
 * Turns the command line into an Options value, or into one message that says what is wrong with
 * it. One table serves both parsing and help: parse_options looks an argument up in it and calls
 * the entry's setter, and usage_text builds its option lists from the same entries. Setters check
 * a value by itself; combinations are checked after the last argument, because options may come in
 * any order. From the setters and from parse_options, an empty string means success.
 */
#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <sstream>

namespace host {

namespace {

// Accepts the text only if strtod uses it up to the end: "2.5" and "1e3" pass, "5s" does not. out
// is written on success alone.
bool parse_number(const std::string& text, double& out) {
    // strtod converts nothing from empty text yet leaves end at the terminator, so the test below
    // would take it for 0.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // errno catches a value beyond double's range, such as 1e999; isfinite catches "inf" and
    // "nan", which strtod accepts as words.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

}  // namespace

// Gives the extension in lower case with its dot, so "out/Clip.MP4" yields ".mp4", or an empty
// string when there is none. The text alone decides; the disk is not looked at.
std::string record_extension(const std::string& path) {
    // A trailing slash marks a directory even after a dot: "clip.mp4/" has no extension.
    if (path.empty() || path.back() == '/') return {};
    const std::size_t slash = path.rfind('/');
    // Cuts the directories off first, so that the dot in "takes.old/clip" is not taken for the
    // start of an extension.
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = name.rfind('.');
    // ".hidden" and "name." have none.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string ext = name.substr(dot);
    // tolower needs a value in unsigned char's range, and a plain char can be negative for bytes
    // beyond ASCII.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A name without an extension means a directory of frames, so a dot matters: "take1" gives Frames,
// while "take.1" has the extension ".1" and comes out Unsupported.
RecordKind record_kind(const std::string& path) {
    if (path.empty()) return RecordKind::None;
    const std::string ext = record_extension(path);
    if (ext.empty()) return RecordKind::Frames;
    if (ext == ".wav") return RecordKind::Wav;
    if (ext == ".mp4" || ext == ".mkv" || ext == ".mov" || ext == ".webm") return RecordKind::Video;
    return RecordKind::Unsupported;
}

namespace {

// Reads a double and then demands that it is whole, so "3.0" passes for 3 while "2.5" is refused.
// On an error out keeps its value, which leaves a default such as the volume's in place.
std::string whole(const std::string& name, const std::string& value, int lo, int hi, int& out) {
    double v = 0;
    if (!parse_number(value, v) || v != std::floor(v) || v < lo || v > hi)
        return "invalid value for " + name + ": '" + value + "' (a whole number from " + std::to_string(lo) +
               " to " + std::to_string(hi) + ")";
    // The range test has bounded v by two ints, so this conversion cannot overflow.
    out = static_cast<int>(v);
    return {};
}

// Stores into an optional, so that a given 0 stays distinct from an option left out. parse_options
// uses the difference to word its message about --to.
std::string seconds(const std::string& name, const std::string& value, std::optional<double>& slot) {
    double v = 0;
    if (!parse_number(value, v) || v < 0 || v > MAX_SECONDS)
        return "invalid value for " + name + ": '" + value + "' (seconds, 0 to 1000000)";
    slot = v;
    return {};
}

// An empty path is refused because an empty string in Options stands for an option not given:
// "--record=" would otherwise count as no recording at all.
std::string path(const std::string& name, const std::string& value, std::string& slot) {
    if (value.empty()) return "invalid value for " + name + ": empty path";
    slot = value;
    return {};
}

}  // namespace

// An entry holds the option's name, the name of its value (null if it takes none), the words for a
// missing value, the setter, and the help texts for the window, for recording and for both. A null
// text keeps the option out of that section; with three null texts it still parses but is not
// listed. The table is built on the first call and lives until the program ends, so pointers to
// its entries stay valid.
const std::vector<OptionEntry>& option_table() {
    using S = std::string;
    // In the order of the help.
    static const std::vector<OptionEntry> table = {
        {"--record", "PATH", "a file or directory",
         [](Options& o, const S& v) { return path("--record", v, o.record); }, nullptr,
         "PATH ending in .mp4, .mkv or .mov: H.264 video and AAC audio; .webm: VP9 video and Opus audio; "
         ".wav: the song alone, 44,100 Hz 16-bit stereo; no extension: a directory of indexed PNGs, "
         "frame_NNNNNN.png, one per VGA refresh, numbered from program start",
         nullptr},
        {"--overwrite", nullptr, nullptr,
         [](Options& o, const S&) { o.overwrite = true; return S(); }, nullptr,
         "replace an existing file, or the frame_*.png files in an existing directory, once the new "
         "recording is complete (without it, an existing file or a directory that is not empty stops the "
         "program)",
         nullptr},
        {"--fullscreen", nullptr, nullptr,
         [](Options& o, const S&) { o.fullscreen = true; return S(); },
         "start in full screen (Alt+Enter toggles it)", nullptr, nullptr},
        {"--scale", "N", "a whole number",
         [](Options& o, const S& v) {
             // The number goes through a local, so o.scale is touched only by a valid value.
             // parse_options later tests o.scale to tell whether the option was given.
             int n = 0;
             S e = whole("--scale", v, 1, 16, n);
             if (e.empty()) o.scale = n;
             return e;
         },
         "window of 320*N x 240*N pixels (default 3: 960x720), or the largest that fits the screen",
         "video of 320*N x 240*N pixels (default 5: 1600x1200)", nullptr},
        {"--mute", nullptr, nullptr,
         [](Options& o, const S&) { o.mute = true; return S(); },
         "play without sound (the show keeps its timing; no audio device is opened)",
         "a video without sound: no audio stream at all (PNG frames have none anyway; a .wav would be left "
         "with nothing, so it is refused)",
         nullptr},
        {"--volume", "N", "a number from 0 to 100",
         [](Options& o, const S& v) { return whole("--volume", v, 0, 100, o.volume); },
         "loudness from 0 to 100 (default 100), on the scale of a desktop's volume control: 50 is 18 dB "
         "down",
         nullptr, nullptr},
        {"--from", "SECONDS", "a number of seconds",
         [](Options& o, const S& v) { return seconds("--from", v, o.from); },
         "start there: the show runs ahead without picture or sound, then plays from that moment since "
         "program start",
         "start at this time since program start (up to 1000000)", nullptr},
        {"--to", "SECONDS", "a number of seconds",
         [](Options& o, const S& v) { return seconds("--to", v, o.to); }, nullptr,
         "stop at this time (default: the end of the show)", nullptr},
        {"--fps", "N", "a frame rate",
         [](Options& o, const S& v) {
             double n = 0;
             // Fractions are allowed here, unlike for --scale: 29.97 is a valid rate.
             if (!parse_number(v, n) || n < 1 || n > 240)
                 return "invalid value for --fps: '" + v + "' (frames per second, 1 to 240)";
             o.fps = n;
             return S();
         },
         nullptr,
         "video at a constant N frames a second (default: each new picture once, at the moment of its VGA "
         "refresh)",
         nullptr},
        {"--no-vsync", nullptr, nullptr,
         [](Options& o, const S&) { o.vsync = false; return S(); },
         "present without waiting for the display's refresh (for variable-refresh monitors). With vsync, "
         "the scenes' 30 pictures a second are even on a 60 Hz display; the 70 Hz palette effects (the "
         "white flashes) may judder there",
         nullptr, nullptr},
        {"--screenshot-dir", "DIR", "a directory",
         [](Options& o, const S& v) { return path("--screenshot-dir", v, o.screenshot_dir); },
         "where F12 saves screenshots (default: the desktop's pictures folder, under fixedpoint/)", nullptr,
         nullptr},
        {"--exit-at-end", nullptr, nullptr,
         [](Options& o, const S&) { o.exit_at_end = true; return S(); },
         "close as soon as the show ends, for scripts (else the window stays on the text screen with the "
         "credits until a key, a click or closing; R or Home plays again)",
         nullptr, nullptr},
        {"--loop", nullptr, nullptr,
         [](Options& o, const S&) { o.loop = true; return S(); },
         "play again from the start 10 s after the show ends, until a key, a click or closing", nullptr,
         nullptr},
        {"--no-title-hold", nullptr, nullptr,
         [](Options& o, const S&) { o.no_title_hold = true; return S(); }, nullptr, nullptr,
         "start the show as soon as it is ready, without keeping the title up for two seconds: every later "
         "moment comes 2 s sooner, in the window, its screenshots' names and in recordings alike"},
        {"--help", nullptr, nullptr, [](Options& o, const S&) { o.help = true; return S(); }, nullptr, nullptr,
         "show this help and exit"},
        {"--version", nullptr, nullptr, [](Options& o, const S&) { o.version = true; return S(); }, nullptr,
         nullptr, "show the version and exit"},
        // For the window's tests, left out of the help.
        {"--pacing-report", "FILE", "a file",
         [](Options& o, const S& v) { o.pacing_report = v; return S(); }, nullptr, nullptr, nullptr},
        {"--present-log", "FILE", "a file",
         [](Options& o, const S& v) { o.present_log = v; return S(); }, nullptr, nullptr, nullptr},
    };
    return table;
}

namespace {

constexpr std::size_t HELP_WIDTH = 80;
constexpr std::size_t HELP_INDENT = 24;

// One option's lines: its name and value, then the text wrapped within 80 columns.
std::string help_entry(const OptionEntry& option, const char* text) {
    std::string head = std::string("  ") + option.name + (option.value ? std::string(" ") + option.value : "");
    // The text starts beside the head if at least two spaces fit between them: "  --screenshot-dir
    // DIR" is 22 characters and just fits the indent of 24. A longer head gets a line to itself.
    std::string out, line = head.size() + 2 <= HELP_INDENT ? head + std::string(HELP_INDENT - head.size(), ' ')
                                                          : head + "\n" + std::string(HELP_INDENT, ' ');
    // Where the current output line begins within the string, so that a head on its own line is
    // not counted in the width.
    std::size_t line_start = line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1;
    bool first_word = true;
    std::string word;
    std::istringstream words(text);
    while (words >> word) {
        // The 1 is the space before the word. A line of 70 characters still takes a word of 8,
        // making 79, but a word of 9 moves to the next line. The first word of a line is never
        // moved, so an overlong one leaves no empty line behind.
        if (!first_word && line.size() - line_start + 1 + word.size() > HELP_WIDTH - 1) {
            out += line + "\n";
            line = std::string(HELP_INDENT, ' ');
            line_start = 0;
            first_word = true;
        }
        line += (first_word ? "" : " ") + word;
        first_word = false;
    }
    // The loop writes a line out only when the next word does not fit, so the last line is still
    // pending here.
    return out + line + "\n";
}

// The pointer to member picks which of an entry's texts to print, so one function serves the three
// sections. An option can stand in two of them with different words, as --scale does.
std::string help_section(const char* OptionEntry::*text) {
    std::string out;
    for (const OptionEntry& option : option_table())
        if (option.*text) out += help_entry(option, option.*text);
    return out;
}

}  // namespace

// The help sections are std::string, which lets + join them to the literals around them. The
// literals after the last + run on through the #if blocks, so a build without a library simply
// gains a note at the end.
std::string usage_text() {
    // Every line within 80 columns.
    return "Usage: fixedpoint [OPTION]...\n"
           "Plays \"Fixed Point\", a real-time show in 320x200 with 256 colours and\n"
           "wavetable music, in a window with sound, or records it to files without one.\n"
           "\n"
           "In the window:\n" +
           help_section(&OptionEntry::window) +
           "\n"
           "Recording (faster than real time, progress on standard error):\n" +
           help_section(&OptionEntry::record) +
           "  Ctrl+C stops a recording early, with the file complete up to there.\n"
           "\n"
           "Both:\n" +
           help_section(&OptionEntry::both) +
           "\n"
           "Keys: Space, P or Pause pauses and resumes; Left and Right seek 10 s, with\n"
           "Shift 60 s; Page Up and Page Down go to the previous and next scene; Home\n"
           "plays again from the start; M mutes; minus and plus step the volume; F1 or H\n"
           "shows the keys; Escape ends the show; F12 saves screenshots; Alt+Enter\n"
           "toggles full screen.\n"
           "\n"
           "Exit status:\n"
           "  0         the window closed (after the show, or closed, or by a signal), or\n"
           "            a recording is complete\n"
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

// Stops at the first error, so o may be partly filled when a message comes back. An option given
// twice keeps its last value.
std::string parse_options(int argc, const char* const* argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_value = false;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first '=', so the value may hold others: "--record=a=b" gives the path
            // "a=b". has_value tells "--fps=" with its empty value from a bare "--fps".
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_value = true;
            }
        }
        if (arg == "-h") arg = "--help";
        const OptionEntry* option = nullptr;
        for (const OptionEntry& s : option_table())
            if (arg == s.name) option = &s;
        // Names must match in full, without abbreviations. The message quotes the argument as
        // typed, including a value after '='.
        if (!option) return "unknown option '" + std::string(argv[i]) + "'";
        if (!option->value && has_value) return "option '" + arg + "' takes no value";
        if (option->value && !has_value) {
            // The next argument is the value whatever it looks like, so "--record --mute" names a
            // path "--mute". Advancing i keeps it from being read as an option as well.
            if (i + 1 >= argc) return "option '" + arg + "' needs " + option->needs;
            value = argv[++i];
        }
        if (std::string err = option->set(o, value); !err.empty()) return err;
    }
    // Help and version skip the checks on combinations, so "--help --fps 30" prints the help
    // although no --record is given. A bad value has already returned its error above.
    if (o.help || o.version) return {};
    // Without --from a recording starts at 0.
    if (o.to && *o.to <= o.from.value_or(0.0))
        return o.from ? "--to must be later than --from" : "--to must be later than --from, which is 0 when not given";
    // None means that the window will run; the checks below use the kind to refuse options that do
    // not go with the chosen output.
    const RecordKind kind = record_kind(o.record);
    if (kind == RecordKind::Unsupported)
        return "cannot record to a '" + record_extension(o.record) +
               "' file: --record takes .mp4, .mkv, .mov, .webm, .wav, or a directory name without an extension";
    if ((o.to || o.fps || o.overwrite) && kind == RecordKind::None)
        return "--to, --fps and --overwrite need --record";
    // --fps without any recording has already returned, so this catches PNG frames and .wav files.
    if (o.fps && kind != RecordKind::Video) return "--fps needs a video: --record FILE.mp4, .mkv, .mov or .webm";
    if (o.scale && kind != RecordKind::None && kind != RecordKind::Video)
        return "--scale sets the window or video size; PNG frames and WAV files have none";
    if (kind != RecordKind::None && (!o.pacing_report.empty() || !o.present_log.empty()))
        return "--pacing-report and --present-log are for the window, not for --record";
    // The volume is compared with its default, so "--volume 100" beside --record passes unnoticed,
    // as it changes nothing.
    if (kind != RecordKind::None && (o.fullscreen || !o.vsync || o.volume != 100))
        return "--fullscreen, --volume and --no-vsync are for the window, not for --record";
    // Other kinds may be muted: a video then has no audio stream, and frames have no sound anyway.
    if (o.mute && kind == RecordKind::Wav) return "--mute leaves nothing to record in a .wav file, which holds only the song";
    if (o.loop && o.exit_at_end) return "--loop plays again at the end and --exit-at-end closes there: give one";
    if (kind != RecordKind::None && (o.loop || o.exit_at_end))
        return "--loop and --exit-at-end are for the window, not for --record";
    if (kind != RecordKind::None && !o.screenshot_dir.empty())
        return "--screenshot-dir is for the window's F12, not for --record";
    return {};
}

}  // namespace host
