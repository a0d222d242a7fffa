// The window host: the show's main flow on the main thread, between the window, the sound
// device and the clock. halt() is where it waits: there it takes the finished picture, shows the
// pictures whose moment has come, and turns the viewer's keys into keyboard interrupts or into
// the player's own controls (full screen, screenshots, pause).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo/show.h"
#include "host/window/pacing_report.h"
#include "host/png.h"
#include "host/window/window_host.h"
#include "host/window/clock.h"
#include "host/window/quiet_stderr.h"
#include "host/window/screen.h"
#include "host/window/sound.h"
#include "host/headless.h"
#include "host/picture.h"
#include "host/window/screenshot_dir.h"
#include "host/window/volume.h"
#include "machine/wavetable.h"
#include "platform/pc.h"

namespace host {

QuietStderr::QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 2);
        close(null);
    }
}

QuietStderr::~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, 2);
        close(saved_);
    }
}

namespace {

std::atomic<bool> quit_signal{false};
extern "C" void on_quit_signal(int) { quit_signal.store(true); }

// PC keyboard scan codes (set 1) for the keys a viewer might press.
std::uint8_t scan_code_of(SDL_Scancode s) {
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return static_cast<std::uint8_t>(2 + (s - SDL_SCANCODE_1));
    switch (s) {
        case SDL_SCANCODE_ESCAPE: return 0x01;
        case SDL_SCANCODE_0: return 0x0B;
        case SDL_SCANCODE_RETURN: return 0x1C;
        case SDL_SCANCODE_SPACE: return 0x39;
        case SDL_SCANCODE_BACKSPACE: return 0x0E;
        case SDL_SCANCODE_TAB: return 0x0F;
        case SDL_SCANCODE_LCTRL: return 0x1D;
        case SDL_SCANCODE_LSHIFT: return 0x2A;
        case SDL_SCANCODE_RSHIFT: return 0x36;
        case SDL_SCANCODE_LALT: return 0x38;
        case SDL_SCANCODE_UP: return 0x48;
        case SDL_SCANCODE_DOWN: return 0x50;
        case SDL_SCANCODE_LEFT: return 0x4B;
        case SDL_SCANCODE_RIGHT: return 0x4D;
        case SDL_SCANCODE_Q: return 0x10;
        case SDL_SCANCODE_W: return 0x11;
        case SDL_SCANCODE_A: return 0x1E;
        case SDL_SCANCODE_S: return 0x1F;
        case SDL_SCANCODE_D: return 0x20;
        case SDL_SCANCODE_F1: return 0x3B;
        default: return 0;
    }
}

// A device that has not asked for sound for this long is waited for, the clock running alone.
constexpr std::int64_t AUDIO_SILENT_NS = 2'000'000'000;
// A device that went away is looked for again this often.
constexpr std::int64_t AUDIO_RETRY_NS = 2'000'000'000;
// Pictures drawn ahead and waiting for their moment: the lead is about one frame of the scenes.
constexpr std::size_t WAITING_PICTURES = 4;

class WindowHost final : public machine::HostHooks {
public:
    WindowHost(const Options& o, Window& w, AudioOut& a, SharedClock& c)
        : options_(o), screenshots_(screenshot_dir(o.screenshot_dir)), window_(w), audio_(a), clock_(c),
          clock_thread_(m, c, wake) {
        if (o.from) fast_forward_to_ = seconds(*o.from);
        // For the tests of the window's pacing: its main thread blocked once, as by a slow call.
        if (const char* at = std::getenv("FIXEDPOINT_TEST_STALL")) stall_at_ = seconds(std::atof(at));
    }

    machine::Machine m;
    Wakeup wake;
    bool asked_to_end = false;  // Escape, a closed window or a signal
    PacingStats* stats = nullptr;
    std::FILE* present_log = nullptr;

    machine::Time display_time() const { return fast_forward_to_ ? m.now.load() : clock_.machine_time(now_ns()); }
    bool fast_forwarding() const { return fast_forward_to_ != 0; }

    // The show is playing in real time from here: the emulated PC stands where it is, and the
    // clock starts a lead behind it, with the device.
    void go_live() {
        fast_forward_to_ = 0;
        const double here = frames_of(m.now.load());
        const double start = std::max(0.0, std::floor(here - clock_.lead));
        {
            std::lock_guard<std::mutex> l(clock_.lock);
            clock_.clock = standing_clock(start);
        }
        start_audio(audio_, static_cast<std::uint64_t>(start));
        clock_thread_.start();
    }

    void halt() override {
        if (fast_forward_to_) {
            fast_forward();
            return;
        }
        const std::uint64_t entered = m.cpu.interrupts.load();
        capture_if_changed();
        const machine::Time t0 = display_time();
        const machine::Time edge = machine::Vga::next_display_edge(t0);
        for (;;) {
            const bool pointer_was = window_.pointer_shown;
            pump_events();
            const std::int64_t t = now_ns();
            const std::int64_t due = present_due(t);
            check_audio(t);
            update_pointer(window_, t);
            if (window_.pointer_shown != pointer_was)
                log_line(window_.pointer_shown ? "pointer_shown" : "pointer_hidden", t0,
                         window_.pointer_shown ? window_.last_motion_ns : t);
            if (stall_at_ && t0 >= stall_at_) {
                stall_at_ = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (paused_ && !stood_ && clock_.stands(t)) {
                stood_ = true;
                log_line("paused", time_of(clock_.frames(t)));
            }
            if (m.cpu.interrupts.load() != entered || display_time() >= edge) break;
            std::int64_t until = std::min(clock_.when_machine(edge), t + 10'000'000);
            if (due) until = std::min(until, due);
            std::unique_lock<std::mutex> lock(wake.mutex);
            wake.cv.wait_for(lock, std::chrono::nanoseconds(std::max<std::int64_t>(until - now_ns(), 0)),
                             [&] { return m.cpu.interrupts.load() != entered; });
        }
        woke_at_ = m.cpu.interrupts.load() != entered ? last_timer_irq() : edge;
    }

    void before_mode_set(std::uint8_t) override {
        if (!title_hold_due(m.vga) || options_.no_title_hold) return;
        const machine::Time until = m.now.load() + seconds(TITLE_HOLD_SECONDS);
        // Ahead of --from the hold ends exactly when it would in a recording.
        hold_until_ = until;
        while (m.now.load() < until) halt();
        hold_until_ = 0;
    }

    // The show is waiting, so the Screen holds a finished frame: it waits for its moment.
    void capture_if_changed() {
        if (!first_ && !differs(slot(waiting_), m.vga)) return;
        first_ = false;
        // So far ahead that no slot is free: the oldest goes on screen now.
        if (waiting_ == WAITING_PICTURES) {
            next_shown();
            show(slot(0));
        }
        Picture& p = slot(++waiting_);
        copy_screen(p, m.vga);
        p.at = woke_at_;
        p.show_time = show_time();
    }

    // The last picture, whatever its moment: the show has ended.
    void present_last() {
        capture_if_changed();
        while (waiting_) next_shown();
        show(slot(0));
    }

    ~WindowHost() override {
        clock_thread_.stop();
        if (screenshot_writer_.joinable()) screenshot_writer_.join();
    }

    void stop_clock() { clock_thread_.stop(); }

private:
    // --from: the emulated PC runs on its own time, as fast as it can and without a picture,
    // as the recording host does, until the chosen moment.
    void fast_forward() {
        const machine::Time edge = machine::Vga::next_display_edge(m.now.load());
        m.advance_to(std::min({m.next_timer_irq(), edge, fast_forward_to_, hold_until_ ? hold_until_ : edge}));
        const std::int64_t t = now_ns();
        if (t - last_pump_ns_ > 20'000'000) {
            last_pump_ns_ = t;
            pump_events();
        }
        if (m.now.load() >= fast_forward_to_) go_live();
    }

    machine::Time last_timer_irq() {
        std::lock_guard<std::recursive_mutex> lock(m.cpu.flag);
        return m.pit.next_irq - m.pit.period;
    }

    double show_time() {
        std::lock_guard<std::recursive_mutex> lock(m.cpu.flag);
        return show_seconds(m);
    }

    // Shows the newest picture whose moment has come; returns when the next one is due (0: none).
    std::int64_t present_due(std::int64_t t) {
        bool any = false;
        std::int64_t due = 0;
        while (waiting_) {
            due = clock_.when(frames_of(slot(1).at));
            if (due > t) break;
            next_shown();
            any = true;
            due = 0;
        }
        if (any || redraw_) show(slot(0));
        return due;
    }

    // The present log: what happened when, by the steady clock, with the show time it concerns.
    // The pointer's lines carry the moment the window decided on: the motion that showed it, the
    // look that found it idle.
    void log_line(const char* what, machine::Time at, std::int64_t when = now_ns()) {
        if (!present_log) return;
        std::fprintf(present_log, "%s %lld %llu\n", what, static_cast<long long>(when),
                     static_cast<unsigned long long>(at));
        std::fflush(present_log);
    }

    void show(const Picture& p) {
        redraw_ = false;
        const auto begin = std::chrono::steady_clock::now();
        present(window_, p);
        const auto end = std::chrono::steady_clock::now();
        log_line("presented", p.at);
        if (stats) {
            stats->presented(end, p.show_time);
            stats->presenting += end - begin;
        }
    }

    void check_audio(std::int64_t t) {
        if (sound_ == Sound::Gone) {
            if (t < next_try_ns_) return;
            next_try_ns_ = t + AUDIO_RETRY_NS;
            if (!reopen_audio(audio_)) return;
            sound_ = Sound::Playing;
            pace_said_ = false;
            relocks_seen_ = audio_.relocks.load();
            clock_thread_.poke();
            std::fprintf(stderr,
                         "fixedpoint: an audio device answered (SDL's %s driver); the sound goes on with the picture\n",
                         audio_.driver.c_str());
            return;
        }
        if (!audio_.device) return;
        const std::uint64_t relocks = audio_.relocks.load();
        if (relocks != relocks_seen_) {
            relocks_seen_ = relocks;
            if (sound_ == Sound::Waiting) {
                sound_ = Sound::Playing;
                std::fprintf(stderr,
                             "fixedpoint: the audio device asks for sound again; the sound goes on with the picture\n");
            }
        }
        const std::int64_t last = audio_.last_callback_ns.load(std::memory_order_relaxed);
        if (sound_ == Sound::Playing && !paused_ && last && t - last > AUDIO_SILENT_NS) {
            sound_ = Sound::Waiting;
            wait_for_audio(audio_);
            clock_thread_.poke();
            std::fprintf(stderr, "fixedpoint: the audio device stopped asking for sound; the show goes on without sound"
                                 " until it asks again\n");
        }
        if (!pace_said_ && !clock_.follows_device()) {
            pace_said_ = true;
            std::fprintf(stderr,
                         "fixedpoint: the audio device's pace is more than %.1f%% off the steady clock; the show"
                         " keeps the steady clock's\n",
                         100 * MAX_PACE_OFF);
        }
    }

    void lose_sound(const char* why) {
        if (sound_ == Sound::Gone) return;
        sound_ = Sound::Gone;
        lose_audio(audio_);
        clock_thread_.poke();
        next_try_ns_ = now_ns() + AUDIO_RETRY_NS;
        std::fprintf(stderr, "fixedpoint: the audio device is gone (%s); the show goes on without sound, looking for"
                             " one every %lld s\n", why, static_cast<long long>(AUDIO_RETRY_NS / 1'000'000'000));
    }

    void toggle_pause() {
        if (fast_forward_to_) return;
        paused_ = !paused_;
        stood_ = false;
        hold_audio(audio_, paused_);
        if (!paused_) log_line("resumed", time_of(clock_.frames(now_ns())));
        clock_thread_.poke();
        set_paused_title(window_, paused_);
    }

    // F12: both pictures of what is on screen, written on a thread of their own so the show
    // does not stall.
    void screenshot() {
        const Picture& shown = slot(0);
        if (shown.mode != 0x13) {
            std::fprintf(stderr, "fixedpoint: no picture to save in text mode\n");
            return;
        }
        if (screenshot_writer_.joinable()) screenshot_writer_.join();
        auto picture = std::make_shared<Picture>(shown);
        screenshot_writer_ = std::thread([picture, dir = screenshots_] {
            const double at = static_cast<double>(picture->at) / machine::PIT_HZ;
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            std::string error;
            const auto paths = ec ? std::vector<std::string>{}
                                  : write_screenshots(dir, picture->vram.data(), picture->dac, at, error);
            if (ec)
                std::fprintf(stderr, "fixedpoint: screenshot failed: cannot make %s: %s\n", dir.c_str(),
                             ec.message().c_str());
            else if (paths.empty())
                std::fprintf(stderr, "fixedpoint: screenshot failed: %s\n", error.c_str());
            else
                std::fprintf(stderr, "fixedpoint: screenshot at %.3f s: %s and %s\n", at, paths[0].c_str(),
                             paths[1].c_str());
        });
    }

    void pump_events() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) quit_signal.store(true);
            if (e.type == SDL_WINDOWEVENT &&
                (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                redraw_ = true;
            if (e.type == SDL_MOUSEMOTION) pointer_moved(window_, now_ns());
            if (e.type == SDL_AUDIODEVICEREMOVED && !e.adevice.iscapture && e.adevice.which == audio_.device)
                lose_sound("it was removed or its server went away");
            if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
                // A held key is one press.
                if (e.key.repeat) continue;
                const bool down = e.type == SDL_KEYDOWN;
                const SDL_Scancode s = e.key.keysym.scancode;
                if (s == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
                    if (down) {
                        toggle_fullscreen(window_);
                        redraw_ = true;
                    }
                    continue;
                }
                if (s == SDL_SCANCODE_F12) {
                    if (down) screenshot();
                    continue;
                }
                if (s == SDL_SCANCODE_P || s == SDL_SCANCODE_PAUSE) {
                    if (down) toggle_pause();
                    continue;
                }
                if (const std::uint8_t code = scan_code_of(s)) {
                    if (code == 0x01) asked_to_end = true;
                    m.key(down ? code : static_cast<std::uint8_t>(code | 0x80));
                }
            }
        }
        if (quit_signal.exchange(false)) {
            asked_to_end = true;
            demo::request_shutdown();
        }
    }

    const Options& options_;
    const std::string screenshots_;  // F12's folder
    Window& window_;
    AudioOut& audio_;
    SharedClock& clock_;
    ClockThread clock_thread_;
    machine::Time fast_forward_to_ = 0;
    machine::Time stall_at_ = 0;
    machine::Time hold_until_ = 0;
    std::int64_t last_pump_ns_ = 0;
    bool first_ = true;
    bool redraw_ = false;
    bool paused_ = false;
    bool stood_ = false;
    // The sound device: asking for sound, or waited for after it stopped, or gone and looked for.
    enum class Sound { Playing, Waiting, Gone } sound_ = Sound::Playing;
    std::int64_t next_try_ns_ = 0;
    std::uint64_t relocks_seen_ = 0;
    bool pace_said_ = false;
    machine::Time woke_at_ = 0;
    // The picture on screen (slot 0) and those drawn ahead of it, oldest first, in fixed slots.
    std::array<Picture, WAITING_PICTURES + 1> pictures_;
    std::size_t shown_ = 0;    // the slot on screen
    std::size_t waiting_ = 0;  // how many follow it
    Picture& slot(std::size_t k) { return pictures_[(shown_ + k) % pictures_.size()]; }
    void next_shown() {
        shown_ = (shown_ + 1) % pictures_.size();
        --waiting_;
    }
    std::thread screenshot_writer_;
};

}  // namespace

int run_window(const Options& o) {
    // From the start: a signal while the window opens still ends the show through its shutdown.
    std::signal(SIGINT, on_quit_signal);
    std::signal(SIGTERM, on_quit_signal);
    Window window;
    if (const int status = open_window(window, o); status != 0) return status;

    SharedClock clock;
    auto audio = std::make_unique<AudioOut>();
    auto host = std::make_unique<WindowHost>(o, window, *audio, clock);
    machine::Machine& m = host->m;
    m.host = host.get();
    WindowHost* raw = host.get();
    m.display_clock = [raw] { return raw->display_time(); };
    machine::WavetableCard card(m);

    audio->m = &m;
    audio->clock = &clock;
    audio->woke = &host->wake;
    audio->gain = volume_gain(o.volume);
    m.audio_sink = audio.get();
    std::string audio_error;
    if (!o.mute && open_audio(*audio, audio_error)) {
        // Mixed ahead of the sound being played: what the device holds, the buffer it asks for
        // next, and room for the clock thread to be late.
        // The device may come to hold more than it first did: room for half as much again.
        clock.lead = 1.5 * audio->queue + audio->buffer + 512;
    } else if (!o.mute) {
        std::fprintf(stderr, "fixedpoint: no audio device (%s); playing without sound\n", audio_error.c_str());
    }
    PacingStats stats;
    if (!o.pacing_report.empty()) host->stats = &stats;
    if (!o.present_log.empty()) host->present_log = std::fopen(o.present_log.c_str(), "w");

    platform::bind(&m);
    const std::int64_t started = now_ns();
    if (!host->fast_forwarding()) host->go_live();
    bool ended_early = false;
    try {
        demo::run_show();
    } catch (const platform::Terminated&) {
        ended_early = host->fast_forwarding() && !host->asked_to_end;
    }
    host->present_last();
    host->stop_clock();
    close_audio(*audio);
    if (!o.pacing_report.empty()) {
        PacingFigures f;
        f.wall = std::chrono::nanoseconds(now_ns() - started);
        f.drawn_by = window.drawn_by;
        f.audio_driver = audio->driver;
        f.has_audio = audio->driver.size() > 0;
        f.buffer_frames = audio->buffer;
        f.queue_frames = audio->queue.load();
        f.lead_frames = clock.lead;
        const TrackingStats& t = clock.clock.tracking;
        f.device_rate = t.count ? t.sum_rate / static_cast<double>(t.count) * 1e9 : clock.clock.device_rate * 1e9;
        f.follows_device = clock.clock.follows_device;
        f.tracking = clock.clock.tracking;
        f.callbacks = audio->callbacks.load();
        f.mixed_on_demand = audio->mixed_on_demand.load();
        f.skipped_frames = audio->skipped.load();
        write_pacing_report(o.pacing_report, stats, f);
    }
    if (host->present_log) std::fclose(host->present_log);
    platform::bind(nullptr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    close_window(window);
    if (ended_early) {
        std::fprintf(stderr, "fixedpoint: the show ended at %.1f s, before --from %.1f s\n",
                     static_cast<double>(m.now.load()) / machine::PIT_HZ, *o.from);
        return 1;
    }
    return 0;
}

}  // namespace host
