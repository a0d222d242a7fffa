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
// The picture is a bare run of bytes; set_icon gets its height by dividing by this width, which
// must come out even.
static_assert(assets::title_picture.size() == TITLE_WIDTH * 53);

// How long the pointer may rest in a window before update_pointer hides it.
constexpr std::int64_t POINTER_IDLE_NS = 2'000'000'000;

void no_display(const char* why) {
    std::fprintf(stderr, "fixedpoint: no display (%s); use --record FILE.mp4 or --record DIR to render the show instead\n",
                 why);
}

// A variable that is set but empty counts as not set.
bool display_named() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// OpenGL drivers that draw on the processor: SDL's OpenGL renderer costs far more on them than
// writing the window's pixels directly.
bool software_gl(const std::string& name) {
    // Matched anywhere in the name, since drivers put versions and other details around it.
    for (const char* s : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SWR"})
        if (name.find(s) != std::string::npos) return true;
    return false;
}

// Needs a current OpenGL context, so choose_renderer asks only once it has made an OpenGL
// renderer. Gives an empty string when the driver does not answer.
std::string gl_renderer_name() {
    using GetString = const unsigned char* (*)(unsigned int);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned int GL_RENDERER_NAME = 0x1F01;
    const unsigned char* s = get ? get(GL_RENDERER_NAME) : nullptr;
    return s ? reinterpret_cast<const char*>(s) : "";
}

// Tries SDL's default renderer first, then the window's own pixels, then SDL's software renderer.
// w.renderer stays unset for the window's own pixels, and that is how present knows to take that
// path. `why` collects the reason for turning the first renderer down, for the report in drawn_by.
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
            // The prefix takes in SDL's OpenGL ES renderers as well.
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
    // SDL does not allow a renderer and a window surface on the same window, so the rejected one
    // has to go before the surface is asked for.
    if (r) SDL_DestroyRenderer(r);
    // The window's own pixels, not a texture behind them (which would bring OpenGL back).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(w.window);
    // present_to_surface writes pixels as 32-bit words, so any other depth is left to the software
    // renderer.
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
    // The surface borrows the icon's pixels without copying them, so `icon` has to outlive it. SDL
    // takes its own copy for the window, after which both can go.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(icon.argb.data()), icon.size,
                                                        icon.size, 32, icon.size * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return;
    SDL_SetWindowIcon(w.window, s);
    SDL_FreeSurface(s);
}

// The picture to draw: palette indices, and the colour (0xRRGGBB) each stands for. Mode 13h's
// Screen through the DAC; text mode's cells in the default palette; anything else black.
struct Source {
    // Borrowed from the Picture or from w.text_pixels, and good only while those stay unchanged.
    const std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    std::uint32_t rgb[256] = {};
};

void source_of(Window& w, const Picture& p, const Extras& e, Source& s) {
    // Outside mode 13h with no text screen given, the video memory is still read as 320 x 200, but
    // every index maps to black.
    const bool text = p.mode != 0x13 && e.text;
    const std::array<std::uint8_t, 768>& dac = text ? machine::Vga::default_palette() : p.dac;
    for (int i = 0; i < 256; ++i) {
        // Widens 6 bits to 8, rounding to the nearest: 63 becomes 255, and 32 becomes (8160 + 31)
        // / 63 = 130.
        auto c = [&](int k) { return static_cast<std::uint32_t>((dac[3 * i + k] * 255 + 31) / 63); };
        s.rgb[i] = p.mode == 0x13 || text ? (c(0) << 16) | (c(1) << 8) | c(2) : 0;
    }
    if (text) {
        w.text_pixels.resize(machine::TextScreen::WIDTH * machine::TextScreen::HEIGHT);
        e.text->draw(w.text_pixels.data(), e.refresh);
        s.pixels = w.text_pixels.data();
        s.width = machine::TextScreen::WIDTH;
        s.height = machine::TextScreen::HEIGHT;
    } else {
        s.pixels = p.vram.data();
        s.width = 320;
        s.height = 200;
    }
}

// Overlays grow with the picture, by whole steps, so that the font stays sharp.
int overlay_scale(const PresentPlan& plan) { return std::max(1, plan.height / 480); }

// The bottom left corner of the picture, eight overlay pixels in from both edges. For a picture of
// 1280 x 960 the scale is 2, so a note 28 high starts at 960 - 36 * 2 = 888 and ends at 944, 16
// above the edge.
SDL_Rect note_rect(const PresentPlan& plan, const OverlayImage& o) {
    const int s = overlay_scale(plan);
    return {plan.x + 8 * s, plan.y + plan.height - (o.height + 8) * s, o.width * s, o.height * s};
}

// Centred on the picture. An overlay larger than the picture gets a rect that starts outside it.
SDL_Rect help_rect(const PresentPlan& plan, const OverlayImage& o) {
    const int s = overlay_scale(plan);
    return {plan.x + (plan.width - o.width * s) / 2, plan.y + (plan.height - o.height * s) / 2, o.width * s,
            o.height * s};
}

// Blends an overlay into the window's own pixels, each of its pixels a square of the rect's scale.
void blend_into(SDL_Surface* ws, const OverlayImage& o, const SDL_Rect& at) {
    if (o.width == 0) return;
    // The rect is a whole multiple of the overlay's width, so this gives back the exact scale, at
    // least 1.
    const int s = at.w / o.width;
    const SDL_PixelFormat* f = ws->format;
    // The usual layout is taken apart with shifts; any other goes through SDL's slower conversions
    // for each pixel.
    const bool xrgb = f->Rmask == 0xFF0000 && f->Gmask == 0xFF00 && f->Bmask == 0xFF;
    auto* base = static_cast<std::uint8_t*>(ws->pixels);
    // Clipped to the surface, because a rect in a small window can reach past its edges.
    for (int y = std::max(0, at.y); y < std::min(ws->h, at.y + at.h); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * ws->pitch);
        const std::uint32_t* src = o.argb.data() + static_cast<std::ptrdiff_t>((y - at.y) / s) * o.width;
        for (int x = std::max(0, at.x); x < std::min(ws->w, at.x + at.w); ++x) {
            const std::uint32_t v = src[(x - at.x) / s];
            const std::uint32_t a = v >> 24;
            std::uint8_t r = 0, g = 0, b = 0;
            if (xrgb) {
                r = static_cast<std::uint8_t>(row[x] >> 16);
                g = static_cast<std::uint8_t>(row[x] >> 8);
                b = static_cast<std::uint8_t>(row[x]);
            } else {
                SDL_GetRGB(row[x], f, &r, &g, &b);
            }
            // Straight alpha, with 127 added to round to the nearest. The box's alpha of 192 over
            // a value of 200 gives (200 * 63 + 127) / 255 = 49, while opaque ink replaces what is
            // under it.
            auto mix = [a](std::uint32_t over, std::uint32_t under) {
                return static_cast<std::uint8_t>((over * a + under * (255 - a) + 127) / 255);
            };
            const std::uint8_t R = mix((v >> 16) & 0xFF, r), G = mix((v >> 8) & 0xFF, g), B = mix(v & 0xFF, b);
            row[x] = xrgb ? (row[x] & 0xFF000000u) | (static_cast<std::uint32_t>(R) << 16) |
                                (static_cast<std::uint32_t>(G) << 8) | B
                          : SDL_MapRGB(f, R, G, B);
        }
    }
}

// Nearest-neighbour into the window's own pixels, in the centred 4:3 rectangle.
void present_to_surface(Window& w, const Picture& p, const Extras& e) {
    // Asked for anew with each picture, since SDL makes a new surface when the window is resized
    // and the old pointer is then invalid.
    SDL_Surface* ws = SDL_GetWindowSurface(w.window);
    if (!ws || ws->format->BytesPerPixel != 4) return;
    const PresentPlan plan = plan_presentation(ws->w, ws->h);
    Source src;
    source_of(w, p, e, src);
    if (SDL_MUSTLOCK(ws) && SDL_LockSurface(ws) != 0) return;
    // The loop below paints only the 4:3 rectangle, so the black around it has to be filled when
    // the size changes. Zeroing columns_from forces the column table to be rebuilt too.
    if (ws->w != w.surface_w || ws->h != w.surface_h) {
        SDL_FillRect(ws, nullptr, SDL_MapRGB(ws->format, 0, 0, 0));
        w.surface_w = ws->w;
        w.surface_h = ws->h;
        w.columns_from = 0;
    }
    // The table holds the source column for each window column, and depends on just these two
    // widths. From 320 to 960 columns, x = 5 takes column 5 * 320 / 960 = 1.
    if (w.columns_from != src.width || w.column_of.size() != static_cast<std::size_t>(plan.width)) {
        w.columns_from = src.width;
        w.column_of.resize(static_cast<std::size_t>(plan.width));
        for (int x = 0; x < plan.width; ++x)
            w.column_of[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(x * src.width / plan.width);
    }
    // Converts the 256 colours to the surface's format once, so that a pixel costs only two
    // lookups.
    std::uint32_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = SDL_MapRGB(ws->format, static_cast<Uint8>(src.rgb[i] >> 16), static_cast<Uint8>(src.rgb[i] >> 8),
                            static_cast<Uint8>(src.rgb[i]));
    auto* base = static_cast<std::uint8_t*>(ws->pixels);
    int previous = -1;
    std::uint32_t* previous_row = nullptr;
    for (int y = 0; y < plan.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(plan.y + y) * ws->pitch) + plan.x;
        const int sy = y * src.height / plan.height;
        // Window rows that fall on the same source row are copied from the one above: at 720 rows,
        // y = 0 to 3 all show source row 0. Starting `previous` at -1 makes the first row always
        // be worked out.
        if (sy == previous) {
            std::memcpy(row, previous_row, static_cast<std::size_t>(plan.width) * 4);
        } else {
            const std::uint8_t* from = src.pixels + sy * src.width;
            for (int x = 0; x < plan.width; ++x) row[x] = lut[from[w.column_of[static_cast<std::size_t>(x)]]];
        }
        previous = sy;
        previous_row = row;
    }
    // Overlays come after the whole picture: they blend with what is already there, and the row
    // copies above would otherwise repeat them downwards.
    if (e.note) blend_into(ws, *e.note, note_rect(plan, *e.note));
    if (e.help) blend_into(ws, *e.help, help_rect(plan, *e.help));
    if (SDL_MUSTLOCK(ws)) SDL_UnlockSurface(ws);
    SDL_UpdateWindowSurface(w.window);
}

// An overlay through a texture of its own, blended over the picture.
void copy_overlay(Window& w, int k, const OverlayImage& o, const SDL_Rect& at) {
    // Slot `k` is 0 for the note and 1 for the keys, so that showing both does not remake a
    // texture each time.
    if (o.width == 0) return;
    // The texture is kept while the size stays the same; its pixels are uploaded on each call, so
    // a new text of equal size still shows.
    if (!w.overlay_texture[k] || w.overlay_w[k] != o.width || w.overlay_h[k] != o.height) {
        if (w.overlay_texture[k]) SDL_DestroyTexture(w.overlay_texture[k]);
        w.overlay_texture[k] =
            SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, o.width, o.height);
        w.overlay_w[k] = o.width;
        w.overlay_h[k] = o.height;
        // The slot is left null, which makes the next call try again.
        if (!w.overlay_texture[k]) return;
        SDL_SetTextureBlendMode(w.overlay_texture[k], SDL_BLENDMODE_BLEND);
    }
    SDL_UpdateTexture(w.overlay_texture[k], nullptr, o.argb.data(), o.width * 4);
    SDL_RenderCopy(w.renderer, w.overlay_texture[k], nullptr, &at);
}

// The intermediate texture of whole multiples, remade when the window's size asks for others.
SDL_Texture* sharp_texture(Window& w, int width, int height) {
    // A null result tells present to copy the picture straight to the window.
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
    // Applies when this texture is the source, that is, to the last step only; the copy into it
    // follows the picture texture's own nearest-neighbour mode.
    if (w.step) SDL_SetTextureScaleMode(w.step, SDL_ScaleModeLinear);
    return w.step;
}

}  // namespace

// Returns 0 with the window open, 2 when there is no display to show it on, and 1 when the window
// opened but cannot be drawn into. On failure SDL is shut down again if it had started.
int open_window(Window& w, const Options& o) {
    // A driver named in SDL_VIDEODRIVER may need no display, so it is left to SDL to try.
    if (!display_named() && !std::getenv("SDL_VIDEODRIVER")) {
        std::fprintf(stderr, "fixedpoint: no display; use --record FILE.mp4 or --record DIR to render the show instead\n");
        return 2;
    }
    int init = 0;
    {
        // The inner block ends the silence before the messages below are printed; they go to
        // standard error as well.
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
    // Nearest-neighbour. A texture takes this setting when it is created, so it has to come before
    // the first one.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");

    const int wanted = o.scale.value_or(WINDOW_SCALE);
    // Just the room the wanted window needs, for when SDL cannot tell the screen's bounds: at
    // scale 3 that is 976 x 768. The notice about shrinking is then left out too.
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
    // Without known bounds the fitted position means nothing on the real screen, so the window
    // manager is asked to centre the window.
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
    // Textures belong to a renderer, so this waits for choose_renderer; drawing into the window's
    // own pixels needs none. The text screen's texture is made by present when first needed.
    if (w.renderer) {
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 320, 200);
        if (!w.texture) {
            std::fprintf(stderr, "fixedpoint: cannot draw into the window (%s)\n", SDL_GetError());
            close_window(w);
            return 1;
        }
    }
    set_icon(w);
    // Counts as a movement, so that the pointer stays visible for the first two seconds of a
    // window that is not full screen.
    w.last_motion_ns = now_ns();
    update_pointer(w, w.last_motion_ns);
    return 0;
}

void present(Window& w, const Picture& p, const Extras& e) {
    if (!w.renderer) {
        present_to_surface(w, p, e);
        return;
    }
    Source src;
    source_of(w, p, e, src);
    // The width alone tells the two sources apart, which works only while TextScreen::WIDTH is not
    // 320.
    const bool text = src.width != 320;
    if (text && !w.text_texture)
        w.text_texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                           src.width, src.height);
    SDL_Texture* texture = text ? w.text_texture : w.texture;
    std::uint32_t* pixels = nullptr;
    int pitch = 0;
    // Locked memory is for writing only and may not hold the last picture, so every pixel is
    // written. Rows are `pitch` bytes apart, which can be more than width * 4.
    if (texture && SDL_LockTexture(texture, nullptr, reinterpret_cast<void**>(&pixels), &pitch) == 0) {
        for (int y = 0; y < src.height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) + y * pitch);
            const std::uint8_t* from = src.pixels + y * src.width;
            for (int x = 0; x < src.width; ++x) row[x] = 0xFF000000u | src.rgb[from[x]];
        }
        SDL_UnlockTexture(texture);
    }
    int width = 0, height = 0;
    // Asked in pixels for each picture: on a high-density display they outnumber the window's own
    // units, and the window can be resized at any time.
    SDL_GetRendererOutputSize(w.renderer, &width, &height);
    const PresentPlan plan = plan_presentation(width, height);
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderSetViewport(w.renderer, nullptr);
    // What the back buffer holds after a present is undefined, so the whole of it is cleared, not
    // just the black around the picture.
    SDL_RenderClear(w.renderer);
    const SDL_Rect dst{plan.x, plan.y, plan.width, plan.height};
    // The plan's steps are multiples of 320 x 200 and do not suit the text screen, which goes to
    // the window in one copy.
    SDL_Texture* step = text ? nullptr : sharp_texture(w, plan.step_width, plan.step_height);
    // When the multiples fill the rectangle exactly, as 1600 x 1200 does with 5 and 6, one direct
    // copy is already sharp and the detour is skipped.
    if (step && (plan.step_width != plan.width || plan.step_height != plan.height)) {
        // Whole multiples first, with nearest-neighbour; only the last small step is smoothed.
        SDL_SetRenderTarget(w.renderer, step);
        SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
        // Back to the window; until then every copy would land in the step texture.
        SDL_SetRenderTarget(w.renderer, nullptr);
        SDL_RenderCopy(w.renderer, step, nullptr, &dst);
    } else if (texture) {
        SDL_RenderCopy(w.renderer, texture, nullptr, &dst);
    }
    if (e.note) copy_overlay(w, 0, *e.note, note_rect(plan, *e.note));
    if (e.help) copy_overlay(w, 1, *e.help, help_rect(plan, *e.help));
    SDL_RenderPresent(w.renderer);
}

void toggle_fullscreen(Window& w) {
    w.fullscreen = !w.fullscreen;
    SDL_SetWindowFullscreen(w.window, w.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Entering full screen hides the pointer at once. Leaving it shows the pointer only if it
    // moved within the last two seconds.
    update_pointer(w, now_ns());
}

// `t` has to come from the same clock as now_ns, which open_window and toggle_fullscreen use.
void pointer_moved(Window& w, std::int64_t t) {
    w.last_motion_ns = t;
    update_pointer(w, t);
}

// A resting pointer sends no events, so hiding it depends on this being called again as time
// passes.
void update_pointer(Window& w, std::int64_t t) {
    const bool show = !w.fullscreen && t - w.last_motion_ns < POINTER_IDLE_NS;
    // SDL is called only when the state changes.
    if (show == w.pointer_shown) return;
    w.pointer_shown = show;
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void set_title(Window& w, bool paused, const char* part) {
    std::string title = paused ? "Fixed Point (paused)" : "Fixed Point";
    // A null or empty part leaves the title without a suffix.
    if (part && *part) title += std::string(" - ") + part;
    SDL_SetWindowTitle(w.window, title.c_str());
}

// Goes from the inside out: destroying a renderer frees its textures as well, so they must go
// before it, and the renderer before its window.
void close_window(Window& w) {
    if (w.step) SDL_DestroyTexture(w.step);
    if (w.texture) SDL_DestroyTexture(w.texture);
    if (w.text_texture) SDL_DestroyTexture(w.text_texture);
    for (SDL_Texture* t : w.overlay_texture)
        if (t) SDL_DestroyTexture(t);
    if (w.renderer) SDL_DestroyRenderer(w.renderer);
    if (w.window) SDL_DestroyWindow(w.window);
    // Drops the pointers just freed along with the cached sizes, so that nothing stale is left for
    // a later open_window.
    w = Window{};
    // Shuts down all of SDL, not only the video, so any SDL sound has to be finished with by now.
    SDL_Quit();
}

}  // namespace host
