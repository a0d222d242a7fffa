#pragma once
// Video files of the show through FFmpeg's libraries: H.264 and AAC in MP4, Matroska or
// QuickTime, VP9 and Opus in WebM. Each new picture is handed to the encoder once, stamped with
// its VGA refresh (variable frame rate in a time base of one refresh, exact to the refresh; the
// video and its sound start with the refresh on screen at `from`), or, at a constant rate, every
// frame shows the refresh on screen at its moment and the sound starts at `from` itself.
// Pictures are enlarged with nearest-neighbour to an exact 4:3 size (video_scale.h); the audio is
// the mixed song, sample for sample up to the encoder. Runs of frames are encoded in parallel
// (video_runs.h) and muxed in order with the sound into a file written under a temporary name
// and renamed into place once complete (video_mux.h). A video that reaches the show's end holds
// its text screen a while after it; the show's parts are its chapters.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace host {

// The mode-13h refresh rate as a fraction: 25,175,000 / (800 x 449) = 125875 / 1796 Hz.
inline constexpr std::uint64_t VGA_FPS_NUM = 125875;
inline constexpr std::uint64_t VGA_FPS_DEN = 1796;

struct VideoSettings {
    int width = 1600;   // 320 x 5
    int height = 1200;  // 200 x 6
    // false: each new picture once, at its refresh. true: fps_num / fps_den frames a second.
    bool constant_rate = false;
    std::uint64_t fps_num = VGA_FPS_NUM;
    std::uint64_t fps_den = VGA_FPS_DEN;
    machine::Time from = 0;                 // show time of the first frame and sample
    machine::Time to = ~machine::Time{0};   // nothing at or after this time is written
    bool replace = false;                   // an existing file at the path may be replaced
    bool sound = true;                      // false: no audio stream at all
    int crf = 18;
    // Pictures repeat for two or more refreshes and the scenes move little between them: the
    // quick presets lose almost nothing here and keep recording well ahead of real time.
    std::string preset = "superfast";
    // The video is cut into runs of this many seconds, each begun with a key frame and encoded
    // by its own encoder session on one thread; several sessions run at once, so the encoder's
    // own serial work does not bound the speed. The file is the same whatever their number (an
    // encoder's own threads would change VP9's bytes). 0: encoder_sessions() for the cores this
    // process may use.
    int sessions = 0;
    int run_seconds = 4;
};

// A video that reaches the show's end holds its text screen, the credits, this long after it.
inline constexpr double ENDING_HOLD_SECONDS = 5.0;

// A part of the show for the video's chapters: where it begins, in show time, and its title.
struct VideoChapter {
    machine::Time start = 0;
    std::string title;
};

// What a video's encoder sessions may hold together. Each gets a core of its own, as many as this
// allows: some 46 MB each for H.264 at 1600x1200, 185 MB for VP9, in proportion to the pixels.
inline constexpr std::uint64_t ENCODER_MEMORY_BUDGET = std::uint64_t{640} << 20;

// The encoder sessions a video of `path`'s codecs at width x height gets on `cores` cores: one a
// core, within the budget, at least one.
int encoder_sessions(const std::string& path, int width, int height, int cores);

// The refresh whose picture output frame n shows at a constant rate: the one on screen at
// from + n / fps.
std::uint64_t refresh_for_frame(std::uint64_t n, machine::Time from, std::uint64_t fps_num, std::uint64_t fps_den);

// Number of constant-rate output frames that start before `end`.
std::uint64_t frames_before(machine::Time end, machine::Time from, std::uint64_t fps_num, std::uint64_t fps_den);

// When refresh k begins to be shown, k / 70.086 s, rounded up to the timer input's ticks.
machine::Time refresh_start(std::uint64_t refresh);

// H.264 and AAC: the .mp4, .mkv and .mov files.
bool video_recording_available();
// Why this build cannot write a video to `path` (its extension's encoders are missing; without
// `sound`, its video encoder), or "".
std::string video_encoders_missing(const std::string& path, bool sound = true);

class VideoWriter final : public machine::FrameSink, public machine::AudioSink {
public:
    VideoWriter();
    ~VideoWriter() override;  // leaves nothing at the path unless commit() succeeded
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // The container follows the file's extension. Returns an empty string or an error.
    std::string open(const std::string& path, const VideoSettings& settings);
    void frame(const machine::Machine& m, std::uint64_t refresh) override;
    void audio(const std::int16_t* interleaved_stereo, std::size_t frames) override;
    // The first error, writing or encoding, or "": the recording stops at once on one.
    std::string error() const;
    // After the show has ended: the VGA goes on showing `text` (the cursor blinking by refresh)
    // without sound, up to `until`.
    void hold_text(const machine::TextScreen& text, machine::Time until);
    // The parts of the show, in order; those in the video become its chapters, each up to the
    // next or the video's end.
    void set_chapters(std::vector<VideoChapter> chapters);
    // Shows the last picture up to `end` (the show's last instant, or the end of what
    // hold_text() added), flushes the encoders and completes the file under its temporary name.
    // Returns an empty string or an error.
    std::string finish(machine::Time end);
    // Puts the finished file at its path. Returns an empty string or an error; on an error
    // nothing new is left at the path.
    std::string commit();
    // Removes what was written.
    void abandon();

    std::uint64_t frames_written() const;    // frames handed to the encoder
    std::uint64_t pictures_encoded() const;  // pictures converted: each new one, and each run's first
    std::uint64_t audio_frames_written() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace host
