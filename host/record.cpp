/*
 * Records a show, played by run_headless, into a WAV, a video or a directory of PNG frames. record
 * checks the target, opens the one sink its kind needs, points the run's outputs at it, and ends
 * the run through a should_stop callback on a signal, a caller's request, the end time or a sink
 * error. The sink is then finished, or abandoned when it failed or nothing was recorded. A
 * SignalScope surrounds this work, and its stop handler reaches the run only through stop_signal.
 * Progress is fed from the same callback.
 */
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

#include "host/frames.h"
#include "host/part_file.h"
#include "host/video.h"
#include "host/wav.h"

namespace host {

namespace {

// Used as `to` when no --to is given. The std::min and >= tests in record then leave the run
// unbounded, which needs machine::Time to be unsigned.
constexpr machine::Time NEVER = ~machine::Time{0};

// The signal that asked the recording to stop (SIGINT, SIGTERM), or 0.
std::atomic<int> stop_signal{0};

// Indexed by signal number. install fills an entry before its handler goes live, because
// on_fatal_signal reads it.
struct sigaction previous[NSIG];
// Marks the signals whose handler was really replaced, so that restoring leaves the ignored ones
// alone.
bool installed[NSIG];

bool is_fault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

// Every other way the process can be ended by a signal: no partial file stays behind, and the
// signal then does what it did before (a fault returns to fault again).
extern "C" void on_fatal_signal(int sig) {
    remove_part_files();
    sigaction(sig, &previous[sig], nullptr);
    // A signal is blocked while its own handler runs, so the raised one stays pending and takes
    // its restored action once this handler returns.
    if (!is_fault(sig)) raise(sig);
}

// Ctrl+C or SIGTERM: the recording stops at the next halt and its file is completed. A second
// one ends the program at once.
extern "C" void on_stop_signal(int sig) {
    // Only the first signal is stored, and it later decides the exit status. A SIGTERM after a
    // SIGINT also counts as the second one, as the exchange fails on any nonzero value.
    int none = 0;
    if (!stop_signal.compare_exchange_strong(none, sig)) on_fatal_signal(sig);
}

void install_signal_handlers() {
    const int stops[] = {SIGINT, SIGTERM};
    const int fatal[] = {SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU,
                         SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    auto install = [](int sig, void (*handler)(int)) {
        struct sigaction now {};
        // With no new action given, this only reads the present one, so an ignored signal is never
        // touched, not even briefly.
        sigaction(sig, nullptr, &previous[sig]);
        // A signal ignored by whoever started us (nohup, a shell's trap '') stays ignored.
        if (previous[sig].sa_handler == SIG_IGN && !(previous[sig].sa_flags & SA_SIGINFO)) return;
        now.sa_handler = handler;
        sigemptyset(&now.sa_mask);
        // Restartable system calls resume after the first Ctrl+C instead of failing with EINTR
        // while the recording is still being completed.
        now.sa_flags = SA_RESTART;
        sigaction(sig, &now, nullptr);
        installed[sig] = true;
    };
    for (int sig : stops) install(sig, on_stop_signal);
    for (int sig : fatal) install(sig, on_fatal_signal);
}

void restore_signal_handlers() {
    for (int sig = 1; sig < NSIG; ++sig)
        if (installed[sig]) {
            sigaction(sig, &previous[sig], nullptr);
            installed[sig] = false;
        }
}

// The handlers are in place from before the first file is made until after the last one is
// put in place or removed.
struct SignalScope {
    SignalScope() {
        // Cleared before the handlers go in: a stop left from an earlier recording must not end
        // this one, and one arriving right after installation must not be wiped.
        stop_signal.store(0);
        install_signal_handlers();
    }
    ~SignalScope() { restore_signal_handlers(); }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;
};

// A bar with percent, show time and speed on standard error: redrawn in place on a terminal,
// a line every tenth of the way otherwise.
class Progress {
public:
    Progress(std::string what, machine::Time from, machine::Time end)
        : what_(std::move(what)), from_(from), end_(end), tty_(isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    // Called at each stop check of the run, so the cheap test on show time comes first. At 20
    // times real time it passes about every 5 ms, and the 100 ms wall-clock test then limits a
    // terminal to ten redraws a second.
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
            // The loop above steps over all the tenths already passed: a jump from 0.08 to 0.35
            // moves next_tenth_ to 0.4 and prints one line, not three.
            draw(now, wall, true);
        }
    }

    // Draws past both limits so that the final state is shown, then leaves the line that the
    // terminal redraws kept returning to.
    void done(machine::Time now) {
        draw(now, std::chrono::steady_clock::now(), !tty_);
        if (tty_) std::fputc('\n', stderr);
    }

private:
    double fraction_at(machine::Time now) const {
        // Without a known end there is no fraction, so output that is not a terminal gets no lines
        // until done. The second test also keeps the division below from a zero or wrapped span.
        if (end_ == NEVER || end_ <= from_) return 0.0;
        // From 10 s to 60 s, a show time of 35 s gives 25 / 50 = 0.5. Times before from_ count as
        // 0 rather than wrapping round.
        const double f = static_cast<double>(now > from_ ? now - from_ : 0) / static_cast<double>(end_ - from_);
        return std::min(f, 1.0);
    }

    void draw(machine::Time now, std::chrono::steady_clock::time_point wall, bool newline) {
        const double show = static_cast<double>(now) / TICKS_PER_SECOND;
        const double elapsed = std::chrono::duration<double>(wall - start_).count();
        // Counts show time from zero, not from from_: reaching 30 s after 2 s of wall time reads
        // as 15x.
        const double speed = elapsed > 0 ? show / elapsed : 0.0;
        char bar[32];
        if (end_ != NEVER) {
            const double f = fraction_at(now);
            // Rounds to the nearest cell. A fraction of 1.0 gives 24.5, cut to 24, so the bar
            // never overruns its cells.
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

bool is_frame_file(const std::string& name) {
    // The prefix and suffix take 10 characters, so at least one must stand between them; what it
    // is does not matter.
    return name.size() > 10 && name.rfind("frame_", 0) == 0 && name.compare(name.size() - 4, 4, ".png") == 0;
}

// The sinks of one recording, whichever it makes.
struct Sinks {
    RecordKind kind = RecordKind::None;
    WavWriter wav;
    VideoWriter video;
    std::unique_ptr<PngFrames> png;
    std::string made_dir;  // the frames directory, when this recording made it

    std::string error() const {
        if (kind == RecordKind::Wav) return wav.error();
        if (kind == RecordKind::Video) return video.error();
        if (png) return png->error();
        return {};
    }

    // Calls both writers whatever the kind, so they must accept this without having been opened.
    // The frames go before the directory, which can only be removed once empty.
    void abandon() {
        wav.abandon();
        video.abandon();
        if (png) png->abandon();
        if (!made_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove(made_dir, ec);  // only if empty
        }
    }
};

}  // namespace

std::string check_target(const std::string& path, bool overwrite) {
    namespace fs = std::filesystem;
    const RecordKind kind = record_kind(path);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return {};
    if (kind == RecordKind::Frames) {
        if (!fs::is_directory(st)) return path + " exists and is not a directory";
        // A fresh iterator equal to the end iterator means there are no entries.
        if (fs::directory_iterator(path, ec) == fs::directory_iterator()) return {};
        if (!overwrite) return path + " is not empty (--overwrite replaces the frame_*.png files in it)";
        return {};
    }
    if (fs::is_directory(st)) return path + " is a directory";
    if (!overwrite) return path + " exists (--overwrite replaces it)";
    return {};
}

RecordResult record(const Options& o, const RecordControl& control) {
    RecordResult out;
    const machine::Time from = o.from ? seconds(*o.from) : 0;
    const machine::Time to = o.to ? seconds(*o.to) : NEVER;
    const std::string& path = o.record;
    const RecordKind kind = record_kind(path);
    // Returns a copy of `out` as filled so far, so a failure after the run still carries its
    // console text and counts. Status 2 marks a refused target, 1 a failure in the work itself.
    auto fail = [&](int status, const std::string& why) {
        std::fprintf(stderr, "fixedpoint: %s\n", why.c_str());
        out.status = status;
        return out;
    };
    if (kind == RecordKind::None || kind == RecordKind::Unsupported) return fail(2, "cannot record to " + path);
    if (const std::string e = check_target(path, o.overwrite); !e.empty()) return fail(2, e);

    HeadlessOptions run = control.headless;
    run.title_hold_seconds = o.no_title_hold ? 0.0 : TITLE_HOLD_SECONDS;
    const std::function<bool()> caller_stop = control.headless.should_stop;

    // Declared before sinks and so destroyed after them: on every return below, the old handlers
    // come back only once the writers are gone.
    const SignalScope signals;
    Sinks sinks;
    sinks.kind = kind;
    if (kind == RecordKind::Wav) {
        if (const std::string e = sinks.wav.open(path); !e.empty()) return fail(1, e);
        sinks.wav.set_span(machine::Machine::audio_frame_at(from),
                           o.to ? machine::Machine::audio_frame_at(to) : ~std::uint64_t{0});
        // The run holds a plain pointer, so sinks must outlive run_headless.
        run.audio = &sinks.wav;
    } else if (kind == RecordKind::Video) {
        VideoSettings vs;
        const int scale = o.scale.value_or(VIDEO_SCALE);
        vs.width = 320 * scale;
        vs.height = 240 * scale;
        if (o.fps) {
            // Thousandths of a frame per second are as fine as anyone asks for.
            vs.constant_rate = true;
            // Rounds to whole thousandths: 29.97 becomes 29970 over 1000.
            vs.fps_num = static_cast<std::uint64_t>(*o.fps * 1000.0 + 0.5);
            vs.fps_den = 1000;
        }
        vs.from = from;
        vs.to = to;
        vs.replace = o.overwrite;
        if (const std::string e = sinks.video.open(path, vs); !e.empty()) return fail(1, e);
        run.frames = &sinks.video;
        run.audio = &sinks.video;
    } else {
        namespace fs = std::filesystem;
        std::error_code ec;
        const bool made = fs::create_directories(path, ec);
        if (ec || !fs::is_directory(path)) return fail(1, "cannot make directory " + path + ": " + ec.message());
        // Remembered only when created here, so that abandon never removes a directory that was
        // there before.
        if (made) sinks.made_dir = path;
        // Old frames go first, or a shorter recording would leave the tail of a longer one behind
        // its own. Other files in the directory stay.
        if (o.overwrite) {
            for (const auto& entry : fs::directory_iterator(path, ec)) {
                if (!entry.is_regular_file() || !is_frame_file(entry.path().filename().string())) continue;
                if (!fs::remove(entry.path(), ec) || ec)
                    return fail(1, "cannot remove " + entry.path().string() + ": " + ec.message());
            }
            if (ec) return fail(1, "cannot read directory " + path + ": " + ec.message());
        }
        sinks.png = std::make_unique<PngFrames>(path, from, to, o.overwrite);
        run.frames = sinks.png.get();
    }

    // The show is deterministic and, without sinks, quick: one silent run tells its length.
    machine::Time end_estimate = to;
    if (control.progress && control.measure_length) {
        HeadlessOptions dry = run;
        dry.frames = nullptr;
        dry.audio = nullptr;
        dry.prepare = nullptr;
        // Only a signal or the end time stops this pass; the caller's should_stop is not asked. A
        // Ctrl+C here stays in stop_signal, so the real run stops at its first check too.
        dry.should_stop = [&] {
            machine::Machine* m = headless_machine();
            return stop_signal.load() != 0 || (m && m->now.load() >= to);
        };
        const HeadlessResult r = run_headless(dry);
        // With --to at 60 s and a show of 45 s, the bar runs to 45 s.
        end_estimate = std::min(r.end_time, to);
    }

    // Made after the silent run, so that its time does not count in the speed shown.
    Progress progress(path, from, end_estimate);
    bool caller_stopped = false;
    run.should_stop = [&] {
        machine::Machine* m = headless_machine();
        const machine::Time now = m ? m->now.load() : 0;
        if (control.progress) progress.update(now);
        // Kept once set, since out.interrupted needs it after the run even if the caller's answer
        // changes.
        if (caller_stop && caller_stop()) caller_stopped = true;
        return caller_stopped || stop_signal.load() != 0 || now >= to || !sinks.error().empty();
    };
    out.run = run_headless(run);
    // The run stops at a check, which may fall past `to`: halting at 60.3 s with --to 60 still
    // gives an end of 60 s.
    out.end = std::min(out.run.end_time, to);
    if (control.progress) progress.done(out.end);

    std::string failure = sinks.error();
    // An end equal to `from` is an empty span and counts as nothing.
    const bool nothing = out.end <= from;
    if (!failure.empty() || nothing) {
        sinks.abandon();
    } else if (kind == RecordKind::Wav) {
        failure = sinks.wav.finish(o.overwrite);
    } else if (kind == RecordKind::Video) {
        failure = sinks.video.finish(out.end);
    } else {
        failure = sinks.png->finish();
        // Frames that could not be completed are withdrawn, along with the directory if this
        // recording made it.
        if (!failure.empty()) sinks.abandon();
    }
    out.audio_frames = kind == RecordKind::Wav ? sinks.wav.frames_written() : sinks.video.audio_frames_written();
    out.video_frames = sinks.video.frames_written();
    out.pictures = sinks.video.pictures_encoded();
    out.png_frames = sinks.png ? sinks.png->written() : 0;
    const int sig = stop_signal.load();
    out.interrupted = sig != 0 || caller_stopped;
    // As shells report a program ended by a signal: 128 + its number.
    const int interrupted_status = sig != 0 ? 128 + sig : 0;

    if (!failure.empty()) return fail(1, failure + (kind == RecordKind::Frames ? "; no frames are left in " + path
                                                                               : "; nothing is left at " + path));
    if (nothing) {
        // A caller's stop has no signal number: it gives status 1 here, but 0 below when something
        // was recorded.
        if (out.interrupted)
            return fail(interrupted_status ? interrupted_status : 1, "interrupted before anything was recorded");
        char why[128];
        std::snprintf(why, sizeof why, "nothing recorded: the show ended at %.1f s, before --from %.1f s",
                      to_seconds(out.end), to_seconds(from));
        return fail(1, why);
    }
    out.status = interrupted_status;
    if (out.interrupted)
        std::fprintf(stderr, "fixedpoint: interrupted; %s holds the show from %.1f s up to %.1f s and is complete\n",
                     path.c_str(), to_seconds(from), to_seconds(out.end));
    else
        std::fprintf(stderr, "fixedpoint: recorded %s (show time %.1f s to %.1f s)\n", path.c_str(), to_seconds(from),
                     to_seconds(out.end));
    return out;
}

int record_show(const Options& o) {
    RecordControl control;
    const RecordResult r = record(o, control);
    // Written by size, so zero bytes in the console text do not cut it short. The recorder's own
    // messages go to standard error and do not mix with it.
    std::fwrite(r.run.console.data(), 1, r.run.console.size(), stdout);
    std::fflush(stdout);
    return r.status;
}

}  // namespace host
