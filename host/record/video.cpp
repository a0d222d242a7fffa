#include "host/record/video.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/options.h"

#if FIXEDPOINT_HAVE_FFMPEG
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/record/cores.h"
#include "host/part_file.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#endif

namespace host {

namespace {

using u128 = unsigned __int128;

}  // namespace

std::uint64_t refresh_for_frame(std::uint64_t n, machine::Time from, std::uint64_t fps_num, std::uint64_t fps_den) {
    // Refresh k is on screen from k / VGA rate; frame n starts at from / PIT_HZ + n * den / num.
    const u128 num = (static_cast<u128>(from) * fps_num + static_cast<u128>(n) * fps_den * machine::PIT_HZ) * VGA_FPS_NUM;
    const u128 den = static_cast<u128>(machine::PIT_HZ) * fps_num * VGA_FPS_DEN;
    return static_cast<std::uint64_t>(num / den);
}

std::uint64_t frames_before(machine::Time end, machine::Time from, std::uint64_t fps_num, std::uint64_t fps_den) {
    if (end <= from) return 0;
    const u128 num = static_cast<u128>(end - from) * fps_num;
    const u128 den = static_cast<u128>(machine::PIT_HZ) * fps_den;
    return static_cast<std::uint64_t>((num + den - 1) / den);
}

machine::Time refresh_start(std::uint64_t refresh) {
    const u128 num = static_cast<u128>(refresh) * machine::PIT_HZ * VGA_FPS_DEN;
    return static_cast<machine::Time>((num + VGA_FPS_NUM - 1) / VGA_FPS_NUM);
}

#if FIXEDPOINT_HAVE_FFMPEG

namespace {

// What each container holds, by extension, and FFmpeg's names for its muxer and encoders.
struct Container {
    const char* extension;
    const char* format;
    const char* video;
    const char* audio;
    const char* codecs;  // as the user knows them
};

constexpr Container CONTAINERS[] = {
    {".mp4", "mp4", "libx264", "aac", "H.264 and AAC"},
    {".mkv", "matroska", "libx264", "aac", "H.264 and AAC"},
    {".mov", "mov", "libx264", "aac", "H.264 and AAC"},
    {".webm", "webm", "libvpx-vp9", "libopus", "VP9 and Opus"},
};

const Container* container_for(const std::string& path) {
    const std::string ext = record_extension(path);
    for (const Container& c : CONTAINERS)
        if (ext == c.extension) return &c;
    return nullptr;
}

const AVCodec* encoder(const char* name) { return avcodec_find_encoder_by_name(name); }

std::string av_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// BT.709, limited range: what players assume for pictures of this size, and tagged as such.
struct Yuv {
    std::uint8_t y, u, v;
};

Yuv yuv_of(int r8, int g8, int b8) {
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto clamp8 = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp8(16.0 + 219.0 * y), clamp8(128.0 + 224.0 * (b - y) / 1.8556),
            clamp8(128.0 + 224.0 * (r - y) / 1.5748)};
}

// One displayed picture, shared by every frame that shows it.
struct Picture {
    std::array<std::uint8_t, 64000> vram{};
    std::array<std::uint8_t, 768> dac{};
};
using PicturePtr = std::shared_ptr<const Picture>;

// Nearest-neighbour maps from output columns and rows to Screen columns and rows, and the
// conversion of an indexed picture to 4:2:0 through them.
struct Scaler {
    int w = 0, h = 0;
    std::vector<int> luma_col, chroma_col0, chroma_col1, luma_row, chroma_row0, chroma_row1;

    void build(int width, int height) {
        w = width;
        h = height;
        luma_col.resize(w);
        for (int x = 0; x < w; ++x) luma_col[x] = x * 320 / w;
        luma_row.resize(h);
        for (int y = 0; y < h; ++y) luma_row[y] = y * 200 / h;
        chroma_col0.resize(w / 2);
        chroma_col1.resize(w / 2);
        for (int x = 0; x < w / 2; ++x) {
            chroma_col0[x] = luma_col[2 * x];
            chroma_col1[x] = luma_col[2 * x + 1];
        }
        chroma_row0.resize(h / 2);
        chroma_row1.resize(h / 2);
        for (int y = 0; y < h / 2; ++y) {
            chroma_row0[y] = luma_row[2 * y];
            chroma_row1[y] = luma_row[2 * y + 1];
        }
    }

    // Each chroma sample averages the four Screen pixels under it.
    void convert(const Picture& p, AVFrame* f) const {
        std::array<std::uint8_t, 256> ly, lu, lv;
        for (int i = 0; i < 256; ++i) {
            auto c = [&](int k) { return ((p.dac[3 * i + k] & 63) * 255 + 31) / 63; };
            const Yuv v = yuv_of(c(0), c(1), c(2));
            ly[i] = v.y;
            lu[i] = v.u;
            lv[i] = v.v;
        }
        // Output rows that come from the same Screen row are copies of the first.
        for (int y = 0; y < h; ++y) {
            std::uint8_t* out = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
            if (y > 0 && luma_row[y] == luma_row[y - 1]) {
                std::memcpy(out, out - f->linesize[0], static_cast<std::size_t>(w));
                continue;
            }
            const std::uint8_t* src = p.vram.data() + luma_row[y] * 320;
            for (int x = 0; x < w; ++x) out[x] = ly[src[luma_col[x]]];
        }
        for (int y = 0; y < h / 2; ++y) {
            std::uint8_t* ou = f->data[1] + static_cast<std::ptrdiff_t>(y) * f->linesize[1];
            std::uint8_t* ov = f->data[2] + static_cast<std::ptrdiff_t>(y) * f->linesize[2];
            if (y > 0 && chroma_row0[y] == chroma_row0[y - 1] && chroma_row1[y] == chroma_row1[y - 1]) {
                std::memcpy(ou, ou - f->linesize[1], static_cast<std::size_t>(w / 2));
                std::memcpy(ov, ov - f->linesize[2], static_cast<std::size_t>(w / 2));
                continue;
            }
            const std::uint8_t* a = p.vram.data() + chroma_row0[y] * 320;
            const std::uint8_t* b = p.vram.data() + chroma_row1[y] * 320;
            for (int x = 0; x < w / 2; ++x) {
                const int c0 = chroma_col0[x], c1 = chroma_col1[x];
                ou[x] = static_cast<std::uint8_t>((lu[a[c0]] + lu[a[c1]] + lu[b[c0]] + lu[b[c1]] + 2) >> 2);
                ov[x] = static_cast<std::uint8_t>((lv[a[c0]] + lv[a[c1]] + lv[b[c0]] + lv[b[c1]] + 2) >> 2);
            }
        }
    }
};

// One frame handed to an encoder: its picture and its time stamp in the stream's time base.
struct Item {
    PicturePtr picture;
    std::int64_t pts = 0;
};

// A run of consecutive frames, encoded by one session from a key frame on.
struct Run {
    std::int64_t first_pts = 0;
    std::int64_t end_pts = 0;         // where the next run begins, or the end; set when closed
    std::vector<std::int64_t> stamps; // every frame's pts, in order (the writer's own)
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
};

}  // namespace

bool video_recording_available() { return video_encoders_missing("a.mp4").empty(); }

int encoder_sessions(const std::string& path, int width, int height, int cores) {
    // A session of one thread: x264 without B-frames, or libvpx-vp9 in its real-time mode, with
    // the frame it converts into and the pictures of its run. The encoder's own threads would
    // cost a tenth more CPU time and some 40 MB each (H.264), and change VP9's bytes.
    const Container* c = container_for(path);
    const bool vp9 = c && std::strcmp(c->video, "libvpx-vp9") == 0;
    const double bytes_per_pixel = vp9 ? 96.0 : 24.0;
    const double session = bytes_per_pixel * std::max(width, 2) * std::max(height, 2);
    const int fit = static_cast<int>(static_cast<double>(ENCODER_MEMORY_BUDGET) / session);
    return std::max(1, std::min(cores, fit));
}

std::string video_encoders_missing(const std::string& path) {
    const Container* c = container_for(path);
    if (!c) return "cannot make a video file named " + path + ": its extension is not .mp4, .mkv, .mov or .webm";
    const bool has_video = encoder(c->video) != nullptr;
    const bool has_audio = encoder(c->audio) != nullptr;
    if (has_video && has_audio) return {};
    return std::string("this build's FFmpeg libraries have no ") + (has_video ? c->audio : c->video) +
           " encoder, which " + c->extension + " files need (" + c->codecs + ")";
}

struct VideoWriter::Impl {
    VideoSettings s;
    std::string path;
    const Container* container = nullptr;
    PartFile file;
    AVFormatContext* fmt = nullptr;
    std::vector<std::uint8_t> headers;  // the parameter sets in the file, which every session must make
    AVCodecContext* aenc = nullptr;
    const AVCodec* vcodec = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    AVFrame* aframe = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    std::vector<std::uint8_t*> converted;  // swr's output planes
    int converted_capacity = 0;
    bool header_written = false;
    bool finished = false;
    std::string error;
    Scaler scaler;
    AVRational time_base{1, 1};

    // The latest displayed picture (black when not in mode 13h), and the last one handed on.
    PicturePtr latest;
    PicturePtr emitted;
    std::uint64_t first_refresh = 0;   // the refresh on screen at `from`
    machine::Time origin = 0;          // the show time of the video's start
    std::uint64_t next_frame = 0;      // frames handed on so far; at a constant rate, the next frame's number
    std::uint64_t frame_limit = 0;     // constant rate: frames before `to`
    std::int64_t run_length = 0;       // in time-base units
    std::atomic<std::uint64_t> pictures{0};

    // Runs in flight, oldest first; sessions take them from `queue`.
    std::size_t max_in_flight = 0;
    std::deque<std::shared_ptr<Run>> runs;
    std::mutex queue_m;
    std::condition_variable queue_cv;   // a run to take, or no more
    std::condition_variable done_cv;    // a run finished
    std::deque<std::shared_ptr<Run>> queue;
    bool no_more_runs = false;
    std::vector<std::thread> sessions;

    std::uint64_t audio_from = 0, audio_to = ~std::uint64_t{0};
    std::uint64_t audio_seen = 0;     // frames since power-on
    std::uint64_t audio_taken = 0;    // frames of the span taken in
    std::int64_t audio_pts = 0;       // samples handed to the encoder, at its rate
    // The sound's packets wait here for the video's of the same moment, so that the muxer gets
    // both in one order whichever session finishes first.
    std::deque<AVPacket*> audio_held;

    ~Impl() {
        stop_sessions();
        runs.clear();
        for (AVPacket*& p : audio_held) av_packet_free(&p);
        av_frame_free(&aframe);
        av_packet_free(&packet);
        avcodec_free_context(&aenc);
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
        if (!converted.empty()) av_freep(&converted[0]);
        close_output();
        if (fmt) avformat_free_context(fmt);
    }

    void close_output() {
        if (fmt && fmt->pb && !(fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt->pb);
    }

    bool fail(const std::string& what, int code = 0) {
        if (error.empty()) error = code ? what + ": " + av_error(code) : what;
        return false;
    }

    bool fail_writing(int code) {
        // FFmpeg's codes for system errors are the negated errno values.
        return fail("cannot write " + path + ": " + (code < 0 && code > -4096 ? std::strerror(-code) : av_error(code)));
    }

    bool write_packet(AVPacket* p, AVRational from, AVStream* st) {
        av_packet_rescale_ts(p, from, st->time_base);
        p->stream_index = st->index;
        const int w = av_interleaved_write_frame(fmt, p);
        if (w < 0) return fail_writing(w);
        return true;
    }

    bool send_audio(AVFrame* frame) {
        int r = avcodec_send_frame(aenc, frame);
        if (r < 0) return fail("encoding the sound failed", r);
        for (;;) {
            r = avcodec_receive_packet(aenc, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return fail("encoding the sound failed", r);
            AVPacket* held = av_packet_alloc();
            if (!held) return fail("out of memory");
            av_packet_move_ref(held, packet);
            audio_held.push_back(held);
        }
    }

    // Writes the sound's packets up to the moment of the video's packet `video`; with null, all.
    bool write_audio_until(const AVPacket* video) {
        while (!audio_held.empty() &&
               (!video || av_compare_ts(audio_held.front()->dts, aenc->time_base, video->dts, time_base) <= 0)) {
            AVPacket* p = audio_held.front();
            audio_held.pop_front();
            const bool ok = write_packet(p, aenc->time_base, ast);
            av_packet_free(&p);
            if (!ok) return false;
        }
        return true;
    }

    // Hands the encoder every whole frame of samples waiting, and with `all` the rest too.
    bool drain_audio(bool all) {
        const int size = aenc->frame_size > 0 ? aenc->frame_size : 1024;
        while (av_audio_fifo_size(fifo) >= size || (all && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(fifo));
            if (av_frame_make_writable(aframe) < 0) return fail("out of memory");
            aframe->nb_samples = n;
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), n) != n) return fail("out of memory");
            aframe->pts = audio_pts;
            audio_pts += n;
            if (!send_audio(aframe)) return false;
        }
        return true;
    }

    // Converts (and, for an encoder that needs another rate, resamples) samples into the fifo;
    // null input drains the resampler.
    bool convert_audio(const std::int16_t* samples, int frames) {
        const int out = swr_get_out_samples(swr, frames);
        if (out < 0) return fail("converting the sound failed", out);
        if (out > converted_capacity) {
            if (!converted.empty()) av_freep(&converted[0]);
            if (av_samples_alloc(converted.data(), nullptr, aenc->ch_layout.nb_channels, out, aenc->sample_fmt, 0) < 0)
                return fail("out of memory");
            converted_capacity = out;
        }
        const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
        const int got = swr_convert(swr, converted.data(), converted_capacity, samples ? in : nullptr, frames);
        if (got < 0) return fail("converting the sound failed", got);
        if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted.data()), got) < got)
            return fail("out of memory");
        return true;
    }

    // --- video sessions ---

    AVCodecContext* make_video_context(std::string& why) const {
        AVCodecContext* v = avcodec_alloc_context3(vcodec);
        if (!v) {
            why = "out of memory";
            return nullptr;
        }
        v->width = s.width;
        v->height = s.height;
        v->pix_fmt = AV_PIX_FMT_YUV420P;
        v->time_base = time_base;
        v->framerate = AVRational{static_cast<int>(s.fps_num), static_cast<int>(s.fps_den)};
        v->sample_aspect_ratio = AVRational{1, 1};
        v->color_range = AVCOL_RANGE_MPEG;
        v->colorspace = AVCOL_SPC_BT709;
        v->color_primaries = AVCOL_PRI_BT709;
        v->color_trc = AVCOL_TRC_BT709;
        v->thread_count = 1;
        // A run's own key frame is its only one.
        v->gop_size = static_cast<int>(std::min<std::int64_t>(run_length, 1 << 30));
        // The parameter sets live once in the file's header, shared by every run.
        v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Frames in order: B-frames would save about 1% here, for a fifth more CPU time and
        // twice the memory of the frames held back for them.
        v->max_b_frames = 0;
        AVDictionary* opts = nullptr;
        if (std::strcmp(vcodec->name, "libx264") == 0) {
            av_dict_set(&opts, "preset", s.preset.c_str(), 0);
            av_dict_set(&opts, "crf", std::to_string(s.crf).c_str(), 0);
            // The pictures are the Screen enlarged by whole factors, so everything moves by whole
            // pixels of it: a search finer than the output's pixels finds nothing more.
            av_dict_set(&opts, "x264-params", "subme=0", 0);
        } else if (std::strcmp(vcodec->name, "libvpx-vp9") == 0) {
            // Constant quality; the speed settings of libvpx's real-time mode.
            v->bit_rate = 0;
            av_dict_set(&opts, "crf", std::to_string(s.crf + 12).c_str(), 0);
            av_dict_set(&opts, "deadline", "realtime", 0);
            av_dict_set(&opts, "cpu-used", "8", 0);
            // Its default look-ahead would hold 25 frames per session for nothing in this mode.
            av_dict_set(&opts, "lag-in-frames", "0", 0);
        }
        const int r = avcodec_open2(v, vcodec, &opts);
        av_dict_free(&opts);
        if (r < 0) {
            why = std::string("cannot start the ") + vcodec->name + " encoder: " + av_error(r);
            avcodec_free_context(&v);
            return nullptr;
        }
        return v;
    }

    std::shared_ptr<Run> take_run() {
        std::unique_lock<std::mutex> lock(queue_m);
        queue_cv.wait(lock, [&] { return !queue.empty() || no_more_runs; });
        if (queue.empty()) return nullptr;
        auto run = queue.front();
        queue.pop_front();
        return run;
    }

    void finish_run(Run& run, std::string why) {
        {
            std::lock_guard<std::mutex> lock(run.m);
            run.error = std::move(why);
            run.done = true;
        }
        std::lock_guard<std::mutex> lock(queue_m);
        done_cv.notify_all();
    }

    static bool receive(AVCodecContext* enc, Run& run, std::string& why) {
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
            std::lock_guard<std::mutex> lock(run.m);
            run.packets.push_back(p);
        }
    }

    bool same_headers(const AVCodecContext* enc) const {
        return headers == std::vector<std::uint8_t>(enc->extradata, enc->extradata + enc->extradata_size);
    }

    // One session: takes runs one after another, each with a fresh encoder.
    void session_main() {
        AVFrame* frame = av_frame_alloc();
        if (frame) {
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = s.width;
            frame->height = s.height;
            if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
        }
        while (auto run = take_run()) {
            std::string why;
            AVCodecContext* enc = frame ? make_video_context(why) : nullptr;
            if (!frame) why = "out of memory";
            if (enc && !same_headers(enc)) why = "the encoder's sessions disagree on their parameter sets";
            PicturePtr shown;
            while (why.empty()) {
                Item next;
                {
                    std::unique_lock<std::mutex> lock(run->m);
                    run->cv.wait(lock, [&] { return !run->frames.empty() || run->closed; });
                    if (run->frames.empty()) break;
                    next = std::move(run->frames.front());
                    run->frames.pop_front();
                }
                if (next.picture != shown) {
                    if (av_frame_make_writable(frame) < 0) {
                        why = "out of memory";
                        break;
                    }
                    scaler.convert(*next.picture, frame);
                    shown = std::move(next.picture);
                    pictures.fetch_add(1, std::memory_order_relaxed);
                }
                frame->pts = next.pts;
                const int r = avcodec_send_frame(enc, frame);
                if (r < 0) why = "encoding failed: " + av_error(r);
                else receive(enc, *run, why);
            }
            if (enc && why.empty()) {
                const int r = avcodec_send_frame(enc, nullptr);
                if (r < 0) why = "encoding failed: " + av_error(r);
                else receive(enc, *run, why);
            }
            avcodec_free_context(&enc);
            finish_run(*run, std::move(why));
        }
        av_frame_free(&frame);
    }

    // Each packet lasts until the next frame, the last one until the run's end.
    static void stamp(Run& run) {
        for (AVPacket* p : run.packets) {
            const auto at = std::lower_bound(run.stamps.begin(), run.stamps.end(), p->pts);
            if (at != run.stamps.end() && *at == p->pts)
                p->duration = (at + 1 != run.stamps.end() ? *(at + 1) : run.end_pts) - p->pts;
        }
    }

    // Writes every finished run at the front, in order.
    bool write_finished_runs() {
        while (!runs.empty()) {
            Run& run = *runs.front();
            {
                std::lock_guard<std::mutex> lock(run.m);
                if (!run.done) return true;
            }
            if (!run.error.empty()) return fail(run.error);
            stamp(run);
            for (AVPacket* p : run.packets)
                if (!write_audio_until(p) || !write_packet(p, time_base, vst)) return false;
            runs.pop_front();
        }
        return true;
    }

    void close_run(Run& run, std::int64_t end_pts) {
        run.end_pts = end_pts;
        std::lock_guard<std::mutex> lock(run.m);
        run.closed = true;
        run.cv.notify_all();
    }

    // Hands `picture` to the encoders as the frame at `pts`.
    bool emit(const PicturePtr& picture, std::int64_t pts) {
        ++next_frame;
        emitted = picture;
        if (runs.empty() || pts >= runs.back()->first_pts + run_length) {
            if (!runs.empty()) close_run(*runs.back(), pts);
            // Hold the pictures of only so many runs at once.
            if (!write_finished_runs()) return false;
            while (runs.size() >= max_in_flight) {
                {
                    std::unique_lock<std::mutex> lock(queue_m);
                    done_cv.wait(lock, [&] {
                        std::lock_guard<std::mutex> run_lock(runs.front()->m);
                        return runs.front()->done;
                    });
                }
                if (!write_finished_runs()) return false;
            }
            auto run = std::make_shared<Run>();
            run->first_pts = pts;
            runs.push_back(run);
            std::lock_guard<std::mutex> lock(queue_m);
            queue.push_back(run);
            queue_cv.notify_one();
        }
        Run& run = *runs.back();
        run.stamps.push_back(pts);
        std::lock_guard<std::mutex> lock(run.m);
        run.frames.push_back({picture, pts});
        run.cv.notify_all();
        return true;
    }

    void stop_sessions() {
        for (auto& r : runs) close_run(*r, r->end_pts);
        {
            std::lock_guard<std::mutex> lock(queue_m);
            no_more_runs = true;
            queue_cv.notify_all();
        }
        for (std::thread& t : sessions)
            if (t.joinable()) t.join();
        sessions.clear();
    }

    void take_picture(const machine::Machine& m) {
        if (m.vga.mode == 0x13) {
            if (latest && std::memcmp(latest->vram.data(), m.vga.vram.data(), 64000) == 0 && latest->dac == m.vga.dac)
                return;
            auto p = std::make_shared<Picture>();
            std::memcpy(p->vram.data(), m.vga.vram.data(), 64000);
            p->dac = m.vga.dac;
            latest = std::move(p);
        } else {
            // Text mode has no picture of its own here: black.
            static const Picture black{};
            if (latest && latest->dac == black.dac &&
                std::all_of(latest->vram.begin(), latest->vram.end(), [](std::uint8_t v) { return v == 0; }))
                return;
            latest = std::make_shared<Picture>();
        }
    }

    std::string open(const std::string& target, const VideoSettings& settings);
};

std::string VideoWriter::Impl::open(const std::string& target, const VideoSettings& settings) {
    s = settings;
    path = target;
    container = container_for(target);
    if (!container) return video_encoders_missing(target);
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
        return "video size must be even";
    if (!s.constant_rate) {
        s.fps_num = VGA_FPS_NUM;
        s.fps_den = VGA_FPS_DEN;
    }
    const bool bounded = settings.to != ~machine::Time{0};
    frame_limit = bounded ? frames_before(settings.to, settings.from, s.fps_num, s.fps_den) : ~std::uint64_t{0};
    first_refresh = refresh_for_frame(0, settings.from, VGA_FPS_NUM, VGA_FPS_DEN);
    // Changed pictures only: the stream counts in refreshes, from the start of the one on
    // screen at `from`, and the sound starts there too.
    origin = s.constant_rate ? settings.from : refresh_start(first_refresh);
    audio_from = machine::Machine::audio_frame_at(origin);
    if (bounded) audio_to = machine::Machine::audio_frame_at(settings.to);
    scaler.build(settings.width, settings.height);
    time_base = AVRational{static_cast<int>(s.fps_den), static_cast<int>(s.fps_num)};
    run_length = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::max(1, settings.run_seconds)) *
                                               static_cast<std::int64_t>(s.fps_num) /
                                               static_cast<std::int64_t>(s.fps_den));
    vcodec = encoder(container->video);
    const AVCodec* acodec = encoder(container->audio);
    if (!vcodec || !acodec) return video_encoders_missing(target);

    const int session_count = settings.sessions > 0
                                  ? settings.sessions
                                  : encoder_sessions(target, settings.width, settings.height, usable_cores());
    max_in_flight = static_cast<std::size_t>(session_count) + 1;
#ifdef __GLIBC__
    // Every run has an encoder of its own, made and freed anew. Its large buffers go back to the
    // system when it closes, rather than stay with the thread that had it: that kept a third of
    // the peak at six sessions.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif

    if (std::string e = file.create(target); !e.empty()) return e;
    // The libraries' own chatter would break up the progress bar; errors still come through.
    av_log_set_level(AV_LOG_ERROR);
    int r = avformat_alloc_output_context2(&fmt, nullptr, container->format, file.temp_path().c_str());
    if (r < 0 || !fmt) return "cannot make a video file named " + target + ": " + av_error(r);
    // The same recording gives the same bytes: no random track numbers (Matroska, WebM), no
    // library version in the file.
    fmt->flags |= AVFMT_FLAG_BITEXACT;

    vst = avformat_new_stream(fmt, nullptr);
    ast = avformat_new_stream(fmt, nullptr);
    aenc = avcodec_alloc_context3(acodec);
    aframe = av_frame_alloc();
    packet = av_packet_alloc();
    if (!vst || !ast || !aenc || !aframe || !packet) return "out of memory";

    // One encoder made and closed at once, for the stream's parameters; the sessions make their own.
    std::string why;
    AVCodecContext* venc = make_video_context(why);
    if (!venc) return why;
    headers.assign(venc->extradata, venc->extradata + venc->extradata_size);
    avcodec_parameters_from_context(vst->codecpar, venc);
    avcodec_free_context(&venc);

    AVCodecContext* a = aenc;
    // The song's own rate where the encoder takes it (AAC); Opus works at 48 kHz.
    a->sample_rate = static_cast<int>(machine::AUDIO_HZ);
    if (const int* rates = acodec->supported_samplerates) {
        a->sample_rate = rates[0];
        for (const int* p = rates; *p; ++p)
            if (*p == static_cast<int>(machine::AUDIO_HZ)) a->sample_rate = *p;
    }
    a->sample_fmt = acodec->sample_fmts ? acodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = 192000;
    a->time_base = AVRational{1, a->sample_rate};
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(a, acodec, nullptr);
    if (r < 0) return std::string("cannot start the ") + acodec->name + " encoder: " + av_error(r);

    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    r = swr_alloc_set_opts2(&swr, &a->ch_layout, a->sample_fmt, a->sample_rate, &stereo, AV_SAMPLE_FMT_S16,
                            static_cast<int>(machine::AUDIO_HZ), 0, nullptr);
    if (r < 0 || (r = swr_init(swr)) < 0) return "cannot convert the sound: " + av_error(r);
    fifo = av_audio_fifo_alloc(a->sample_fmt, a->ch_layout.nb_channels, 4096);
    converted.assign(static_cast<std::size_t>(a->ch_layout.nb_channels), nullptr);
    if (!fifo) return "out of memory";

    avcodec_parameters_from_context(ast->codecpar, a);
    vst->time_base = time_base;
    vst->r_frame_rate = AVRational{static_cast<int>(s.fps_num), static_cast<int>(s.fps_den)};
    if (s.constant_rate) vst->avg_frame_rate = vst->r_frame_rate;
    ast->time_base = a->time_base;

    aframe->format = a->sample_fmt;
    aframe->sample_rate = a->sample_rate;
    av_channel_layout_copy(&aframe->ch_layout, &a->ch_layout);
    aframe->nb_samples = a->frame_size > 0 ? a->frame_size : 1024;
    if ((r = av_frame_get_buffer(aframe, 0)) < 0) return "out of memory";

    if (!(fmt->oformat->flags & AVFMT_NOFILE)) {
        // The PartFile made the name; FFmpeg reopens it (and, for the index at the front,
        // reads it back at the end).
        if (std::string e = file.close(); !e.empty()) return e;
        r = avio_open(&fmt->pb, file.temp_path().c_str(), AVIO_FLAG_WRITE);
        if (r < 0) {
            fail_writing(r);
            return error;
        }
    }
    AVDictionary* mopts = nullptr;
    // The index goes to the front, so a shared file starts playing before it has all arrived.
    if (std::strcmp(fmt->oformat->name, "mp4") == 0 || std::strcmp(fmt->oformat->name, "mov") == 0)
        av_dict_set(&mopts, "movflags", "+faststart", 0);
    r = avformat_write_header(fmt, &mopts);
    av_dict_free(&mopts);
    if (r < 0) {
        fail_writing(r);
        return error;
    }
    header_written = true;
    for (int i = 0; i < session_count; ++i) sessions.emplace_back([this] { session_main(); });
    return {};
}

VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() = default;

std::string VideoWriter::open(const std::string& path, const VideoSettings& settings) {
    const std::string e = impl_->open(path, settings);
    if (!e.empty()) abandon();
    return e;
}

void VideoWriter::frame(const machine::Machine& m, std::uint64_t refresh) {
    Impl& d = *impl_;
    if (!d.header_written || d.finished || !d.error.empty()) return;
    if (d.s.constant_rate) {
        const auto shows = [&](std::uint64_t n) { return refresh_for_frame(n, d.s.from, d.s.fps_num, d.s.fps_den); };
        if (!d.latest) d.take_picture(m);
        // Frames that show an earlier refresh get the picture taken before this one.
        while (d.next_frame < d.frame_limit && shows(d.next_frame) < refresh)
            if (!d.emit(d.latest, static_cast<std::int64_t>(d.next_frame))) return;
        d.take_picture(m);
        while (d.next_frame < d.frame_limit && shows(d.next_frame) == refresh)
            if (!d.emit(d.latest, static_cast<std::int64_t>(d.next_frame))) return;
        return;
    }
    if (refresh_start(refresh) >= d.s.to) return;
    d.take_picture(m);
    if (refresh < d.first_refresh) return;
    // The picture on screen at `from` opens the video; after it, each new one at its refresh.
    if (d.next_frame == 0 || d.latest != d.emitted) d.emit(d.latest, static_cast<std::int64_t>(refresh - d.first_refresh));
}

void VideoWriter::audio(const std::int16_t* samples, std::size_t frames) {
    Impl& d = *impl_;
    if (!d.header_written || d.finished || !d.error.empty()) return;
    const std::uint64_t begin = d.audio_seen, end = d.audio_seen + frames;
    d.audio_seen = end;
    const std::uint64_t lo = std::max(begin, d.audio_from), hi = std::min(end, d.audio_to);
    if (lo >= hi) return;
    d.audio_taken += hi - lo;
    if (d.convert_audio(samples + 2 * (lo - begin), static_cast<int>(hi - lo))) d.drain_audio(false);
}

std::string VideoWriter::error() const { return impl_->error; }

std::string VideoWriter::finish(machine::Time end) {
    Impl& d = *impl_;
    if (!d.header_written || d.finished) return d.error;
    d.finished = true;
    if (d.error.empty()) {
        if (d.s.constant_rate) {
            const std::uint64_t last = std::min(d.frame_limit, frames_before(end, d.s.from, d.s.fps_num, d.s.fps_den));
            while (d.latest && d.next_frame < last && d.emit(d.latest, static_cast<std::int64_t>(d.next_frame))) {
            }
            if (!d.runs.empty()) d.runs.back()->end_pts = static_cast<std::int64_t>(d.next_frame);
        } else if (!d.runs.empty()) {
            // The last picture stays until the show's end.
            const std::int64_t last = d.runs.back()->stamps.back();
            const auto refreshes = static_cast<std::int64_t>(frames_before(std::min(end, d.s.to), d.origin, VGA_FPS_NUM, VGA_FPS_DEN));
            d.runs.back()->end_pts = std::max(last + 1, refreshes);
        }
    }
    d.stop_sessions();
    if (d.error.empty()) d.write_finished_runs();
    if (d.error.empty() && d.convert_audio(nullptr, 0)) d.drain_audio(true);
    if (d.error.empty()) d.send_audio(nullptr);
    if (d.error.empty()) d.write_audio_until(nullptr);
    if (d.error.empty()) {
        const int r = av_write_trailer(d.fmt);
        if (r < 0) d.fail_writing(r);
        else if (d.fmt->pb && d.fmt->pb->error < 0) d.fail_writing(d.fmt->pb->error);
    }
    if (d.error.empty() && !(d.fmt->oformat->flags & AVFMT_NOFILE)) {
        const int r = avio_closep(&d.fmt->pb);
        if (r < 0) d.fail_writing(r);
    }
    if (!d.error.empty()) abandon();
    return d.error;
}

std::string VideoWriter::commit() {
    Impl& d = *impl_;
    if (!d.header_written || !d.finished) return d.error.empty() ? "nothing to write" : d.error;
    if (d.error.empty()) d.error = d.file.commit(d.s.replace);
    if (!d.error.empty()) abandon();
    return d.error;
}

void VideoWriter::abandon() {
    Impl& d = *impl_;
    d.finished = true;
    d.stop_sessions();
    d.close_output();
    d.file.discard();
}

std::uint64_t VideoWriter::frames_written() const { return impl_->next_frame; }
std::uint64_t VideoWriter::pictures_encoded() const { return impl_->pictures.load(); }
std::uint64_t VideoWriter::audio_frames_written() const { return impl_->audio_taken; }

#else  // no FFmpeg

bool video_recording_available() { return false; }
int encoder_sessions(const std::string&, int, int, int) { return 1; }
std::string video_encoders_missing(const std::string&) {
    return "video recording is not available in this build (FFmpeg's libraries were not found)";
}

struct VideoWriter::Impl {};
VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() = default;
std::string VideoWriter::open(const std::string& path, const VideoSettings&) { return video_encoders_missing(path); }
void VideoWriter::frame(const machine::Machine&, std::uint64_t) {}
void VideoWriter::audio(const std::int16_t*, std::size_t) {}
std::string VideoWriter::error() const { return {}; }
std::string VideoWriter::finish(machine::Time) { return {}; }
std::string VideoWriter::commit() { return {}; }
void VideoWriter::abandon() {}
std::uint64_t VideoWriter::frames_written() const { return 0; }
std::uint64_t VideoWriter::pictures_encoded() const { return 0; }
std::uint64_t VideoWriter::audio_frames_written() const { return 0; }

#endif

}  // namespace host
