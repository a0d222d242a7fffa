#include "host/record/video.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if FIXEDPOINT_HAVE_FFMPEG
#include "host/record/cores.h"
#include "host/record/video_mux.h"
#include "host/record/video_runs.h"
#include "host/record/video_scale.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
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

std::string video_encoders_missing(const std::string& path, bool sound) {
    const Container* c = container_for(path);
    if (!c) return "cannot make a video file named " + path + ": its extension is not .mp4, .mkv, .mov or .webm";
    const bool has_video = avcodec_find_encoder_by_name(c->video) != nullptr;
    const bool has_audio = !sound || avcodec_find_encoder_by_name(c->audio) != nullptr;
    if (has_video && has_audio) return {};
    return std::string("this build's FFmpeg libraries have no ") + (has_video ? c->audio : c->video) +
           " encoder, which " + c->extension + " files need (" + c->codecs + ")";
}

struct VideoWriter::Impl {
    VideoSettings s;
    std::string error;
    bool finished = false;
    Scaler scaler;
    Muxer mux;
    RunEncoder runs;

    // The latest displayed picture, and the last one handed on.
    VideoPicturePtr latest;
    VideoPicturePtr emitted;
    std::uint64_t first_refresh = 0;   // the refresh on screen at `from`
    machine::Time origin = 0;          // the show time of the video's start
    std::uint64_t next_frame = 0;      // frames handed on so far; at a constant rate, the next frame's number
    std::uint64_t frame_limit = 0;     // constant rate: frames before `to`
    std::uint64_t next_refresh = 0;    // the refresh after the last one seen
    std::vector<VideoChapter> chapters;
    std::vector<std::uint8_t> text_picture;  // the text screen as the VGA draws it

    std::uint64_t audio_from = 0, audio_to = ~std::uint64_t{0};
    std::uint64_t audio_seen = 0;     // frames since power-on
    std::uint64_t audio_taken = 0;    // frames of the span taken in

    Impl(const VideoSettings& settings, const EncoderSettings& encoder)
        : s(settings), scaler(settings.width, settings.height), mux(error),
          runs(encoder, scaler, error, [this](AVPacket* p) { return mux.write_video(p); }) {}

    // Hands `picture` to the encoders as the frame at `pts`.
    bool emit(const VideoPicturePtr& picture, std::int64_t pts) {
        ++next_frame;
        emitted = picture;
        return runs.add(picture, pts);
    }

    // The picture refresh `refresh` shows, kept as `latest` when it is a new one.
    void take_picture(const machine::Vga& vga, std::uint64_t refresh) {
        const bool text = vga.mode != 0x13;
        const std::uint8_t* pixels = vga.vram.data();
        const std::array<std::uint8_t, 768>& dac = text ? machine::Vga::default_palette() : vga.dac;
        std::size_t size = 64000;
        if (text) {
            text_picture.resize(static_cast<std::size_t>(machine::TextScreen::WIDTH) * machine::TextScreen::HEIGHT);
            vga.draw_text(text_picture.data(), refresh);
            pixels = text_picture.data();
            size = text_picture.size();
        }
        if (latest && latest->pixels.size() == size && latest->dac == dac &&
            std::memcmp(latest->pixels.data(), pixels, size) == 0)
            return;
        auto p = std::make_shared<VideoPicture>();
        if (text) {
            p->width = machine::TextScreen::WIDTH;
            p->height = machine::TextScreen::HEIGHT;
        }
        p->pixels.assign(pixels, pixels + size);
        p->dac = dac;
        latest = std::move(p);
    }

    // Refresh `refresh` of `vga`: the frames it gives.
    void take_refresh(const machine::Vga& vga, std::uint64_t refresh);
    void add_chapters(machine::Time end);

    // The video's moments: where it starts, how many frames `to` allows, the span of its sound.
    void plan() {
        const bool bounded = s.to != ~machine::Time{0};
        frame_limit = bounded ? frames_before(s.to, s.from, s.fps_num, s.fps_den) : ~std::uint64_t{0};
        first_refresh = refresh_for_frame(0, s.from, VGA_FPS_NUM, VGA_FPS_DEN);
        // Changed pictures only: the stream counts in refreshes, from the start of the one on
        // screen at `from`, and the sound starts there too.
        origin = s.constant_rate ? s.from : refresh_start(first_refresh);
        audio_from = machine::Machine::audio_frame_at(origin);
        if (bounded) audio_to = machine::Machine::audio_frame_at(s.to);
    }

    std::string open(const std::string& target, const Container& container);
};

namespace {

// The encoder's settings for a video of `s`, whose rate with_rate() has set.
EncoderSettings encoder_settings(const VideoSettings& s, const Container& container) {
    EncoderSettings e;
    e.codec = avcodec_find_encoder_by_name(container.video);
    e.width = s.width;
    e.height = s.height;
    e.time_base = AVRational{static_cast<int>(s.fps_den), static_cast<int>(s.fps_num)};
    e.frame_rate = AVRational{static_cast<int>(s.fps_num), static_cast<int>(s.fps_den)};
    e.crf = s.crf;
    e.preset = s.preset;
    e.run_length = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::max(1, s.run_seconds)) *
                                                 static_cast<std::int64_t>(s.fps_num) /
                                                 static_cast<std::int64_t>(s.fps_den));
    return e;
}

VideoSettings with_rate(VideoSettings s) {
    if (!s.constant_rate) {
        s.fps_num = VGA_FPS_NUM;
        s.fps_den = VGA_FPS_DEN;
    }
    return s;
}

}  // namespace

std::string VideoWriter::Impl::open(const std::string& target, const Container& container) {
    plan();
    if (std::string e = video_encoders_missing(target, s.sound); !e.empty()) return e;
    const int sessions = s.sessions > 0 ? s.sessions : encoder_sessions(target, s.width, s.height, usable_cores());
#ifdef __GLIBC__
    // Every run has an encoder of its own, made and freed anew. Its large buffers go back to the
    // system when it closes, rather than stay with the thread that had it: that kept a third of
    // the peak at six sessions.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    if (std::string e = mux.create(target, container, s.sound); !e.empty()) return e;
    // One encoder made and closed at once, for the stream's parameters; the sessions make their own.
    if (std::string e = runs.parameters(mux.video_parameters()); !e.empty()) return e;
    if (s.sound)
        if (std::string e = mux.open_sound(avcodec_find_encoder_by_name(container.audio)); !e.empty()) return e;
    const AVRational rate{static_cast<int>(s.fps_num), static_cast<int>(s.fps_den)};
    mux.set_video_timing(AVRational{rate.den, rate.num}, rate, s.constant_rate);
    if (std::string e = mux.write_header(); !e.empty()) return e;
    runs.start(sessions);
    return {};
}

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

std::string VideoWriter::open(const std::string& path, const VideoSettings& settings) {
    const Container* container = container_for(path);
    if (!container) return video_encoders_missing(path);
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
        return "video size must be even";
    const VideoSettings s = with_rate(settings);
    impl_ = std::make_unique<Impl>(s, encoder_settings(s, *container));
    const std::string e = impl_->open(path, *container);
    if (!e.empty()) abandon();
    return e;
}

void VideoWriter::Impl::take_refresh(const machine::Vga& vga, std::uint64_t refresh) {
    next_refresh = refresh + 1;
    if (!mux.header_written() || finished || !error.empty()) return;
    if (s.constant_rate) {
        const auto shows = [&](std::uint64_t n) { return refresh_for_frame(n, s.from, s.fps_num, s.fps_den); };
        if (!latest) take_picture(vga, refresh);
        // Frames that show an earlier refresh get the picture taken before this one.
        while (next_frame < frame_limit && shows(next_frame) < refresh)
            if (!emit(latest, static_cast<std::int64_t>(next_frame))) return;
        take_picture(vga, refresh);
        while (next_frame < frame_limit && shows(next_frame) == refresh)
            if (!emit(latest, static_cast<std::int64_t>(next_frame))) return;
        return;
    }
    if (refresh_start(refresh) >= s.to) return;
    take_picture(vga, refresh);
    if (refresh < first_refresh) return;
    // The picture on screen at `from` opens the video; after it, each new one at its refresh.
    if (next_frame == 0 || latest != emitted) emit(latest, static_cast<std::int64_t>(refresh - first_refresh));
}

// The chapters that fall in the video, clipped to it, from its start.
void VideoWriter::Impl::add_chapters(machine::Time end) {
    end = std::min(end, s.to);
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const machine::Time start = std::max(chapters[i].start, origin);
        const machine::Time stop = std::min(i + 1 < chapters.size() ? chapters[i + 1].start : end, end);
        if (start >= stop) continue;
        const AVRational ticks{1, static_cast<int>(machine::PIT_HZ)};
        if (!mux.add_chapter(static_cast<std::int64_t>(start - origin), static_cast<std::int64_t>(stop - origin), ticks,
                             chapters[i].title))
            return;
    }
}

void VideoWriter::frame(const machine::Machine& m, std::uint64_t refresh) {
    if (impl_) impl_->take_refresh(m.vga, refresh);
}

void VideoWriter::hold_text(const machine::TextScreen& text, machine::Time until) {
    if (!impl_) return;
    Impl& d = *impl_;
    const auto vga = std::make_unique<machine::Vga>();
    vga->set_mode(0x03);
    vga->text = text;
    for (std::uint64_t k = d.next_refresh; refresh_start(k) < until; ++k) d.take_refresh(*vga, k);
    static const std::int16_t silence[2 * 4096] = {};
    const std::uint64_t end = machine::Machine::audio_frame_at(until);
    while (d.audio_seen < end) audio(silence, static_cast<std::size_t>(std::min<std::uint64_t>(end - d.audio_seen, 4096)));
}

void VideoWriter::set_chapters(std::vector<VideoChapter> chapters) {
    if (impl_) impl_->chapters = std::move(chapters);
}

void VideoWriter::audio(const std::int16_t* samples, std::size_t frames) {
    if (!impl_) return;
    Impl& d = *impl_;
    const std::uint64_t begin = d.audio_seen, end = d.audio_seen + frames;
    d.audio_seen = end;
    if (!d.mux.header_written() || d.finished || !d.error.empty() || !d.s.sound) return;
    const std::uint64_t lo = std::max(begin, d.audio_from), hi = std::min(end, d.audio_to);
    if (lo >= hi) return;
    d.audio_taken += hi - lo;
    d.mux.take_sound(samples + 2 * (lo - begin), static_cast<int>(hi - lo));
}

std::string VideoWriter::error() const { return impl_ ? impl_->error : std::string(); }

std::string VideoWriter::finish(machine::Time end) {
    if (!impl_) return {};
    Impl& d = *impl_;
    if (!d.mux.header_written() || d.finished) return d.error;
    d.finished = true;
    if (d.error.empty()) {
        if (d.s.constant_rate) {
            const std::uint64_t last = std::min(d.frame_limit, frames_before(end, d.s.from, d.s.fps_num, d.s.fps_den));
            while (d.latest && d.next_frame < last && d.emit(d.latest, static_cast<std::int64_t>(d.next_frame))) {
            }
            if (!d.runs.empty()) d.runs.set_end(static_cast<std::int64_t>(d.next_frame));
        } else if (!d.runs.empty()) {
            // The last picture stays until the show's end.
            const auto refreshes = static_cast<std::int64_t>(frames_before(std::min(end, d.s.to), d.origin, VGA_FPS_NUM, VGA_FPS_DEN));
            d.runs.set_end(std::max(d.runs.last_pts() + 1, refreshes));
        }
    }
    d.runs.finish();
    if (d.error.empty()) d.add_chapters(end);
    if (d.error.empty()) d.mux.finish();
    if (!d.error.empty()) abandon();
    return d.error;
}

std::string VideoWriter::commit() {
    if (!impl_) return "nothing to write";
    Impl& d = *impl_;
    if (!d.mux.header_written() || !d.finished) return d.error.empty() ? "nothing to write" : d.error;
    if (d.error.empty()) d.error = d.mux.commit(d.s.replace);
    if (!d.error.empty()) abandon();
    return d.error;
}

void VideoWriter::abandon() {
    if (!impl_) return;
    Impl& d = *impl_;
    d.finished = true;
    d.runs.stop();
    d.mux.discard();
}

std::uint64_t VideoWriter::frames_written() const { return impl_ ? impl_->next_frame : 0; }
std::uint64_t VideoWriter::pictures_encoded() const { return impl_ ? impl_->runs.pictures() : 0; }
std::uint64_t VideoWriter::audio_frames_written() const { return impl_ ? impl_->audio_taken : 0; }

#else  // no FFmpeg

bool video_recording_available() { return false; }
int encoder_sessions(const std::string&, int, int, int) { return 1; }
std::string video_encoders_missing(const std::string&, bool) {
    return "video recording is not available in this build (FFmpeg's libraries were not found)";
}

struct VideoWriter::Impl {};
VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() = default;
std::string VideoWriter::open(const std::string& path, const VideoSettings&) { return video_encoders_missing(path); }
void VideoWriter::frame(const machine::Machine&, std::uint64_t) {}
void VideoWriter::hold_text(const machine::TextScreen&, machine::Time) {}
void VideoWriter::set_chapters(std::vector<VideoChapter>) {}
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
