#include "host/record/record.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "demo/show.h"
#include "host/record/frames.h"
#include "host/part_file.h"
#include "host/record/sink.h"

namespace host {

namespace {

// The signal that asked the recording to stop (SIGINT, SIGTERM), or 0.
std::atomic<int> stop_signal{0};

// The end of the line a signal that ends the program says (what it leaves at the target), and
// whether the program's last line has been said.
std::atomic<const char*> last_word{nullptr};
std::atomic<bool> said{false};

struct sigaction previous[NSIG];
bool installed[NSIG];

bool is_fault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

void write_stderr(const char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Every other way the process can be ended by a signal: no unfinished file stays behind, the
// program says what is left, and the signal then does what it did before (a fault returns to
// fault again).
extern "C" void on_fatal_signal(int sig) {
    const std::size_t stuck = remove_part_files();
    const char* word = last_word.load();
    if (word && !said.exchange(true)) {
        write_stderr(is_fault(sig) || sig == SIGABRT            ? "fixedpoint: crashed"
                     : sig == SIGINT || sig == SIGTERM          ? "fixedpoint: stopped at once"
                                                                : "fixedpoint: ended by a signal");
        write_stderr(word);
        if (stuck > 0) {
            char digits[24];
            int i = sizeof digits;
            digits[--i] = '\0';
            for (std::size_t n = stuck; n > 0 || i == static_cast<int>(sizeof digits) - 1; n /= 10)
                digits[--i] = static_cast<char>('0' + n % 10);
            write_stderr("; ");
            write_stderr(digits + i);
            write_stderr(" unfinished files could not be removed");
        }
        write_stderr("\n");
    }
    sigaction(sig, &previous[sig], nullptr);
    if (!is_fault(sig)) raise(sig);
}

// Ctrl+C or SIGTERM: the recording stops at the next halt and its file is completed. A second
// one ends the program at once.
extern "C" void on_stop_signal(int sig) {
    int none = 0;
    if (!stop_signal.compare_exchange_strong(none, sig)) on_fatal_signal(sig);
}

void install_signal_handlers() {
    const int stops[] = {SIGINT, SIGTERM};
    const int fatal[] = {SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU,
                         SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    auto install = [](int sig, void (*handler)(int)) {
        struct sigaction now {};
        sigaction(sig, nullptr, &previous[sig]);
        // A signal ignored by whoever started us (nohup, a shell's trap '') stays ignored.
        if (previous[sig].sa_handler == SIG_IGN && !(previous[sig].sa_flags & SA_SIGINFO)) return;
        now.sa_handler = handler;
        sigemptyset(&now.sa_mask);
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
        stop_signal.store(0);
        install_signal_handlers();
    }
    ~SignalScope() {
        restore_signal_handlers();
        last_word.store(nullptr);
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;
};

// The signals that come from outside are taken by the recording's own thread alone (the
// threads of its sinks start with them held) and held by it while a recording is put in place,
// so that no handler ever sees one half there.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU}) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t old_;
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

    // At the recording's own end the bar is full, whatever was expected.
    void done(machine::Time now, bool at_end) {
        if (at_end) end_ = now;
        draw(now, std::chrono::steady_clock::now(), !tty_);
        if (tty_) std::fputc('\n', stderr);
    }

private:
    double fraction_at(machine::Time now) const {
        if (end_ <= from_) return 0.0;
        const double f = static_cast<double>(now > from_ ? now - from_ : 0) / static_cast<double>(end_ - from_);
        return std::min(f, 1.0);
    }

    void draw(machine::Time now, std::chrono::steady_clock::time_point wall, bool newline) {
        const double show = static_cast<double>(now) / TICKS_PER_SECOND;
        const double elapsed = std::chrono::duration<double>(wall - start_).count();
        const double speed = elapsed > 0 ? show / elapsed : 0.0;
        char bar[32];
        const double f = fraction_at(now);
        const int filled = static_cast<int>(f * 24 + 0.5);
        for (int i = 0; i < 24; ++i) bar[i] = i < filled ? '#' : '.';
        bar[24] = '\0';
        std::fprintf(stderr, "%srecording %s [%s] %5.1f%%  show time %6.1f / %.1f s  %5.1fx real time%s",
                     newline ? "" : "\r", what_.c_str(), bar, 100.0 * f, show,
                     static_cast<double>(end_) / TICKS_PER_SECOND, speed, newline ? "\n" : "  ");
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

// A time as the user gave it: "10.5", "100.0000000001".
std::string seconds_text(double s) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, s, std::chars_format::fixed);
    return std::string(text, r.ptr);
}

std::string count_of(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The files in a directory, or only its frame_*.png files.
std::size_t files_in(const std::string& dir, bool frames_only = false) {
    namespace fs = std::filesystem;
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        n += !frames_only || (PngFrames::is_frame_name(it->path().filename().string()) && it->is_regular_file(type_ec));
    }
    return n;
}

// What was at the target when the recording began.
struct Target {
    std::string path;
    RecordKind kind = RecordKind::None;
    bool existed = false;
    struct stat before {};
    std::size_t old_frames = 0;  // a frames directory's frame_*.png files
};

Target look_at(const std::string& path, RecordKind kind) {
    Target t;
    t.path = path;
    t.kind = kind;
    t.existed = ::lstat(path.c_str(), &t.before) == 0;
    if (kind == RecordKind::Frames && t.existed) t.old_frames = files_in(path, true);
    return t;
}

// What a signal that ends the program while it records leaves: nothing new.
std::string nothing_kept(const Target& t) {
    if (t.kind == RecordKind::Frames) {
        if (t.old_frames > 0)
            return "; nothing new was kept: the " + count_of(t.old_frames, "old frame") + " in " + t.path +
                   (t.old_frames == 1 ? " is" : " are") + " as before";
        return "; nothing was kept " + std::string(t.existed ? "in " : "at ") + t.path;
    }
    if (t.existed) return "; nothing new was kept: the old " + t.path + " is as before";
    return "; nothing was kept at " + t.path;
}

// What is at the target now, after a recording that failed or recorded nothing, as it is.
std::string left_at(const Target& t, const std::string& temp) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (t.kind == RecordKind::Frames) {
        std::string s;
        if (!fs::exists(t.path, ec)) {
            s = "nothing is left at " + t.path;
        } else {
            const std::size_t n = files_in(t.path, true);
            if (n == 0)
                s = "no frames are left in " + t.path;
            else if (n == t.old_frames)
                s = "the " + count_of(n, "old frame") + " in " + t.path + (n == 1 ? " is" : " are") + " kept as before";
            else
                s = count_of(n, "frame") + (n == 1 ? " is" : " are") + " left in " + t.path;
        }
        if (!temp.empty() && fs::exists(temp, ec)) {
            const std::size_t n = files_in(temp);
            s += "; " + count_of(n, "file") + " that could not be removed " + (n == 1 ? "is" : "are") + " left in " + temp;
        }
        return s;
    }
    struct stat now {};
    if (::lstat(t.path.c_str(), &now) != 0) return "nothing is left at " + t.path;
    if (t.existed && now.st_dev == t.before.st_dev && now.st_ino == t.before.st_ino &&
        now.st_size == t.before.st_size && now.st_mtim.tv_sec == t.before.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == t.before.st_mtim.tv_nsec)
        return "the old " + t.path + " is kept as it was";
    return t.path + ", which is not this recording's, is kept as it is";
}

const char* file_type(const std::filesystem::file_status& st) {
    namespace fs = std::filesystem;
    if (fs::is_fifo(st)) return "a named pipe";
    if (fs::is_block_file(st) || fs::is_character_file(st)) return "a device";
    if (fs::is_socket(st)) return "a socket";
    return "not a regular file";
}

// The program's last line on standard error, unless a signal has said one.
void say(const std::string& line) {
    if (!said.exchange(true)) std::fprintf(stderr, "fixedpoint: %s\n", line.c_str());
}

RecordResult failed(RecordResult out, int status, const std::string& why) {
    say(why);
    out.status = status;
    return out;
}

// Makes the sink and opens it with signals held, so that its threads start with them held.
std::unique_ptr<RecordingSink> open_held(const Options& o, const RecordControl& control, std::string& error) {
    const HeldSignals held;
    std::unique_ptr<RecordingSink> sink = make_sink(o, control);
    error = sink->open();
    return sink;
}

// Runs the show into the sink until it ends, the span ends, a stop comes or the sink fails.
void run_into(RecordingSink& sink, const Options& o, const RecordControl& control, RecordResult& out) {
    const Span span = span_of(o);
    HeadlessOptions run = control.headless;
    run.title_hold_seconds = o.no_title_hold ? 0.0 : TITLE_HOLD_SECONDS;
    run.frames = sink.pictures();
    run.audio = sink.sound();
    const std::function<bool()> caller_stop = control.headless.should_stop;
    Progress progress(o.record, span.from, std::min(expected_show_end(o), span.to));
    bool caller_stopped = false;
    run.should_stop = [&] {
        machine::Machine* m = headless_machine();
        const machine::Time now = m ? m->now.load() : 0;
        if (control.progress) progress.update(now);
        if (caller_stop && caller_stop()) caller_stopped = true;
        return caller_stopped || stop_signal.load() != 0 || now >= span.to || !sink.error().empty();
    };
    out.run = run_headless(run);
    out.end = std::min(out.run.end_time, span.to);
    if (control.progress) progress.done(out.end, out.run.terminated || out.run.end_time >= span.to);
    out.interrupted = caller_stopped;
}

// What is said of a complete recording: the last line, and the end of what a signal that ends
// the program says once it is in place.
struct Complete {
    std::string done, word;
};

Complete complete_of(const std::string& path, machine::Time from, const RecordResult& out) {
    char text[256];
    if (out.interrupted)
        std::snprintf(text, sizeof text, " holds the show from %.1f s up to %.1f s and is complete", to_seconds(from),
                      to_seconds(out.end));
    else if (out.held > 0)
        std::snprintf(text, sizeof text, " (show time %.1f s to %.1f s, then its closing text screen for %.1f s)",
                      to_seconds(from), to_seconds(out.end), to_seconds(out.held));
    else
        std::snprintf(text, sizeof text, " (show time %.1f s to %.1f s)", to_seconds(from), to_seconds(out.end));
    return {(out.interrupted ? "interrupted; " + path : "recorded " + path) + text,
            "; " + path + (out.interrupted ? text : " is complete" + std::string(text))};
}

// Old frames that a recording which replaced them could not remove.
std::string left_over(const std::string& temp) {
    if (temp.empty()) return {};
    const std::size_t n = files_in(temp);
    return "; the old frames could not all be removed: " + count_of(n, "file") + (n == 1 ? " is" : " are") +
           " left in " + temp;
}

// The end of a recording that took nothing in: why, and what is left (`left`).
RecordResult nothing_recorded(const RecordResult& out, const Options& o, const RecordingSink& sink, int sig,
                              const std::string& left) {
    if (out.interrupted) return failed(out, sig != 0 ? 128 + sig : 1, "interrupted before anything was recorded" + left);
    char end[64];
    std::snprintf(end, sizeof end, "%.1f s", to_seconds(out.run.end_time));
    const std::string from = seconds_text(o.from.value_or(0.0)) + " s";
    if (out.run.terminated && out.run.end_time <= span_of(o).from)
        return failed(out, 1, "nothing recorded: the show ended at " + std::string(end) + ", before --from " + from + left);
    const std::string span =
        "between " + from + " and " +
        (out.run.end_time >= span_of(o).to ? seconds_text(*o.to) + " s" : "the show's end at " + std::string(end));
    return failed(out, 1, "nothing recorded: " + sink.nothing_recorded(span) + left);
}

}  // namespace

machine::Time expected_show_end(const Options& o) {
    return seconds(o.no_title_hold ? 0.0 : TITLE_HOLD_SECONDS) + demo::scenes_length();
}

std::string check_target(const std::string& path, bool overwrite) {
    namespace fs = std::filesystem;
    const RecordKind kind = record_kind(path);
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(path, ec);
    if (!fs::exists(link)) return {};
    const fs::file_status st = fs::status(path, ec);
    if (fs::is_symlink(link)) {
        // A directory reached through a link takes frames as well as any other.
        if (kind != RecordKind::Frames) return path + " is a symbolic link (--record writes no file through one or over one)";
        if (!fs::is_directory(st)) return path + " is a symbolic link, and not to a directory";
    }
    if (!fs::is_regular_file(st) && !fs::is_directory(st))
        return path + " is " + file_type(st) + " (--record writes only regular files and directories)";
    if (kind == RecordKind::Frames) {
        if (!fs::is_directory(st)) return path + " exists and is not a directory";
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
    said.store(false);
    const RecordKind kind = record_kind(o.record);
    if (kind == RecordKind::None || kind == RecordKind::Unsupported) return failed(out, 2, "cannot record to " + o.record);
    if (const std::string e = check_target(o.record, o.overwrite); !e.empty()) return failed(out, 2, e);

    const Target target = look_at(o.record, kind);
    // What a signal that ends the program says: before the recording is in place, and after.
    const std::string gone = nothing_kept(target);
    Complete complete;
    last_word.store(gone.c_str());
    const SignalScope signals;
    std::string failure;
    const std::unique_ptr<RecordingSink> sink = open_held(o, control, failure);
    if (!failure.empty()) {
        sink->abandon();
        return failed(out, 1, failure + "; " + left_at(target, sink->temp_dir()));
    }

    run_into(*sink, o, control, out);
    out.held = sink->ran(out.run);
    failure = sink->error();
    const bool nothing = failure.empty() && sink->taken() == 0;
    if (failure.empty() && !nothing) failure = sink->finish(out.end);
    const int sig = stop_signal.load();
    out.interrupted = out.interrupted || sig != 0;
    if (failure.empty() && !nothing) {
        complete = complete_of(o.record, span_of(o).from, out);
        const HeldSignals held;
        failure = sink->commit();
        if (failure.empty()) last_word.store(complete.word.c_str());
    }
    if (!failure.empty() || nothing) sink->abandon();
    sink->count(out);

    if (!failure.empty()) return failed(out, 1, failure + "; " + left_at(target, sink->temp_dir()));
    if (nothing) return nothing_recorded(out, o, *sink, sig, "; " + left_at(target, sink->temp_dir()));
    // As shells report a program ended by a signal: 128 + its number.
    out.status = sig != 0 ? 128 + sig : 0;
    say(complete.done + left_over(sink->temp_dir()));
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
