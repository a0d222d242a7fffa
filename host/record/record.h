#pragma once
// Renders the show without a window into files: PNG frames, a WAV of the song, or a video.
#include <cstdint>
#include <string>

#include "host/headless.h"
#include "host/options.h"
#include "host/picture.h"

namespace host {

struct RecordResult {
    int status = 0;                  // the program's exit status: 130 after SIGINT, 143 after SIGTERM
    bool interrupted = false;        // Ctrl+C, SIGTERM or the caller's should_stop
    HeadlessResult run;
    machine::Time end = 0;           // last instant recorded
    machine::Time held = 0;          // a video: how long it holds the show's text screen after its end
    std::uint64_t video_frames = 0;
    std::uint64_t pictures = 0;      // video frames whose picture had to be converted anew
    std::uint64_t audio_frames = 0;  // WAV or video
    std::uint64_t png_frames = 0;
};

struct RecordControl {
    // Keys, probes, a caller's own stop request; frames, audio and the title hold are the recorder's.
    HeadlessOptions headless;
    bool progress = true;            // the progress bar on standard error
    int video_sessions = 0;          // a video's encoder sessions at once; 0: the recorder's choice
};

// When the show ends by itself, as the progress bar expects it: start-up takes no time on the
// virtual clock, then come the title hold and the scenes' length as the show states it.
machine::Time expected_show_end(const Options& options);

// Whether a recording may be written to `path`: a file that exists only with `overwrite`; a
// frames directory that exists only when it is empty, or with `overwrite`. Returns "" or why not.
std::string check_target(const std::string& path, bool overwrite);

RecordResult record(const Options& options, const RecordControl& control);

// The command-line entry: returns the exit status.
int record_show(const Options& options);

}  // namespace host
