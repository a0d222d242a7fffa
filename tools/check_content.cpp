// How the object's content fares under the two-layer drawing. Runs the show headless and, at
// every displayed frame of scenes 1 and 2, draws the object twice from the pose that made the
// picture: once by the show's own face-group order and clipping, once with a per-pixel depth
// test (nearest face wins), both with the show's fillers so that every triangle covers the same
// pixels. Each pass writes face numbers instead of colours. Per frame it counts
//   wrong layer: pixels of the depth render where the show shows a farther face, or nothing;
//   cracks:      undrawn pixels inside the depth render's silhouette, all eight neighbours inside;
//   leftovers:   non-zero pixels of the displayed picture that the frame did not draw;
//   coverage:    the depth render's pixels, as a share of the Screen.
// usage: check_content [--content DIR] [--png PREFIX] [--csv FILE] [--pairs FILE] [--cracks FILE] [--limits]
//   --content DIR  shape_a.bin, shape_b.bin, shape_c.bin, face_list.bin, texel_map.bin from DIR
//                  in place of the stored content
//   --png PREFIX   writes PREFIX1.png and PREFIX2.png: each scene's worst frame, wrong pixels marked
//   --csv FILE     writes every frame's figures: scene, time, object, wrong, cracks, leftovers,
//                  angle_b and the viewer's place in model units
//   --pairs FILE   writes the wrong pixels of the counted frames by scene, shown face (-1: none)
//                  and nearest face
//   --cracks FILE  writes the cracks of the counted frames: scene, time, x, y, the face whose
//                  corner point holds the pixel and why the fillers left it
//   --limits       exits with 1 when a scene is over the content's limits
// Without --limits it still exits with 1 when a displayed picture is not the one its pose draws.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/timeline.h"
#include "demo/timeline.h"
#include "host/headless.h"
#include "host/png.h"
#include "host/record/record.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "platform/pc.h"
#include "render3d/draw.h"
#include "render3d/object.h"
#include "render3d/raster.h"
#include "render3d/transform.h"
#include "tools/object_depth.h"

namespace {

using namespace render3d;

constexpr int W = platform::SCREEN_WIDTH, H = platform::SCREEN_HEIGHT, PIXELS = W * H;
// Frames with fewer object pixels than this show too little for their shares to mean much.
constexpr int MIN_OBJECT_PIXELS = 500;
// The limits of each scene. The goals are a wrong-layer share of the object's pixels of at most
// 0.5% in the median frame and 2% in the worst, and no crack; where the content does not meet a
// goal yet, its limit holds it where it stands, so that it cannot get worse.
struct Limits {
    double median, worst;       // wrong-layer share
    int crack_frames, cracks;   // frames with any crack, most cracks in one frame
};
constexpr Limits LIMITS[2] = {
    {0.005, 0.0284, 776, 25},   // scene 1: the worst frame is over its goal (2.83%, see docs/CONTENT.md)
    {0.005, 0.02, 803, 141},    // scene 2
};

// Camera-space corner positions of every vertex for one drawn frame.
struct Pose {
    std::array<std::array<double, 3>, VERTEX_COUNT> eye;
    std::uint16_t angle_b = 0;
    std::array<double, 3> viewer{};
};

struct FrameFigures {
    double t = 0;
    int object = 0, wrong = 0, cracks = 0, leftovers = 0;
    std::array<double, 3> eye{};  // where the viewer sits, in model units from the model's origin
    std::uint16_t angle_b = 0;
};

// Marks in the worst-frame picture; the picture itself is drawn in greys below them.
enum Mark : std::uint8_t { BEHIND = 251, MISSING = 252, CRACK = 253, LEFTOVER = 254 };

struct SceneFigures {
    std::vector<FrameFigures> frames;
    FrameFigures worst;
    double worst_share = -1;
    host::IndexedImage worst_image;
};

using object_depth::FacePlane;
using object_depth::behind;
using object_depth::depth_at;

class Checker final : public machine::FrameSink {
public:
    std::array<SceneFigures, 2> scenes;
    // Wrong pixels over the counted frames by (scene, shown face, nearest face); -1: nothing shown.
    std::map<std::array<int, 3>, long> pairs;
    // Every crack of the counted frames, with what the fillers' rules made of the faces there.
    struct Crack {
        int scene;
        double t;
        int x, y, face;
        const char* kind;
    };
    std::vector<Crack> cracks;
    bool done = false;
    int unmatched = 0;  // frames whose pose could not be recovered (the previous one was used)
    int not_reproduced = 0;  // frames whose picture the recovered pose does not draw

    void frame(const machine::Machine& m, std::uint64_t refresh) override {
        if (done || m.vga.mode != platform::MODE_13H) return;
        if (!started_) {
            if (m.pit.period != 9943) return;  // still the title
            started_ = true;
        }
        const std::uint16_t clock = base::SceneClock;
        const bool clock_fell = clock + 200 < last_clock_;
        last_clock_ = clock;
        const bool gouraud = std::any_of(projected.begin(), projected.end(), [](const ProjectedVertex& v) { return v.shade != 0; });
        if (gouraud) seen_gouraud_ = true;
        if (seen_gouraud_ && clock_fell && !gouraud_scene_start_) gouraud_scene_start_ = true;
        else if (gouraud_scene_start_ && clock_fell) {
            done = true;  // scene 2 is over; the morph frames are about to be overwritten
            return;
        }
        if (!recover_pose(gouraud)) ++unmatched;
        if (!have_pose_) return;
        const double t = static_cast<double>(machine::Vga::retrace_begin(refresh)) / machine::PIT_HZ;
        measure(m, gouraud ? 1 : 0, t);
    }

private:
    bool started_ = false, seen_gouraud_ = false, gouraud_scene_start_ = false, have_pose_ = false;
    std::uint16_t last_clock_ = 0;
    Pose pose_;
    std::unique_ptr<machine::Machine> scratch_ = std::make_unique<machine::Machine>();
    std::array<int, PIXELS> shown_{}, nearest_{};
    std::array<double, PIXELS> depth_{};
    std::array<FacePlane, FACE_COUNT> planes_{};

    // The pose whose projection is the one last drawn: the current MotionState with ShapeB in
    // scene 1, with one of the MorphFrames in scene 2. A step that moved without drawing yet
    // (the white flash holds the picture) leaves the previous pose in force.
    bool recover_pose(bool gouraud) {
        const base::Motion& m = demo::MotionState;
        const Rotation r{base::sin_cos(m.angle_a), base::sin_cos(roll_angle(m.angle_c)), base::sin_cos(m.angle_b)};
        auto try_positions = [&](auto&& position) {
            Pose p;
            p.angle_b = m.angle_b;
            for (int i = 0; i < VERTEX_COUNT; ++i) {
                const auto [x, y, z] = position(i);
                const Rotated q = rotate_vector(r, x, y, z);
                const ScreenPoint s = project(q, m.pos_x, m.pos_y, m.pos_z);
                if (s.sx != projected[i].sx || s.sy != projected[i].sy) return false;
                p.eye[i] = object_depth::eye_of(m, x, y, z);
            }
            // The viewer in model space: the rotations undone on the negated offsets.
            const auto turn = [](double a) { return a * 2 * 3.14159265358979323846 / 65536; };
            const double a = turn(m.angle_a), c = turn(static_cast<std::uint16_t>(roll_angle(m.angle_c))), b = turn(m.angle_b);
            double x = -double(static_cast<std::int16_t>(m.pos_x)), y = -double(static_cast<std::int16_t>(m.pos_y)),
                   z = -double(static_cast<std::int16_t>(m.pos_z));
            // inverse of: x3 = cb x2 - sb z1, z3 = cb z1 + sb x2
            double x2 = std::cos(b) * x + std::sin(b) * z, z1 = -std::sin(b) * x + std::cos(b) * z;
            // inverse of: x2 = cr x - sr y1, y2 = cr y1 + sr x
            double x0 = std::cos(c) * x2 + std::sin(c) * y, y1 = -std::sin(c) * x2 + std::cos(c) * y;
            // inverse of: y1 = ca y + sa z, z1 = ca z - sa y
            double y0 = std::cos(a) * y1 - std::sin(a) * z1, z0 = std::sin(a) * y1 + std::cos(a) * z1;
            p.viewer = {x0, y0, z0};
            pose_ = p;
            have_pose_ = true;
            return true;
        };
        if (!gouraud)
            return try_positions([](int i) { const Position& p = object.shape_b[i]; return std::array<std::int16_t, 3>{p.x, p.y, p.z}; });
        const int first = morph_frame_for(base::MorphClock.load());
        for (int k = 0; k < MORPH_FRAME_COUNT; ++k) {
            const int f = (first + k) % MORPH_FRAME_COUNT;
            if (try_positions([f](int i) { const Vertex& v = morph_frames()[f][i]; return std::array<std::int16_t, 3>{v.x, v.y, v.z}; }))
                return true;
        }
        return false;
    }

    static void reset(ScanlineExtents& e) { e.fill(ExtentEntry{}); }

    GouraudTriangle triangle(int f, std::uint8_t value) const {
        GouraudTriangle t;
        for (int k = 0; k < 3; ++k) {
            const ProjectedVertex& p = projected[object.projected_corners[f][k]];
            t[k] = {p.sx, p.sy, value};
        }
        return t;
    }

    // Why no face drew pixel p: the front face whose corner point (the fillers sample a pixel at
    // its top-left corner) holds it, and what about that face the fillers' rules leave out.
    //   short:  the face is at most one row tall, and such faces draw nothing;
    //   corner: the pixel lies just left of one of the face's corners, on its row, where the
    //           edges that meet there round short;
    //   row:    the pixel lies on the row of one of the face's corners, farther from it;
    //   other:  none of these;
    //   clamped: no face holds it as drawn, but one holds it before its corners off the Screen are
    //           moved onto the Screen's edge (the fillers clamp corners, they do not clip);
    //   none:   no front face holds it.
    std::pair<int, const char*> crack_kind(int p) const {
        const int px = p % W, py = p / W;
        int found = -1, rank = 5;
        const char* kind = "none";
        for (int f = 0; f < FACE_COUNT; ++f) {
            for (const bool clamped : {true, false}) {
                int x[3], y[3];
                bool off = false;
                for (int k = 0; k < 3; ++k) {
                    const ProjectedVertex& v = projected[object.projected_corners[f][k]];
                    x[k] = clamped ? std::clamp<int>(v.sx, 0, W - 1) : v.sx;
                    y[k] = clamped ? std::clamp<int>(v.sy, 0, H - 1) : v.sy;
                    off = off || x[k] != v.sx || y[k] != v.sy || v.sx < 0 || v.sx >= W || v.sy < 0 || v.sy >= H;
                }
                if (!clamped && !off) continue;
                const long area = long(x[1] - x[0]) * (y[2] - y[0]) - long(y[1] - y[0]) * (x[2] - x[0]);
                if (area <= 0) continue;
                bool inside = true;
                for (int k = 0; k < 3 && inside; ++k) {
                    const int a = k, b = (k + 1) % 3;
                    if (long(x[b] - x[a]) * (py - y[a]) - long(y[b] - y[a]) * (px - x[a]) < 0) inside = false;
                }
                if (!inside) continue;
                const int height = *std::max_element(y, y + 3) - *std::min_element(y, y + 3);
                int r = 3;
                const char* name = "other";
                if (!clamped) r = 4, name = "clamped";
                else if (height <= 1) r = 0, name = "short";
                else
                    for (int k = 0; k < 3; ++k) {
                        if (y[k] == py && x[k] == px + 1) r = 1, name = "corner";
                        else if (y[k] == py && r > 2) r = 2, name = "row";
                    }
                if (r < rank) rank = r, kind = name, found = f;
            }
        }
        return {found, kind};
    }

    // The show's order and clipping, each face drawn with part of its number; two passes give
    // the number whole.
    void show_render() {
        std::uint8_t* screen = platform::screen();
        shown_.fill(0);
        for (int pass = 0; pass < 2; ++pass) {
            std::memset(screen, 0, PIXELS);
            ExtentPage page;
            for (const GroupCall& c : group_order(pose_.angle_b))
                for (int f = c.first; f < c.end; ++f)
                    fill_gouraud_triangle(triangle(f, static_cast<std::uint8_t>(0x80 | ((f >> (7 * pass)) & 0x7F))),
                                          c.back_layer ? page.second_layer : page.first_layer, page.first_layer, c.back_layer);
            for (int p = 0; p < PIXELS; ++p) shown_[p] |= (screen[p] & 0x7F) << (7 * pass);
        }
        for (int p = 0; p < PIXELS; ++p)
            if (screen[p] == 0) shown_[p] = -1;
    }

    // The frame once more exactly as the show draws it, colours and all: where it draws, the
    // displayed picture must hold the same bytes, or the pose was not the one drawn. Returns the
    // pixels that differ.
    int replay(const machine::Machine& m, bool gouraud) {
        std::uint8_t* screen = platform::screen();
        std::memset(screen, 0, PIXELS);
        ExtentPage page;
        for (const GroupCall& c : group_order(pose_.angle_b)) {
            ScanlineExtents& record = c.back_layer ? page.second_layer : page.first_layer;
            for (int f = c.first, n = 1; f < c.end; ++f, ++n) {
                const auto& corners = object.projected_corners[f];
                if (gouraud) {
                    GouraudTriangle t;
                    for (int k = 0; k < 3; ++k) {
                        const ProjectedVertex& p = projected[corners[k]];
                        t[k] = {p.sx, p.sy, static_cast<std::uint8_t>(p.shade)};
                    }
                    fill_gouraud_triangle(t, record, page.first_layer, c.back_layer);
                } else {
                    const auto uv = corner_pattern(n);
                    const FaceShade& fs = object.face_shades[f];
                    TexturedTriangle t;
                    for (int k = 0; k < 3; ++k) {
                        const ProjectedVertex& p = projected[corners[k]];
                        t[k] = {p.sx, p.sy, static_cast<std::uint16_t>(uv[k][0] + fs.tile_u),
                                static_cast<std::uint16_t>(uv[k][1] + fs.tile_v)};
                    }
                    fill_textured_triangle(t, record, page.first_layer, c.back_layer);
                }
            }
        }
        int differ = 0;
        for (int p = 0; p < PIXELS; ++p)
            if (shown_[p] >= 0 && screen[p] != m.vga.vram[p]) ++differ;
        return differ;
    }

    // Every face by itself, unclipped: one run per row, which the record table holds exactly.
    void depth_render() {
        nearest_.fill(-1);
        depth_.fill(std::numeric_limits<double>::infinity());
        ScanlineExtents runs;
        reset(runs);
        for (int f = 0; f < FACE_COUNT; ++f) {
            const auto& c = object.projected_corners[f];
            FacePlane& pl = planes_[f];
            pl = object_depth::plane_of(pose_.eye[c[0]], pose_.eye[c[1]], pose_.eye[c[2]]);
            fill_gouraud_triangle(triangle(f, 1), runs, runs, false);
            for (int row = 0; row < H; ++row) {
                ExtentEntry& e = runs[row];
                if (e.empty()) continue;
                for (int p = e.first; p < e.last; ++p) {
                    const double z = depth_at(pl, p);
                    if (z < depth_[p]) {
                        depth_[p] = z;
                        nearest_[p] = f;
                    }
                }
                e = ExtentEntry{};
            }
        }
    }

    void measure(const machine::Machine& m, int scene, double t) {
        platform::bind(scratch_.get());
        show_render();
        if (replay(m, scene == 1)) ++not_reproduced;
        depth_render();
        platform::bind(host::headless_machine());

        // Undrawn pixels that the background cannot reach, stepping to the four neighbours.
        std::vector<std::uint8_t> outside(PIXELS, 0);
        std::vector<int> stack;
        for (int p = 0; p < PIXELS; ++p) {
            const int x = p % W, y = p / W;
            if ((x == 0 || y == 0 || x == W - 1 || y == H - 1) && nearest_[p] < 0) {
                outside[p] = 1;
                stack.push_back(p);
            }
        }
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            const int x = p % W, y = p / W;
            for (const int q : {x > 0 ? p - 1 : -1, x < W - 1 ? p + 1 : -1, y > 0 ? p - W : -1, y < H - 1 ? p + W : -1})
                if (q >= 0 && !outside[q] && nearest_[q] < 0) {
                    outside[q] = 1;
                    stack.push_back(q);
                }
        }

        FrameFigures fig;
        fig.t = t;
        fig.eye = pose_.viewer;
        fig.angle_b = pose_.angle_b;
        std::vector<std::uint8_t> marks(PIXELS, 0);
        std::vector<std::array<int, 3>> wrong_pairs;
        std::vector<int> crack_pixels;
        for (int p = 0; p < PIXELS; ++p) {
            const int n = nearest_[p], s = shown_[p];
            if (n >= 0) {
                ++fig.object;
                if (s < 0) {
                    ++fig.wrong;
                    marks[p] = MISSING;
                    wrong_pairs.push_back({scene, -1, n});
                } else if (s != n) {
                    if (behind(planes_[s], planes_[n], p)) {
                        ++fig.wrong;
                        marks[p] = BEHIND;
                        wrong_pairs.push_back({scene, s, n});
                    }
                }
            } else if (!outside[p]) {
                const int x = p % W, y = p / W;
                bool enclosed = x > 0 && y > 0 && x < W - 1 && y < H - 1;
                for (int dy = -1; enclosed && dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (outside[p + dy * W + dx]) enclosed = false;
                if (enclosed) {
                    ++fig.cracks;
                    marks[p] = CRACK;
                    crack_pixels.push_back(p);
                }
            }
            if (s < 0 && m.vga.vram[p] != 0) {
                ++fig.leftovers;
                marks[p] = LEFTOVER;
            }
        }
        SceneFigures& sc = scenes[scene];
        sc.frames.push_back(fig);
        if (fig.object >= MIN_OBJECT_PIXELS) {
            for (const auto& k : wrong_pairs) ++pairs[k];
            for (const int p : crack_pixels) {
                const auto [face, kind] = crack_kind(p);
                cracks.push_back({scene, t, p % W, p / W, face, kind});
            }
            const double share = double(fig.wrong) / fig.object;
            if (share > sc.worst_share) {
                sc.worst_share = share;
                sc.worst = fig;
                sc.worst_image = marked_picture(m, marks);
            }
        }
    }

    // The displayed picture in greys, the marks in colour, enlarged three times.
    static host::IndexedImage marked_picture(const machine::Machine& m, const std::vector<std::uint8_t>& marks) {
        host::IndexedImage img;
        img.width = W;
        img.height = H;
        img.pixels.resize(PIXELS);
        for (int i = 0; i < 251; ++i) img.palette[3 * i] = img.palette[3 * i + 1] = img.palette[3 * i + 2] = static_cast<std::uint8_t>(i * 200 / 250);
        const std::uint8_t colours[4][3] = {{255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {0, 255, 255}};
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 3; ++c) img.palette[3 * (BEHIND + k) + c] = colours[k][c];
        for (int p = 0; p < PIXELS; ++p) {
            if (marks[p]) {
                img.pixels[p] = marks[p];
                continue;
            }
            const std::uint8_t* rgb = &m.vga.dac[3 * m.vga.vram[p]];
            img.pixels[p] = static_cast<std::uint8_t>((rgb[0] * 3 + rgb[1] * 5 + rgb[2] * 2) * 250 / (63 * 10));
        }
        return host::scale_image(img, 3, 3);
    }
};

bool read_file(const std::string& path, std::vector<std::uint8_t>& out, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
    if (out.size() == size) return true;
    std::fprintf(stderr, "check_content: %s: expected %zu bytes\n", path.c_str(), size);
    return false;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    std::string content_dir, png_prefix, csv_path, pairs_path, cracks_path;
    bool limits = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--content" && i + 1 < argc) content_dir = argv[++i];
        else if (a == "--png" && i + 1 < argc) png_prefix = argv[++i];
        else if (a == "--csv" && i + 1 < argc) csv_path = argv[++i];
        else if (a == "--pairs" && i + 1 < argc) pairs_path = argv[++i];
        else if (a == "--cracks" && i + 1 < argc) cracks_path = argv[++i];
        else if (a == "--limits") limits = true;
        else {
            std::fprintf(stderr, "usage: check_content [--content DIR] [--png PREFIX] [--csv FILE] [--pairs FILE] [--cracks FILE] [--limits]\n");
            return 2;
        }
    }
    std::vector<std::uint8_t> files[5];
    ObjectContent content{};
    if (!content_dir.empty()) {
        const char* names[5] = {"shape_a.bin", "shape_b.bin", "shape_c.bin", "face_list.bin", "texel_map.bin"};
        const std::size_t sizes[5] = {SHAPE_BYTES, SHAPE_BYTES, SHAPE_BYTES, FACE_LIST_BYTES, TEXEL_MAP_BYTES};
        for (int k = 0; k < 5; ++k)
            if (!read_file(content_dir + "/" + names[k], files[k], sizes[k])) return 2;
        content = {files[0].data(), files[1].data(), files[2].data(), files[3].data(), files[4].data()};
        use_object_content(&content);
    }

    auto checker = std::make_unique<Checker>();
    host::HeadlessOptions o;
    o.title_hold_seconds = host::TITLE_HOLD_SECONDS;  // show times as in a recording
    o.frames = checker.get();
    o.should_stop = [&] { return checker->done; };
    host::run_headless(o);

    if (!csv_path.empty()) {
        std::FILE* csv = std::fopen(csv_path.c_str(), "w");
        if (!csv) {
            std::fprintf(stderr, "check_content: cannot write %s\n", csv_path.c_str());
            return 2;
        }
        std::fprintf(csv, "scene,time,object,wrong,cracks,leftovers,angle_b,eye_x,eye_y,eye_z\n");
        for (int s = 0; s < 2; ++s)
            for (const FrameFigures& f : checker->scenes[s].frames)
                std::fprintf(csv, "%d,%.3f,%d,%d,%d,%d,%u,%.0f,%.0f,%.0f\n", s + 1, f.t, f.object, f.wrong, f.cracks,
                             f.leftovers, f.angle_b, f.eye[0], f.eye[1], f.eye[2]);
        std::fclose(csv);
    }

    if (!pairs_path.empty()) {
        std::FILE* out = std::fopen(pairs_path.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "check_content: cannot write %s\n", pairs_path.c_str());
            return 2;
        }
        std::fprintf(out, "scene,shown,nearest,pixels\n");
        for (const auto& [k, n] : checker->pairs) std::fprintf(out, "%d,%d,%d,%ld\n", k[0] + 1, k[1], k[2], n);
        std::fclose(out);
    }

    if (!cracks_path.empty()) {
        std::FILE* out = std::fopen(cracks_path.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "check_content: cannot write %s\n", cracks_path.c_str());
            return 2;
        }
        std::fprintf(out, "scene,time,x,y,face,kind\n");
        for (const auto& c : checker->cracks) std::fprintf(out, "%d,%.3f,%d,%d,%d,%s\n", c.scene + 1, c.t, c.x, c.y, c.face, c.kind);
        std::fclose(out);
    }

    bool over = false;
    std::printf("content check: %d frames of scene 1, %zu of scene 2 (pose taken over from the frame before: %d,"
                " picture not reproduced: %d)\n",
                int(checker->scenes[0].frames.size()), checker->scenes[1].frames.size(), checker->unmatched,
                checker->not_reproduced);
    for (int s = 0; s < 2; ++s) {
        const SceneFigures& sc = checker->scenes[s];
        std::vector<double> shares, coverage;
        int crack_frames = 0, max_cracks = 0, max_leftovers = 0;
        double crack_time = 0, leftover_time = 0;
        for (const FrameFigures& f : sc.frames) {
            coverage.push_back(double(f.object) / PIXELS);
            if (f.leftovers > max_leftovers) max_leftovers = f.leftovers, leftover_time = f.t;
            if (f.object < MIN_OBJECT_PIXELS) continue;
            shares.push_back(double(f.wrong) / f.object);
            if (f.cracks) ++crack_frames;
            if (f.cracks > max_cracks) max_cracks = f.cracks, crack_time = f.t;
        }
        const double med = median(shares);
        std::printf("scene %d: %zu frames with at least %d object pixels\n", s + 1, shares.size(), MIN_OBJECT_PIXELS);
        std::printf("  wrong layer: median %.2f%%, worst %.2f%% (%d of %d pixels) at %.1f s\n", 100 * med,
                    100 * std::max(0.0, sc.worst_share), sc.worst.wrong, sc.worst.object, sc.worst.t);
        std::printf("  cracks: %d frames with any, at most %d pixels (%.1f s)\n", crack_frames, max_cracks, crack_time);
        std::printf("  leftovers: at most %d pixels (%.1f s)\n", max_leftovers, leftover_time);
        std::printf("  coverage: median %.1f%%, largest %.1f%%\n", 100 * median(coverage),
                    100 * (coverage.empty() ? 0 : *std::max_element(coverage.begin(), coverage.end())));
        const Limits& lim = LIMITS[s];
        const auto over_limit = [&](bool is_over, const char* what) {
            if (!is_over) return;
            std::printf("  over the limit: %s\n", what);
            over = true;
        };
        over_limit(med > lim.median, "wrong layer, median");
        over_limit(sc.worst_share > lim.worst, "wrong layer, worst frame");
        over_limit(crack_frames > lim.crack_frames, "frames with cracks");
        over_limit(max_cracks > lim.cracks, "cracks in one frame");
        if (!png_prefix.empty() && sc.worst_share >= 0) {
            const std::string path = png_prefix + std::to_string(s + 1) + ".png";
            if (const std::string e = host::write_png(path, sc.worst_image); !e.empty())
                std::fprintf(stderr, "check_content: %s\n", e.c_str());
        }
    }
    if (checker->not_reproduced || checker->scenes[0].frames.empty() || checker->scenes[1].frames.empty()) {
        std::printf("content check: the pictures were not all followed\n");
        return 1;
    }
    if (limits && over) {
        std::printf("content check: over the limits\n");
        return 1;
    }
    return 0;
}
