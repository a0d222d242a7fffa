#include "render3d/draw.h"

#include "render3d/erase.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace render3d {

namespace {

using CornerUV = std::array<std::array<std::uint16_t, 2>, 3>;

// The two halves of a 16 x 16 square alternate with bit 0; bits 1 and 2 step through the
// quadrants of the tile.
constexpr std::array<CornerUV, 8> PATTERNS = [] {
    std::array<CornerUV, 8> patterns{};
    for (int p = 0; p < 8; ++p) {
        CornerUV uv = (p & 1) ? CornerUV{{{15, 0}, {15, 15}, {0, 15}}} : CornerUV{{{0, 15}, {0, 0}, {15, 0}}};
        for (auto& c : uv) {
            c[0] = static_cast<std::uint16_t>(c[0] + ((p & 2) ? 16 : 0));
            c[1] = static_cast<std::uint16_t>(c[1] + ((p & 4) ? 16 : 0));
        }
        patterns[p] = uv;
    }
    return patterns;
}();

}  // namespace

std::array<std::array<std::uint16_t, 2>, 3> corner_pattern(int n) { return PATTERNS[n % 8]; }

void draw_faces_textured(int first, int end, ScanlineExtents& record, const ScanlineExtents& clip, bool clip_enabled) {
    int n = 1;
    for (int f = first; f < end; ++f, ++n) {
        const auto& corners = object.projected_corners[f];
        const FaceShade& shade = object.face_shades[f];
        const CornerUV& uv = PATTERNS[n % 8];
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

// With angle_b up to a half turn the body and the part toward negative z face the viewer and
// go first; beyond it the part at large positive x turns toward the viewer and goes first.
std::array<GroupCall, 3> group_order(std::uint16_t angle_b) {
    if (angle_b <= 32768)
        return {{{GROUP1_FIRST, GROUP1_END, false}, {GROUP3_FIRST, GROUP3_END, false}, {GROUP2_FIRST, GROUP2_END, true}}};
    return {{{GROUP2_FIRST, GROUP2_END, false}, {GROUP1_FIRST, GROUP1_END, true}, {GROUP3_FIRST, GROUP3_END, true}}};
}

namespace {

using DrawFaces = void (*)(int, int, ScanlineExtents&, const ScanlineExtents&, bool);

void draw_object(DrawFaces draw, std::uint16_t angle_b) {
    ExtentPage& page = drawing_page();
    for (const GroupCall& c : group_order(angle_b))
        draw(c.first, c.end, c.back_layer ? page.second_layer : page.first_layer, page.first_layer, c.back_layer);
    erase_previous_frame();
}

}  // namespace

void draw_object_textured(std::uint16_t angle_b) { draw_object(draw_faces_textured, angle_b); }
void draw_object_gouraud(std::uint16_t angle_b) { draw_object(draw_faces_gouraud, angle_b); }

}  // namespace render3d
