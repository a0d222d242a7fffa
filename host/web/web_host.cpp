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
#include "host/png.h"
#include "host/transport.h"
#include "host/web/paced.h"
#include "machine/text.h"

namespace {

std::unique_ptr<host::PacedHost> paced;
std::array<std::uint32_t, 64000> rgba{};  // the picture popped last, as a canvas takes it
host::Picture to_save;               // the picture a screenshot saves, as the page shows it
std::vector<std::uint8_t> png;
std::string png_name;
std::vector<std::uint32_t> text_rgba;

// The transport's state outlives a power-on, which takes a fresh instance of this module: the
// worker reads it out of the old one and writes it into the new.
host::Transport transport;
host::PartStarts parts;
host::Decision decision;
host::PartStarts learned;

std::uint32_t rgba_of(const std::array<std::uint8_t, 768>& dac, int i) {
    auto level = [&](int k) { return static_cast<std::uint32_t>(((dac[3 * i + k] & 63) * 255 + 31) / 63); };
    return 0xFF000000u | (level(2) << 16) | (level(1) << 8) | level(0);  // RGBA in memory order
}

const char* name_of(host::PlayState s) {
    switch (s) {
        case host::PlayState::Playing: return "playing";
        case host::PlayState::Paused: return "paused";
        case host::PlayState::Seeking: return "seeking";
        case host::PlayState::Ended: return "ended";
    }
    return nullptr;
}

const char* name_of(host::Command c) {
    switch (c) {
        case host::Command::PlayPause: return "play-pause";
        case host::Command::SeekTo: return "seek-to";
        case host::Command::SeekBy: return "seek-by";
        case host::Command::PreviousPart: return "previous-part";
        case host::Command::NextPart: return "next-part";
        case host::Command::Restart: return "restart";
        case host::Command::VolumeUp: return "volume-up";
        case host::Command::VolumeDown: return "volume-down";
        case host::Command::Mute: return "mute";
        case host::Command::ShowKey: return "show-key";
        case host::Command::Reached: return "reached";
        case host::Command::ShowEnded: return "show-ended";
    }
    return nullptr;
}

const char* name_of(host::Action a) {
    switch (a) {
        case host::Action::None: return "none";
        case host::Action::Pause: return "pause";
        case host::Action::Resume: return "resume";
        case host::Action::RunAhead: return "run-ahead";
        case host::Action::RunToNextPart: return "run-to-next-part";
        case host::Action::PowerOn: return "power-on";
        case host::Action::SetVolume: return "set-volume";
        case host::Action::PassKey: return "pass-key";
        case host::Action::Leave: return "leave";
    }
    return nullptr;
}

// Names for the page, in the enums' order, then null; the switches above keep them complete.
template <typename E>
const char* nth_name(int i) {
    return i >= 0 && i < 32 ? name_of(static_cast<E>(i)) : nullptr;
}

}  // namespace

// Hands control to the page until the show may go on; returns the new limit in timer ticks.
EM_ASYNC_JS(double, fp_page_wait, (), { return await Module.fixedpointWait(); });
// True when the page wants control back before the limit is reached (a long run of work).
EM_JS(int, fp_page_busy, (), { return Module.fixedpointBusy(); });

extern "C" {

// Runs the show from power-on to its end: flat out to `seek` (ticks) and held at the picture of
// that moment when `paused`; the title waits for fp_start when `wait_for_start`; the sound is
// kept for the page with `sound`.
EMSCRIPTEN_KEEPALIVE int fp_run(double seek, int paused, int wait_for_start, int sound) {
    host::PacedOptions options;
    options.seek = static_cast<machine::Time>(seek);
    options.paused = paused != 0;
    options.wait_for_start = wait_for_start != 0;
    paced = std::make_unique<host::PacedHost>(options);
    paced->collect_audio(sound != 0);
    paced->yield = [] { return static_cast<machine::Time>(fp_page_wait()); };
    paced->should_yield = [] { return fp_page_busy() != 0; };
    return paced->run() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void fp_start() { paced->start(); }
EMSCRIPTEN_KEEPALIVE void fp_key(int scan_code) { paced->key(static_cast<std::uint8_t>(scan_code)); }
EMSCRIPTEN_KEEPALIVE void fp_collect_audio(int on) { paced->collect_audio(on != 0); }

EMSCRIPTEN_KEEPALIVE void fp_seek(double target, int hold) { paced->seek(static_cast<machine::Time>(target), hold != 0); }
EMSCRIPTEN_KEEPALIVE void fp_release() { paced->release(); }
EMSCRIPTEN_KEEPALIVE double fp_seek_picture_at() { return static_cast<double>(paced->seek_picture_at()); }
EMSCRIPTEN_KEEPALIVE double fp_seek_audio_frame() { return static_cast<double>(paced->seek_audio_frame()); }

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
    for (int i = 0; i < 256; ++i) lut[i] = rgba_of(p.dac, i);
    for (int i = 0; i < 64000; ++i) rgba[i] = lut[p.vram[i]];
    return rgba.data();
}

// The text screen as the VGA scans it out (720x400) for the page: with the cursor shown, or in
// the other half of its blink.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* fp_text_rgba(int cursor_shown) {
    constexpr int W = machine::TextScreen::WIDTH, H = machine::TextScreen::HEIGHT;
    std::vector<std::uint8_t> indices(W * H);
    paced->machine().vga.draw_text(indices.data(), cursor_shown ? 0 : machine::TextScreen::BLINK_REFRESHES);
    text_rgba.resize(W * H);
    for (int i = 0; i < W * H; ++i) text_rgba[i] = rgba_of(machine::Vga::default_palette(), indices[i]);
    return text_rgba.data();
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

// --- the transport ---
EMSCRIPTEN_KEEPALIVE const char* fp_state_name(int i) { return nth_name<host::PlayState>(i); }
EMSCRIPTEN_KEEPALIVE const char* fp_command_name(int i) { return nth_name<host::Command>(i); }
EMSCRIPTEN_KEEPALIVE const char* fp_action_name(int i) { return nth_name<host::Action>(i); }

EMSCRIPTEN_KEEPALIVE void fp_set_transport(int state, int paused_after_seek, double target, int volume, int muted) {
    transport.state = static_cast<host::PlayState>(state);
    transport.paused_after_seek = paused_after_seek != 0;
    transport.target = static_cast<machine::Time>(target);
    transport.volume = volume;
    transport.muted = muted != 0;
}
EMSCRIPTEN_KEEPALIVE int fp_transport_state() { return static_cast<int>(transport.state); }
EMSCRIPTEN_KEEPALIVE int fp_transport_paused_after_seek() { return transport.paused_after_seek; }
EMSCRIPTEN_KEEPALIVE double fp_transport_target() { return static_cast<double>(transport.target); }
EMSCRIPTEN_KEEPALIVE int fp_transport_volume() { return transport.volume; }
EMSCRIPTEN_KEEPALIVE int fp_transport_muted() { return transport.muted; }

// `now` and `machine` in ticks, `to` and `by` in seconds; returns the action.
EMSCRIPTEN_KEEPALIVE int fp_decide(int command, double now, double machine, double to, double by) {
    host::Request r;
    r.command = static_cast<host::Command>(command);
    r.now = static_cast<machine::Time>(now);
    r.machine = static_cast<machine::Time>(machine);
    r.to = host::seconds(to < 0 ? 0 : to);
    r.by = by;
    r.parts = &parts;
    decision = host::decide(transport, r);
    return static_cast<int>(decision.action);
}
EMSCRIPTEN_KEEPALIVE double fp_decision_target() { return static_cast<double>(decision.target); }

EMSCRIPTEN_KEEPALIVE void fp_add_part(double at) { parts.push_back(static_cast<machine::Time>(at)); }
EMSCRIPTEN_KEEPALIVE int fp_part_at(double at) { return host::part_at(parts, static_cast<machine::Time>(at)); }
EMSCRIPTEN_KEEPALIVE const char* fp_part_name(int part) { return host::part_name(part); }

EMSCRIPTEN_KEEPALIVE int fp_key_count() { return static_cast<int>(host::key_bindings().size()); }
EMSCRIPTEN_KEEPALIVE const char* fp_key_name(int i) { return host::key_bindings()[i].key; }
EMSCRIPTEN_KEEPALIVE int fp_key_command(int i) { return static_cast<int>(host::key_bindings()[i].command); }
EMSCRIPTEN_KEEPALIVE double fp_key_by(int i) { return host::key_bindings()[i].by; }

// In an instance of its own, never the one whose show runs: the whole show once, headless, for
// the moments at which its parts begin. Returns how many; fp_learned gives each.
EMSCRIPTEN_KEEPALIVE int fp_learn_parts() {
    learned = host::learn_part_starts(host::TITLE_HOLD_SECONDS);
    return static_cast<int>(learned.size());
}
EMSCRIPTEN_KEEPALIVE double fp_learned(int i) { return static_cast<double>(learned[i]); }

}  // extern "C"
