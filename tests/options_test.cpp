// The command line: what each option sets, one-line errors for bad ones, and the program's exit
// status for them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/options.h"

namespace {

// Checks the command line at two levels. Most tests call the parser in-process through a small
// helper that puts a program name in front; an empty string back means success, anything else is
// the error text. Others start the built program through a shell and look at its exit status,
// standard output and standard error, and they skip when it is not beside the test binary. Between
// the two, the option names in the help, the manual page and the README are gathered as sets and
// compared with the option table.
std::string parse(std::vector<const char*> args, host::Options& o) {
    // The name fills argv[0], so the first option lands at index 1 as it does in main. The vector
    // is a copy, so a caller's table of cases stays as it was.
    args.insert(args.begin(), "fixedpoint");
    // Unlike main's argv, this array has no null pointer after its last entry, so the parser has
    // to go by the count.
    return host::parse_options(static_cast<int>(args.size()), args.data(), o);
}

TEST(Options, NoOptionsPlaysInAWindow) {
    host::Options o;
    EXPECT_EQ(parse({}, o), "");
    EXPECT_TRUE(o.record.empty());
    // A scale that was not given tests false, while a given one compares equal to its number, as
    // in the next test.
    EXPECT_FALSE(o.scale);
    EXPECT_FALSE(o.fullscreen);
    EXPECT_FALSE(o.mute);
}

TEST(Options, GoodOptionsSetWhatTheySay) {
    host::Options o;
    EXPECT_EQ(parse({"--fullscreen", "--scale", "4", "--mute"}, o), "");
    EXPECT_TRUE(o.fullscreen);
    EXPECT_EQ(o.scale, 4);
    EXPECT_TRUE(o.mute);

    // --from and --volume are accepted without --record, so --from also applies to the window;
    // --to, --fps and --overwrite alone are refused further down.
    host::Options window;
    EXPECT_EQ(parse({"--from", "120", "--volume", "40"}, window), "");
    EXPECT_EQ(window.from, 120.0);
    EXPECT_EQ(window.volume, 40);
    EXPECT_TRUE(window.record.empty());

    host::Options r;
    // Mixes the two ways to give a value, "--name value" and "--name=value", in one command line,
    // with whole and fractional numbers.
    EXPECT_EQ(parse({"--record=show.mp4", "--from", "1.5", "--to=20", "--fps", "30", "--scale=2"}, r), "");
    EXPECT_EQ(r.record, "show.mp4");
    EXPECT_EQ(r.from, 1.5);
    EXPECT_EQ(r.to, 20.0);
    EXPECT_EQ(r.fps, 30.0);
    EXPECT_EQ(r.scale, 2);
    EXPECT_FALSE(r.overwrite);

    // The largest times accepted, and --overwrite.
    host::Options w;
    // The upper limit is inclusive and may be written with an exponent: 1e6 passes here, while
    // 1000000.5 is refused below. --from stays one second lower because --to must be later than
    // it.
    EXPECT_EQ(parse({"--record", "a.wav", "--from", "999999", "--to", "1e6", "--overwrite"}, w), "");
    EXPECT_EQ(w.from, 999999.0);
    EXPECT_EQ(w.to, 1e6);
    EXPECT_TRUE(w.overwrite);

    // --mute: a video without sound; PNG frames have none anyway.
    for (const char* target : {"show.mp4", "show.webm", "frames"}) {
        // A .wav target is left out of this list because --mute with it is an error, which the
        // table of bad options checks.
        host::Options m;
        EXPECT_EQ(parse({"--record", target, "--mute"}, m), "") << target;
        EXPECT_TRUE(m.mute) << target;
    }
}

TEST(Options, RecordKindFollowsTheName) {
    struct Case {
        const char* path;
        host::RecordKind kind;
    };
    using K = host::RecordKind;
    // Only the last part of the path counts, and letter case does not: "dir.d/Show.MOV" is judged
    // by MOV, and the dot in "./frames" belongs to a directory. A name with no extension means a
    // directory of frames, while an unknown extension is Unsupported instead of falling back to
    // that.
    const Case cases[] = {
        {"", K::None},
        {"a.wav", K::Wav},
        {"A.WAV", K::Wav},
        {"show.mp4", K::Video},
        {"show.mkv", K::Video},
        {"show.mov", K::Video},
        {"show.webm", K::Video},
        {"dir.d/Show.MOV", K::Video},
        {"frames", K::Frames},
        {"out/frames", K::Frames},
        {"./frames", K::Frames},
        {"shots.mp4.d/", K::Frames},   // a trailing slash names a directory
        {".hidden", K::Frames},        // a leading dot is no extension
        {"frames.", K::Frames},
        {"show.avi", K::Unsupported},  // these once became directories of PNGs
        {"show.gif", K::Unsupported},
        {"shots.d", K::Unsupported},
    };
    for (const Case& c : cases) EXPECT_EQ(host::record_kind(c.path), c.kind) << c.path;
}

TEST(Options, BadOptionsGetAOneLineError) {
    struct Case {
        std::vector<const char*> args;
        // A part of the message to look for, not the whole of it, so the wording around it can
        // change without touching the table.
        const char* says;
    };
    // A word after an option that takes a value is read as that value even if it starts with a
    // dash, so "--from -1" reports a bad value and not an unknown option. The rows with two or
    // more options also cover combinations in which each option would be fine by itself, such as
    // --fps with a .wav file.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"play"}, "unknown option 'play'"},
        {{"--scale"}, "option '--scale' needs a whole number"},
        {{"--scale", "0"}, "invalid value for --scale: '0'"},
        {{"--scale", "2.5"}, "invalid value for --scale: '2.5'"},
        {{"--scale=17"}, "invalid value for --scale: '17'"},
        {{"--scale", "big"}, "invalid value for --scale: 'big'"},
        {{"--record"}, "option '--record' needs a file or directory"},
        {{"--record="}, "invalid value for --record: empty path"},
        {{"--record", "a.mp4", "--from", "-1"}, "invalid value for --from: '-1'"},
        {{"--record", "a.wav", "--from", "1e14"}, "invalid value for --from: '1e14' (seconds, 0 to 1000000)"},
        {{"--record", "a.wav", "--to", "1000000.5"}, "invalid value for --to: '1000000.5'"},
        {{"--record", "a.wav", "--from", "inf"}, "invalid value for --from: 'inf'"},
        {{"--record", "a.wav", "--to", "nan"}, "invalid value for --to: 'nan'"},
        {{"--record", "a.wav", "--to", "-inf"}, "invalid value for --to: '-inf'"},
        {{"--record", "show.avi"}, "cannot record to a '.avi' file: --record takes .mp4, .mkv, .mov, .webm, .wav"},
        {{"--record", "shots.d"}, "cannot record to a '.d' file"},
        {{"--overwrite"}, "--to, --fps and --overwrite need --record"},
        {{"--overwrite=yes"}, "option '--overwrite' takes no value"},
        {{"--record", "a.mp4", "--to", "soon"}, "invalid value for --to: 'soon'"},
        {{"--record", "a.mp4", "--from", "5", "--to", "5"}, "--to must be later than --from"},
        {{"--record", "a.mp4", "--to", "0"}, "--to must be later than --from, which is 0 when not given"},
        {{"--record", "a.mp4", "--from", "0", "--to", "0"}, "--to must be later than --from"},
        {{"--record", "a.mp4", "--fps", "0"}, "invalid value for --fps: '0'"},
        {{"--record", "a.mp4", "--fps", "nan"}, "invalid value for --fps: 'nan'"},
        {{"--to", "3"}, "--to, --fps and --overwrite need --record"},
        {{"--from", "3", "--fps", "30"}, "--to, --fps and --overwrite need --record"},
        {{"--volume", "101"}, "invalid value for --volume: '101'"},
        {{"--volume=-1"}, "invalid value for --volume: '-1'"},
        {{"--volume", "half"}, "invalid value for --volume: 'half'"},
        {{"--record", "a.mp4", "--volume", "50"}, "are for the window, not for --record"},
        {{"--record", "song.wav", "--fps", "30"}, "--fps needs a video: --record FILE.mp4, .mkv, .mov or .webm"},
        {{"--record", "frames", "--scale", "2"}, "--scale sets the window or video size"},
        {{"--record", "song.wav", "--mute"}, "--mute leaves nothing to record in a .wav file"},
        {{"--record", "a.mp4", "--fullscreen"}, "are for the window, not for --record"},
        {{"--record", "a.mp4", "--screenshot-dir", "shots"}, "--screenshot-dir is for the window"},
        {{"--screenshot-dir="}, "invalid value for --screenshot-dir: empty path"},
        {{"--fullscreen=yes"}, "option '--fullscreen' takes no value"},
        {{"--loop", "--exit-at-end"}, "--loop plays again at the end and --exit-at-end closes there: give one"},
        {{"--record", "a.mp4", "--exit-at-end"}, "--loop and --exit-at-end are for the window, not for --record"},
        {{"--record", "frames", "--loop"}, "--loop and --exit-at-end are for the window, not for --record"},
    };
    for (const Case& c : cases) {
        // A new Options for each case, so that nothing set by one command line can influence the
        // next.
        host::Options o;
        const std::string error = parse(c.args, o);
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        // This also catches a bad command line that was accepted: its error is empty, and no text
        // from the table can be found in it.
        EXPECT_NE(error.find(c.says), std::string::npos) << shown << "gave: " << error;
        // Not even a trailing newline is allowed here; the program's own output is checked further
        // down to end up with exactly one.
        EXPECT_EQ(error.find('\n'), std::string::npos) << shown;
    }
}

TEST(Options, HelpNamesEveryOption) {
    const std::string help = host::usage_text();
    for (const char* name : {"--fullscreen", "--scale N", "--mute", "--record PATH", "--overwrite", "--fps N",
                             "--from SECONDS", "--to SECONDS", "--volume N", "--help", "--version", "Escape", "F12",
                             "Alt+Enter", "P or Pause", ".mp4", ".mkv", ".mov", ".webm", ".wav",
                             "--screenshot-dir DIR", "--no-title-hold", "--no-vsync"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
    // rfind with position 0 can match only at the very start, which makes it a "starts with" test;
    // the same idiom is used on the program's output below.
    EXPECT_EQ(help.rfind("Usage: fixedpoint [OPTION]...", 0), 0u);
    // Every status the program ends with, the window's and the recorder's.
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  130, 143 "})
        EXPECT_NE(help.find(status), std::string::npos) << status;
    std::istringstream lines(help);
    // getline drops the newline, so the 80 counts only the bytes of the line itself.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// Cuts out the text from a heading up to the next one, heading included. A missing heading gives
// an empty string, which the callers assert against; a missing next heading means the section runs
// to the end of the text.
std::string section(const std::string& text, const std::string& heading, const std::string& next_heading) {
    const std::size_t begin = text.find(heading);
    if (begin == std::string::npos) return {};
    // The search starts after the heading, because ".SH OPTIONS" itself begins with the ".SH "
    // that marks the next section.
    const std::size_t end = text.find(next_heading, begin + heading.size());
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The long options a text names: "--name" after `dash` ("--" in Markdown, "\-\-" in roff).
std::set<std::string> options_named(const std::string& text, const std::string& dash) {
    std::set<std::string> names;
    // Moves on by one character and not past the match, so in a longer run of dashes the last pair
    // is still tried as the start of a name.
    for (std::size_t at = text.find(dash); at != std::string::npos; at = text.find(dash, at + 1)) {
        std::string name;
        for (std::size_t i = at + dash.size(); i < text.size();) {
            if (std::islower(static_cast<unsigned char>(text[i]))) {
                name += text[i++];
            } else if (text.compare(i, dash.size() / 2, dash.substr(0, dash.size() / 2)) == 0 && !name.empty() &&
                       i + dash.size() / 2 < text.size() &&
                       std::islower(static_cast<unsigned char>(text[i + dash.size() / 2]))) {
                name += '-';
                i += dash.size() / 2;
            } else {
                break;
            }
        }
        // A rule of dashes or a bare "--" leaves the name empty and is not counted. Names are
        // stored with a plain "--" whichever notation they came from, so the sets can be compared
        // directly.
        if (!name.empty()) names.insert("--" + name);
    }
    return names;
}

// A file that cannot be opened reads as an empty string; section() then finds no heading and the
// caller's assertion fails.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The help, the manual page and the README's options all come from one list: each names every
// option in the help, and no other.
TEST(Options, ManualPageAndReadmeNameEveryOptionAndNoOther) {
    std::set<std::string> table;
    // An entry counts when at least one of its three texts is set; one with none of them is left
    // out of the comparison.
    for (const host::OptionEntry& option : host::option_table())
        if (option.window || option.record || option.both) table.insert(option.name);
    ASSERT_EQ(options_named(host::usage_text(), "--"), table);
    const std::string man = section(read_text(FIXEDPOINT_SOURCE_DIR "/docs/fixedpoint.6"), ".SH OPTIONS", ".SH ");
    ASSERT_FALSE(man.empty());
    EXPECT_EQ(options_named(man, "\\-\\-"), table) << "docs/fixedpoint.6, OPTIONS";
    // The newline in both headings ties them to the start of a line, and the space after "##"
    // keeps a "###" subheading from ending the section early.
    const std::string readme = section(read_text(FIXEDPOINT_SOURCE_DIR "/README.md"), "\n## Options", "\n## ");
    ASSERT_FALSE(readme.empty());
    EXPECT_EQ(options_named(readme, "--"), table) << "README.md, Options";
}

// The real program, next to this test binary.
struct Outcome {
    // Stays -1 when the program could not be started or did not exit normally, a value no real
    // exit status can have.
    int status = -1;
    std::string out, err;
};

// Runs the program through a shell and waits for it. `args` goes in unquoted so that the shell
// splits it, which means a caller must quote a path itself. popen carries only standard output, so
// standard error goes through a temporary file.
Outcome run_program(const std::string& args) {
    Outcome r;
    // The link names the running test binary, so the program is found whatever the current
    // directory is.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string program = (self.parent_path() / "fixedpoint").string();
    // The process id keeps test processes that run at the same time from sharing one file.
    const std::string err_file = (std::filesystem::temp_directory_path() /
                                  ("fixedpoint_options_" + std::to_string(::getpid()) + ".err")).string();
    // A cross build's tests run under an emulator, and so must the program they start.
    const char* emulator = std::getenv("FIXEDPOINT_EMULATOR");
    // No display, so that nothing can open a window whatever happens.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                                std::string(emulator ? emulator : "") + " '" + program + "' " + args +
                                " 2>'" + err_file + "'";
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        // pclose waits for the child and returns a wait status, not an exit code: on Linux an exit
        // with 2 arrives as 512, and WEXITSTATUS turns it back into 2. The error file is read only
        // after this, when it is complete.
        const int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (FILE* f = std::fopen(err_file.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.err.append(buf, n);
        std::fclose(f);
    }
    std::filesystem::remove(err_file);
    return r;
}

// Looks for the same path that run_program starts, so that building the tests alone gives skips
// instead of failures.
bool program_built() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return std::filesystem::exists(self.parent_path() / "fixedpoint");
}

TEST(Options, ProgramExitsWithStatus2AndOneLineOnBadOptions) {
    if (!program_built()) GTEST_SKIP() << "build the fixedpoint program next to unit_tests to run this";
    for (const char* args : {"--bogus", "--scale 0", "--record", "--from 3", "--record x.wav --fps 30",
                             "--record x.wav --from 1e14", "--record x.avi", "--record x.wav --to inf",
                             "--record x.wav --to 0"}) {
        const Outcome r = run_program(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err.rfind("fixedpoint: ", 0), 0u) << args << ": " << r.err;
        // One newline in all: the message stays on one line and is properly ended.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    }
}

TEST(Options, ProgramAnswersHelpAndVersion) {
    if (!program_built()) GTEST_SKIP() << "build the fixedpoint program next to unit_tests to run this";
    const Outcome help = run_program("--help");
    EXPECT_EQ(help.status, 0);
    // Compared byte for byte with the text linked into this test binary, so nothing may be printed
    // before or after the help.
    EXPECT_EQ(help.out, host::usage_text());
    const Outcome version = run_program("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("fixedpoint ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
}

// Without a display the window cannot open: a clear line pointing at --record, status 2.
TEST(Options, ProgramWithoutADisplaySaysHowToRecord) {
    if (!program_built()) GTEST_SKIP() << "build the fixedpoint program next to unit_tests to run this";
    const Outcome r = run_program("");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--record"), std::string::npos) << r.err;
}

// A build without SDL2 or FFmpeg's libraries says what it left out, in --help and when asked for it.
TEST(Options, ProgramSaysWhatItsBuildLeftOut) {
    if (!program_built()) GTEST_SKIP() << "build the fixedpoint program next to unit_tests to run this";
    const std::string help = run_program("--help").out;
    // What this build is expected to contain; the preprocessor branches below clear the flag of a
    // part that was left out.
    bool window = true, video = true;
#if !FIXEDPOINT_HAVE_WINDOW
    window = false;
    const Outcome r = run_program("");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the window is not built in"), std::string::npos) << r.err;
#endif
#if !FIXEDPOINT_HAVE_FFMPEG
    video = false;
    const std::string path = (std::filesystem::temp_directory_path() / "fixedpoint_left_out.mp4").string();
    const Outcome v = run_program("--record '" + path + "'");
    EXPECT_EQ(v.status, 2);
    EXPECT_NE(v.err.find("video files are not built in"), std::string::npos) << v.err;
    // The refusal has to come before an output file is created.
    EXPECT_FALSE(std::filesystem::exists(path));
#endif
    // Checks both directions: the note must be present when the part is left out and absent when
    // it is built in.
    EXPECT_EQ(help.find("Not built in: the window") != std::string::npos, !window) << help;
    EXPECT_EQ(help.find("Not built in: video files") != std::string::npos, !video) << help;
}

}  // namespace
