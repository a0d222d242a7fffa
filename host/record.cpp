#include "host/record.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/png.h"
#include "host/video.h"
#include "host/wav.h"

namespace host {

namespace {

constexpr machine::Time NEVER = ~machine::Time{0};

std::atomic<bool> interrupted{false};

extern "C" void on_signal(int) {
    interrupted.store(true);
    // A second Ctrl+C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

// One indexed PNG per displayed refresh of mode 13h, within the span asked for.
class PngFrames final : public machine::FrameSink {
public:
    PngFrames(std::string dir, machine::Time from, machine::Time to) : dir_(std::move(dir)), from_(from), to_(to) {
        image_.width = 320;
        image_.height = 200;
        image_.pixels.resize(320 * 200);
    }
    void frame(const machine::Machine& m, std::uint64_t refresh) override {
        const machine::Time t = machine::Vga::retrace_begin(refresh);
        if (t < from_ || t >= to_ || m.vga.mode != 0x13) return;
        std::memcpy(image_.pixels.data(), m.vga.vram.data(), 320 * 200);
        image_.palette = dac_to_rgb8(m.vga.dac);
        char name[64];
        std::snprintf(name, sizeof name, "/frame_%06llu.png", static_cast<unsigned long long>(refresh));
        if (!write_png(dir_ + name, image_)) failed = true;
        ++written;
    }
    bool failed = false;
    std::uint64_t written = 0;

private:
    std::string dir_;
    machine::Time from_, to_;
    IndexedImage image_;
};

// A bar with percent, show time and speed on standard error: redrawn in place on a terminal,
// a line every tenth of the way otherwise.
class Progress {
public:
    Progress(std::string what, machine::Time from, machine::Time end)
        : what_(std::move(what)), from_(from), end_(end), tty_(isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    void update(machine::Time now) {
        if (now < next_check_) return;
        next_check_ = now + TICKS_PER_SECOND / 10;
        const auto wall = std::chrono::steady_clock::now();
        const double fraction = fraction_at(now);
        if (tty_) {
            if (wall - last_draw_ < std::chrono::milliseconds(100)) return;
            last_draw_ = wall;
            draw(now, wall, false);
        } else if (fraction >= next_tenth_) {
            while (fraction >= next_tenth_) next_tenth_ += 0.1;
            draw(now, wall, true);
        }
    }

    void done(machine::Time now) {
        draw(now, std::chrono::steady_clock::now(), !tty_);
        if (tty_) std::fputc('\n', stderr);
    }

private:
    double fraction_at(machine::Time now) const {
        if (end_ == NEVER || end_ <= from_) return 0.0;
        const double f = static_cast<double>(now > from_ ? now - from_ : 0) / static_cast<double>(end_ - from_);
        return std::min(f, 1.0);
    }

    void draw(machine::Time now, std::chrono::steady_clock::time_point wall, bool newline) {
        const double show = static_cast<double>(now) / TICKS_PER_SECOND;
        const double elapsed = std::chrono::duration<double>(wall - start_).count();
        const double speed = elapsed > 0 ? show / elapsed : 0.0;
        char bar[32];
        if (end_ != NEVER) {
            const double f = fraction_at(now);
            const int filled = static_cast<int>(f * 24 + 0.5);
            for (int i = 0; i < 24; ++i) bar[i] = i < filled ? '#' : '.';
            bar[24] = '\0';
            std::fprintf(stderr, "%srecording %s [%s] %5.1f%%  show time %6.1f / %.1f s  %5.1fx real time%s",
                         newline ? "" : "\r", what_.c_str(), bar, 100.0 * f, show,
                         static_cast<double>(end_) / TICKS_PER_SECOND, speed, newline ? "\n" : "  ");
        } else {
            std::fprintf(stderr, "%srecording %s  show time %6.1f s  %5.1fx real time%s", newline ? "" : "\r",
                         what_.c_str(), show, speed, newline ? "\n" : "  ");
        }
        std::fflush(stderr);
    }

    std::string what_;
    machine::Time from_, end_;
    bool tty_;
    std::chrono::steady_clock::time_point start_, last_draw_{};
    machine::Time next_check_ = 0;
    double next_tenth_ = 0.1;
};

double to_seconds(machine::Time t) { return static_cast<double>(t) / TICKS_PER_SECOND; }

}  // namespace

RecordResult record(const Options& o, const RecordControl& control) {
    RecordResult out;
    const machine::Time from = o.from ? seconds(*o.from) : 0;
    const machine::Time to = o.to ? seconds(*o.to) : NEVER;
    const std::string& path = o.record;
    const RecordKind kind = record_kind(path);

    HeadlessOptions run = control.headless;
    run.title_hold_seconds = o.no_title_hold ? 0.0 : TITLE_HOLD_SECONDS;
    const std::function<bool()> caller_stop = control.headless.should_stop;

    // The show is deterministic and, without sinks, quick: one silent run tells its length.
    machine::Time end_estimate = to;
    if (control.progress && control.measure_length) {
        HeadlessOptions dry = run;
        dry.frames = nullptr;
        dry.audio = nullptr;
        dry.prepare = nullptr;
        dry.should_stop = [&] {
            machine::Machine* m = headless_machine();
            return m && m->now.load() >= to;
        };
        const HeadlessResult r = run_headless(dry);
        end_estimate = std::min(r.end_time, to);
    }

    WavWriter wav;
    VideoWriter video;
    std::unique_ptr<PngFrames> png;
    if (kind == RecordKind::Wav) {
        if (!wav.open(path)) {
            std::fprintf(stderr, "fixedpoint: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            out.status = 1;
            return out;
        }
        wav.set_span(machine::Machine::audio_frame_at(from), o.to ? machine::Machine::audio_frame_at(to) : ~std::uint64_t{0});
        run.audio = &wav;
    } else if (kind == RecordKind::Video) {
        VideoSettings vs;
        const int scale = o.scale.value_or(VIDEO_SCALE);
        vs.width = 320 * scale;
        vs.height = 240 * scale;
        if (o.fps) {
            // Thousandths of a frame per second are as fine as anyone asks for.
            vs.fps_num = static_cast<std::uint64_t>(*o.fps * 1000.0 + 0.5);
            vs.fps_den = 1000;
        }
        vs.from = from;
        vs.to = to;
        if (const std::string e = video.open(path, vs); !e.empty()) {
            std::fprintf(stderr, "fixedpoint: %s\n", e.c_str());
            out.status = 1;
            return out;
        }
        run.frames = &video;
        run.audio = &video;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec || !std::filesystem::is_directory(path)) {
            std::fprintf(stderr, "fixedpoint: cannot make directory %s\n", path.c_str());
            out.status = 1;
            return out;
        }
        png = std::make_unique<PngFrames>(path, from, to);
        run.frames = png.get();
    }

    Progress progress(path, from, end_estimate);
    run.should_stop = [&] {
        machine::Machine* m = headless_machine();
        const machine::Time now = m ? m->now.load() : 0;
        if (control.progress) progress.update(now);
        if (caller_stop && caller_stop()) interrupted.store(true);
        return interrupted.load() || now >= to;
    };
    interrupted.store(false);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    out.run = run_headless(run);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    out.interrupted = interrupted.exchange(false);
    out.end = std::min(out.run.end_time, to);
    if (control.progress) progress.done(out.end);

    std::string failure;
    if (kind == RecordKind::Wav) {
        if (!wav.finish()) failure = "writing " + path + " failed";
        out.audio_frames = wav.frames_written();
    } else if (kind == RecordKind::Video) {
        failure = video.finish(out.end);
        out.video_frames = video.frames_written();
        out.pictures = video.pictures_encoded();
        out.audio_frames = video.audio_frames_written();
    } else {
        if (png->failed) failure = "writing frames into " + path + " failed";
        out.png_frames = png->written;
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "fixedpoint: %s\n", failure.c_str());
        out.status = 1;
        return out;
    }
    if (out.end <= from) {
        std::fprintf(stderr, "fixedpoint: nothing recorded: the show ended at %.1f s, before --from %.1f s\n",
                     to_seconds(out.end), to_seconds(from));
        out.status = 1;
        return out;
    }
    const machine::Time shown_from = from;
    if (out.interrupted)
        std::fprintf(stderr, "fixedpoint: interrupted; %s holds the show from %.1f s up to %.1f s and is complete\n",
                     path.c_str(), to_seconds(shown_from), to_seconds(out.end));
    else
        std::fprintf(stderr, "fixedpoint: recorded %s (show time %.1f s to %.1f s)\n", path.c_str(),
                     to_seconds(shown_from), to_seconds(out.end));
    return out;
}

int record_show(const Options& o) {
    RecordControl control;
    const RecordResult r = record(o, control);
    std::fwrite(r.run.console.data(), 1, r.run.console.size(), stdout);
    std::fflush(stdout);
    return r.status;
}

}  // namespace host
