#pragma once
// Video files of the show (H.264 and AAC in MP4 or Matroska) through FFmpeg's libraries: one
// picture per output frame, chosen from the VGA refreshes, enlarged with nearest-neighbour to an
// exact 4:3 size; the audio is the mixed song, sample for sample.
#include <cstdint>
#include <memory>
#include <string>

#include "machine/machine.h"

namespace host {

// The mode-13h refresh rate as a fraction: 25,175,000 / (800 x 449) = 125875 / 1796 Hz.
inline constexpr std::uint64_t VGA_FPS_NUM = 125875;
inline constexpr std::uint64_t VGA_FPS_DEN = 1796;

struct VideoSettings {
    int width = 1600;   // 320 x 5
    int height = 1200;  // 200 x 6
    std::uint64_t fps_num = VGA_FPS_NUM;
    std::uint64_t fps_den = VGA_FPS_DEN;
    machine::Time from = 0;                 // show time of the first frame and sample
    machine::Time to = ~machine::Time{0};   // nothing at or after this time is written
    int crf = 18;
    // Pictures repeat for two or more refreshes and the scenes move little between them: the
    // quick presets lose almost nothing here and keep recording well ahead of real time.
    std::string preset = "superfast";
    // The video is cut into runs of frames, each begun with a key frame and encoded by its own
    // encoder session; several sessions run at once, so the encoder's own serial work does not
    // bound the speed. 0: chosen from the cores this process may use.
    int sessions = 0;
    int threads_per_session = 0;
    int run_seconds = 4;
};

// The refresh whose picture output frame n shows: the one on screen at from + n / fps.
std::uint64_t refresh_for_frame(std::uint64_t n, machine::Time from, std::uint64_t fps_num, std::uint64_t fps_den);

// Number of output frames that start before `end`.
std::uint64_t frames_before(machine::Time end, machine::Time from, std::uint64_t fps_num, std::uint64_t fps_den);

bool video_recording_available();

class VideoWriter final : public machine::FrameSink, public machine::AudioSink {
public:
    VideoWriter();
    ~VideoWriter() override;
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // The container follows the file name (.mp4, .mkv). Returns an empty string or an error.
    std::string open(const std::string& path, const VideoSettings& settings);
    void frame(const machine::Machine& m, std::uint64_t refresh) override;
    void audio(const std::int16_t* interleaved_stereo, std::size_t frames) override;
    // Repeats the last picture up to `end` (the show's last instant), flushes the encoders and
    // completes the file. Returns an empty string or an error.
    std::string finish(machine::Time end);

    std::uint64_t frames_written() const;
    std::uint64_t pictures_encoded() const;  // pictures converted: each new one, and each run's first
    std::uint64_t audio_frames_written() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace host
