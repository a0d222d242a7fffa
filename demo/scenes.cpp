#include "demo/scenes.h"

#include "demo/palette_effects.h"
#include "demo/palettes.h"
#include "demo/timeline.h"
#include "landscape/landscape.h"
#include "platform/pc.h"
#include "render3d/draw.h"
#include "render3d/transform.h"

namespace demo {

namespace {

void run_textured_scene() {
    bool first = true;
    for (;;) {
        const Step step = start_step(Scene1Events, first, advance_by_motion);
        first = false;
        advance_motion(step.rest());
        scene1_palette_effects(step);
        if (SceneClock >= SCENE1_LENGTH) break;
        render3d::transform_textured();
        render3d::draw_object_textured();
    }
    white_transition();
    SceneClock = static_cast<std::uint16_t>(SceneClock - SCENE1_LENGTH);
}

void run_gouraud_scene() {
    bool first = true;
    for (;;) {
        const Step step = start_step(Scene2Events, first, advance_by_motion);
        first = false;
        if (SceneClock >= SCENE2_LENGTH) break;
        advance_motion(step.rest());
        render3d::transform_gouraud();
        render3d::draw_object_gouraud();
    }
    SceneClock = static_cast<std::uint16_t>(SceneClock - SCENE2_LENGTH);
    landscape::generate_landscape();
    platform::write_dac(0, LandscapePalette.data(), 256);
}

}  // namespace

void run_object_scenes() {
    run_textured_scene();
    run_gouraud_scene();
}

}  // namespace demo
