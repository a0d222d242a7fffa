/*
 * Runs the show on the calling thread against a virtual machine and gathers what it left behind.
 * The show hands control to the hooks: at a halt, time jumps to the next event or passes by the
 * charged cost, and scripted keys are delivered on the way. An exception ends the run, either
 * Terminated from the platform or Stopped from halt, after which run_headless copies the machine's
 * state into the result.
 */
#include "host/headless.h"

#include <algorithm>
#include <memory>

#include "demo/show.h"
#include "host/picture.h"
#include "machine/wavetable.h"
#include "platform/pc.h"

namespace host {

namespace {

// Thrown from halt to unwind the show, whose entry point has no return.
struct Stopped {};

machine::Machine* running = nullptr;

// The largest Time, so that std::min picks another event when no key is left.
constexpr machine::Time NEVER = ~machine::Time{0};

struct HeadlessHost final : machine::HostHooks {
    HeadlessHost(machine::Machine& m, const HeadlessOptions& o) : m(m), o(o) {}
    machine::Machine& m;
    const HeadlessOptions& o;
    std::size_t next_key = 0;
    std::uint64_t seen_sections = 0;

    machine::Time key_time() const { return next_key < o.keys.size() ? o.keys[next_key].at : NEVER; }

    // Relies on the keys being in time order. next_key moves on before m.key runs, so a key is not
    // delivered twice even if handling it ends the run.
    void deliver_keys(machine::Time t) {
        while (next_key < o.keys.size() && o.keys[next_key].at <= t) m.key(o.keys[next_key++].scan_code);
    }

    // Lets virtual time pass up to `target` while the main flow is busy computing.
    void run_until(machine::Time target) {
        for (;;) {
            const machine::Time next = std::min(m.pit.next_irq, key_time());
            if (next > target) break;
            // A key whose time has already passed is due now; the clock must not run backwards.
            m.advance_to(std::max(next, m.now.load()));
            deliver_keys(m.now.load());
        }
        m.advance_to(target);
    }

    void halt() override {
        if (o.should_stop && o.should_stop()) throw Stopped{};
        const machine::Time now = m.now.load();
        if (now >= o.time_limit) throw Stopped{};
        // A take since the last halt means a scene step did its work: charge its cost.
        const std::uint64_t sections = m.cpu.cli_sections.load();
        // The cost is charged once for a changed count, and the return lets the show's wait loop
        // look at its counter again before any further jump.
        if (o.cost_per_frame && sections != seen_sections) {
            seen_sections = sections;
            run_until(now + o.cost_per_frame);
            return;
        }
        seen_sections = sections;
        const machine::Time t =
            std::min({m.pit.next_irq, machine::Vga::next_display_edge(now), std::max(key_time(), now)});
        m.advance_to(t);
        deliver_keys(t);
    }

    void before_mode_set(std::uint8_t) override {
        // The period's start-up took a while: the title stays up before the screen is cleared.
        if (!title_hold_due(m.vga) || o.title_hold_seconds <= 0) return;
        // run_until, unlike a bare advance_to, stops for the timer interrupts and keys that fall
        // within the hold, so the keys come at their own times.
        run_until(m.now.load() + seconds(o.title_hold_seconds));
    }
};

}  // namespace

machine::Machine* headless_machine() { return running; }

HeadlessResult run_headless(const HeadlessOptions& options) {
    auto m = std::make_unique<machine::Machine>();
    HeadlessHost hooks(*m, options);
    HeadlessResult result;
    m->host = &hooks;
    m->console = [&result](std::string_view text) { result.console.append(text); };
    m->frame_sink = options.frames;
    m->audio_sink = options.audio;
    std::unique_ptr<machine::WavetableCard> card;
    if (options.card) card = std::make_unique<machine::WavetableCard>(*m);
    // The hooks, sinks and card are in place here, but headless_machine() is still null until the
    // show is about to start.
    if (options.prepare) options.prepare(*m);

    platform::bind(m.get());
    running = m.get();
    try {
        demo::run_show();
    } catch (const platform::Terminated&) {
        result.terminated = true;
    } catch (const Stopped&) {
        result.stopped = true;
    }
    // Both pointers are cleared because the machine is destroyed when this call returns.
    running = nullptr;
    platform::bind(nullptr);

    result.end_time = m->now.load();
    result.final_mode = m->vga.mode;
    result.final_text = m->vga.text;
    result.final_timer_period = m->pit.period;
    result.timer_programmings = m->pit.programmed;
    result.vector8_writes = m->cpu.vector_writes[8];
    result.vector9_writes = m->cpu.vector_writes[9];
    result.vector8_is_original = m->cpu.vectors[8] == nullptr;
    result.vector9_is_original = m->cpu.vectors[9] == nullptr;
    result.max_handler_depth = m->cpu.max_handler_depth;
    result.audio_frames = m->audio_frames;
    result.marks.assign(m->marks.begin(), m->marks.begin() + static_cast<std::ptrdiff_t>(m->mark_count));
    if (card)
        for (int v = 0; v < machine::WavetableCard::VOICES; ++v) result.voices_running += card->voice(v).running();
    return result;
}

}  // namespace host
