/*
 * Adapts the WAV, video and PNG frame writers to the RecordingSink interface. make_sink() picks
 * the adapter by the kind of the path, and span_of() gives it the stretch of show time to keep.
 * Pictures and samples go straight from the run to the writer, which pictures() and sound() hand
 * out; the adapter only passes on settings and the closing steps. Only the video adapter acts on
 * ran(), which has to come before finish() because it settles how far the video extends.
 */
#include "host/record/sink.h"

#include <algorithm>

#include "host/record/frames.h"
#include "host/transport.h"
#include "host/record/video.h"
#include "host/record/wav.h"

namespace host {

namespace {

class WavSink final : public RecordingSink {
public:
    WavSink(const Options& o, const Span& span) : path_(o.record), replace_(o.overwrite) {
        // The span becomes sample frame numbers. An open end is given as the largest number
        // instead of being converted from the largest Time.
        wav_.set_span(machine::Machine::audio_frame_at(span.from),
                      o.to ? machine::Machine::audio_frame_at(span.to) : ~std::uint64_t{0});
    }
    std::string open() override { return wav_.open(path_); }
    machine::FrameSink* pictures() override { return nullptr; }
    machine::AudioSink* sound() override { return &wav_; }
    std::string error() const override { return wav_.error(); }
    std::uint64_t taken() const override { return wav_.frames_written(); }
    std::string finish(machine::Time) override { return wav_.finish(); }
    std::string commit() override { return wav_.commit(replace_); }
    void abandon() override { wav_.abandon(); }
    std::string nothing_recorded(const std::string& span) const override {
        return "no sample of the song falls " + span;
    }
    void count(RecordResult& out) const override { out.audio_frames = wav_.frames_written(); }

private:
    std::string path_;
    bool replace_;
    WavWriter wav_;
};

class VideoSink final : public RecordingSink {
public:
    VideoSink(const Options& o, const RecordControl& control, const Span& span) : path_(o.record), span_(span) {
        const int scale = o.scale.value_or(VIDEO_SCALE);
        // A multiple of 320x240 is even both ways at any whole scale, as VideoWriter::open()
        // requires: scale 3 gives 960x720.
        settings_.width = 320 * scale;
        settings_.height = 240 * scale;
        if (o.fps) {
            // Thousandths of a frame per second are as fine as anyone asks for.
            settings_.constant_rate = true;
            // The added 0.5 rounds to the nearest thousandth: 29.97 becomes 29970 over 1000.
            // Without a rate given, constant_rate stays off and the writer uses the VGA's own
            // rate.
            settings_.fps_num = static_cast<std::uint64_t>(*o.fps * 1000.0 + 0.5);
            settings_.fps_den = 1000;
        }
        settings_.from = span.from;
        settings_.to = span.to;
        // The writer reads this in its commit(), so unlike the other two sinks this one passes
        // nothing there.
        settings_.replace = o.overwrite;
        settings_.sessions = control.video_sessions;
        settings_.sound = !o.mute;
    }
    std::string open() override { return video_.open(path_, settings_); }
    machine::FrameSink* pictures() override { return &video_; }
    // Handed out even when muted: the writer then counts the samples but encodes none.
    machine::AudioSink* sound() override { return &video_; }
    // The title and the parts the show marked are the chapters (MP4 and QuickTime files would
    // start the first one at 0 whatever it says). When the ending begins in the span, the text
    // screen it leaves stays up a while, as a player's would.
    machine::Time ran(const HeadlessResult& run) override {
        const PartStarts parts = part_starts(run.marks.data(), run.marks.size());
        std::vector<VideoChapter> chapters = {{0, part_name(0)}};
        // Name 0 is the title's, at time 0, so the part at index i takes name i + 1.
        for (std::size_t i = 0; i < parts.size(); ++i) chapters.push_back({parts[i], part_name(static_cast<int>(i) + 1)});
        video_.set_chapters(std::move(chapters));
        // parts[4], the fifth start, is the ending's; the size test guards that index. The span
        // excludes its end: with `to` at 60 s, an ending that starts at exactly 60 s gets no hold.
        if (!run.terminated || parts.size() < 5 || parts[4] < span_.from || parts[4] >= span_.to) return 0;
        until_ = std::min(run.end_time + seconds(ENDING_HOLD_SECONDS), span_.to);
        // Feeds the writer further refreshes of the text screen and silence up to until_. It must
        // precede finish(), after which the writer takes no more.
        video_.hold_text(run.final_text, until_);
        return until_ - run.end_time;
    }
    std::string error() const override { return video_.error(); }
    std::uint64_t taken() const override { return video_.frames_written(); }
    // The hold runs past the last instant recorded, so the later of the two ends the video;
    // otherwise the last chapter would be cut at `end`. With no hold until_ is 0 and `end` wins.
    std::string finish(machine::Time end) override { return video_.finish(std::max(end, until_)); }
    std::string commit() override { return video_.commit(); }
    void abandon() override { video_.abandon(); }
    std::string nothing_recorded(const std::string& span) const override { return "no picture falls " + span; }
    void count(RecordResult& out) const override {
        out.audio_frames = video_.audio_frames_written();
        out.video_frames = video_.frames_written();
        out.pictures = video_.pictures_encoded();
    }

private:
    std::string path_;
    Span span_;
    machine::Time until_ = 0;  // the end of the ending's hold, or 0
    VideoSettings settings_;
    VideoWriter video_;
};

class FramesSink final : public RecordingSink {
public:
    FramesSink(const Options& o, const Span& span) : png_(o.record, span.from, span.to), replace_(o.overwrite) {}
    std::string open() override { return png_.open(); }
    machine::FrameSink* pictures() override { return &png_; }
    machine::AudioSink* sound() override { return nullptr; }
    std::string error() const override { return png_.error(); }
    std::uint64_t taken() const override { return png_.taken(); }
    // Every frame on disk.
    std::string finish(machine::Time) override { return png_.finish(); }
    std::string commit() override { return png_.commit(replace_); }
    void abandon() override { png_.abandon(); }
    std::string temp_dir() const override { return png_.temp_path(); }
    std::string nothing_recorded(const std::string& span) const override {
        // Refreshes were seen in the span but gave no picture to keep, which is a different reason
        // from a span the show never reached.
        if (png_.refreshes() > 0) return "the screen showed no 320x200 picture " + span;
        return "no refresh of the screen falls " + span;
    }
    void count(RecordResult& out) const override { out.png_frames = png_.written(); }

private:
    PngFrames png_;
    bool replace_;
};

}  // namespace

Span span_of(const Options& o) {
    Span s;
    // An option left out keeps Span's default: from 0, or no end.
    if (o.from) s.from = seconds(*o.from);
    if (o.to) s.to = seconds(*o.to);
    return s;
}

std::unique_ptr<RecordingSink> make_sink(const Options& o, const RecordControl& control) {
    const Span span = span_of(o);
    switch (record_kind(o.record)) {
        case RecordKind::Wav: return std::make_unique<WavSink>(o, span);
        case RecordKind::Video: return std::make_unique<VideoSink>(o, control, span);
        case RecordKind::Frames: return std::make_unique<FramesSink>(o, span);
        default: return nullptr;
    }
}

}  // namespace host
