#include "host/realtime.h"

#include <SDL.h>

#include <atomic>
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

#include <fcntl.h>
#include <unistd.h>

#include "demo/show.h"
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
        const machine::Time t0 = wall_time();
        const std::uint64_t k = machine::Vga::refresh_at(t0);
        const machine::Time begin = machine::Vga::retrace_begin(k);
        const machine::Time edge = begin > t0 ? begin : machine::Vga::retrace_end(k);
        for (;;) {
            pump_events();
            present_if_changed();
            if (m.cpu.interrupts.load() != entered || wall_time() >= edge) return;
            std::unique_lock<std::mutex> lock(wake_mutex);
            wake.wait_until(lock, std::min(wall_of(edge), Clock::now() + std::chrono::milliseconds(4)),
                            [&] { return m.cpu.interrupts.load() != entered; });
        }
    }

    void before_mode_set(std::uint8_t) override {
        if (++mode_sets_ < 2 || held_ || options_.no_title_hold) return;
        held_ = true;
        const auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(TITLE_HOLD_SECONDS * 1000));
        while (Clock::now() < until) halt();
    }

    void present() {
        std::uint32_t* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, reinterpret_cast<void**>(&pixels), &pitch) == 0) {
            std::uint32_t lut[256];
            for (int i = 0; i < 256; ++i) {
                auto c = [&](int k) { return static_cast<std::uint32_t>((m.vga.dac[3 * i + k] * 255 + 31) / 63); };
                lut[i] = 0xFF000000u | (c(0) << 16) | (c(1) << 8) | c(2);
            }
            const bool graphics = m.vga.mode == 0x13;
            for (int y = 0; y < 200; ++y) {
                std::uint32_t* row = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) + y * pitch);
                const std::uint8_t* src = m.vga.vram.data() + y * 320;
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
    // The intermediate texture of whole multiples, remade when the window's size asks for others.
    SDL_Texture* sharp_texture(int w, int h) {
        if (!SDL_RenderTargetSupported(renderer_)) return nullptr;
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
                                            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                force_present_ = true;
            if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
                const SDL_Scancode s = e.key.keysym.scancode;
                if (e.type == SDL_KEYDOWN && s == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
                    fullscreen_ = !fullscreen_;
                    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                    force_present_ = true;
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

    void present_if_changed() {
        const auto now = Clock::now();
        if (!force_present_ && now - last_present_ < std::chrono::milliseconds(8)) return;
        const bool changed = force_present_ || m.vga.mode != shown_mode_ ||
                             std::memcmp(shown_vram_.data(), m.vga.vram.data(), 64000) != 0 ||
                             shown_dac_ != m.vga.dac;
        if (!changed) return;
        force_present_ = false;
        shown_mode_ = m.vga.mode;
        std::memcpy(shown_vram_.data(), m.vga.vram.data(), 64000);
        shown_dac_ = m.vga.dac;
        present();
        last_present_ = Clock::now();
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
    Clock::time_point last_present_{};
    SDL_Texture* step_ = nullptr;
    int step_w_ = 0, step_h_ = 0;
    std::thread screenshot_writer_;
};

// Copies mixed audio straight into the device's buffer.
struct BufferSink final : machine::AudioSink {
    std::int16_t* out = nullptr;
    void audio(const std::int16_t* s, std::size_t frames) override {
        std::memcpy(out, s, frames * 4);
        out += 2 * frames;
    }
};

struct AudioState {
    RealtimeHost* host;
    BufferSink sink;
    bool mute;
};

void audio_callback(void* user, Uint8* stream, int len) {
    auto* a = static_cast<AudioState*>(user);
    machine::Machine& m = a->host->m;
    const std::size_t frames = static_cast<std::size_t>(len) / 4;
    a->sink.out = reinterpret_cast<std::int16_t*>(stream);
    m.advance_to(machine::Machine::time_of_audio_frame(m.audio_frames + frames));
    if (a->mute) std::memset(stream, 0, static_cast<std::size_t>(len));
    a->host->wake.notify_all();
}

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
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, 320, 200)
                                    : nullptr;
    if (!texture) {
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

    AudioState audio{host.get(), {}, o.mute};
    m.audio_sink = &audio.sink;
    std::atomic<bool> timer_running{false};
    std::thread timer;
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(machine::AUDIO_HZ);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = audio_callback;
    want.userdata = &audio;
    std::string audio_error;
    const SDL_AudioDeviceID device = open_audio_quietly(want, have, audio_error);
    if (!device) {
        std::fprintf(stderr, "fixedpoint: no audio device (%s); playing without sound\n", audio_error.c_str());
        m.audio_sink = nullptr;
        timer_running = true;
        timer = std::thread([&] {
            // Time from one fixed start, never from summed sleeps, so it cannot drift.
            const auto t0 = Clock::now();
            std::uint64_t frames = 0;
            while (timer_running.load()) {
                frames += 256;
                std::this_thread::sleep_until(t0 + std::chrono::microseconds(frames * 1'000'000 / machine::AUDIO_HZ));
                m.advance_to(machine::Machine::time_of_audio_frame(frames));
                host->wake.notify_all();
            }
        });
    }

    std::signal(SIGINT, on_quit_signal);
    std::signal(SIGTERM, on_quit_signal);
    platform::bind(&m);
    if (device) SDL_PauseAudioDevice(device, 0);
    try {
        demo::run_show();
    } catch (const platform::Terminated&) {
    }
    host->present();
    if (device) SDL_CloseAudioDevice(device);
    if (timer.joinable()) {
        timer_running = false;
        timer.join();
    }
    platform::bind(nullptr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

}  // namespace host
