#pragma once
// The parallel encoding of a video: its frames cut into runs of a few seconds, each begun with a
// key frame and encoded by an encoder of its own, several runs at once on sessions of one thread
// each. Finished runs are handed on in order, whichever session finished first, so the file is
// the same whatever the number of sessions (an encoder's own threads would change VP9's bytes).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/record/video_scale.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace host {

struct EncoderSettings {
    const AVCodec* codec = nullptr;
    int width = 0, height = 0;
    AVRational time_base{1, 1};
    AVRational frame_rate{1, 1};
    int crf = 18;
    std::string preset;
    std::int64_t run_length = 1;  // in time-base units
};

class RunEncoder {
public:
    // Takes each packet of the finished runs, in order, its duration set; false stops the writing.
    using Writer = std::function<bool(AVPacket*)>;

    // `error` is the video's first error, which the encoder sets as well.
    RunEncoder(const EncoderSettings& settings, const Scaler& scaler, std::string& error, Writer write);
    ~RunEncoder();
    RunEncoder(const RunEncoder&) = delete;
    RunEncoder& operator=(const RunEncoder&) = delete;

    // The stream's parameters, from an encoder made and closed at once. Returns "" or why not.
    std::string parameters(AVCodecParameters* out);
    // Starts the sessions; runs wait to be written while `sessions` are encoded.
    void start(int sessions);
    // Hands `picture` on as the frame at `pts`. False on an error.
    bool add(const VideoPicturePtr& picture, std::int64_t pts);
    bool empty() const { return runs_.empty(); }
    // The last frame's pts; not when empty().
    std::int64_t last_pts() const;
    // Where the last run ends.
    void set_end(std::int64_t end_pts);
    // Waits for the sessions, and writes what is left unless there was an error.
    void finish();
    // Stops the sessions; what they have not encoded is dropped.
    void stop();
    std::uint64_t pictures() const { return pictures_.load(); }

private:
    struct Run;
    AVCodecContext* open_encoder(std::string& why) const;
    std::shared_ptr<Run> take_run();
    void finish_run(Run& run, std::string why);
    void session_main();
    void encode(Run& run, AVFrame* frame, AVCodecContext* enc, std::string& why);
    bool write_finished_runs();
    bool fail(const std::string& why);

    EncoderSettings s_;
    const Scaler& scaler_;
    std::string& error_;
    Writer write_;
    std::vector<std::uint8_t> headers_;  // the parameter sets in the file, which every session must make
    std::atomic<std::uint64_t> pictures_{0};

    // Runs in flight, oldest first; sessions take them from `queue_`.
    std::size_t max_in_flight_ = 1;
    std::deque<std::shared_ptr<Run>> runs_;
    std::mutex queue_m_;
    std::condition_variable queue_cv_;  // a run to take, or no more
    std::condition_variable done_cv_;   // a run finished
    std::deque<std::shared_ptr<Run>> queue_;
    bool no_more_runs_ = false;
    std::vector<std::thread> sessions_;
};

}  // namespace host
