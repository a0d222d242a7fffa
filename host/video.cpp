#include "host/video.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#if FIXEDPOINT_HAVE_FFMPEG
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

#if FIXEDPOINT_HAVE_FFMPEG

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

Yuv yuv_of(int r8, int g8, int b8) {
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto clamp8 = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp8(16.0 + 219.0 * y), clamp8(128.0 + 224.0 * (b - y) / 1.8556),
            clamp8(128.0 + 224.0 * (r - y) / 1.5748)};
}

}  // namespace

struct VideoWriter::Impl {
    VideoSettings s;
    std::string path;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    AVFrame* vframe = nullptr;
    AVFrame* aframe = nullptr;
    AVPacket* packet = nullptr;
    bool header_written = false;
    bool finished = false;
    std::string error;

    // The latest displayed picture (black when not in mode 13h) and whether vframe holds it.
    std::array<std::uint8_t, 64000> vram{};
    std::array<std::uint8_t, 768> dac{};
    bool have_picture = false;
    bool converted = false;
    std::uint64_t next_frame = 0;   // output frame number
    std::uint64_t frame_limit = 0;  // frames before `to`
    std::uint64_t pictures = 0;

    // Nearest-neighbour maps from output columns and rows to Screen columns and rows.
    std::vector<int> luma_col, chroma_col0, chroma_col1, luma_row, chroma_row0, chroma_row1;

    std::uint64_t audio_from = 0, audio_to = ~std::uint64_t{0};
    std::uint64_t audio_seen = 0;     // frames since power-on
    std::uint64_t audio_written = 0;  // frames handed to the encoder
    int audio_fill = 0;               // samples in aframe

    ~Impl() {
        av_frame_free(&vframe);
        av_frame_free(&aframe);
        av_packet_free(&packet);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        if (fmt) {
            if (!(fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    bool fail(const std::string& what, int code = 0) {
        if (error.empty()) error = code ? what + ": " + av_error(code) : what;
        return false;
    }

    bool drain(AVCodecContext* enc, AVStream* st) {
        for (;;) {
            const int r = avcodec_receive_packet(enc, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return fail("encoding failed", r);
            av_packet_rescale_ts(packet, enc->time_base, st->time_base);
            packet->stream_index = st->index;
            const int w = av_interleaved_write_frame(fmt, packet);
            if (w < 0) return fail("writing " + path + " failed", w);
        }
    }

    bool send(AVCodecContext* enc, AVStream* st, AVFrame* frame) {
        const int r = avcodec_send_frame(enc, frame);
        if (r < 0) return fail("encoding failed", r);
        return drain(enc, st);
    }

    void build_maps() {
        const int w = s.width, h = s.height;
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

    // Indexed Screen to 4:2:0: each chroma sample averages the four Screen pixels under it.
    bool convert() {
        const int r = av_frame_make_writable(vframe);
        if (r < 0) return fail("out of memory", r);
        std::array<std::uint8_t, 256> ly, lu, lv;
        for (int i = 0; i < 256; ++i) {
            auto c = [&](int k) { return ((dac[3 * i + k] & 63) * 255 + 31) / 63; };
            const Yuv p = yuv_of(c(0), c(1), c(2));
            ly[i] = p.y;
            lu[i] = p.u;
            lv[i] = p.v;
        }
        const int w = s.width, h = s.height;
        // Output rows that come from the same Screen row are copies of the first.
        for (int y = 0; y < h; ++y) {
            std::uint8_t* out = vframe->data[0] + static_cast<std::ptrdiff_t>(y) * vframe->linesize[0];
            if (y > 0 && luma_row[y] == luma_row[y - 1]) {
                std::memcpy(out, out - vframe->linesize[0], static_cast<std::size_t>(w));
                continue;
            }
            const std::uint8_t* src = vram.data() + luma_row[y] * 320;
            for (int x = 0; x < w; ++x) out[x] = ly[src[luma_col[x]]];
        }
        for (int y = 0; y < h / 2; ++y) {
            std::uint8_t* ou = vframe->data[1] + static_cast<std::ptrdiff_t>(y) * vframe->linesize[1];
            std::uint8_t* ov = vframe->data[2] + static_cast<std::ptrdiff_t>(y) * vframe->linesize[2];
            if (y > 0 && chroma_row0[y] == chroma_row0[y - 1] && chroma_row1[y] == chroma_row1[y - 1]) {
                std::memcpy(ou, ou - vframe->linesize[1], static_cast<std::size_t>(w / 2));
                std::memcpy(ov, ov - vframe->linesize[2], static_cast<std::size_t>(w / 2));
                continue;
            }
            const std::uint8_t* a = vram.data() + chroma_row0[y] * 320;
            const std::uint8_t* b = vram.data() + chroma_row1[y] * 320;
            for (int x = 0; x < w / 2; ++x) {
                const int c0 = chroma_col0[x], c1 = chroma_col1[x];
                ou[x] = static_cast<std::uint8_t>((lu[a[c0]] + lu[a[c1]] + lu[b[c0]] + lu[b[c1]] + 2) >> 2);
                ov[x] = static_cast<std::uint8_t>((lv[a[c0]] + lv[a[c1]] + lv[b[c0]] + lv[b[c1]] + 2) >> 2);
            }
        }
        converted = true;
        ++pictures;
        return true;
    }

    bool emit_frame() {
        if (!converted && !convert()) return false;
        vframe->pts = static_cast<std::int64_t>(next_frame++);
        return send(venc, vst, vframe);
    }

    void take_picture(const machine::Machine& m) {
        if (m.vga.mode == 0x13) {
            if (have_picture && std::memcmp(vram.data(), m.vga.vram.data(), 64000) == 0 && dac == m.vga.dac) return;
            std::memcpy(vram.data(), m.vga.vram.data(), 64000);
            dac = m.vga.dac;
        } else {
            // Text mode has no picture of its own here: black.
            static const std::array<std::uint8_t, 768> black{};
            if (have_picture && dac == black && std::all_of(vram.begin(), vram.end(), [](std::uint8_t v) { return v == 0; }))
                return;
            vram.fill(0);
            dac = black;
        }
        have_picture = true;
        converted = false;
    }

    bool flush_audio_frame() {
        if (audio_fill == 0) return true;
        aframe->nb_samples = audio_fill;
        aframe->pts = static_cast<std::int64_t>(audio_written);
        audio_written += static_cast<std::uint64_t>(audio_fill);
        audio_fill = 0;
        const bool ok = send(aenc, ast, aframe);
        aframe->nb_samples = aenc->frame_size;
        return ok;
    }
};

VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() {
    if (impl_->header_written && !impl_->finished) finish(0);
}

std::string VideoWriter::open(const std::string& path, const VideoSettings& settings) {
    Impl& d = *impl_;
    d.s = settings;
    d.path = path;
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
        return "video size must be even";
    d.frame_limit = settings.to == ~machine::Time{0}
                        ? ~std::uint64_t{0}
                        : frames_before(settings.to, settings.from, settings.fps_num, settings.fps_den);
    d.audio_from = machine::Machine::audio_frame_at(settings.from);
    if (settings.to != ~machine::Time{0}) d.audio_to = machine::Machine::audio_frame_at(settings.to);
    d.build_maps();

    // The libraries' own chatter would break up the progress bar; errors still come through.
    av_log_set_level(AV_LOG_ERROR);
    int r = avformat_alloc_output_context2(&d.fmt, nullptr, nullptr, path.c_str());
    if (r < 0 || !d.fmt) return "cannot make a video file named " + path + ": " + av_error(r);

    const AVCodec* vcodec = avcodec_find_encoder_by_name("libx264");
    if (!vcodec) vcodec = avcodec_find_encoder(AV_CODEC_ID_H264);
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!vcodec) return "this FFmpeg has no H.264 encoder";
    if (!acodec) return "this FFmpeg has no AAC encoder";

    d.vst = avformat_new_stream(d.fmt, nullptr);
    d.ast = avformat_new_stream(d.fmt, nullptr);
    d.venc = avcodec_alloc_context3(vcodec);
    d.aenc = avcodec_alloc_context3(acodec);
    d.vframe = av_frame_alloc();
    d.aframe = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (!d.vst || !d.ast || !d.venc || !d.aenc || !d.vframe || !d.aframe || !d.packet) return "out of memory";

    AVCodecContext* v = d.venc;
    v->width = settings.width;
    v->height = settings.height;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->time_base = AVRational{static_cast<int>(settings.fps_den), static_cast<int>(settings.fps_num)};
    v->framerate = AVRational{static_cast<int>(settings.fps_num), static_cast<int>(settings.fps_den)};
    v->sample_aspect_ratio = AVRational{1, 1};
    v->color_range = AVCOL_RANGE_MPEG;
    v->colorspace = AVCOL_SPC_BT709;
    v->color_primaries = AVCOL_PRI_BT709;
    v->color_trc = AVCOL_TRC_BT709;
    // Let the encoder use every core it may run on.
    v->thread_count = 0;
    v->gop_size = static_cast<int>(std::max<std::uint64_t>(1, 4 * settings.fps_num / settings.fps_den));
    if (d.fmt->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* vopts = nullptr;
    if (std::strcmp(vcodec->name, "libx264") == 0) {
        av_dict_set(&vopts, "preset", settings.preset.c_str(), 0);
        av_dict_set(&vopts, "crf", std::to_string(settings.crf).c_str(), 0);
    }
    r = avcodec_open2(v, vcodec, &vopts);
    av_dict_free(&vopts);
    if (r < 0) return std::string("cannot start the ") + vcodec->name + " encoder: " + av_error(r);

    AVCodecContext* a = d.aenc;
    a->sample_rate = static_cast<int>(machine::AUDIO_HZ);
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = 192000;
    a->time_base = AVRational{1, static_cast<int>(machine::AUDIO_HZ)};
    if (d.fmt->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(a, acodec, nullptr);
    if (r < 0) return "cannot start the AAC encoder: " + av_error(r);

    avcodec_parameters_from_context(d.vst->codecpar, v);
    avcodec_parameters_from_context(d.ast->codecpar, a);
    d.vst->time_base = v->time_base;
    d.vst->avg_frame_rate = v->framerate;
    d.vst->r_frame_rate = v->framerate;
    d.ast->time_base = a->time_base;

    d.vframe->format = v->pix_fmt;
    d.vframe->width = v->width;
    d.vframe->height = v->height;
    d.vframe->color_range = v->color_range;
    d.vframe->colorspace = v->colorspace;
    d.vframe->color_primaries = v->color_primaries;
    d.vframe->color_trc = v->color_trc;
    if ((r = av_frame_get_buffer(d.vframe, 0)) < 0) return "out of memory";
    d.aframe->format = a->sample_fmt;
    d.aframe->sample_rate = a->sample_rate;
    av_channel_layout_copy(&d.aframe->ch_layout, &a->ch_layout);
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
    return {};
}

void VideoWriter::frame(const machine::Machine& m, std::uint64_t refresh) {
    Impl& d = *impl_;
    if (!d.header_written || d.finished || !d.error.empty()) return;
    const auto shows = [&](std::uint64_t n) { return refresh_for_frame(n, d.s.from, d.s.fps_num, d.s.fps_den); };
    if (!d.have_picture) d.take_picture(m);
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
    const std::uint64_t lo = std::max(begin, d.audio_from), hi = std::min(end, d.audio_to);
    const int size = d.aenc->frame_size > 0 ? d.aenc->frame_size : 1024;
    for (std::uint64_t f = lo; f < hi; ++f) {
        const std::int16_t* s = samples + 2 * (f - begin);
        reinterpret_cast<float*>(d.aframe->data[0])[d.audio_fill] = static_cast<float>(s[0]) * (1.0f / 32768.0f);
        reinterpret_cast<float*>(d.aframe->data[1])[d.audio_fill] = static_cast<float>(s[1]) * (1.0f / 32768.0f);
        if (++d.audio_fill == size) {
            if (!d.flush_audio_frame()) return;
            if (av_frame_make_writable(d.aframe) < 0) {
                d.fail("out of memory");
                return;
            }
        }
    }
}

std::string VideoWriter::finish(machine::Time end) {
    Impl& d = *impl_;
    if (!d.header_written || d.finished) return d.error;
    d.finished = true;
    if (d.error.empty()) {
        const std::uint64_t last = std::min(d.frame_limit, frames_before(end, d.s.from, d.s.fps_num, d.s.fps_den));
        while (d.have_picture && d.next_frame < last && d.emit_frame()) {
        }
    }
    if (d.error.empty()) d.flush_audio_frame();
    if (d.error.empty()) d.send(d.venc, d.vst, nullptr);
    if (d.error.empty()) d.send(d.aenc, d.ast, nullptr);
    const int r = av_write_trailer(d.fmt);
    if (r < 0) d.fail("finishing " + d.path + " failed", r);
    if (!(d.fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&d.fmt->pb);
    return d.error;
}

std::uint64_t VideoWriter::frames_written() const { return impl_->next_frame; }
std::uint64_t VideoWriter::pictures_encoded() const { return impl_->pictures; }
std::uint64_t VideoWriter::audio_frames_written() const { return impl_->audio_written + static_cast<std::uint64_t>(impl_->audio_fill); }

#else  // no FFmpeg

bool video_recording_available() { return false; }

struct VideoWriter::Impl {};
VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() = default;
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
