#if FIXEDPOINT_HAVE_FFMPEG
#include "host/record/video_runs.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

std::string av_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// One frame handed to an encoder: its picture and its time stamp in the stream's time base.
struct Item {
    VideoPicturePtr picture;
    std::int64_t pts = 0;
};

}  // namespace

// A run of consecutive frames, encoded by one session from a key frame on.
struct RunEncoder::Run {
    std::int64_t first_pts = 0;
    std::int64_t end_pts = 0;          // where the next run begins, or the end; set when closed
    std::vector<std::int64_t> stamps;  // every frame's pts, in order (the writer's own)
    std::mutex m;
    std::condition_variable cv;
    std::deque<Item> frames;
    bool closed = false;
    bool done = false;
    std::vector<AVPacket*> packets;
    std::string error;

    ~Run() {
        for (AVPacket*& p : packets) av_packet_free(&p);
    }

    void close(std::int64_t end) {
        end_pts = end;
        std::lock_guard<std::mutex> lock(m);
        closed = true;
        cv.notify_all();
    }

    // Each packet lasts until the next frame, the last one until the run's end.
    void stamp() {
        for (AVPacket* p : packets) {
            const auto at = std::lower_bound(stamps.begin(), stamps.end(), p->pts);
            if (at != stamps.end() && *at == p->pts) p->duration = (at + 1 != stamps.end() ? *(at + 1) : end_pts) - p->pts;
        }
    }
};

RunEncoder::RunEncoder(const EncoderSettings& settings, const Scaler& scaler, std::string& error, Writer write)
    : s_(settings), scaler_(scaler), error_(error), write_(std::move(write)) {}

RunEncoder::~RunEncoder() {
    stop();
    runs_.clear();
}

bool RunEncoder::fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
}

AVCodecContext* RunEncoder::open_encoder(std::string& why) const {
    AVCodecContext* v = avcodec_alloc_context3(s_.codec);
    if (!v) {
        why = "out of memory";
        return nullptr;
    }
    v->width = s_.width;
    v->height = s_.height;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->time_base = s_.time_base;
    v->framerate = s_.frame_rate;
    v->sample_aspect_ratio = AVRational{1, 1};
    v->color_range = AVCOL_RANGE_MPEG;
    v->colorspace = AVCOL_SPC_BT709;
    v->color_primaries = AVCOL_PRI_BT709;
    v->color_trc = AVCOL_TRC_BT709;
    v->thread_count = 1;
    // A run's own key frame is its only one.
    v->gop_size = static_cast<int>(std::min<std::int64_t>(s_.run_length, 1 << 30));
    // The parameter sets live once in the file's header, shared by every run.
    v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Frames in order: B-frames would save about 1% here, for a fifth more CPU time and
    // twice the memory of the frames held back for them.
    v->max_b_frames = 0;
    AVDictionary* opts = nullptr;
    if (std::strcmp(s_.codec->name, "libx264") == 0) {
        av_dict_set(&opts, "preset", s_.preset.c_str(), 0);
        av_dict_set(&opts, "crf", std::to_string(s_.crf).c_str(), 0);
        // The pictures are the Screen enlarged by whole factors, so everything moves by whole
        // pixels of it: a search finer than the output's pixels finds nothing more.
        av_dict_set(&opts, "x264-params", "subme=0", 0);
    } else if (std::strcmp(s_.codec->name, "libvpx-vp9") == 0) {
        // Constant quality; the speed settings of libvpx's real-time mode.
        v->bit_rate = 0;
        av_dict_set(&opts, "crf", std::to_string(s_.crf + 12).c_str(), 0);
        av_dict_set(&opts, "deadline", "realtime", 0);
        av_dict_set(&opts, "cpu-used", "8", 0);
        // Its default look-ahead would hold 25 frames per session for nothing in this mode.
        av_dict_set(&opts, "lag-in-frames", "0", 0);
    }
    const int r = avcodec_open2(v, s_.codec, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        why = std::string("cannot start the ") + s_.codec->name + " encoder: " + av_error(r);
        avcodec_free_context(&v);
        return nullptr;
    }
    return v;
}

std::string RunEncoder::parameters(AVCodecParameters* out) {
    std::string why;
    AVCodecContext* enc = open_encoder(why);
    if (!enc) return why;
    headers_.assign(enc->extradata, enc->extradata + enc->extradata_size);
    avcodec_parameters_from_context(out, enc);
    avcodec_free_context(&enc);
    return {};
}

void RunEncoder::start(int sessions) {
    max_in_flight_ = static_cast<std::size_t>(sessions) + 1;
    for (int i = 0; i < sessions; ++i) sessions_.emplace_back([this] { session_main(); });
}

std::shared_ptr<RunEncoder::Run> RunEncoder::take_run() {
    std::unique_lock<std::mutex> lock(queue_m_);
    queue_cv_.wait(lock, [&] { return !queue_.empty() || no_more_runs_; });
    if (queue_.empty()) return nullptr;
    auto run = queue_.front();
    queue_.pop_front();
    return run;
}

void RunEncoder::finish_run(Run& run, std::string why) {
    {
        std::lock_guard<std::mutex> lock(run.m);
        run.error = std::move(why);
        run.done = true;
    }
    std::lock_guard<std::mutex> lock(queue_m_);
    done_cv_.notify_all();
}

namespace {

bool receive(AVCodecContext* enc, std::mutex& m, std::vector<AVPacket*>& packets, std::string& why) {
    for (;;) {
        AVPacket* p = av_packet_alloc();
        if (!p) {
            why = "out of memory";
            return false;
        }
        const int r = avcodec_receive_packet(enc, p);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
            av_packet_free(&p);
            return true;
        }
        if (r < 0) {
            av_packet_free(&p);
            why = "encoding failed: " + av_error(r);
            return false;
        }
        std::lock_guard<std::mutex> lock(m);
        packets.push_back(p);
    }
}

}  // namespace

// Encodes the run's frames as they come until it is closed, then drains the encoder.
void RunEncoder::encode(Run& run, AVFrame* frame, AVCodecContext* enc, std::string& why) {
    VideoPicturePtr shown;
    while (why.empty()) {
        Item next;
        {
            std::unique_lock<std::mutex> lock(run.m);
            run.cv.wait(lock, [&] { return !run.frames.empty() || run.closed; });
            if (run.frames.empty()) break;
            next = std::move(run.frames.front());
            run.frames.pop_front();
        }
        if (next.picture != shown) {
            if (av_frame_make_writable(frame) < 0) {
                why = "out of memory";
                break;
            }
            scaler_.convert(*next.picture, frame->data, frame->linesize);
            shown = std::move(next.picture);
            pictures_.fetch_add(1, std::memory_order_relaxed);
        }
        frame->pts = next.pts;
        const int r = avcodec_send_frame(enc, frame);
        if (r < 0) why = "encoding failed: " + av_error(r);
        else receive(enc, run.m, run.packets, why);
    }
    if (why.empty()) {
        const int r = avcodec_send_frame(enc, nullptr);
        if (r < 0) why = "encoding failed: " + av_error(r);
        else receive(enc, run.m, run.packets, why);
    }
}

// One session: takes runs one after another, each with a fresh encoder.
void RunEncoder::session_main() {
    AVFrame* frame = av_frame_alloc();
    if (frame) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = s_.width;
        frame->height = s_.height;
        if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
    }
    while (auto run = take_run()) {
        std::string why;
        AVCodecContext* enc = frame ? open_encoder(why) : nullptr;
        if (!frame) why = "out of memory";
        if (enc && headers_ != std::vector<std::uint8_t>(enc->extradata, enc->extradata + enc->extradata_size))
            why = "the encoder's sessions disagree on their parameter sets";
        if (enc) encode(*run, frame, enc, why);
        avcodec_free_context(&enc);
        finish_run(*run, std::move(why));
    }
    av_frame_free(&frame);
}

// Writes every finished run at the front, in order.
bool RunEncoder::write_finished_runs() {
    while (!runs_.empty()) {
        Run& run = *runs_.front();
        {
            std::lock_guard<std::mutex> lock(run.m);
            if (!run.done) return true;
        }
        if (!run.error.empty()) return fail(run.error);
        run.stamp();
        for (AVPacket* p : run.packets)
            if (!write_(p)) return false;
        runs_.pop_front();
    }
    return true;
}

bool RunEncoder::add(const VideoPicturePtr& picture, std::int64_t pts) {
    if (runs_.empty() || pts >= runs_.back()->first_pts + s_.run_length) {
        if (!runs_.empty()) runs_.back()->close(pts);
        // Hold the pictures of only so many runs at once.
        if (!write_finished_runs()) return false;
        while (runs_.size() >= max_in_flight_) {
            {
                std::unique_lock<std::mutex> lock(queue_m_);
                done_cv_.wait(lock, [&] {
                    std::lock_guard<std::mutex> run_lock(runs_.front()->m);
                    return runs_.front()->done;
                });
            }
            if (!write_finished_runs()) return false;
        }
        auto run = std::make_shared<Run>();
        run->first_pts = pts;
        runs_.push_back(run);
        std::lock_guard<std::mutex> lock(queue_m_);
        queue_.push_back(run);
        queue_cv_.notify_one();
    }
    Run& run = *runs_.back();
    run.stamps.push_back(pts);
    std::lock_guard<std::mutex> lock(run.m);
    run.frames.push_back({picture, pts});
    run.cv.notify_all();
    return true;
}

std::int64_t RunEncoder::last_pts() const { return runs_.back()->stamps.back(); }

void RunEncoder::set_end(std::int64_t end_pts) { runs_.back()->end_pts = end_pts; }

void RunEncoder::stop() {
    for (auto& r : runs_) r->close(r->end_pts);
    {
        std::lock_guard<std::mutex> lock(queue_m_);
        no_more_runs_ = true;
        queue_cv_.notify_all();
    }
    for (std::thread& t : sessions_)
        if (t.joinable()) t.join();
    sessions_.clear();
}

void RunEncoder::finish() {
    stop();
    if (error_.empty()) write_finished_runs();
}

}  // namespace host
#endif
