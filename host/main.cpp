// fixedpoint: plays the show in a window, or records it to files.
#include <cstdio>
#include <string>

#include "host/options.h"
#include "host/record/record.h"
#if FIXEDPOINT_HAVE_WINDOW
#include "host/window/window_host.h"
#endif

// Turns the command line into a window run or a recording, and into the exit status. The order
// matters: a parse error wins over --help and --version, and these win over --record; the window
// is the choice when no recording path was given. The parser accepts video names whatever the
// build holds, so a build without FFmpeg turns them away here with status 2, as one without SDL2
// does for the window.
int main(int argc, char** argv) {
    host::Options options;
    const std::string error = host::parse_options(argc, argv, options);
    if (!error.empty()) {
        std::fprintf(stderr, "fixedpoint: %s (try 'fixedpoint --help')\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(host::usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("fixedpoint %s\n", FIXEDPOINT_VERSION);
        return 0;
    }
#if !FIXEDPOINT_HAVE_FFMPEG
    if (host::record_kind(options.record) == host::RecordKind::Video) {
        std::fprintf(stderr, "fixedpoint: video files are not built in (this program was built without FFmpeg's "
                             "libraries); --record FILE.wav and --record DIR work\n");
        return 2;
    }
#endif
    if (!options.record.empty()) return host::record_show(options);
#if FIXEDPOINT_HAVE_WINDOW
    return host::run_window(options);
#else
    std::fprintf(stderr, "fixedpoint: the window is not built in (this program was built without SDL2); "
                         "--record FILE.wav or --record DIR renders the show to files\n");
    return 2;
#endif
}
