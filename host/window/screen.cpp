// The window of the window host: opening it on a real display at a size the screen has room
// for, with its icon and the cheapest way of drawing into it, and putting pictures into it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/title_picture.h"
#include "host/window/clock.h"
#include "host/window/quiet_stderr.h"
#include "host/window/screen.h"
#include "host/window/geometry.h"

namespace host {

namespace {

constexpr int TITLE_WIDTH = 200;
static_assert(assets::title_picture.size() == TITLE_WIDTH * 53);

constexpr std::int64_t POINTER_IDLE_NS = 2'000'000'000;

void no_display(const char* why) {
    std::fprintf(stderr, "fixedpoint: no display (%s); use --record FILE.mp4 or --record DIR to render the show instead\n",
                 why);
}

bool display_named() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// OpenGL drivers that draw on the processor: SDL's OpenGL renderer costs far more on them than
// writing the window's pixels directly.
bool software_gl(const std::string& name) {
    for (const char* s : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SWR"})
        if (name.find(s) != std::string::npos) return true;
    return false;
}

std::string gl_renderer_name() {
    using GetString = const unsigned char* (*)(unsigned int);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned int GL_RENDERER_NAME = 0x1F01;
    const unsigned char* s = get ? get(GL_RENDERER_NAME) : nullptr;
    return s ? reinterpret_cast<const char*>(s) : "";
}

void choose_renderer(Window& w, const Options& o) {
    SDL_Renderer* r = SDL_CreateRenderer(w.window, -1, o.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    SDL_RendererInfo info{};
    std::string why;
    if (r && SDL_GetRendererInfo(r, &info) == 0) {
        const std::string name = info.name ? info.name : "";
        if (std::getenv("SDL_RENDER_DRIVER")) {
            // Asked for by name: taken as it is.
            w.renderer = r;
            w.drawn_by = "SDL's " + name + " renderer, as SDL_RENDER_DRIVER asks";
            if (name.rfind("opengl", 0) == 0) w.drawn_by += " (" + gl_renderer_name() + ")";
            return;
        }
        if (info.flags & SDL_RENDERER_SOFTWARE) {
            why = "SDL's software renderer is slower";
        } else if (name.rfind("opengl", 0) == 0) {
            const std::string gl = gl_renderer_name();
            if (software_gl(gl)) why = "OpenGL here is " + gl + ", which draws on the processor";
        }
        if (why.empty()) {
            w.renderer = r;
            w.drawn_by = "SDL's " + name + " renderer";
            if (name.rfind("opengl", 0) == 0) w.drawn_by += " (" + gl_renderer_name() + ")";
            return;
        }
    }
    if (r) SDL_DestroyRenderer(r);
    // The window's own pixels, not a texture behind them (which would bring OpenGL back).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(w.window);
    if (surface && surface->format->BytesPerPixel == 4) {
        w.drawn_by = "the window's own pixels (" + (why.empty() ? std::string("no renderer") : why) + ")";
        return;
    }
    w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    w.drawn_by = "SDL's software renderer";
}

void set_icon(Window& w) {
    const Icon icon = make_icon(assets::title_picture.data(), TITLE_WIDTH,
                                static_cast<int>(assets::title_picture.size()) / TITLE_WIDTH,
                                machine::Vga::default_palette());
    if (icon.size == 0) return;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(icon.argb.data()), icon.size,
                                                        icon.size, 32, icon.size * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return;
    SDL_SetWindowIcon(w.window, s);
    SDL_FreeSurface(s);
}

// Nearest-neighbour into the window's own pixels, in the centred 4:3 rectangle.
void present_to_surface(Window& w, const Picture& p) {
    SDL_Surface* ws = SDL_GetWindowSurface(w.window);
    if (!ws || ws->format->BytesPerPixel != 4) return;
    const PresentPlan plan = plan_presentation(ws->w, ws->h);
    if (SDL_MUSTLOCK(ws) && SDL_LockSurface(ws) != 0) return;
    if (ws->w != w.surface_w || ws->h != w.surface_h) {
        SDL_FillRect(ws, nullptr, SDL_MapRGB(ws->format, 0, 0, 0));
        w.surface_w = ws->w;
        w.surface_h = ws->h;
        w.column_of.resize(static_cast<std::size_t>(plan.width));
        for (int x = 0; x < plan.width; ++x)
            w.column_of[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(x * 320 / plan.width);
    }
    std::uint32_t lut[256];
    const bool graphics = p.mode == 0x13;
    for (int i = 0; i < 256; ++i) {
        auto c = [&](int k) { return static_cast<Uint8>((p.dac[3 * i + k] * 255 + 31) / 63); };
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
            const std::uint8_t* src = p.vram.data() + sy * 320;
            for (int x = 0; x < plan.width; ++x) row[x] = lut[src[w.column_of[static_cast<std::size_t>(x)]]];
        }
        previous = sy;
        previous_row = row;
    }
    if (SDL_MUSTLOCK(ws)) SDL_UnlockSurface(ws);
    SDL_UpdateWindowSurface(w.window);
}

// The intermediate texture of whole multiples, remade when the window's size asks for others.
SDL_Texture* sharp_texture(Window& w, int width, int height) {
    if (!SDL_RenderTargetSupported(w.renderer)) return nullptr;
    // On SDL's software renderer the smoothed last step costs more than the rest of the frame:
    // one nearest-neighbour copy is nearly as sharp.
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(w.renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE)) return nullptr;
    if (w.step && w.step_w == width && w.step_h == height) return w.step;
    if (w.step) SDL_DestroyTexture(w.step);
    w.step = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
    w.step_w = width;
    w.step_h = height;
    if (w.step) SDL_SetTextureScaleMode(w.step, SDL_ScaleModeLinear);
    return w.step;
}

}  // namespace

int open_window(Window& w, const Options& o) {
    if (!display_named() && !std::getenv("SDL_VIDEODRIVER")) {
        std::fprintf(stderr, "fixedpoint: no display; use --record FILE.mp4 or --record DIR to render the show instead\n");
        return 2;
    }
    int init = 0;
    {
        QuietStderr quiet;
        init = SDL_Init(SDL_INIT_VIDEO);
    }
    if (init != 0) {
        no_display(SDL_GetError());
        return 2;
    }
    // SDL falls back to drivers that show nothing when the display does not answer: a show
    // nobody can see is no show, unless those drivers were asked for.
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "";
    if ((name == "offscreen" || name == "dummy") && !std::getenv("SDL_VIDEODRIVER")) {
        const char* x = std::getenv("DISPLAY");
        const std::string why = x && *x ? "the display " + std::string(x) + " does not answer"
                                        : "the Wayland display does not answer";
        no_display(why.c_str());
        SDL_Quit();
        return 2;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");

    const int wanted = o.scale.value_or(WINDOW_SCALE);
    SDL_Rect usable{0, 0, 320 * wanted + 2 * DECORATION_EDGE, 240 * wanted + DECORATION_TOP + DECORATION_EDGE};
    const bool known = SDL_GetDisplayUsableBounds(0, &usable) == 0;
    const WindowFit fit = fit_window(wanted, {usable.x, usable.y, usable.w, usable.h});
    if (known && fit.shrunk) {
        char now[64];
        if (fit.scale)
            std::snprintf(now, sizeof now, "%dx%d (--scale %d)", fit.window.w, fit.window.h, fit.scale);
        else
            std::snprintf(now, sizeof now, "%dx%d", fit.window.w, fit.window.h);
        std::fprintf(stderr, "fixedpoint: a window of %dx%d (--scale %d) does not fit the screen's %dx%d; using %s\n",
                     320 * wanted, 240 * wanted, wanted, usable.w, usable.h, now);
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (o.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const int x = known ? fit.window.x : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    const int y = known ? fit.window.y : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    w.window = SDL_CreateWindow("Fixed Point", x, y, fit.window.w, fit.window.h, flags);
    if (!w.window) {
        no_display(SDL_GetError());
        SDL_Quit();
        return 2;
    }
    w.fullscreen = o.fullscreen;
    choose_renderer(w, o);
    if (w.renderer) {
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 320, 200);
        if (!w.texture) {
            std::fprintf(stderr, "fixedpoint: cannot draw into the window (%s)\n", SDL_GetError());
            close_window(w);
            return 1;
        }
    }
    set_icon(w);
    w.last_motion_ns = now_ns();
    update_pointer(w, w.last_motion_ns);
    return 0;
}

void present(Window& w, const Picture& p) {
    if (!w.renderer) {
        present_to_surface(w, p);
        return;
    }
    std::uint32_t* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(w.texture, nullptr, reinterpret_cast<void**>(&pixels), &pitch) == 0) {
        std::uint32_t lut[256];
        for (int i = 0; i < 256; ++i) {
            auto c = [&](int k) { return static_cast<std::uint32_t>((p.dac[3 * i + k] * 255 + 31) / 63); };
            lut[i] = 0xFF000000u | (c(0) << 16) | (c(1) << 8) | c(2);
        }
        const bool graphics = p.mode == 0x13;
        for (int y = 0; y < 200; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) + y * pitch);
            const std::uint8_t* src = p.vram.data() + y * 320;
            for (int x = 0; x < 320; ++x) row[x] = graphics ? lut[src[x]] : 0xFF000000u;
        }
        SDL_UnlockTexture(w.texture);
    }
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(w.renderer, &width, &height);
    const PresentPlan plan = plan_presentation(width, height);
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderSetViewport(w.renderer, nullptr);
    SDL_RenderClear(w.renderer);
    const SDL_Rect dst{plan.x, plan.y, plan.width, plan.height};
    SDL_Texture* step = sharp_texture(w, plan.step_width, plan.step_height);
    if (step && (plan.step_width != plan.width || plan.step_height != plan.height)) {
        // Whole multiples first, with nearest-neighbour; only the last small step is smoothed.
        SDL_SetRenderTarget(w.renderer, step);
        SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
        SDL_SetRenderTarget(w.renderer, nullptr);
        SDL_RenderCopy(w.renderer, step, nullptr, &dst);
    } else {
        SDL_RenderCopy(w.renderer, w.texture, nullptr, &dst);
    }
    SDL_RenderPresent(w.renderer);
}

void toggle_fullscreen(Window& w) {
    w.fullscreen = !w.fullscreen;
    SDL_SetWindowFullscreen(w.window, w.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    update_pointer(w, now_ns());
}

void pointer_moved(Window& w, std::int64_t t) {
    w.last_motion_ns = t;
    update_pointer(w, t);
}

void update_pointer(Window& w, std::int64_t t) {
    const bool show = !w.fullscreen && t - w.last_motion_ns < POINTER_IDLE_NS;
    if (show == w.pointer_shown) return;
    w.pointer_shown = show;
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void set_paused_title(Window& w, bool paused) {
    SDL_SetWindowTitle(w.window, paused ? "Fixed Point (paused)" : "Fixed Point");
}

void close_window(Window& w) {
    if (w.step) SDL_DestroyTexture(w.step);
    if (w.texture) SDL_DestroyTexture(w.texture);
    if (w.renderer) SDL_DestroyRenderer(w.renderer);
    if (w.window) SDL_DestroyWindow(w.window);
    w = Window{};
    SDL_Quit();
}

}  // namespace host
