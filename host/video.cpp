/*
 * Records the emulated screen and sound as H.264 and AAC in one file. The calling thread picks a
 * picture for each output frame and appends it to the current run; session threads encode whole
 * runs, each with an encoder of its own, and the calling thread writes the finished runs in order.
 * Sound is encoded directly on the calling thread, which also does all the muxing. The order is
 * open, then frame and audio as the show runs, then finish, which drains everything. Without
 * FFmpeg the same methods exist, but open refuses and the others do nothing.
 */
#include "host/video.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#if FIXEDPOINT_HAVE_FFMPEG
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}
#endif

namespace host {

namespace {

using u128 = unsigned __int128;

}  // namespace

// Gives the refresh on screen when output frame `n` starts, rounded down. With `from` 0 and an
// output rate of half the VGA's, frame n shows refresh 2n; at twice the VGA's rate, frames 2k and
// 2k + 1 both show refresh k.
std::uint64_t refresh_for_frame(std::uint64_t n, machine::Time from, std::uint64_t fps_num, std::uint64_t fps_den) {
    // Refresh k is on screen from k / VGA rate; frame n starts at from / PIT_HZ + n * den / num.
    const u128 num = (static_cast<u128>(from) * fps_num + static_cast<u128>(n) * fps_den * machine::PIT_HZ) * VGA_FPS_NUM;
    // Both sides are kept as integers over a common denominator, so no rounding error builds up
    // over a long video. The products of several factors are why 128 bits are used.
    const u128 den = static_cast<u128>(machine::PIT_HZ) * fps_num * VGA_FPS_DEN;
    return static_cast<std::uint64_t>(num / den);
}

// Counts the frames that start before `end`, rounding up because a frame that starts just before
// it still belongs. Exactly one second at 30/1 gives 30 frames; one clock tick more gives 31.
std::uint64_t frames_before(machine::Time end, machine::Time from, std::uint64_t fps_num, std::uint64_t fps_den) {
    if (end <= from) return 0;
    const u128 num = static_cast<u128>(end - from) * fps_num;
    const u128 den = static_cast<u128>(machine::PIT_HZ) * fps_den;
    return static_cast<std::uint64_t>((num + den - 1) / den);
}

#if FIXEDPOINT_HAVE_FFMPEG

// Both encoders are needed, because open refuses to go on without either.
bool video_recording_available() { return avcodec_find_encoder(AV_CODEC_ID_H264) && avcodec_find_encoder(AV_CODEC_ID_AAC); }

namespace {

std::string av_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// BT.709, limited range: what players assume for pictures of this size, and tagged as such.
struct Yuv {
    std::uint8_t y, u, v;
};

// The divisors bring b - y and r - y to -0.5 to 0.5, so that luma spans 16 to 235 and chroma 16 to
// 240. Black gives 16, 128, 128.
Yuv yuv_of(int r8, int g8, int b8) {
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto clamp8 = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp8(16.0 + 219.0 * y), clamp8(128.0 + 224.0 * (b - y) / 1.8556),
            clamp8(128.0 + 224.0 * (r - y) / 1.5748)};
}

// One displayed picture, shared by every frame that shows it.
struct Picture {
    // 320x200 palette indices. A picture is not changed once a run may hold it, so sessions read
    // it without a lock.
    std::array<std::uint8_t, 64000> vram{};
    std::array<std::uint8_t, 768> dac{};
};
using PicturePtr = std::shared_ptr<const Picture>;

// Nearest-neighbour maps from output columns and rows to Screen columns and rows, and the
// conversion of an indexed picture to 4:2:0 through them.
struct Scaler {
    // Set once by build before the sessions start; they then share the maps read-only.
    int w = 0, h = 0;
    std::vector<int> luma_col, chroma_col0, chroma_col1, luma_row, chroma_row0, chroma_row1;

    void build(int width, int height) {
        w = width;
        h = height;
        luma_col.resize(w);
        // Rounding down keeps the index within the Screen: at 1600 columns, 0 to 4 read column 0
        // and 1599 reads 319.
        for (int x = 0; x < w; ++x) luma_col[x] = x * 320 / w;
        luma_row.resize(h);
        for (int y = 0; y < h; ++y) luma_row[y] = y * 200 / h;
        chroma_col0.resize(w / 2);
        chroma_col1.resize(w / 2);
        for (int x = 0; x < w / 2; ++x) {
            // The pair can differ: at 1600 wide, chroma column 2 covers output columns 4 and 5,
            // which read Screen columns 0 and 1.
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
            // Masks to the DAC's 6 bits and scales to 8, rounded to nearest, so 63 becomes 255 and
            // 32 becomes 130.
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
            // Both Screen rows have to match before a row can be copied. At 1200 rows, chroma rows
            // 0 to 2 all read Screen row 0 twice, so two of the three are copies.
            if (y > 0 && chroma_row0[y] == chroma_row0[y - 1] && chroma_row1[y] == chroma_row1[y - 1]) {
                std::memcpy(ou, ou - f->linesize[1], static_cast<std::size_t>(w / 2));
                std::memcpy(ov, ov - f->linesize[2], static_cast<std::size_t>(w / 2));
                continue;
            }
            const std::uint8_t* a = p.vram.data() + chroma_row0[y] * 320;
            const std::uint8_t* b = p.vram.data() + chroma_row1[y] * 320;
            for (int x = 0; x < w / 2; ++x) {
                const int c0 = chroma_col0[x], c1 = chroma_col1[x];
                // Adding 2 before the shift rounds to nearest: 10, 10, 11 and 11 add up to 42 and
                // give 11.
                ou[x] = static_cast<std::uint8_t>((lu[a[c0]] + lu[a[c1]] + lu[b[c0]] + lu[b[c1]] + 2) >> 2);
                ov[x] = static_cast<std::uint8_t>((lv[a[c0]] + lv[a[c1]] + lv[b[c0]] + lv[b[c1]] + 2) >> 2);
            }
        }
    }
};

// A run of consecutive frames, encoded by one session from a key frame on.
struct Run {
    // The output frame number the run starts at, set before a session can see the run.
    std::uint64_t first = 0;
    // Guards everything below while a session works on the run. Once `done` is seen under it, the
    // session no longer touches the run's contents.
    std::mutex m;
    std::condition_variable cv;
    std::deque<PicturePtr> frames;
    // No more frames will come. The session still encodes those left in `frames` before it ends
    // the run.
    bool closed = false;
    bool done = false;
    std::vector<AVPacket*> packets;
    std::string error;

    ~Run() {
        // Frees the packets whether or not they were written: writing one takes its data but
        // leaves the AVPacket itself to the run.
        for (AVPacket*& p : packets) av_packet_free(&p);
    }
};

// Counts the cores this process may run on, which can be fewer than the machine has. The fallback
// may report 0, hence the floor of 1.
int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct VideoWriter::Impl {
    VideoSettings s;
    std::string path;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* venc = nullptr;  // the settings every session copies; its headers go in the file
    AVCodecContext* aenc = nullptr;
    const AVCodec* vcodec = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    AVFrame* aframe = nullptr;
    AVPacket* packet = nullptr;
    // Set once the file's header is out. Until then frame, audio and finish do nothing, and a
    // trailer may only follow a header.
    bool header_written = false;
    bool finished = false;
    // The first error of the whole video, touched by the calling thread alone. Sessions report
    // through their run's `error`, and write_finished_runs copies it here.
    std::string error;
    Scaler scaler;

    // The latest displayed picture (black when not in mode 13h).
    PicturePtr latest;
    std::uint64_t next_frame = 0;   // output frame number
    std::uint64_t frame_limit = 0;  // frames before `to`
    std::atomic<std::uint64_t> pictures{0};

    // Runs in flight, oldest first; sessions take them from `queue`.
    std::uint64_t run_frames = 0;
    std::size_t max_in_flight = 0;
    // Used by the calling thread alone, so it needs no lock; `queue` is the part shared with the
    // sessions.
    std::deque<std::shared_ptr<Run>> runs;
    std::mutex queue_m;
    std::condition_variable queue_cv;   // a run to take, or no more
    std::condition_variable done_cv;    // a run finished
    std::deque<std::shared_ptr<Run>> queue;
    bool no_more_runs = false;
    std::vector<std::thread> sessions;
    int threads_per_session = 1;

    // The span to keep, in audio frames since power-on, the end not included.
    std::uint64_t audio_from = 0, audio_to = ~std::uint64_t{0};
    std::uint64_t audio_seen = 0;     // frames since power-on
    // Also the timestamp of the next audio frame. It starts at 0 with the first kept sample, as
    // the video does with its first frame.
    std::uint64_t audio_written = 0;  // frames handed to the encoder
    int audio_fill = 0;               // samples in aframe

    ~Impl() {
        // The threads use the encoder settings, the scaler and the runs, so they must be joined
        // before anything is freed.
        stop_sessions();
        runs.clear();
        av_frame_free(&aframe);
        av_packet_free(&packet);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        if (fmt) {
            // After finish the pointer is already null and this does nothing; it matters when open
            // fails once the file has been created.
            if (!(fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    // Keeps the first error, as later ones usually follow from it, and returns false so that
    // callers can return it directly.
    bool fail(const std::string& what, int code = 0) {
        if (error.empty()) error = code ? what + ": " + av_error(code) : what;
        return false;
    }

    bool write_packet(AVPacket* p, AVRational from, AVStream* st) {
        // avformat_write_header may replace the time base asked for a stream, so timestamps are
        // converted to the one it settled on.
        av_packet_rescale_ts(p, from, st->time_base);
        p->stream_index = st->index;
        // Takes over the packet's data and leaves the packet blank, also on failure. That is why
        // send_audio can use one packet again and again.
        const int w = av_interleaved_write_frame(fmt, p);
        if (w < 0) return fail("writing " + path + " failed", w);
        return true;
    }

    // Encodes one frame and writes every packet that is ready. A null frame tells the encoder that
    // the sound is over and brings out what it still holds, up to AVERROR_EOF.
    bool send_audio(AVFrame* frame) {
        int r = avcodec_send_frame(aenc, frame);
        if (r < 0) return fail("encoding the sound failed", r);
        for (;;) {
            r = avcodec_receive_packet(aenc, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return fail("encoding the sound failed", r);
            if (!write_packet(packet, aenc->time_base, ast)) return false;
        }
    }

    bool flush_audio_frame() {
        if (audio_fill == 0) return true;
        aframe->nb_samples = audio_fill;
        // Timestamps count samples: with frames of 1024 they run 0, 1024, 2048. The count is taken
        // before this frame's samples are added.
        aframe->pts = static_cast<std::int64_t>(audio_written);
        audio_written += static_cast<std::uint64_t>(audio_fill);
        audio_fill = 0;
        const bool ok = send_audio(aframe);
        aframe->nb_samples = aenc->frame_size;
        return ok;
    }

    // --- video sessions ---

    AVCodecContext* make_video_context(int threads, std::string& why) const {
        AVCodecContext* v = avcodec_alloc_context3(vcodec);
        if (!v) {
            why = "out of memory";
            return nullptr;
        }
        v->width = s.width;
        v->height = s.height;
        v->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one frame, so a frame's number serves as its pts.
        v->time_base = AVRational{static_cast<int>(s.fps_den), static_cast<int>(s.fps_num)};
        v->framerate = AVRational{static_cast<int>(s.fps_num), static_cast<int>(s.fps_den)};
        v->sample_aspect_ratio = AVRational{1, 1};
        v->color_range = AVCOL_RANGE_MPEG;
        v->colorspace = AVCOL_SPC_BT709;
        v->color_primaries = AVCOL_PRI_BT709;
        v->color_trc = AVCOL_TRC_BT709;
        v->thread_count = threads;
        // A key-frame interval as long as the run, so the interval itself asks for no key frame
        // after the first. The cap keeps the value within an int.
        v->gop_size = static_cast<int>(std::min<std::uint64_t>(run_frames, 1u << 30));
        // The parameter sets live once in the file's header, shared by every run.
        v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* opts = nullptr;
        // The preset and CRF go to libx264 alone; another H.264 encoder that open fell back on
        // runs with its own defaults.
        if (std::strcmp(vcodec->name, "libx264") == 0) {
            av_dict_set(&opts, "preset", s.preset.c_str(), 0);
            av_dict_set(&opts, "crf", std::to_string(s.crf).c_str(), 0);
        }
        const int r = avcodec_open2(v, vcodec, &opts);
        // avcodec_open2 leaves the options it did not use in the dictionary, which has to be freed
        // either way.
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
        // Null comes back only when the queue is empty and no more runs are due, so runs queued
        // before stop_sessions are still encoded.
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
        // emit_frame checks `done` while holding queue_m. Taking that mutex before notifying means
        // the news cannot fall between its check and its sleep. The run's own mutex is released
        // first, because emit_frame locks the two in the opposite order.
        std::lock_guard<std::mutex> lock(queue_m);
        done_cv.notify_all();
    }

    // Moves every packet that is ready into the run. AVERROR(EAGAIN) means the encoder wants more
    // frames and AVERROR_EOF that it is drained; both are a normal end.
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

    // One session: takes runs one after another, each with a fresh encoder.
    void session_main() {
        // One frame buffer serves all the session's runs. If it cannot be had, the session still
        // takes runs and ends each with an error, because emit_frame would wait for ever on a run
        // that never finished.
        AVFrame* frame = av_frame_alloc();
        if (frame) {
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = s.width;
            frame->height = s.height;
            if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
        }
        while (auto run = take_run()) {
            std::string why;
            AVCodecContext* enc = frame ? make_video_context(threads_per_session, why) : nullptr;
            if (!frame) why = "out of memory";
            // The file holds only the parameter sets of `venc`. Packets made with different ones
            // could not be decoded from it, so the run fails instead.
            if (enc && (enc->extradata_size != venc->extradata_size ||
                        std::memcmp(enc->extradata, venc->extradata, static_cast<std::size_t>(venc->extradata_size)) != 0))
                why = "the encoder's sessions disagree on their parameter sets";
            PicturePtr shown;
            std::uint64_t n = run->first;
            while (why.empty()) {
                PicturePtr next;
                {
                    std::unique_lock<std::mutex> lock(run->m);
                    // The run may still be filling while it is encoded. Empty after the wait means
                    // closed and used up.
                    run->cv.wait(lock, [&] { return !run->frames.empty() || run->closed; });
                    if (run->frames.empty()) break;
                    next = std::move(run->frames.front());
                    run->frames.pop_front();
                }
                // Comparing pointers is enough, since take_picture keeps the same object while the
                // screen is unchanged. A repeated frame skips the conversion but is still sent,
                // with its own pts.
                if (next != shown) {
                    // The encoder may still hold a reference to the buffer from earlier frames;
                    // this gives the frame a buffer of its own before it is overwritten.
                    if (av_frame_make_writable(frame) < 0) {
                        why = "out of memory";
                        break;
                    }
                    scaler.convert(*next, frame);
                    shown = std::move(next);
                    // Counts conversions, not distinct pictures: `shown` starts empty in each run,
                    // so a picture that lasts across two runs counts twice.
                    pictures.fetch_add(1, std::memory_order_relaxed);
                }
                // Frame numbers run through the whole video, so packets of later runs need no
                // offset when written.
                frame->pts = static_cast<std::int64_t>(n++);
                const int r = avcodec_send_frame(enc, frame);
                if (r < 0) why = "encoding failed: " + av_error(r);
                else receive(enc, *run, why);
            }
            // The encoder may hold frames back for reordering and lookahead. The null frame brings
            // them out, and without it the run would lose its end.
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

    // Writes every finished run at the front, in order.
    bool write_finished_runs() {
        while (!runs.empty()) {
            Run& run = *runs.front();
            {
                std::lock_guard<std::mutex> lock(run.m);
                // A run still being encoded holds back the finished ones behind it, which keeps
                // the packets in order in the file.
                if (!run.done) return true;
            }
            if (!run.error.empty()) return fail(run.error);
            for (AVPacket* p : run.packets)
                if (!write_packet(p, venc->time_base, vst)) return false;
            // Drops the last references to the run's packets, so memory falls as soon as a run is
            // written.
            runs.pop_front();
        }
        return true;
    }

    // Wakes a session that waits for frames so that it can finish. Closing a run twice does no
    // harm, which stop_sessions relies on.
    void close_run(Run& run) {
        std::lock_guard<std::mutex> lock(run.m);
        run.closed = true;
        run.cv.notify_all();
    }

    bool emit_frame() {
        const std::uint64_t n = next_frame++;
        // With runs of 60 frames, frame 0 opens the first run and frame 60 the second. The old run
        // is closed first, or its session would go on waiting for frames.
        if (runs.empty() || n >= runs.back()->first + run_frames) {
            if (!runs.empty()) close_run(*runs.back());
            // Hold the pictures of only so many runs at once.
            if (!write_finished_runs()) return false;
            // This holds the emulation back when the encoders fall behind. Only the oldest run is
            // waited for, since nothing can be written before it.
            while (runs.size() >= max_in_flight) {
                {
                    std::unique_lock<std::mutex> lock(queue_m);
                    done_cv.wait(lock, [&] {
                        // Locks the run's mutex inside queue_m. No other code may take queue_m
                        // while holding a run's mutex, or the two threads could block each other.
                        std::lock_guard<std::mutex> run_lock(runs.front()->m);
                        return runs.front()->done;
                    });
                }
                if (!write_finished_runs()) return false;
            }
            auto run = std::make_shared<Run>();
            run->first = n;
            runs.push_back(run);
            std::lock_guard<std::mutex> lock(queue_m);
            // The run is queued before it has a frame, so that an idle session can open its
            // encoder and start as the frames come in.
            queue.push_back(run);
            queue_cv.notify_one();
        }
        Run& run = *runs.back();
        std::lock_guard<std::mutex> lock(run.m);
        // Shares the picture rather than copying it: a still screen costs one pointer for each
        // frame.
        run.frames.push_back(latest);
        run.cv.notify_all();
        return true;
    }

    // Lets the sessions finish what is queued and joins them. Every run must be closed first, or a
    // session waiting for frames would never end and join would hang. A second call finds no
    // threads and changes nothing.
    void stop_sessions() {
        for (auto& r : runs) close_run(*r);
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
            // Keeps the old object when neither pixels nor palette changed, which is what lets
            // sessions recognise a repeated picture.
            if (latest && std::memcmp(latest->vram.data(), m.vga.vram.data(), 64000) == 0 && latest->dac == m.vga.dac)
                return;
            // Always a new object: earlier frames may still be waiting in a run with the old one.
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
            // A default picture is all zeros, pixels and palette, and so comes out black.
            latest = std::make_shared<Picture>();
        }
    }
};

VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() {
    // A writer dropped before finish still gets its trailer. An end of 0 adds no further frames.
    if (impl_->header_written && !impl_->finished) finish(0);
}

// Sets up the container, the encoders and the sessions, and returns "" or the reason. Each step
// leaves what it made in Impl, whose destructor frees it, so an early return needs no cleanup.
std::string VideoWriter::open(const std::string& path, const VideoSettings& settings) {
    Impl& d = *impl_;
    d.s = settings;
    d.path = path;
    // 4:2:0 has one chroma sample for every two columns and two rows, so both sizes must be even.
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
        return "video size must be even";
    d.frame_limit = settings.to == ~machine::Time{0}
                        ? ~std::uint64_t{0}
                        : frames_before(settings.to, settings.from, settings.fps_num, settings.fps_den);
    // Cuts the sound at the same moments as the picture, so both streams start at 0 together.
    d.audio_from = machine::Machine::audio_frame_at(settings.from);
    if (settings.to != ~machine::Time{0}) d.audio_to = machine::Machine::audio_frame_at(settings.to);
    d.scaler.build(settings.width, settings.height);
    // Rounded down to whole frames, and at least one: 2 seconds at 30000/1001 make runs of 59
    // frames.
    d.run_frames = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::max(1, settings.run_seconds)) * settings.fps_num / settings.fps_den);
    const int cores = usable_cores();
    // Each session holds some 100 MB of encoder state at 1600x1200: four at most. On two cores,
    // two sessions of one thread beat one of two: a session's serial part no longer waits.
    const int sessions = settings.sessions > 0 ? settings.sessions : std::clamp(cores / 3, std::min(cores, 2), 4);
    // Rounds up so that no core is left over: 8 cores give 2 sessions of 4 threads, and 12 give 4
    // of 3.
    d.threads_per_session = settings.threads_per_session > 0 ? settings.threads_per_session
                                                             : std::max(1, (cores + sessions - 1) / sessions);
    // One run more than there are sessions, so the calling thread can fill the next while each
    // session has one.
    d.max_in_flight = static_cast<std::size_t>(sessions) + 1;

    // The libraries' own chatter would break up the progress bar; errors still come through.
    av_log_set_level(AV_LOG_ERROR);
    // The container format is chosen from the file name's extension.
    int r = avformat_alloc_output_context2(&d.fmt, nullptr, nullptr, path.c_str());
    if (r < 0 || !d.fmt) return "cannot make a video file named " + path + ": " + av_error(r);

    // libx264 is preferred by name because the preset and CRF apply to it.
    d.vcodec = avcodec_find_encoder_by_name("libx264");
    if (!d.vcodec) d.vcodec = avcodec_find_encoder(AV_CODEC_ID_H264);
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!d.vcodec) return "this FFmpeg has no H.264 encoder";
    if (!acodec) return "this FFmpeg has no AAC encoder";

    d.vst = avformat_new_stream(d.fmt, nullptr);
    d.ast = avformat_new_stream(d.fmt, nullptr);
    d.aenc = avcodec_alloc_context3(acodec);
    d.aframe = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (!d.vst || !d.ast || !d.aenc || !d.aframe || !d.packet) return "out of memory";

    std::string why;
    // Never given a frame: it supplies the stream's parameters, the time base and the headers that
    // the sessions are checked against.
    d.venc = d.make_video_context(1, why);
    if (!d.venc) return why;

    AVCodecContext* a = d.aenc;
    a->sample_rate = static_cast<int>(machine::AUDIO_HZ);
    // Float samples with a plane for each channel, the layout audio() fills.
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = 192000;
    a->time_base = AVRational{1, static_cast<int>(machine::AUDIO_HZ)};
    if (d.fmt->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(a, acodec, nullptr);
    if (r < 0) return "cannot start the AAC encoder: " + av_error(r);

    avcodec_parameters_from_context(d.vst->codecpar, d.venc);
    avcodec_parameters_from_context(d.ast->codecpar, a);
    d.vst->time_base = d.venc->time_base;
    d.vst->avg_frame_rate = d.venc->framerate;
    d.vst->r_frame_rate = d.venc->framerate;
    d.ast->time_base = a->time_base;

    d.aframe->format = a->sample_fmt;
    d.aframe->sample_rate = a->sample_rate;
    av_channel_layout_copy(&d.aframe->ch_layout, &a->ch_layout);
    // A frame size of 0 means the encoder takes any; audio() falls back on the same 1024, so the
    // buffer always fits.
    d.aframe->nb_samples = a->frame_size > 0 ? a->frame_size : 1024;
    if ((r = av_frame_get_buffer(d.aframe, 0)) < 0) return "out of memory";

    if (!(d.fmt->oformat->flags & AVFMT_NOFILE)) {
        r = avio_open(&d.fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (r < 0) return "cannot write " + path + ": " + av_error(r);
    }
    AVDictionary* mopts = nullptr;
    // The index goes to the front, so a shared file starts playing before it has all arrived.
    if (std::strcmp(d.fmt->oformat->name, "mp4") == 0 || std::strcmp(d.fmt->oformat->name, "mov") == 0)
        av_dict_set(&mopts, "movflags", "+faststart", 0);
    r = avformat_write_header(d.fmt, &mopts);
    av_dict_free(&mopts);
    if (r < 0) return "cannot write " + path + ": " + av_error(r);
    d.header_written = true;
    // Last of all, since the threads read the settings, the scaler and `venc` without a lock. The
    // captured Impl outlives them because its destructor joins them.
    for (int i = 0; i < sessions; ++i) d.sessions.emplace_back([&d] { d.session_main(); });
    return {};
}

// Emits the output frames that fall due up to this refresh; refreshes must come in rising order.
// At half the VGA's rate every other refresh emits none, and at twice the rate each emits two.
void VideoWriter::frame(const machine::Machine& m, std::uint64_t refresh) {
    Impl& d = *impl_;
    if (!d.header_written || d.finished || !d.error.empty()) return;
    const auto shows = [&](std::uint64_t n) { return refresh_for_frame(n, d.s.from, d.s.fps_num, d.s.fps_den); };
    // On the first call there is no earlier picture, so this one also fills any frames before it.
    if (!d.latest) d.take_picture(m);
    // Frames that show an earlier refresh get the picture taken before this one.
    while (d.next_frame < d.frame_limit && shows(d.next_frame) < refresh)
        if (!d.emit_frame()) return;
    d.take_picture(m);
    while (d.next_frame < d.frame_limit && shows(d.next_frame) == refresh)
        if (!d.emit_frame()) return;
}

void VideoWriter::audio(const std::int16_t* samples, std::size_t frames) {
    Impl& d = *impl_;
    if (!d.header_written || d.finished || !d.error.empty()) return;
    const std::uint64_t begin = d.audio_seen, end = d.audio_seen + frames;
    d.audio_seen = end;
    // Clips the block to the span; when they do not overlap, `lo` is not below `hi` and the loop
    // is skipped.
    const std::uint64_t lo = std::max(begin, d.audio_from), hi = std::min(end, d.audio_to);
    const int size = d.aenc->frame_size > 0 ? d.aenc->frame_size : 1024;
    for (std::uint64_t f = lo; f < hi; ++f) {
        const std::int16_t* s = samples + 2 * (f - begin);
        // Maps -32768 to -1.0 and 32767 to just under 1.0.
        reinterpret_cast<float*>(d.aframe->data[0])[d.audio_fill] = static_cast<float>(s[0]) * (1.0f / 32768.0f);
        reinterpret_cast<float*>(d.aframe->data[1])[d.audio_fill] = static_cast<float>(s[1]) * (1.0f / 32768.0f);
        if (++d.audio_fill == size) {
            if (!d.flush_audio_frame()) return;
            // The encoder may keep the buffer just sent, so the frame needs one of its own before
            // new samples go in.
            if (av_frame_make_writable(d.aframe) < 0) {
                d.fail("out of memory");
                return;
            }
        }
    }
}

// Completes the file. Frames still due before `end` repeat the last picture; then the sessions are
// joined, the remaining runs written, and the short last block of sound sent before the AAC
// encoder is drained. The trailer comes after all packets. A second call only returns the first
// one's result.
std::string VideoWriter::finish(machine::Time end) {
    Impl& d = *impl_;
    if (!d.header_written || d.finished) return d.error;
    d.finished = true;
    if (d.error.empty()) {
        const std::uint64_t last = std::min(d.frame_limit, frames_before(end, d.s.from, d.s.fps_num, d.s.fps_den));
        while (d.latest && d.next_frame < last && d.emit_frame()) {
        }
    }
    d.stop_sessions();
    if (d.error.empty()) d.write_finished_runs();
    if (d.error.empty()) d.flush_audio_frame();
    if (d.error.empty()) d.send_audio(nullptr);
    // Written after an error as well, because the header is already out and the muxer has to be
    // closed.
    const int r = av_write_trailer(d.fmt);
    if (r < 0) d.fail("finishing " + d.path + " failed", r);
    if (!(d.fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&d.fmt->pb);
    return d.error;
}

// Frames handed to runs, which may not be encoded or in the file yet.
std::uint64_t VideoWriter::frames_written() const { return impl_->next_frame; }
std::uint64_t VideoWriter::pictures_encoded() const { return impl_->pictures.load(); }
// Includes samples still gathering in the frame not yet sent.
std::uint64_t VideoWriter::audio_frames_written() const { return impl_->audio_written + static_cast<std::uint64_t>(impl_->audio_fill); }

#else  // no FFmpeg

bool video_recording_available() { return false; }

struct VideoWriter::Impl {};
VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() = default;
// The reason comes from open, so callers need no build switch of their own: the calls below do
// nothing.
std::string VideoWriter::open(const std::string&, const VideoSettings&) {
    return "video recording is not available in this build (FFmpeg's libraries were not found)";
}
void VideoWriter::frame(const machine::Machine&, std::uint64_t) {}
void VideoWriter::audio(const std::int16_t*, std::size_t) {}
std::string VideoWriter::finish(machine::Time) { return {}; }
std::uint64_t VideoWriter::frames_written() const { return 0; }
std::uint64_t VideoWriter::pictures_encoded() const { return 0; }
std::uint64_t VideoWriter::audio_frames_written() const { return 0; }

#endif

}  // namespace host
