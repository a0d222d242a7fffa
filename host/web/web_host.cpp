// The browser's host: the paced host, driven by the page script (host/web/page.js) in a worker.
// The show's main flow runs inside fp_run; when it has to wait for its time, Asyncify unwinds it
// back to the worker, which resumes it with a new limit. Between those, the worker calls the
// other functions here and hands the pictures and the sound on.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/headless.h"
#include "host/web/paced.h"
#include "host/png.h"

namespace {

std::unique_ptr<host::PacedHost> paced;
std::array<std::uint32_t, 64000> rgba{};  // the picture popped last, as a canvas takes it
host::Picture to_save;               // the picture a screenshot saves, as the page shows it
std::vector<std::uint8_t> png;
std::string png_name;

}  // namespace

// Hands control to the page until the show may go on; returns the new limit in timer ticks.
EM_ASYNC_JS(double, fp_page_wait, (), { return await Module.fixedpointWait(); });
// True when the page wants control back before the limit is reached (a long run of work).
EM_JS(int, fp_page_busy, (), { return Module.fixedpointBusy(); });

extern "C" {

// Runs the show from power-on to its end: from `seek` seconds on in real time, or held at the
// picture of that moment when `paused`; the title waits for fp_start when `wait_for_start`.
EMSCRIPTEN_KEEPALIVE int fp_run(double seek, int paused, int wait_for_start) {
    host::PacedOptions options;
    options.seek = host::seconds(seek);
    options.paused = paused != 0;
    options.wait_for_start = wait_for_start != 0;
    paced = std::make_unique<host::PacedHost>(options);
    paced->yield = [] { return static_cast<machine::Time>(fp_page_wait()); };
    paced->should_yield = [] { return fp_page_busy() != 0; };
    return paced->run() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void fp_start() { paced->start(); }
EMSCRIPTEN_KEEPALIVE void fp_key(int scan_code) { paced->key(static_cast<std::uint8_t>(scan_code)); }
EMSCRIPTEN_KEEPALIVE void fp_collect_audio(int on) { paced->collect_audio(on != 0); }

EMSCRIPTEN_KEEPALIVE double fp_now() { return paced ? static_cast<double>(paced->now()) : 0.0; }
EMSCRIPTEN_KEEPALIVE int fp_at_title() { return paced && paced->at_title(); }
EMSCRIPTEN_KEEPALIVE int fp_reached_seek() { return paced && paced->reached_seek(); }

// The oldest picture not yet given becomes the one the fp_picture_ functions tell of: 1 if
// there was one.
EMSCRIPTEN_KEEPALIVE int fp_next() { return paced->pop() ? 1 : 0; }

// That picture as a canvas takes it.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* fp_rgba() {
    const host::Picture& p = paced->shown();
    std::array<std::uint32_t, 256> lut;
    for (int i = 0; i < 256; ++i) {
        auto level = [&](int k) { return static_cast<std::uint32_t>(((p.dac[3 * i + k] & 63) * 255 + 31) / 63); };
        lut[i] = 0xFF000000u | (level(2) << 16) | (level(1) << 8) | level(0);  // RGBA in memory order
    }
    for (int i = 0; i < 64000; ++i) rgba[i] = lut[p.vram[i]];
    return rgba.data();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* fp_picture_vram() { return paced->shown().vram.data(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* fp_picture_dac() { return paced->shown().dac.data(); }
EMSCRIPTEN_KEEPALIVE int fp_picture_mode() { return paced->shown().mode; }
EMSCRIPTEN_KEEPALIVE double fp_picture_at() { return static_cast<double>(paced->shown().at); }
EMSCRIPTEN_KEEPALIVE double fp_picture_show_time() { return paced->shown().show_time; }
EMSCRIPTEN_KEEPALIVE const char* fp_text() { return paced->text().c_str(); }

EMSCRIPTEN_KEEPALIVE double fp_pictures() { return static_cast<double>(paced->pictures()); }
EMSCRIPTEN_KEEPALIVE double fp_dropped() { return static_cast<double>(paced->dropped()); }

EMSCRIPTEN_KEEPALIVE const std::int16_t* fp_audio_data() { return paced->audio_data(); }
EMSCRIPTEN_KEEPALIVE int fp_audio_frames() { return static_cast<int>(paced->audio_frames()); }
EMSCRIPTEN_KEEPALIVE double fp_audio_first() { return static_cast<double>(paced->audio_first()); }
EMSCRIPTEN_KEEPALIVE void fp_audio_collected() { paced->audio_collected(); }

// The picture on the canvas as the window's F12 saves it: 320x200 indices, the DAC's colours,
// pixels 5 wide to 6 high. The page writes it to fp_save_vram and fp_save_dac first, with its
// moment in ticks. Returns its size; fp_png_data and fp_png_name give the rest.
EMSCRIPTEN_KEEPALIVE std::uint8_t* fp_save_vram() { return to_save.vram.data(); }
EMSCRIPTEN_KEEPALIVE std::uint8_t* fp_save_dac() { return to_save.dac.data(); }
EMSCRIPTEN_KEEPALIVE int fp_png(double at) {
    png = host::encode_png(host::screen_image(to_save.vram.data(), to_save.dac), 5, 6);
    png_name = host::screenshot_name(at / machine::PIT_HZ, false);
    return static_cast<int>(png.size());
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* fp_png_data() { return png.data(); }
EMSCRIPTEN_KEEPALIVE const char* fp_png_name() { return png_name.c_str(); }

}  // extern "C"
