// The window host: the show's main flow on the main thread, between the window, the sound
// device and the clock. halt() is where it waits: there it takes the finished picture, shows the
// pictures whose moment has come, and turns the viewer's keys into keyboard interrupts or into
// the player's own controls (the transport, full screen, screenshots). A seek runs the emulated
// PC ahead there, as a recording does, from power-on when it goes back; after the show the
// window stays on its text screen.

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
#include <optional>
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
#include "host/transport.h"
#include "host/window/keys.h"
#include "host/window/overlay.h"
#include "machine/wavetable.h"
#include "platform/pc.h"

namespace host {

namespace {

std::atomic<bool> quit_signal{false};
extern "C" void on_quit_signal(int) { quit_signal.store(true); }

// Thrown from halt() when a seek goes back: the emulated PC starts again from power-on, so the
// show unwinds to run_window, which runs it afresh on a new machine.
struct PowerOn {
    machine::Time target;
};

// A device that has not asked for sound for this long is waited for, the clock running alone.
constexpr std::int64_t AUDIO_SILENT_NS = 2'000'000'000;
// A device that went away is looked for again this often.
constexpr std::int64_t AUDIO_RETRY_NS = 2'000'000'000;
// Pictures drawn ahead and waiting for their moment: the lead holds a few frames of the scenes,
// and up to six refreshes of the palette effects.
constexpr std::size_t WAITING_PICTURES = 8;
// The note after an action stays this long (and as long as the show is paused).
constexpr std::int64_t NOTE_NS = 2'500'000'000;
// --loop: the text screen stays this long before the show plays again.
constexpr std::int64_t LOOP_NS = 10'000'000'000;
constexpr machine::Time NEVER = ~machine::Time{0};

class WindowHost final : public machine::HostHooks {
public:
    WindowHost(const Options& o, Window& w, AudioOut& a, SharedClock& c)
        : options_(o), screenshots_(screenshot_dir(o.screenshot_dir)), window_(w), audio_(a), clock_(c),
          clock_thread_(c, wake) {
        transport_.volume = o.volume;
        // For the tests of the window's pacing: its main thread blocked once, as by a slow call.
        if (const char* at = std::getenv("FIXEDPOINT_TEST_STALL")) stall_at_ = seconds(std::atof(at));
    }

    Wakeup wake;
    PacingStats* stats = nullptr;
    std::FILE* present_log = nullptr;

    machine::Machine& machine() { return *m_; }
    machine::Time display_time() const { return seeking() ? m_->now.load() : clock_.machine_time(now_ns()); }
    // The show ended on its way to --from: that moment lies after its end.
    bool ended_before_from() const { return from_command_line_ && seeking() && !closing_; }

    // The show starts: from --from, or from the start, as a seek there.
    void start() {
        transport_.state = PlayState::Seeking;
        transport_.target = options_.from ? seconds(*options_.from) : 0;
        from_command_line_ = options_.from.has_value();
        power_on(transport_.target);
    }

    // A new emulated PC at power-on, with its card, bound to the platform services, running ahead
    // to `target` without picture or sound.
    void power_on(machine::Time target) {
        clock_thread_.stop();
        silence_audio(audio_);
        auto m = std::make_unique<machine::Machine>();
        m->host = this;
        m->display_clock = [this] { return display_time(); };
        m->audio_sink = &audio_;
        attach_machine(audio_, *m);
        card_.reset();
        m_ = std::move(m);
        card_ = std::make_unique<machine::WavetableCard>(*m_);
        platform::bind(m_.get());
        clock_thread_.attach(*m_);
        marks_seen_ = 0;
        hold_until_ = 0;
        log_line("power_on", target);
        begin_seek(target);
    }

    void halt() override {
        learn_parts();
        if (seeking()) {
            seek_step();
            return;
        }
        machine::Machine& m = *m_;
        const std::uint64_t entered = m.cpu.interrupts.load();
        capture_if_changed();
        const machine::Time t0 = display_time();
        const machine::Time edge = machine::Vga::next_display_edge(t0);
        for (;;) {
            const bool pointer_was = window_.pointer_shown;
            pump_events();
            if (seeking()) return;
            const std::int64_t t = now_ns();
            expire_note(t);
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
            if (transport_.state == PlayState::Paused && !stood_ && clock_.stands(t)) {
                stood_ = true;
                log_line("paused", time_of(clock_.frames(t)));
            }
            if (m.cpu.interrupts.load() != entered || display_time() >= edge) break;
            std::int64_t until = std::min(clock_.when_machine(edge), t + 10'000'000);
            if (due) until = std::min(until, due);
            if (note_until_) until = std::min(until, note_until_);
            std::unique_lock<std::mutex> lock(wake.mutex);
            wake.cv.wait_for(lock, std::chrono::nanoseconds(std::max<std::int64_t>(until - now_ns(), 0)),
                             [&] { return m.cpu.interrupts.load() != entered; });
        }
        woke_at_ = m.cpu.interrupts.load() != entered ? last_timer_irq() : edge;
    }

    void before_mode_set(std::uint8_t) override {
        machine::Machine& m = *m_;
        if (!title_hold_due(m.vga) || options_.no_title_hold) return;
        const machine::Time until = m.now.load() + seconds(TITLE_HOLD_SECONDS);
        // Seeking, the hold ends exactly when it would in a recording.
        hold_until_ = until;
        while (m.now.load() < until) halt();
        hold_until_ = 0;
    }

    // The show ended (it says so on the text screen, and its credits went to standard output):
    // the window stays on that screen until the viewer leaves, and returns where to play again
    // from, if asked.
    std::optional<machine::Time> ending() {
        clock_thread_.stop();
        silence_audio(audio_);
        present_last();
        decide(transport_, request(Command::ShowEnded));
        const machine::Time end = m_->now.load();
        ended_at_ = end;
        log_line("ended", end);
        title();
        if (closing_ || options_.exit_at_end) return std::nullopt;
        const std::int64_t since = now_ns();
        bool cursor = true;
        for (;;) {
            const std::int64_t t = now_ns();
            const std::uint64_t refresh = ending_refresh(t);
            if (machine::TextScreen::cursor_shown(refresh) != cursor) {
                cursor = !cursor;
                redraw_ = true;
            }
            expire_note(t);
            if (redraw_) show(slot(0), false);
            // Polled, never waited for: SDL wakes a wait by sending an event to the window from
            // whichever thread adds one, and may still send it once the window is gone, an X
            // error that ends the program.
            SDL_Event e;
            bool any = false;
            while (SDL_PollEvent(&e)) {
                any = true;
                if (const std::optional<Decision> d = ending_event(e)) {
                    if (d->action == Action::Leave) return std::nullopt;
                    if (d->action == Action::PowerOn) return d->target;
                }
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (quit_signal.exchange(false)) closing_ = true;
            if (closing_) return std::nullopt;
            if (options_.loop && now_ns() - since >= LOOP_NS) {
                const Decision d = decide(transport_, request(Command::Restart));
                note();
                return d.target;
            }
        }
    }

    ~WindowHost() override {
        clock_thread_.stop();
        if (screenshot_writer_.joinable()) screenshot_writer_.join();
        card_.reset();
        platform::bind(nullptr);
    }

private:
    bool seeking() const { return transport_.state == PlayState::Seeking; }

    Request request(Command c) const {
        Request r;
        r.command = c;
        r.machine = m_->now.load();
        if (transport_.state == PlayState::Ended)
            r.now = ended_at_;
        else if (seeking())
            r.now = slot_at(0);
        else
            r.now = time_of(clock_.frames(now_ns()));
        r.parts = &parts_;
        return r;
    }

    machine::Time slot_at(std::size_t k) const { return pictures_[(shown_ + k) % pictures_.size()].at; }

    // The parts as the show marks them, each from the first refresh after its mark, kept across
    // power-ons (the show is deterministic); the marks of a seek, on the emulated PC's own clock,
    // are exact and replace those of play.
    void learn_parts() {
        const machine::Machine& m = *m_;
        if (m.mark_count == marks_seen_) return;
        marks_seen_ = m.mark_count;
        const PartStarts marked = part_starts(m.marks.data(), m.mark_count);
        for (std::size_t i = 0; i < marked.size(); ++i) {
            const machine::Time start = on_refresh(marked[i] + 1);
            if (i >= parts_.size())
                parts_.push_back(start);
            else if (seeking())
                parts_[i] = start;
        }
    }

    // Where a seek is going, from power-on or from where the emulated PC stands: it runs there as
    // fast as it can, without picture or sound. It lands on the first refresh from that moment
    // on, the one a recording from there shows first.
    void begin_seek(machine::Time target) {
        seek_to_ = transport_.to_next_part ? NEVER : on_refresh(target);
        seek_parts_ = parts_.size();
        m_->audio_unheard.store(true, std::memory_order_relaxed);
        arriving_ = false;
        waiting_ = 0;
        last_pump_ns_ = now_ns();
    }

    static machine::Time on_refresh(machine::Time t) {
        std::uint64_t k = machine::Vga::refresh_at(t);
        if (machine::Vga::retrace_begin(k) < t) ++k;
        return machine::Vga::retrace_begin(k);
    }

    // One step of a seek: to the next event, as the recording host takes them. The picture of the
    // moment sought is the VGA's as the emulated PC gets there, before the show wakes to it; from
    // then on the pictures are kept with their moments, for as long again as the emulated PC runs
    // ahead of the sound. Then the show plays on from there.
    void seek_step() {
        machine::Machine& m = *m_;
        if (arriving_) {
            capture_if_changed();
            if (m.now.load() >= arrive_until_) {
                reached();
                return;
            }
        } else if (seek_to_ == NEVER && parts_.size() > seek_parts_) {
            // The show marked the part it was run to.
            seek_to_ = parts_[seek_parts_];
        }
        const machine::Time limit = arriving_ ? arrive_until_ : seek_to_;
        const machine::Time edge = machine::Vga::next_display_edge(m.now.load());
        const machine::Time next = std::min({m.next_timer_irq(), edge, limit, hold_until_ ? hold_until_ : edge});
        m.advance_to(next);
        woke_at_ = next;
        if (!arriving_ && m.now.load() >= seek_to_) arrive(seek_to_);
        const std::int64_t t = now_ns();
        if (t - last_pump_ns_ > 20'000'000) {
            last_pump_ns_ = t;
            pump_events();
            expire_note(t);
            if (redraw_) show(slot(0), false);
        }
    }

    void arrive(machine::Time at) {
        // The sound is heard from the picture of that moment on.
        m_->audio_unheard.store(false, std::memory_order_relaxed);
        arriving_ = true;
        arrived_at_ = at;
        arrive_until_ = time_of(std::ceil(frames_of(at)) + clock_.lead);
        waiting_ = 0;
        first_ = true;
        woke_at_ = at;
        capture_if_changed();
        // What the show draws as it wakes comes after that picture, as in a recording.
        woke_at_ = at + 1;
    }

    // The seek got there: the sound starts with the picture of that moment, the clock standing
    // on it until the device plays it (or until resumed, after a seek from a pause).
    void reached() {
        const Decision d = decide(transport_, request(Command::Reached));
        // The show's own start, or --from, is no action of the viewer's: no note.
        const bool asked = started_;
        started_ = true;
        from_command_line_ = false;
        arriving_ = false;
        const bool paused = d.action == Action::Pause;
        restart_audio(audio_, frames_of(arrived_at_), paused);
        stood_ = paused;
        clock_thread_.start();
        log_line("reached", arrived_at_);
        if (paused) log_line("paused", arrived_at_);
        title();
        if (asked) note(arrived_at_);
    }

    // --- what the viewer asks ---

    void act(const Decision& d) {
        switch (d.action) {
            case Action::Pause:
            case Action::Resume: {
                const bool pause = d.action == Action::Pause;
                stood_ = false;
                hold_audio(audio_, pause);
                if (!pause) log_line("resumed", time_of(clock_.frames(now_ns())));
                clock_thread_.poke();
                title();
                break;
            }
            case Action::RunAhead:
            case Action::RunToNextPart:
                log_line("seek", d.action == Action::RunAhead ? d.target : NEVER);
                clock_thread_.stop();
                silence_audio(audio_);
                begin_seek(d.target);
                break;
            case Action::PowerOn:
                log_line("seek", d.target);
                clock_thread_.stop();
                throw PowerOn{d.target};
            case Action::SetVolume: set_volume(); break;
            default: break;
        }
    }

    void set_volume() {
        audio_.gain.store(volume_gain(transport_.muted ? 0 : transport_.volume), std::memory_order_relaxed);
    }

    // A key or another event while the show runs (or a seek).
    void pump_events() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (!common_event(e) && (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && !e.key.repeat) show_key(e);
        }
        if (quit_signal.exchange(false)) {
            closing_ = true;
            demo::request_shutdown();
        }
    }

    void show_key(const SDL_Event& e) {
        const bool down = e.type == SDL_KEYDOWN;
        const SDL_Scancode s = e.key.keysym.scancode;
        Command c{};
        double by = 0;
        if (command_of(e.key.keysym, c, by)) {
            if (!down) return;
            Request r = request(c);
            r.by = by;
            const Decision d = decide(transport_, r);
            if (d.action != Action::None || c == Command::PlayPause) note();
            act(d);
            return;
        }
        const std::uint8_t code = scan_code_of(s);
        // Escape is the show's: it ends it, as the show decides. Other keys reach its keyboard
        // too, which leaves them be.
        if (down && !modifier(s) && decide(transport_, request(Command::ShowKey)).action != Action::PassKey) return;
        if (code && !seeking()) m_->key(down ? code : static_cast<std::uint8_t>(code | 0x80));
    }

    // What the window does alike while the show runs and on its text screen; true when taken.
    bool common_event(const SDL_Event& e) {
        if (e.type == SDL_QUIT) quit_signal.store(true);
        if (e.type == SDL_WINDOWEVENT &&
            (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
            redraw_ = true;
        if (e.type == SDL_MOUSEMOTION) pointer_moved(window_, now_ns());
        if (e.type == SDL_AUDIODEVICEREMOVED && !e.adevice.iscapture && e.adevice.which == audio_.device)
            lose_sound("it was removed or its server went away");
        if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return false;
        // A held key is one press.
        if (e.key.repeat) return true;
        const bool down = e.type == SDL_KEYDOWN;
        const SDL_Scancode s = e.key.keysym.scancode;
        if (s == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
            if (down) {
                toggle_fullscreen(window_);
                redraw_ = true;
            }
            return true;
        }
        if (s == SDL_SCANCODE_F12) {
            if (down) screenshot();
            return true;
        }
        if (s == SDL_SCANCODE_F1 || s == SDL_SCANCODE_H) {
            if (down) {
                help_shown_ = !help_shown_;
                if (help_shown_ && help_.width == 0) help_ = draw_overlay(key_help());
                redraw_ = true;
                log_line(help_shown_ ? "help_shown" : "help_hidden", slot(0).at);
            }
            return true;
        }
        return false;
    }

    // On the text screen: a key or a click leaves, unless it is one of the player's keys.
    std::optional<Decision> ending_event(const SDL_Event& e) {
        if (e.type == SDL_MOUSEBUTTONDOWN) return Decision{Action::Leave};
        if (common_event(e) || e.type != SDL_KEYDOWN || e.key.repeat || modifier(e.key.keysym.scancode))
            return std::nullopt;
        Command c = Command::ShowKey;
        double by = 0;
        command_of(e.key.keysym, c, by);
        Request r = request(c);
        r.by = by;
        const Decision d = decide(transport_, r);
        if (d.action == Action::SetVolume) set_volume();
        if (d.action != Action::Leave) note();
        if (d.action == Action::PowerOn) log_line("seek", d.target);
        return d;
    }

    // --- the note over the picture ---

    void note() { note(slot(0).at); }
    void note(machine::Time at) {
        if (transport_.state == PlayState::Ended) at = ended_at_;
        if (seeking()) at = transport_.target;
        const int part = transport_.state == PlayState::Ended ? static_cast<int>(PARTS)
                         : seeking() && transport_.to_next_part ? part_at(parts_, at) + 1
                                                                : part_at(parts_, at);
        std::string first = minutes_seconds(static_cast<double>(at) / machine::PIT_HZ);
        if (seeking() && transport_.to_next_part) first = "On to the next scene";
        if (transport_.state == PlayState::Paused || (seeking() && transport_.paused_after_seek))
            first = "Paused  " + first;
        const std::string volume = transport_.muted ? "Muted" : "Volume " + std::to_string(transport_.volume) + "%";
        note_ = draw_overlay({first, part_name(part), volume});
        note_until_ = now_ns() + NOTE_NS;
        redraw_ = true;
        if (present_log) {
            std::fprintf(present_log, "note %lld %llu %s | %s | %s\n", static_cast<long long>(now_ns()),
                         static_cast<unsigned long long>(at), first.c_str(), part_name(part), volume.c_str());
            std::fflush(present_log);
        }
    }

    // The note goes after its time, but stays while paused.
    void expire_note(std::int64_t t) {
        if (!note_until_ || t < note_until_ || transport_.state == PlayState::Paused) return;
        note_until_ = 0;
        note_ = OverlayImage{};
        redraw_ = true;
    }

    void title() {
        const int part = transport_.state == PlayState::Ended ? static_cast<int>(PARTS) : part_at(parts_, slot(0).at);
        const bool paused = transport_.state == PlayState::Paused;
        if (part == titled_part_ && paused == titled_paused_) return;
        titled_part_ = part;
        titled_paused_ = paused;
        set_title(window_, paused, part ? part_name(part) : nullptr);
    }

    // The refresh on screen now: the text screen's cursor blinks by it.
    std::uint64_t shown_refresh() const {
        return transport_.state == PlayState::Ended ? ending_refresh(now_ns()) : machine::Vga::refresh_at(display_time());
    }

    std::uint64_t ending_refresh(std::int64_t t) const {
        const double s = static_cast<double>(t - ended_ns_) / 1e9;
        return machine::Vga::refresh_at(ended_at_ + seconds(std::max(0.0, s)));
    }

    // --- pictures ---

    // The show is waiting, so the Screen holds a finished frame: it waits for its moment.
    void capture_if_changed() {
        const machine::Vga& vga = m_->vga;
        if (!first_ && !differs(slot(waiting_), vga)) return;
        first_ = false;
        // So far ahead that no slot is free: the oldest goes on screen now.
        if (waiting_ == WAITING_PICTURES) {
            next_shown();
            show(slot(0), true);
        }
        Picture& p = slot(++waiting_);
        copy_screen(p, vga);
        p.at = woke_at_;
        p.show_time = show_time();
    }

    // The last picture, whatever its moment: the show has ended.
    void present_last() {
        capture_if_changed();
        while (waiting_) next_shown();
        ended_ns_ = now_ns();
        show(slot(0), true);
    }

    machine::Time last_timer_irq() {
        std::lock_guard<std::recursive_mutex> lock(m_->cpu.flag);
        return m_->pit.next_irq - m_->pit.period;
    }

    double show_time() {
        std::lock_guard<std::recursive_mutex> lock(m_->cpu.flag);
        return show_seconds(*m_);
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
        if (any || redraw_) show(slot(0), any);
        if (any) title();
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

    // A new picture, or the one on screen again (the window uncovered, the note come or gone).
    void show(const Picture& p, bool fresh) {
        redraw_ = false;
        const auto begin = std::chrono::steady_clock::now();
        Extras e;
        e.text = &m_->vga.text;
        e.refresh = shown_refresh();
        if (note_.width) e.note = &note_;
        if (help_shown_) e.help = &help_;
        present(window_, p, e);
        const auto end = std::chrono::steady_clock::now();
        log_line(fresh ? "presented" : "redrawn", p.at);
        if (stats && fresh) {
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
        if (sound_ == Sound::Playing && transport_.state == PlayState::Playing && last && t - last > AUDIO_SILENT_NS) {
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

    // F12: both pictures of what is on screen, written on a thread of their own so the show
    // does not stall. In text mode, the text screen as shown, its cursor too.
    void screenshot() {
        const Picture& shown = slot(0);
        if (screenshot_writer_.joinable()) screenshot_writer_.join();
        auto image = std::make_shared<IndexedImage>();
        machine::Time at_time = shown.at;
        int aspect_x = 5, aspect_y = 6;
        if (shown.mode == 0x13) {
            *image = screen_image(shown.vram.data(), shown.dac);
        } else {
            const std::uint64_t refresh = shown_refresh();
            *image = text_image(m_->vga.text, refresh);
            at_time = machine::Vga::retrace_begin(refresh);
            aspect_x = 20;
            aspect_y = 27;
        }
        screenshot_writer_ = std::thread([image, aspect_x, aspect_y, at_time, dir = screenshots_] {
            const double at = static_cast<double>(at_time) / machine::PIT_HZ;
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            std::string error;
            const auto paths = ec ? std::vector<std::string>{}
                                  : write_screenshots(dir, *image, aspect_x, aspect_y, at, error);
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

    const Options& options_;
    const std::string screenshots_;  // F12's folder
    Window& window_;
    AudioOut& audio_;
    SharedClock& clock_;
    ClockThread clock_thread_;
    std::unique_ptr<machine::Machine> m_;
    std::unique_ptr<machine::WavetableCard> card_;
    Transport transport_;
    PartStarts parts_;               // learnt from the show's marks
    std::size_t marks_seen_ = 0;
    // The seek under way: where to (NEVER: to the next part's mark), and once there, the moment
    // it arrived at and how far the emulated PC runs on before the sound starts.
    machine::Time seek_to_ = 0;
    std::size_t seek_parts_ = 0;     // parts known when a seek to the next one began
    bool arriving_ = false;
    machine::Time arrived_at_ = 0, arrive_until_ = 0;
    bool from_command_line_ = false;
    bool started_ = false;           // the first seek, to the start or --from, got there
    bool closing_ = false;           // a closed window or a signal
    machine::Time ended_at_ = 0;
    std::int64_t ended_ns_ = 0;
    machine::Time stall_at_ = 0;
    machine::Time hold_until_ = 0;
    std::int64_t last_pump_ns_ = 0;
    bool first_ = true;
    bool redraw_ = false;
    bool stood_ = false;
    OverlayImage note_, help_;
    std::int64_t note_until_ = 0;
    bool help_shown_ = false;
    int titled_part_ = -1;
    bool titled_paused_ = false;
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
    audio->clock = &clock;
    audio->woke = &host->wake;
    audio->gain = volume_gain(o.volume);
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

    const std::int64_t started = now_ns();
    host->start();
    bool ended_early = false;
    for (;;) {
        try {
            demo::run_show();
        } catch (const platform::Terminated&) {
        } catch (const PowerOn& again) {
            host->power_on(again.target);
            continue;
        }
        if (host->ended_before_from()) {
            ended_early = true;
            break;
        }
        const std::optional<machine::Time> again = host->ending();
        if (!again) break;
        host->power_on(*again);
    }
    const double ended_at = static_cast<double>(host->machine().now.load()) / machine::PIT_HZ;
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
        f.skipped_frames = audio->passed_over.load();
        write_pacing_report(o.pacing_report, stats, f);
    }
    if (host->present_log) std::fclose(host->present_log);
    host.reset();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    close_window(window);
    if (ended_early) {
        std::fprintf(stderr, "fixedpoint: the show ended at %.1f s, before --from %.1f s\n", ended_at, *o.from);
        return 1;
    }
    return 0;
}

}  // namespace host
