/*
 * Plays the show's scenes as blocking loops that return when their time is up. In the first three,
 * start_step supplies the ticks gone by, step.rest() is the part of them still to be moved
 * through, and SceneClock held against the scene's length ends the loop. The closing scene paces
 * itself on TickCounter instead. The two object scenes subtract their length from SceneClock on
 * the way out, so the next scene starts with the overshoot.
 */
#include "demo/scenes.h"

#include "closing/tunnel.h"
#include "demo/palette_effects.h"
#include "demo/palettes.h"
#include "demo/show.h"
#include "demo/timeline.h"
#include "landscape/landscape.h"
#include "platform/pc.h"
#include "render3d/draw.h"
#include "render3d/transform.h"

namespace demo {

namespace {

void run_textured_scene() {
    mark(Part::Scene1);
    bool first = true;
    for (;;) {
        const base::Step step = base::start_step(Scene1Events, first, advance_by_motion);
        first = false;
        advance_motion(step.rest());
        scene1_palette_effects(step);
        // Tested after the palette effects, so the step that crosses the end still advances the
        // motion and the palette but no longer draws the object.
        if (base::SceneClock >= SCENE1_LENGTH) break;
        render3d::transform_textured(MotionState);
        render3d::draw_object_textured(MotionState.angle_b);
    }
    white_transition();
    // Subtracting keeps the ticks beyond the end: a clock at 1923 leaves scene 2 starting from 3.
    base::SceneClock = static_cast<std::uint16_t>(base::SceneClock - SCENE1_LENGTH);
}

void run_gouraud_scene() {
    mark(Part::Scene2);
    bool first = true;
    for (;;) {
        const base::Step step = base::start_step(Scene2Events, first, advance_by_motion);
        first = false;
        if (base::SceneClock >= SCENE2_LENGTH) break;
        advance_motion(step.rest());
        draw_gouraud_frame();
    }
    base::SceneClock = static_cast<std::uint16_t>(base::SceneClock - SCENE2_LENGTH);
    landscape::generate_landscape();
    platform::write_dac(0, LandscapePalette.data(), 256);
}

}  // namespace

void draw_gouraud_frame() {
    render3d::transform_gouraud(MotionState, base::StepTicks, base::MorphClock.load(std::memory_order_relaxed));
    render3d::draw_object_gouraud(MotionState.angle_b);
}

void run_object_scenes() {
    run_textured_scene();
    run_gouraud_scene();
}

void run_flyover_scene() {
    mark(Part::Scene3);
    bool first = true;
    for (;;) {
        const base::Step step = base::start_step(landscape::FlightEvents, first, landscape::fly);
        first = false;
        if (base::SceneClock >= SCENE3_LENGTH) break;
        landscape::fly(step.rest());
        landscape::render_landscape();
    }
}

void run_closing_scene() {
    mark(Part::Scene4);
    platform::write_dac(0, ClosingPalette.data(), 256);
    {
        platform::InterruptsOff cli;
        base::TickCounter.store(0, std::memory_order_relaxed);
    }
    closing::start_closing_scene();
    do {
        closing::erase_open_spans();
        // Two ticks a frame at most 15 frames a second; a slow frame is followed at once, never dropped.
        while (base::TickCounter.load(std::memory_order_relaxed) < closing::TICKS_PER_FRAME) platform::halt();
        // Takes one frame's ticks and leaves the surplus: a count of 5 becomes 3 at two ticks a
        // frame, so the next frame starts without a halt. The guard ends with the loop body,
        // before finish_frame runs in the condition.
        platform::InterruptsOff cli;
        base::TickCounter.store(
            static_cast<std::uint16_t>(base::TickCounter.load(std::memory_order_relaxed) - closing::TICKS_PER_FRAME),
            std::memory_order_relaxed);
    } while (closing::finish_frame());
}

}  // namespace demo
