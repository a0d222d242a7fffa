#include "host/realtime.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "demo/show.h"
#include "host/pacing.h"
#include "host/png.h"
#include "host/record.h"
#include "machine/machine.h"
#include "machine/wavetable.h"
#include "platform/pc.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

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

class RealtimeHost final : public machine::HostHooks {
public:
    RealtimeHost(const Options& o, SDL_Window* w, SDL_Renderer* r, SDL_Texture* t)
        : options_(o), window_(w), renderer_(r), texture_(t) {}

    machine::Machine m;
    std::mutex wake_mutex;
    std::condition_variable wake;
    Clock::time_point start = Clock::now();

    machine::Time wall_time() const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        return static_cast<machine::Time>((static_cast<unsigned __int128>(ns) * machine::PIT_HZ) / 1'000'000'000u);
    }
    Clock::time_point wall_of(machine::Time t) const {
        return start + std::chrono::nanoseconds(static_cast<long long>(
                           (static_cast<unsigned __int128>(t) * 1'000'000'000u) / machine::PIT_HZ));
    }

    void halt() override {
        const std::uint64_t entered = m.cpu.interrupts.load();
        capture_if_changed();
        const machine::Time t0 = wall_time();
        const std::uint64_t k = machine::Vga::refresh_at(t0);
        const machine::Time begin = machine::Vga::retrace_begin(k);
        const machine::Time edge = begin > t0 ? begin : machine::Vga::retrace_end(k);
        for (;;) {
            pump_events();
            if (pending_ && Clock::now() >= present_at_) present_captured();
            if (m.cpu.interrupts.load() != entered || wall_time() >= edge) break;
            auto until = std::min(wall_of(edge), Clock::now() + std::chrono::milliseconds(10));
            if (pending_) until = std::min(until, present_at_);
            std::unique_lock<std::mutex> lock(wake_mutex);
            wake.wait_until(lock, until, [&] { return m.cpu.interrupts.load() != entered; });
        }
        woke_ = Clock::now();
    }

    // How long the sound of an interrupt takes to reach the speaker after the interrupt ran; the
    // picture of the same moment waits as long, so the two arrive together.
    std::chrono::nanoseconds output_latency{0};
    PacingStats* stats = nullptr;

    void before_mode_set(std::uint8_t) override {
        if (++mode_sets_ < 2 || held_ || options_.no_title_hold) return;
        held_ = true;
        const auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(TITLE_HOLD_SECONDS * 1000));
        while (Clock::now() < until) halt();
    }

    // The show is waiting, so the Screen holds a finished frame: keep it until its time comes.
    void capture_if_changed() {
        const bool changed = force_present_ || m.vga.mode != shown_mode_ || shown_dac_ != m.vga.dac ||
                             std::memcmp(shown_vram_.data(), m.vga.vram.data(), 64000) != 0;
        if (!changed) return;
        force_present_ = false;
        shown_mode_ = m.vga.mode;
        std::memcpy(shown_vram_.data(), m.vga.vram.data(), 64000);
        shown_dac_ = m.vga.dac;
        pending_ = true;
        present_at_ = woke_ + output_latency;
        pending_show_time_ = show_time();
    }

    double show_time() {
        std::lock_guard<std::recursive_mutex> lock(m.cpu.flag);
        if (m.pit.period != 9943) return -1.0;
        return static_cast<double>(m.timer_irqs - m.timer_irqs_at_load) * 9943.0 / machine::PIT_HZ;
    }

    void present_captured() {
        pending_ = false;
        const auto begin = Clock::now();
        present();
        if (stats) {
            stats->presented(Clock::now(), pending_show_time_);
            stats->presenting += Clock::now() - begin;
        }
    }

    void present() {
        if (!renderer_) {
            present_to_surface();
            return;
        }
        std::uint32_t* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, reinterpret_cast<void**>(&pixels), &pitch) == 0) {
            std::uint32_t lut[256];
            for (int i = 0; i < 256; ++i) {
                auto c = [&](int k) { return static_cast<std::uint32_t>((shown_dac_[3 * i + k] * 255 + 31) / 63); };
                lut[i] = 0xFF000000u | (c(0) << 16) | (c(1) << 8) | c(2);
            }
            const bool graphics = shown_mode_ == 0x13;
            for (int y = 0; y < 200; ++y) {
                std::uint32_t* row = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) + y * pitch);
                const std::uint8_t* src = shown_vram_.data() + y * 320;
                for (int x = 0; x < 320; ++x) row[x] = graphics ? lut[src[x]] : 0xFF000000u;
            }
            SDL_UnlockTexture(texture_);
        }
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer_, &w, &h);
        const PresentPlan plan = plan_presentation(w, h);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderSetViewport(renderer_, nullptr);
        SDL_RenderClear(renderer_);
        const SDL_Rect dst{plan.x, plan.y, plan.width, plan.height};
        SDL_Texture* step = sharp_texture(plan.step_width, plan.step_height);
        if (step && (plan.step_width != plan.width || plan.step_height != plan.height)) {
            // Whole multiples first, with nearest-neighbour; only the last small step is smoothed.
            SDL_SetRenderTarget(renderer_, step);
            SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            SDL_RenderCopy(renderer_, step, nullptr, &dst);
        } else {
            SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
        }
        SDL_RenderPresent(renderer_);
    }

    ~RealtimeHost() override {
        if (screenshot_writer_.joinable()) screenshot_writer_.join();
        if (step_) SDL_DestroyTexture(step_);
    }

private:
    // Nearest-neighbour into the window's own pixels, in the centred 4:3 rectangle.
    void present_to_surface() {
        SDL_Surface* ws = SDL_GetWindowSurface(window_);
        if (!ws || ws->format->BytesPerPixel != 4) return;
        const PresentPlan plan = plan_presentation(ws->w, ws->h);
        if (SDL_MUSTLOCK(ws) && SDL_LockSurface(ws) != 0) return;
        if (ws->w != surface_w_ || ws->h != surface_h_) {
            SDL_FillRect(ws, nullptr, SDL_MapRGB(ws->format, 0, 0, 0));
            surface_w_ = ws->w;
            surface_h_ = ws->h;
            column_of_.resize(static_cast<std::size_t>(plan.width));
            for (int x = 0; x < plan.width; ++x) column_of_[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(x * 320 / plan.width);
        }
        std::uint32_t lut[256];
        const bool graphics = shown_mode_ == 0x13;
        for (int i = 0; i < 256; ++i) {
            auto c = [&](int k) { return static_cast<Uint8>((shown_dac_[3 * i + k] * 255 + 31) / 63); };
            lut[i] = graphics ? SDL_MapRGB(ws->format, c(0), c(1), c(2)) : SDL_MapRGB(ws->format, 0, 0, 0);
        }
        auto* base = static_cast<std::uint8_t*>(ws->pixels);
        int previous = -1;
        std::uint32_t* previous_row = nullptr;
        for (int y = 0; y < plan.height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(plan.y + y) * ws->pitch) + plan.x;
            const int sy = y * 200 / plan.height;
            if (sy == previous) {
                std::memcpy(row, previous_row, static_cast<std::size_t>(plan.width) * 4);
            } else {
                const std::uint8_t* src = shown_vram_.data() + sy * 320;
                for (int x = 0; x < plan.width; ++x) row[x] = lut[src[column_of_[static_cast<std::size_t>(x)]]];
            }
            previous = sy;
            previous_row = row;
        }
        if (SDL_MUSTLOCK(ws)) SDL_UnlockSurface(ws);
        SDL_UpdateWindowSurface(window_);
    }

    // The intermediate texture of whole multiples, remade when the window's size asks for others.
    SDL_Texture* sharp_texture(int w, int h) {
        if (!SDL_RenderTargetSupported(renderer_)) return nullptr;
        // Without a GPU the smoothed last step costs more than the rest of the frame: one
        // nearest-neighbour copy is nearly as sharp.
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE)) return nullptr;
        if (step_ && step_w_ == w && step_h_ == h) return step_;
        if (step_) SDL_DestroyTexture(step_);
        step_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
        step_w_ = w;
        step_h_ = h;
        if (step_) SDL_SetTextureScaleMode(step_, SDL_ScaleModeLinear);
        return step_;
    }

    // F12: both pictures are written on a thread of their own, so the show does not stall.
    void screenshot() {
        if (m.vga.mode != 0x13) {
            std::fprintf(stderr, "fixedpoint: no picture to save in text mode\n");
            return;
        }
        if (screenshot_writer_.joinable()) screenshot_writer_.join();
        auto vram = std::make_shared<std::array<std::uint8_t, 64000>>();
        std::memcpy(vram->data(), m.vga.vram.data(), 64000);
        const std::array<std::uint8_t, 768> dac = m.vga.dac;
        const double at = static_cast<double>(m.now.load()) / machine::PIT_HZ;
        screenshot_writer_ = std::thread([vram, dac, at] {
            std::string error;
            const auto paths = write_screenshots(".", vram->data(), dac, at, error);
            if (paths.empty())
                std::fprintf(stderr, "fixedpoint: screenshot failed: %s\n", error.c_str());
            else
                std::fprintf(stderr, "fixedpoint: screenshot at %.3f s: %s and %s\n", at, paths[0].c_str() + 2,
                             paths[1].c_str() + 2);
        });
    }

    void pump_events() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) quit_signal.store(true);
            if (e.type == SDL_WINDOWEVENT && (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
                pending_ = true;
                present_at_ = Clock::now();
            }
            if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
                const SDL_Scancode s = e.key.keysym.scancode;
                if (e.type == SDL_KEYDOWN && s == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
                    fullscreen_ = !fullscreen_;
                    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                    pending_ = true;
                    present_at_ = Clock::now();
                    continue;
                }
                if (e.key.repeat) continue;
                if (s == SDL_SCANCODE_F12) {
                    if (e.type == SDL_KEYDOWN) screenshot();
                    continue;
                }
                if (const std::uint8_t code = scan_code_of(s))
                    m.key(e.type == SDL_KEYDOWN ? code : static_cast<std::uint8_t>(code | 0x80));
            }
        }
        if (quit_signal.exchange(false)) demo::request_shutdown();
    }

    const Options& options_;
    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_;
    int mode_sets_ = 0;
    bool held_ = false;
    bool fullscreen_ = false;
    bool force_present_ = true;
    std::uint8_t shown_mode_ = 0xFF;
    std::array<std::uint8_t, 64000> shown_vram_{};
    std::array<std::uint8_t, 768> shown_dac_{};
    bool pending_ = false;
    Clock::time_point present_at_{};
    Clock::time_point woke_ = Clock::now();
    double pending_show_time_ = 0;
    SDL_Texture* step_ = nullptr;
    int surface_w_ = 0, surface_h_ = 0;
    std::vector<std::uint16_t> column_of_;
    int step_w_ = 0, step_h_ = 0;
    std::thread screenshot_writer_;
};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The machine's time comes from one fixed start on the wall clock, so it cannot drift. A sound
// device keeps time by its own crystal (and SDL's dummy driver by its sleeps, several percent off),
// so the mixed stream reaches the device through a ring and is resampled, by a ratio that follows
// the device's measured pace, to stay level with the wall clock.
struct AudioPath final : machine::AudioSink {
    static constexpr std::uint64_t RING = 1 << 14;  // frames
    std::array<std::int16_t, 2 * RING> ring{};
    std::atomic<std::uint64_t> written{0};  // frames mixed (the machine writes under its lock)
    std::int64_t start_ns = 0;              // the machine's time zero on the wall clock
    std::uint64_t lead = 0;                 // frames mixed ahead of the wall clock's position
    bool mute = false;
    RealtimeHost* host = nullptr;

    // Audio thread only.
    double read = -1;                       // position in the mixed stream, in frames
    double ratio = 1.0;                     // mixed frames per device frame
    std::int64_t first_ns = 0;
    std::uint64_t device_frames = 0;
    std::atomic<std::uint64_t> consumed{0}; // device frames handed over
    std::atomic<std::uint64_t> read_done{0};  // mixed frames the device has read
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> underruns{0};  // callbacks that found too little mixed
    std::atomic<std::int64_t> drift_frames{0};  // where the device's reading stands against the wall

    double wall_position(std::int64_t t) const {
        return static_cast<double>(t - start_ns) * machine::AUDIO_HZ / 1e9;
    }

    void audio(const std::int16_t* s, std::size_t n) override {
        // The slots about to be written were read a whole ring ago; this orders the two.
        (void)read_done.load(std::memory_order_acquire);
        const std::uint64_t w = written.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = static_cast<std::size_t>(((w + i) % RING) * 2);
            ring[at] = s[2 * i];
            ring[at + 1] = s[2 * i + 1];
        }
        written.store(w + n, std::memory_order_release);
    }
};

void audio_callback(void* user, Uint8* stream, int len) {
    auto* a = static_cast<AudioPath*>(user);
    const std::uint64_t n = static_cast<std::uint64_t>(len) / 4;
    const std::int64_t t = now_ns();
    const double here = a->wall_position(t);
    if (a->read < 0) {
        a->read = std::max(0.0, here - static_cast<double>(n) / 2);
        a->first_ns = t;
    }
    // The device's pace over the run so far sets the ratio; a gentle pull keeps the reading
    // position on the wall clock's.
    double device_rate = machine::AUDIO_HZ;
    if (t - a->first_ns > 200'000'000)
        device_rate = static_cast<double>(a->device_frames) * 1e9 / static_cast<double>(t - a->first_ns);
    const double error = (a->read - here) / machine::AUDIO_HZ;  // seconds ahead of the wall
    a->ratio = (machine::AUDIO_HZ / device_rate) * (1.0 - std::clamp(error * 2.0, -0.05, 0.05));
    a->drift_frames.store(static_cast<std::int64_t>(a->read - here), std::memory_order_relaxed);
    const double last = a->read + a->ratio * static_cast<double>(n) + 2;
    if (static_cast<double>(a->written.load(std::memory_order_acquire)) < last) {
        // The clock thread has fallen behind: mix what this buffer needs now rather than gap.
        a->underruns.fetch_add(1, std::memory_order_relaxed);
        a->host->m.advance_to(machine::Machine::time_of_audio_frame(static_cast<std::uint64_t>(last) + 1));
        a->host->wake.notify_all();
    }
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    double pos = a->read;
    for (std::uint64_t i = 0; i < n; ++i, pos += a->ratio) {
        const std::uint64_t k = static_cast<std::uint64_t>(pos);
        const double f = pos - static_cast<double>(k);
        const std::size_t at0 = static_cast<std::size_t>((k % AudioPath::RING) * 2);
        const std::size_t at1 = static_cast<std::size_t>(((k + 1) % AudioPath::RING) * 2);
        for (int c = 0; c < 2; ++c) {
            const double v = a->ring[at0 + c] + (a->ring[at1 + c] - a->ring[at0 + c]) * f;
            out[2 * i + c] = a->mute ? 0 : static_cast<std::int16_t>(std::lround(v));
        }
    }
    a->read = pos;
    a->read_done.store(static_cast<std::uint64_t>(pos), std::memory_order_release);
    a->device_frames += n;
    a->consumed.store(a->consumed.load(std::memory_order_relaxed) + n, std::memory_order_release);
    a->callbacks.fetch_add(1, std::memory_order_relaxed);
}

// Runs the machine's timer interrupts when their moment comes on the wall clock, a little ahead
// so the sound is mixed before the device asks for it: interrupts arrive one by one and evenly,
// not in bursts of a device buffer.
class ClockThread {
public:
    ClockThread(RealtimeHost& host, std::int64_t start_ns, std::uint64_t lead)
        : host_(host), start_(start_ns), lead_(lead) {
        thread_ = std::thread([this] { run(); });
    }
    ~ClockThread() { stop(); }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    // The last advance: the wall time it was made at and the stream frame it reached.
    std::atomic<std::int64_t> last_ns{0};
    std::atomic<std::uint64_t> last_frame{0};

private:
    std::uint64_t position(std::int64_t t) const {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(0, t - start_)) * machine::AUDIO_HZ / 1'000'000'000u;
    }

    void run() {
        machine::Machine& m = host_.m;
        while (running_.load()) {
            const std::int64_t t = now_ns();
            const std::uint64_t target = position(t) + lead_;
            if (target > m.audio_frames_mixed()) {
                m.advance_to(machine::Machine::time_of_audio_frame(target));
                host_.wake.notify_all();
                last_ns.store(t, std::memory_order_relaxed);
                last_frame.store(target, std::memory_order_relaxed);
            }
            // Sleep until the next interrupt is due, and never long enough to starve the device.
            const std::uint64_t next = machine::Machine::audio_frame_at(m.next_timer_irq());
            const std::uint64_t ahead = position(now_ns()) + lead_;
            std::int64_t wait_ns = 3'000'000;
            if (next > ahead)
                wait_ns = std::min<std::int64_t>(wait_ns, static_cast<std::int64_t>((next - ahead) * 1'000'000'000u / machine::AUDIO_HZ));
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(wait_ns, 100'000)));
        }
    }

    RealtimeHost& host_;
    std::int64_t start_;
    std::uint64_t lead_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace

bool display_available() {
    if (std::getenv("SDL_VIDEODRIVER")) return true;  // the user chose a driver on purpose
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// The audio back-ends print their own complaints when there is no device; one line of ours is
// enough.
SDL_AudioDeviceID open_audio_quietly(const SDL_AudioSpec& want, SDL_AudioSpec& have, std::string& error) {
    std::fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    SDL_AudioDeviceID device = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device) error = SDL_GetError();
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (null >= 0) close(null);
    return device;
}

int run_realtime(const Options& o) {
    if (!display_available()) {
        std::fprintf(stderr, "fixedpoint: no display; use --record FILE.mp4 or --record DIR to render the show instead\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "fixedpoint: no display (%s); use --record FILE.mp4 or --record DIR to render the show instead\n",
                     SDL_GetError());
        return 2;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (o.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window = SDL_CreateWindow("Fixed Point", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          320 * o.scale.value_or(WINDOW_SCALE), 240 * o.scale.value_or(WINDOW_SCALE), flags);
    if (!window) {
        std::fprintf(stderr, "fixedpoint: no display (%s); use --record FILE.mp4 or --record DIR to render the show instead\n",
                     SDL_GetError());
        SDL_Quit();
        return 2;
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, o.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    SDL_RendererInfo info{};
    if (!renderer || (SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE))) {
        // Without a GPU, scaling straight into the window's own pixels is cheaper than the
        // software renderer's general path.
        if (renderer) SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (!surface || surface->format->BytesPerPixel != 4)
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, 320, 200)
                                    : nullptr;
    if (renderer && !texture) {
        std::fprintf(stderr, "fixedpoint: cannot draw into the window (%s)\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }

    auto host = std::make_unique<RealtimeHost>(o, window, renderer, texture);
    machine::Machine& m = host->m;
    m.host = host.get();
    RealtimeHost* raw = host.get();
    m.display_clock = [raw] { return raw->wall_time(); };
    machine::WavetableCard card(m);

    auto audio = std::make_unique<AudioPath>();
    audio->mute = o.mute;
    audio->host = host.get();
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(machine::AUDIO_HZ);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = audio_callback;
    want.userdata = audio.get();
    std::string audio_error;
    const SDL_AudioDeviceID device = open_audio_quietly(want, have, audio_error);
    const std::int64_t start = now_ns();
    audio->start_ns = start;
    if (device) {
        // One device buffer ahead and a little more, so a callback finds its frames mixed; the
        // picture waits for its sound: the lead, and half a device buffer in the device.
        audio->lead = static_cast<std::uint64_t>(have.samples) + 512;
        host->output_latency = std::chrono::nanoseconds((audio->lead + have.samples / 2u) * 1'000'000'000u / machine::AUDIO_HZ);
        m.audio_sink = audio.get();
    } else {
        std::fprintf(stderr, "fixedpoint: no audio device (%s); playing without sound\n", audio_error.c_str());
    }
    PacingStats stats;
    if (!o.pacing_report.empty()) host->stats = &stats;
    std::unique_ptr<ClockThread> clock = std::make_unique<ClockThread>(*host, start, device ? audio->lead : 0);

    std::signal(SIGINT, on_quit_signal);
    std::signal(SIGTERM, on_quit_signal);
    platform::bind(&m);
    if (device) {
        // The device starts once its first buffers are mixed.
        while (m.audio_frames_mixed() < audio->lead) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SDL_PauseAudioDevice(device, 0);
    }
    try {
        demo::run_show();
    } catch (const platform::Terminated&) {
    }
    host->capture_if_changed();
    host->present();
    clock->stop();
    if (device) SDL_CloseAudioDevice(device);
    if (!o.pacing_report.empty())
        write_pacing_report(o.pacing_report, stats, clock->last_frame.load(), std::chrono::nanoseconds(clock->last_ns.load() - start),
                            device ? audio->consumed.load() : 0, device ? audio->underruns.load() : 0,
                            device ? audio->drift_frames.load() : 0, device ? audio->lead : 0, device != 0);
    platform::bind(nullptr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

}  // namespace host
