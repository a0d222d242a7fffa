#include "render3d/draw.h"

#include "demo/timeline.h"
#include "render3d/erase.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace render3d {

std::array<std::array<std::uint16_t, 2>, 3> corner_pattern(int n) {
    const int p = n % 8;
    // The two halves of a 16 x 16 square alternate; bits 1 and 2 step through the quadrants.
    std::array<std::array<std::uint16_t, 2>, 3> uv =
        (p & 1) ? std::array<std::array<std::uint16_t, 2>, 3>{{{15, 0}, {15, 15}, {0, 15}}}
                : std::array<std::array<std::uint16_t, 2>, 3>{{{0, 15}, {0, 0}, {15, 0}}};
    const std::uint16_t du = (p & 2) ? 16 : 0;
    const std::uint16_t dv = (p & 4) ? 16 : 0;
    for (auto& c : uv) {
        c[0] = static_cast<std::uint16_t>(c[0] + du);
        c[1] = static_cast<std::uint16_t>(c[1] + dv);
    }
    return uv;
}

void draw_faces_textured(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip, bool clip_enabled) {
    int n = 1;
    for (int f = first; f < end; ++f, ++n) {
        const auto& corners = object.projected_corners[f];
        const FaceShade& shade = object.face_shades[f];
        const auto uv = corner_pattern(n);
        TexturedTriangle t;
        for (int i = 0; i < 3; ++i) {
            const ProjectedVertex& p = projected[corners[i]];
            t[i] = {p.sx, p.sy, static_cast<std::uint16_t>(uv[i][0] + shade.tile_u),
                    static_cast<std::uint16_t>(uv[i][1] + shade.tile_v)};
        }
        fill_textured_triangle(t, record, clip, clip_enabled);
    }
}

void draw_faces_gouraud(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip, bool clip_enabled) {
    for (int f = first; f < end; ++f) {
        const auto& corners = object.projected_corners[f];
        GouraudTriangle t;
        for (int i = 0; i < 3; ++i) {
            const ProjectedVertex& p = projected[corners[i]];
            t[i] = {p.sx, p.sy, static_cast<std::uint8_t>(p.shade)};
        }
        fill_gouraud_triangle(t, record, clip, clip_enabled);
    }
}

namespace {

using DrawFaces = void (*)(int, int, ScanlineExtents&, const ScanlineExtents&, bool);

// With angle_b up to a half turn the body and the part toward negative z face the viewer and
// go first; beyond it the part at large positive x turns toward the viewer and goes first.
void draw_object(DrawFaces draw) {
    ExtentPage& page = drawing_page();
    if (demo::MotionState.angle_b <= 32768) {
        draw(GROUP1_FIRST, GROUP1_END, page.first_layer, page.first_layer, false);
        draw(GROUP3_FIRST, GROUP3_END, page.first_layer, page.first_layer, false);
        draw(GROUP2_FIRST, GROUP2_END, page.second_layer, page.first_layer, true);
    } else {
        draw(GROUP2_FIRST, GROUP2_END, page.first_layer, page.first_layer, false);
        draw(GROUP1_FIRST, GROUP1_END, page.second_layer, page.first_layer, true);
        draw(GROUP3_FIRST, GROUP3_END, page.second_layer, page.first_layer, true);
    }
    erase_previous_frame();
}

}  // namespace

void draw_object_textured() { draw_object(draw_faces_textured); }
void draw_object_gouraud() { draw_object(draw_faces_gouraud); }

}  // namespace render3d
