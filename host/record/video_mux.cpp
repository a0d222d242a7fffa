#if FIXEDPOINT_HAVE_FFMPEG
#include "host/record/video_mux.h"

#include <algorithm>
#include <cstring>

#include "host/options.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace host {

namespace {

constexpr Container CONTAINERS[] = {
    {".mp4", "mp4", "libx264", "aac", "H.264 and AAC"},
    {".mkv", "matroska", "libx264", "aac", "H.264 and AAC"},
    {".mov", "mov", "libx264", "aac", "H.264 and AAC"},
    {".webm", "webm", "libvpx-vp9", "libopus", "VP9 and Opus"},
};

}  // namespace

const Container* container_for(const std::string& path) {
    const std::string ext = record_extension(path);
    for (const Container& c : CONTAINERS)
        if (ext == c.extension) return &c;
    return nullptr;
}

std::string av_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Muxer::~Muxer() {
    for (AVPacket*& p : audio_held_) av_packet_free(&p);
    av_frame_free(&aframe_);
    av_packet_free(&packet_);
    avcodec_free_context(&aenc_);
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
    if (!converted_.empty()) av_freep(&converted_[0]);
    close_output();
    if (fmt_) avformat_free_context(fmt_);
}

bool Muxer::fail(const std::string& what, int code) {
    if (error_.empty()) error_ = code ? what + ": " + av_error(code) : what;
    return false;
}

bool Muxer::fail_writing(int code) {
    // FFmpeg's codes for system errors are the negated errno values.
    return fail("cannot write " + path_ + ": " + (code < 0 && code > -4096 ? std::strerror(-code) : av_error(code)));
}

void Muxer::close_output() {
    if (fmt_ && fmt_->pb && !(fmt_->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt_->pb);
}

void Muxer::discard() {
    close_output();
    file_.discard();
}

std::string Muxer::create(const std::string& target, const Container& container, bool sound) {
    path_ = target;
    if (std::string e = file_.create(target); !e.empty()) return e;
    // The libraries' own chatter would break up the progress bar; errors still come through.
    av_log_set_level(AV_LOG_ERROR);
    const int r = avformat_alloc_output_context2(&fmt_, nullptr, container.format, file_.temp_path().c_str());
    if (r < 0 || !fmt_) return "cannot make a video file named " + target + ": " + av_error(r);
    // The same recording gives the same bytes: no random track numbers (Matroska, WebM), no
    // library version in the file.
    fmt_->flags |= AVFMT_FLAG_BITEXACT;
    vst_ = avformat_new_stream(fmt_, nullptr);
    if (sound) ast_ = avformat_new_stream(fmt_, nullptr);
    if (!vst_ || (sound && !ast_)) return "out of memory";
    return {};
}

void Muxer::set_video_timing(AVRational time_base, AVRational frame_rate, bool constant_rate) {
    video_time_base_ = time_base;
    vst_->time_base = time_base;
    vst_->r_frame_rate = frame_rate;
    if (constant_rate) vst_->avg_frame_rate = frame_rate;
}

std::string Muxer::open_sound(const AVCodec* codec) {
    aenc_ = avcodec_alloc_context3(codec);
    aframe_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!aenc_ || !aframe_ || !packet_) return "out of memory";
    AVCodecContext* a = aenc_;
    // The song's own rate where the encoder takes it (AAC); Opus works at 48 kHz.
    a->sample_rate = static_cast<int>(machine::AUDIO_HZ);
    if (const int* rates = codec->supported_samplerates) {
        a->sample_rate = rates[0];
        for (const int* p = rates; *p; ++p)
            if (*p == static_cast<int>(machine::AUDIO_HZ)) a->sample_rate = *p;
    }
    a->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = 192000;
    a->time_base = AVRational{1, a->sample_rate};
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(a, codec, nullptr);
    if (r < 0) return std::string("cannot start the ") + codec->name + " encoder: " + av_error(r);

    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    r = swr_alloc_set_opts2(&swr_, &a->ch_layout, a->sample_fmt, a->sample_rate, &stereo, AV_SAMPLE_FMT_S16,
                            static_cast<int>(machine::AUDIO_HZ), 0, nullptr);
    if (r < 0 || (r = swr_init(swr_)) < 0) return "cannot convert the sound: " + av_error(r);
    fifo_ = av_audio_fifo_alloc(a->sample_fmt, a->ch_layout.nb_channels, 4096);
    converted_.assign(static_cast<std::size_t>(a->ch_layout.nb_channels), nullptr);
    if (!fifo_) return "out of memory";

    avcodec_parameters_from_context(ast_->codecpar, a);
    ast_->time_base = a->time_base;
    aframe_->format = a->sample_fmt;
    aframe_->sample_rate = a->sample_rate;
    av_channel_layout_copy(&aframe_->ch_layout, &a->ch_layout);
    aframe_->nb_samples = a->frame_size > 0 ? a->frame_size : 1024;
    if (av_frame_get_buffer(aframe_, 0) < 0) return "out of memory";
    return {};
}

std::string Muxer::write_header() {
    if (!(fmt_->oformat->flags & AVFMT_NOFILE)) {
        // The PartFile made the name; FFmpeg reopens it (and, for the index at the front,
        // reads it back at the end).
        if (std::string e = file_.close(); !e.empty()) return e;
        const int r = avio_open(&fmt_->pb, file_.temp_path().c_str(), AVIO_FLAG_WRITE);
        if (r < 0) {
            fail_writing(r);
            return error_;
        }
    }
    AVDictionary* mopts = nullptr;
    // The index goes to the front, so a shared file starts playing before it has all arrived.
    if (std::strcmp(fmt_->oformat->name, "mp4") == 0 || std::strcmp(fmt_->oformat->name, "mov") == 0)
        av_dict_set(&mopts, "movflags", "+faststart", 0);
    const int r = avformat_write_header(fmt_, &mopts);
    av_dict_free(&mopts);
    if (r < 0) {
        fail_writing(r);
        return error_;
    }
    header_written_ = true;
    return {};
}

bool Muxer::write_packet(AVPacket* p, AVRational from, AVStream* st) {
    if (!wrote_packet_) {
        wrote_packet_ = true;
        first_dts_ = p->dts;
        first_time_base_ = from;
    }
    av_packet_rescale_ts(p, from, st->time_base);
    p->stream_index = st->index;
    const int w = av_interleaved_write_frame(fmt_, p);
    if (w < 0) return fail_writing(w);
    return true;
}

bool Muxer::send_sound(AVFrame* frame) {
    int r = avcodec_send_frame(aenc_, frame);
    if (r < 0) return fail("encoding the sound failed", r);
    for (;;) {
        r = avcodec_receive_packet(aenc_, packet_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return fail("encoding the sound failed", r);
        AVPacket* held = av_packet_alloc();
        if (!held) return fail("out of memory");
        av_packet_move_ref(held, packet_);
        audio_held_.push_back(held);
    }
}

// Writes the sound's packets up to the moment of the video's packet `video`; with null, all.
bool Muxer::write_sound_until(const AVPacket* video) {
    while (!audio_held_.empty() &&
           (!video || av_compare_ts(audio_held_.front()->dts, aenc_->time_base, video->dts, video_time_base_) <= 0)) {
        AVPacket* p = audio_held_.front();
        audio_held_.pop_front();
        const bool ok = write_packet(p, aenc_->time_base, ast_);
        av_packet_free(&p);
        if (!ok) return false;
    }
    return true;
}

// Hands the encoder every whole frame of samples waiting, and with `all` the rest too.
bool Muxer::drain_sound(bool all) {
    const int size = aenc_->frame_size > 0 ? aenc_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_) >= size || (all && av_audio_fifo_size(fifo_) > 0)) {
        const int n = std::min(size, av_audio_fifo_size(fifo_));
        if (av_frame_make_writable(aframe_) < 0) return fail("out of memory");
        aframe_->nb_samples = n;
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(aframe_->data), n) != n) return fail("out of memory");
        aframe_->pts = audio_pts_;
        audio_pts_ += n;
        if (!send_sound(aframe_)) return false;
    }
    return true;
}

// Converts (and, for an encoder that needs another rate, resamples) samples into the fifo;
// null input drains the resampler.
bool Muxer::convert_sound(const std::int16_t* samples, int frames) {
    const int out = swr_get_out_samples(swr_, frames);
    if (out < 0) return fail("converting the sound failed", out);
    if (out > converted_capacity_) {
        if (!converted_.empty()) av_freep(&converted_[0]);
        if (av_samples_alloc(converted_.data(), nullptr, aenc_->ch_layout.nb_channels, out, aenc_->sample_fmt, 0) < 0)
            return fail("out of memory");
        converted_capacity_ = out;
    }
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
    const int got = swr_convert(swr_, converted_.data(), converted_capacity_, samples ? in : nullptr, frames);
    if (got < 0) return fail("converting the sound failed", got);
    if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted_.data()), got) < got)
        return fail("out of memory");
    return true;
}

bool Muxer::take_sound(const std::int16_t* samples, int frames) {
    return convert_sound(samples, frames) && drain_sound(false);
}

bool Muxer::write_video(AVPacket* p) { return write_sound_until(p) && write_packet(p, video_time_base_, vst_); }

bool Muxer::add_chapter(std::int64_t start, std::int64_t end, AVRational time_base, const std::string& title) {
    // What the muxers read and avformat_free_context() frees: FFmpeg has no call of its own for
    // a chapter made after the header.
    auto* c = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!c) return fail("out of memory");
    // A container that takes no negative time stamps (Matroska, WebM) has its packets moved
    // later by the sound's priming, which starts before the pictures; the chapters move with them.
    std::int64_t shift = 0;
    if (!(fmt_->oformat->flags & AVFMT_TS_NEGATIVE) && first_dts_ < 0)
        shift = av_rescale_q(-first_dts_, first_time_base_, time_base);
    c->id = static_cast<std::int64_t>(fmt_->nb_chapters) + 1;
    c->time_base = time_base;
    c->start = start + shift;
    c->end = end + shift;
    if (av_dict_set(&c->metadata, "title", title.c_str(), 0) < 0 ||
        av_dynarray_add_nofree(&fmt_->chapters, reinterpret_cast<int*>(&fmt_->nb_chapters), c) < 0) {
        av_dict_free(&c->metadata);
        av_free(c);
        return fail("out of memory");
    }
    return true;
}

bool Muxer::finish() {
    if (aenc_) {
        if (error_.empty() && convert_sound(nullptr, 0)) drain_sound(true);
        if (error_.empty()) send_sound(nullptr);
        if (error_.empty()) write_sound_until(nullptr);
    }
    if (error_.empty()) {
        const int r = av_write_trailer(fmt_);
        if (r < 0) fail_writing(r);
        else if (fmt_->pb && fmt_->pb->error < 0) fail_writing(fmt_->pb->error);
    }
    if (error_.empty() && !(fmt_->oformat->flags & AVFMT_NOFILE)) {
        const int r = avio_closep(&fmt_->pb);
        if (r < 0) fail_writing(r);
    }
    return error_.empty();
}

}  // namespace host
#endif
