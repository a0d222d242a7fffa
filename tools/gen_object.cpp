// Builds the object of scenes 1 and 2: a shark, as one closed surface. The body (faces 0..411) is
// a lofted hull from the snout at -x to a tall, thin tail stalk at +x, with two thick pectoral
// fins grown out of its lower flanks; the crescent tail (412..489) grows out of the stalk at large
// positive x; the dorsal fin (490..562) rises from a broad base on the back, toward -z (the
// model's up); its root band belongs to the body. The faces inside each group are drawn in the
// order that does best over the show's own poses, measured with the show's transform and fillers.
// Every part has thickness, so it reads edge-on, and the parts share their seams, so nothing
// shows through between them. ShapeB swims straight; ShapeA and ShapeC bend the rear of
// the body and swing the tail to either side, so A -> B -> C -> B -> A is one tail stroke.
// Also writes the 32 x 32 texel map: one seamless skin that runs on from face to face.
// usage: gen_object OUTDIR   (writes shape_a.bin, shape_b.bin, shape_c.bin, face_list.bin,
//                             texel_map.bin; little-endian 16-bit words)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/fixed.h"
#include "base/timeline.h"
#include "demo/timeline.h"
#include "machine/machine.h"
#include "platform/pc.h"
#include "render3d/object.h"
#include "render3d/raster.h"
#include "render3d/transform.h"
#include "tools/object_depth.h"

namespace {

constexpr int VERTICES = 285;
constexpr int BODY_FACES = 412, TAIL_FACES = 78, FIN_FACES = 73;
constexpr double PI = 3.14159265358979323846;

struct P3 {
    double x, y, z;
};
P3 operator+(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 operator-(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 operator*(double s, P3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
P3 lerp(P3 a, P3 b, double t) { return a + t * (b - a); }

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gen_object: %s\n", what.c_str());
    std::exit(1);
}

// Where a face goes in the drawing order of its group.
enum class Role { first, under, body, over };
enum Group { BODY = 0, TAIL = 1, FIN = 2 };

// A triangle or a quad, its corners in cyclic order; quads are split only when the faces are
// laid out, so that the two halves share one texture square.
struct Poly {
    std::vector<int> v;
    Group group;
    Role role = Role::body;
    P3 up{0, 0, 0};  // for a pectoral fin's faces: the fin's upper side
    bool turned = false;  // a quad split along its other diagonal
};

struct Mesh {
    std::vector<P3> pts;
    std::vector<Poly> polys;
    int add(P3 p) {
        pts.push_back(p);
        return static_cast<int>(pts.size()) - 1;
    }
};

using Loop = std::vector<int>;  // a closed chain of vertices

// ---- surface building blocks -----------------------------------------------------------------

// Strip of triangles between two open chains walked side by side, each with a parameter in 0..1;
// on a tie the first chain advances.
void chain_strip(Mesh& m, const std::vector<int>& a, const std::vector<double>& ta, const std::vector<int>& b,
                 const std::vector<double>& tb, Group g) {
    std::size_t i = 0, j = 0;
    while (i + 1 < a.size() || j + 1 < b.size()) {
        const bool advance_a = j + 1 >= b.size() || (i + 1 < a.size() && ta[i + 1] <= tb[j + 1]);
        if (advance_a) {
            m.polys.push_back({{a[i], a[i + 1], b[j]}, g});
            ++i;
        } else {
            m.polys.push_back({{a[i], b[j + 1], b[j]}, g});
            ++j;
        }
    }
}

// Arc-length positions round a closed loop, 0 at its first vertex, 1 back at it.
std::vector<double> loop_params(const Mesh& m, const Loop& l) {
    std::vector<double> t{0};
    double total = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        const P3 d = m.pts[l[(i + 1) % l.size()]] - m.pts[l[i]];
        total += std::sqrt(dot(d, d));
        t.push_back(total);
    }
    for (double& x : t) x /= total;
    return t;
}

// Joins two closed loops that start at corresponding vertices and run the same way round: quads
// where they have the same size, a strip of triangles otherwise.
void join(Mesh& m, const Loop& a, const Loop& b, Group g) {
    if (a.size() == b.size()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::size_t j = (i + 1) % a.size();
            m.polys.push_back({{a[i], a[j], b[j], b[i]}, g});
        }
        return;
    }
    Loop ca(a), cb(b);
    ca.push_back(a[0]);
    cb.push_back(b[0]);
    chain_strip(m, ca, loop_params(m, a), cb, loop_params(m, b), g);
}

void fan(Mesh& m, const Loop& l, int tip, Group g) {
    for (std::size_t i = 0; i < l.size(); ++i) m.polys.push_back({{l[i], l[(i + 1) % l.size()], tip}, g});
}

// Takes the given faces out and returns the loop of vertices round the hole they leave, from
// `start` onward in the direction of `toward`.
Loop cut_hole(Mesh& m, const std::set<int>& faces, int start, int toward) {
    std::map<std::pair<int, int>, int> edges;  // undirected edge -> faces of the set using it
    std::map<std::pair<int, int>, int> all;
    for (std::size_t f = 0; f < m.polys.size(); ++f) {
        const auto& v = m.polys[f].v;
        for (std::size_t k = 0; k < v.size(); ++k) {
            const auto e = std::minmax(v[k], v[(k + 1) % v.size()]);
            ++all[e];
            if (faces.count(static_cast<int>(f))) ++edges[e];
        }
    }
    std::map<int, std::vector<int>> next;
    for (const auto& [e, n] : edges)
        if (n == 1 && all[e] == 2) {
            next[e.first].push_back(e.second);
            next[e.second].push_back(e.first);
        }
    Loop loop{start};
    int prev = start, cur = toward;
    while (cur != start) {
        loop.push_back(cur);
        const auto& n = next[cur];
        if (n.size() != 2) fail("hole boundary is not a simple loop");
        const int nx = n[0] == prev ? n[1] : n[0];
        prev = cur;
        cur = nx;
    }
    std::vector<Poly> kept;
    for (std::size_t f = 0; f < m.polys.size(); ++f)
        if (!faces.count(static_cast<int>(f))) kept.push_back(m.polys[f]);
    m.polys = kept;
    return loop;
}

// ---- the body --------------------------------------------------------------------------------

constexpr double NOSE_X = -236, STALK_X = 246;
// Ring sizes from the snout back; the stalk's own ring comes from the tail.
const std::vector<int> RING_SIZES = {6, 10, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12};
constexpr int DORSAL_RING = 6, PECTORAL_RING = 4;  // first ring of each base

double profile(double t, double a, double b, double end) {
    // t^a (1 - end t)^b, normalised to a peak of 1; concave, so the hull stays convex.
    auto f = [&](double u) { return std::pow(u, a) * std::pow(1 - end * u, b); };
    double peak = 0;
    for (int i = 1; i <= 2000; ++i) peak = std::max(peak, f(i / 2000.0));
    return f(t) / peak;
}

struct Body {
    std::vector<Loop> rings;
    int snout = -1;
};

// Ring slot j of n, top first, going toward +y; slightly fuller than an ellipse.
P3 ring_point(double x, double half_width, double top, double bottom, int j, int n) {
    const double th = 2 * PI * j / n;
    const double s = std::sin(th), c = std::cos(th);
    const double h = c > 0 ? top : bottom;
    const double sy = (s < 0 ? -1 : 1) * std::pow(std::abs(s), 0.8);
    const double cz = (c < 0 ? -1 : 1) * std::pow(std::abs(c), 0.85);
    return {x, half_width * sy, -h * cz};
}

Body build_body(Mesh& m, const Loop& stalk) {
    Body b;
    b.snout = m.add({NOSE_X, 0, 2});
    const int n = static_cast<int>(RING_SIZES.size());
    const double last_x = m.pts[stalk[0]].x - 22;
    for (int k = 0; k < n; ++k) {
        const double t = std::pow((k + 0.45) / (n - 0.55), 1.1);
        const double x = NOSE_X + t * (last_x - NOSE_X);
        const double hw = 6 + 58 * profile(t, 0.62, 1.0, 0.92);
        const double top = 5 + 70 * profile(t, 0.6, 0.95, 0.9);
        const double bottom = 5 + 54 * profile(t, 0.62, 1.0, 0.9);
        Loop r;
        for (int j = 0; j < RING_SIZES[k]; ++j) r.push_back(m.add(ring_point(x, hw, top, bottom, j, RING_SIZES[k])));
        b.rings.push_back(r);
    }
    fan(m, b.rings[0], b.snout, BODY);
    for (int k = 0; k + 1 < n; ++k) join(m, b.rings[k], b.rings[k + 1], BODY);
    join(m, b.rings.back(), stalk, BODY);
    return b;
}

// The faces of the quads between rings k..k+count on ring slots first..first+width (mod n).
std::set<int> ring_patch(const Mesh& m, const Body& b, int k, int count, int first, int width) {
    std::set<int> vs, faces;
    for (int r = k; r <= k + count; ++r) {
        const int n = static_cast<int>(b.rings[r].size());
        for (int j = 0; j <= width; ++j) vs.insert(b.rings[r][(first + j + n) % n]);
    }
    for (std::size_t f = 0; f < m.polys.size(); ++f) {
        const auto& v = m.polys[f].v;
        if (m.polys[f].group == BODY && v.size() == 4 && std::all_of(v.begin(), v.end(), [&](int x) { return vs.count(x); }))
            faces.insert(static_cast<int>(f));
    }
    return faces;
}

// ---- the tail: a thick crescent whose root is the stalk ----------------------------------------

struct TailStation {
    double s;     // along the span, 0 at the upper tip, 1 at the lower
    int sides;    // points on each side between the leading and the trailing edge
    bool root;    // leading edge on the stalk
};

P3 tail_leading(double s) {
    if (s < 0.5) {
        const double u = 1 - s / 0.5;  // 1 at the upper tip
        return {STALK_X + 56 * std::pow(u, 1.8), 0, -16 - 112 * std::pow(u, 0.95)};
    }
    const double u = (s - 0.5) / 0.5;
    return {STALK_X + 44 * std::pow(u, 1.6), 0, 16 + 72 * std::pow(u, 0.95)};
}
P3 tail_trailing(double s) {
    const P3 fork{284, 0, 4};
    if (s < 0.5) {
        const double u = 1 - s / 0.5;
        return {fork.x + 18 * std::pow(u, 1.3) - 8 * std::sin(PI * u), 0, fork.z - 132 * u};
    }
    const double u = (s - 0.5) / 0.5;
    return {fork.x + 10 * std::pow(u, 1.2) - 6 * std::sin(PI * u), 0, fork.z + 84 * u};
}

// Builds the closed tail shell, then opens it at the stalk; returns the stalk ring (top first,
// toward +y), which the body's last ring joins.
Loop build_tail(Mesh& m) {
    const std::vector<TailStation> st = {{0.2, 2, false}, {0.36, 2, false}, {0.47, 3, true},
                                         {0.5, 3, true},  {0.53, 3, true},  {0.77, 2, false}};
    const int upper_tip = m.add({302, 0, -132});
    std::vector<Loop> loops;
    int stalk_top = -1, stalk_side = -1, middle_le = -1;
    for (const TailStation& t : st) {
        P3 le = tail_leading(t.s), te = tail_trailing(t.s);
        if (t.root) le = {STALK_X, 0, (t.s - 0.5) / 0.03 * 15};
        const double edge = std::abs(le.z) > 15 ? 1 - (std::abs(le.z) - 15) / 140 : 1;
        Loop plus, minus;
        const int l = m.add(le);
        for (int i = 1; i <= t.sides; ++i) {
            const double w = double(i) / (t.sides + 1);
            P3 p = lerp(le, te, w);
            double thick = std::max(2.6, 7.5 * edge * (1 - 0.7 * w));
            if (t.root && i == 1) {
                // The stalk's own section: as tall as the root, a little behind its front.
                p = {STALK_X + 4, 0, le.z * 0.8};
                thick = 9;
            }
            plus.push_back(m.add({p.x, thick, p.z}));
            minus.push_back(m.add({p.x, -thick, p.z}));
        }
        const int e = m.add(te);
        Loop loop{l};
        loop.insert(loop.end(), plus.begin(), plus.end());
        loop.push_back(e);
        loop.insert(loop.end(), minus.rbegin(), minus.rend());
        loops.push_back(loop);
        if (t.root && stalk_top < 0) stalk_top = l, stalk_side = plus[0];
        else if (t.root && middle_le < 0) middle_le = l;
    }
    fan(m, loops.front(), upper_tip, TAIL);
    for (std::size_t k = 0; k + 1 < loops.size(); ++k) join(m, loops[k], loops[k + 1], TAIL);
    // A blunt lower tip: an edge that both sides close onto.
    {
        const Loop& l = loops.back();
        const int half = static_cast<int>(l.size()) / 2;
        const int a = m.add({292, 0, 88}), b = m.add({298, 0, 89});
        std::vector<int> plus(l.begin(), l.begin() + half + 1), minus{l[0]};
        for (int i = static_cast<int>(l.size()) - 1; i >= half; --i) minus.push_back(l[i]);
        std::vector<double> tp, tm;
        for (int i = 0; i <= half; ++i) tp.push_back(double(i) / half), tm.push_back(double(i) / half);
        chain_strip(m, plus, tp, {a, b}, {0, 0.5}, TAIL);
        chain_strip(m, minus, tm, {a, b}, {0, 0.5}, TAIL);
    }
    std::set<int> root;
    for (std::size_t f = 0; f < m.polys.size(); ++f)
        for (int v : m.polys[f].v)
            if (v == middle_le) root.insert(static_cast<int>(f));
    return cut_hole(m, root, stalk_top, stalk_side);
}

// ---- the fins --------------------------------------------------------------------------------

// The dorsal fin on a base of twelve vertices round the ridge: two levels of twelve, then ten and
// eight, narrowing and swept back to a tip.
constexpr double ROOT_HEIGHT = 24;  // the part of the dorsal fin drawn with the body

Loop build_dorsal(Mesh& m, const Loop& base) {
    // A lens of n points: leading edge, the +y side, trailing edge, the -y side.
    auto lens = [&](int n, double le_x, double te_x, double z, double thick) {
        Loop l;
        const int side = n / 2 - 1;
        l.push_back(m.add({le_x, 0, z}));
        for (int i = 1; i <= side; ++i) {
            const double w = double(i) / (side + 1);
            const double t = thick * std::sin(PI * std::pow(w, 0.8));
            l.push_back(m.add({le_x + w * (te_x - le_x), std::max(2.0, t), z}));
        }
        l.push_back(m.add({te_x, 0, z}));
        for (int i = side; i >= 1; --i) {
            const double w = double(i) / (side + 1);
            const double t = thick * std::sin(PI * std::pow(w, 0.8));
            l.push_back(m.add({le_x + w * (te_x - le_x), -std::max(2.0, t), z}));
        }
        return l;
    };
    const double front = m.pts[base[0]].x, back = m.pts[base[base.size() / 2]].x;
    const double ridge = m.pts[base[0]].z;
    // The trailing edge leans forward a little as it rises, so that no face of the fin looks
    // down: seen from below, the body hides the whole fin.
    const Loop l1 = lens(12, front + 22, back + 2, ridge - ROOT_HEIGHT, 13);
    const Loop l1b = lens(12, front + 34, back + 0, ridge - 36, 10);
    const Loop l2 = lens(10, front + 46, back - 2, ridge - 46, 8);
    const Loop l3 = lens(8, front + 70, back - 6, -130.3, 5);
    const int tip = m.add({back - 22, 0, -143});
    // The root is part of the body, so that the body's own drawing order settles where the back
    // hides it (seen from below) and where it hides the back (seen from above).
    join(m, base, l1, BODY);
    join(m, l1, l1b, FIN);
    join(m, l1b, l2, FIN);
    join(m, l2, l3, FIN);
    fan(m, l3, tip, FIN);
    return l1;
}

// A pectoral fin on a base of six vertices low on a flank: two levels, then a tip, swept back and
// hanging outward and down; thick at the root, thin at the tip.
void build_pectoral(Mesh& m, const Loop& base, double side) {
    const double droop = 40 * PI / 180;
    const P3 out{0, side * std::cos(droop), std::sin(droop)};
    const P3 up{0, side * std::sin(droop), -std::cos(droop)};
    P3 c{0, 0, 0};
    for (int v : base) c = c + (1.0 / base.size()) * m.pts[v];
    auto level = [&](double reach, double sweep, double chord, double thick) {
        Loop l;
        for (std::size_t i = 0; i < base.size(); ++i) {
            const P3 p = m.pts[base[i]] - c;
            const double along = p.x * chord;
            const double across = dot(p, up) > 0 ? thick : -thick;
            const double mid = (i % 3 == 1) ? 1.0 : 0.55;
            l.push_back(m.add(c + P3{along + sweep, 0, 0} + reach * out + (across * mid) * up));
        }
        return l;
    };
    const Loop l1 = level(20, 14, 0.9, 6);
    const Loop l2 = level(40, 30, 0.6, 3.5);
    const int tip = m.add(c + P3{50, 0, 0} + 52 * out);
    const std::size_t from = m.polys.size();
    join(m, base, l1, BODY);
    const std::size_t root_end = m.polys.size();
    join(m, l1, l2, BODY);
    fan(m, l2, tip, BODY);
    for (std::size_t f = from; f < m.polys.size(); ++f) {
        Poly& p = m.polys[f];
        p.up = up;
        // The root's quads are long and narrow; split along the shorter diagonal, they make no
        // slivers, which the fillers would leave gaps in.
        if (p.v.size() == 4 && f < root_end) {
            const P3 d02 = m.pts[p.v[0]] - m.pts[p.v[2]], d13 = m.pts[p.v[1]] - m.pts[p.v[3]];
            p.turned = dot(d02, d02) < dot(d13, d13);
        }
    }
}

// The face counts are fixed and the surface is closed, which leaves one face over: it lies inside
// the dorsal fin just above its base, facing up, where the fin's own faces always cover it.
void add_hidden_face(Mesh& m, const Loop& root) {
    const P3 f = m.pts[root[0]];
    const int a = m.add({f.x + 14, 2, f.z - 5}), b = m.add({f.x + 14, -2, f.z - 5});
    m.polys.push_back({{root[0], a, b}, FIN, Role::first});
}

// ---- orientation, order, checks ------------------------------------------------------------

struct I3 {
    long x, y, z;
};
struct Tri {
    int a, b, c;
};

I3 normal_of(const std::vector<I3>& s, const Tri& f) {
    const I3 p0 = s[f.a], p1 = s[f.b], p2 = s[f.c];
    const I3 e1{p0.x - p1.x, p0.y - p1.y, p0.z - p1.z}, e2{p0.x - p2.x, p0.y - p2.y, p0.z - p2.z};
    return {e1.z * e2.y - e1.y * e2.z, e1.x * e2.z - e1.z * e2.x, e1.y * e2.x - e1.x * e2.y};
}
P3 normal_of(const std::vector<P3>& s, const std::vector<int>& v) {
    // e2 x e1 of the first three corners, as the show computes it.
    const P3 e1 = s[v[0]] - s[v[1]], e2 = s[v[0]] - s[v[2]];
    return cross(e2, e1);
}

// Makes neighbouring faces walk their shared edges in opposite directions, then turns the whole
// surface outward. The hidden face is left as built.
void orient(Mesh& m) {
    std::map<std::pair<int, int>, std::vector<int>> by_edge;
    for (std::size_t f = 0; f < m.polys.size(); ++f) {
        if (m.polys[f].role == Role::first) continue;
        const auto& v = m.polys[f].v;
        for (std::size_t k = 0; k < v.size(); ++k) by_edge[std::minmax(v[k], v[(k + 1) % v.size()])].push_back(static_cast<int>(f));
    }
    auto walks = [&](int f, int a, int b) {
        const auto& v = m.polys[f].v;
        for (std::size_t k = 0; k < v.size(); ++k)
            if (v[k] == a && v[(k + 1) % v.size()] == b) return true;
        return false;
    };
    std::vector<int> done(m.polys.size(), 0);
    std::vector<int> stack{0};
    done[0] = 1;
    while (!stack.empty()) {
        const int f = stack.back();
        stack.pop_back();
        const auto v = m.polys[f].v;
        for (std::size_t k = 0; k < v.size(); ++k) {
            const int a = v[k], b = v[(k + 1) % v.size()];
            const auto& fs = by_edge[std::minmax(a, b)];
            if (fs.size() != 2) fail("edge " + std::to_string(a) + "-" + std::to_string(b) + " not shared by two faces");
            const int g = fs[0] == f ? fs[1] : fs[0];
            if (done[g]) {
                if (walks(g, a, b)) fail("surface cannot be oriented");
                continue;
            }
            if (walks(g, a, b)) std::reverse(m.polys[g].v.begin(), m.polys[g].v.end());
            done[g] = 1;
            stack.push_back(g);
        }
    }
    for (std::size_t f = 0; f < m.polys.size(); ++f)
        if (!done[f] && m.polys[f].role != Role::first) fail("surface in more than one piece");
    double volume = 0;
    for (const Poly& p : m.polys)
        if (p.role != Role::first) volume += dot(m.pts[p.v[0]], normal_of(m.pts, p.v));
    if (volume < 0)
        for (Poly& p : m.polys)
            if (p.role != Role::first) std::reverse(p.v.begin(), p.v.end());
    for (Poly& p : m.polys)
        if (p.role == Role::first && normal_of(m.pts, p.v).z > 0) std::reverse(p.v.begin(), p.v.end());
}

// Drops vertices that no face uses, keeping the order of the rest.
void compact(Mesh& m) {
    std::vector<int> used(m.pts.size(), 0), index(m.pts.size(), -1);
    for (const Poly& p : m.polys)
        for (int v : p.v) used[v] = 1;
    std::vector<P3> pts;
    for (std::size_t i = 0; i < m.pts.size(); ++i)
        if (used[i]) index[i] = static_cast<int>(pts.size()), pts.push_back(m.pts[i]);
    for (Poly& p : m.polys)
        for (int& v : p.v) v = index[v];
    m.pts = pts;
}

// A pectoral face on the fin's upper side lies in front of the body whenever it faces the viewer
// (the fin is then on the viewer's side), one on the under side behind it: so the under sides are
// drawn before the hull and the upper sides after it.
void assign_roles(Mesh& m) {
    for (Poly& p : m.polys) {
        if (p.group != BODY || dot(p.up, p.up) == 0) continue;
        const P3 n = normal_of(m.pts, p.v);
        p.role = dot(n, p.up) > 0 ? Role::over : Role::under;
    }
}

// Faces of one group in drawing order, from its units (triangles and quads) in the order given.
// Quads are laid out for the corner texture pattern: the face with an even pattern number takes
// corners (BL, TL, TR), the next one (TR, BR, BL); a group's first face has pattern 1. `unit_of`
// gets, for every face, the unit it came from.
std::vector<Tri> lay_out_group(const std::vector<const Poly*>& units, int expected, std::vector<int>* unit_of = nullptr) {
    std::vector<Tri> faces;
    std::vector<bool> used(units.size(), false);
    auto tri = [](const Poly& p) { return Tri{p.v[0], p.v[1], p.v[2]}; };
    auto put = [&](Tri t, std::size_t u) {
        faces.push_back(t);
        if (unit_of) unit_of->push_back(static_cast<int>(u));
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (used[i]) continue;
        const bool quad = units[i]->v.size() == 4;
        if (quad && (faces.size() + 1) % 2 == 1) {
            // Pull the next triangle forward so the quad starts on an even pattern.
            for (std::size_t j = i + 1; j < units.size(); ++j)
                if (!used[j] && units[j]->v.size() == 3 && units[j]->role != Role::first) {
                    put(tri(*units[j]), j);
                    used[j] = true;
                    break;
                }
        }
        used[i] = true;
        if (!quad) {
            put(tri(*units[i]), i);
            continue;
        }
        auto q = units[i]->v;  // TL, TR, BR, BL in the face's own winding
        if (units[i]->turned) std::rotate(q.begin(), q.begin() + 1, q.end());
        put({q[3], q[0], q[1]}, i);
        put({q[1], q[2], q[3]}, i);
    }
    if (static_cast<int>(faces.size()) != expected)
        fail("group of " + std::to_string(faces.size()) + " faces, expected " + std::to_string(expected));
    return faces;
}

// The units of a group in their built order, the hidden face first.
std::vector<const Poly*> group_units(const Mesh& m, Group g) {
    std::vector<const Poly*> units;
    for (Role r : {Role::first, Role::under, Role::body, Role::over})
        for (const Poly& p : m.polys)
            if (p.group == g && p.role == r) units.push_back(&p);
    return units;
}

// Nearest integer. A value within a hair of a half (plain sums of halves give many) could round
// either way under another maths library, so it is settled upward on purpose.
long rounded(double v) {
    const double frac = v - std::floor(v);
    if (std::abs(frac - 0.5) < 1e-6) return static_cast<long>(std::floor(v)) + 1;
    return std::lround(v);
}

// The shape's bend: from the middle of the body back, the spine turns progressively, up to
// `turn` radians at the tail tips; lengths along the spine are kept, so the tail swings on an arc.
P3 bend(P3 p, double turn) {
    constexpr double START = -40, END = 300;
    auto angle = [&](double x) {
        const double u = std::clamp((x - START) / (END - START), 0.0, 1.0);
        return turn * u * u;
    };
    // The head turns a little the other way, as a swimming fish's does.
    const double head = -0.12 * turn;
    double cx = START, cy = 0, phi = 0;
    if (p.x < START) {
        phi = head * (START - p.x) / (START - NOSE_X);
        const double a = 0.5 * phi;  // mean angle over the head
        cx = START - (START - p.x) * std::cos(a);
        cy = (START - p.x) * std::sin(a);
    } else {
        const int steps = 400;
        const double dx = (p.x - START) / steps;
        for (int i = 0; i < steps; ++i) {
            const double a = angle(START + (i + 0.5) * dx);
            cx += dx * std::cos(a);
            cy += dx * std::sin(a);
        }
        phi = angle(p.x);
    }
    return {cx - p.y * std::sin(phi), cy + p.y * std::cos(phi), p.z};
}

using Shape = std::vector<I3>;

std::array<Shape, 3> make_shapes(const Mesh& m) {
    const double amps[3] = {0.55, 0, -0.55};  // radians at the tail tips
    std::array<Shape, 3> shapes;
    for (int s = 0; s < 3; ++s)
        for (const P3& p : m.pts) {
            const P3 q = bend(p, amps[s]);
            shapes[s].push_back({rounded(q.x), rounded(q.y), rounded(q.z)});
        }
    return shapes;
}

// The limits the drawing relies on: ranges, edge spans, uses, normals and winding.
void check(const std::array<Shape, 3>& shapes, const std::vector<Tri>& faces) {
    std::vector<int> uses(VERTICES, 0);
    for (const Tri& f : faces)
        for (int v : {f.a, f.b, f.c}) ++uses[v];
    for (int v = 0; v < VERTICES; ++v)
        if (uses[v] < 1 || uses[v] > 10) fail("vertex " + std::to_string(v) + " used " + std::to_string(uses[v]) + " times");
    for (int s = 0; s < 3; ++s) {
        const Shape& sh = shapes[s];
        for (std::size_t vi = 0; vi < sh.size(); ++vi) {
            const I3& p = sh[vi];
            if (p.x < -256 || p.x > 313 || p.y < -86 || p.y > 86 || p.z < -144 || p.z > 144)
                fail("vertex " + std::to_string(vi) + " out of range in shape " + std::to_string(s));
            if (p.x * p.x + p.y * p.y + p.z * p.z > 330L * 330) fail("vertex " + std::to_string(vi) + " beyond 330 units");
        }
        std::vector<std::array<long, 3>> sums(VERTICES, {0, 0, 0});
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const Tri& f = faces[i];
            for (auto [a, b] : {std::pair{f.a, f.b}, std::pair{f.b, f.c}, std::pair{f.c, f.a}})
                if (std::abs(sh[a].x - sh[b].x) > 81 || std::abs(sh[a].y - sh[b].y) > 81 || std::abs(sh[a].z - sh[b].z) > 81)
                    fail("edge " + std::to_string(a) + "-" + std::to_string(b) + " longer than 81 units: " + std::to_string(sh[a].x) + "," + std::to_string(sh[a].y) + "," + std::to_string(sh[a].z) + " to " + std::to_string(sh[b].x) + "," + std::to_string(sh[b].y) + "," + std::to_string(sh[b].z));
            const I3 n = normal_of(sh, f);
            if (n.x == 0 && n.y == 0 && n.z == 0) fail("degenerate face " + std::to_string(i) + " in shape " + std::to_string(s));
            if (std::abs(n.x) > 32767 || std::abs(n.y) > 32767 || std::abs(n.z) > 32767) fail("face normal too long");
            for (int v : {f.a, f.b, f.c}) {
                sums[v][0] += n.x;
                sums[v][1] += n.y;
                sums[v][2] += n.z;
            }
        }
        for (const auto& sum : sums)
            for (long c : sum)
                if (c < -10734 || c > 10734) fail("vertex normal sum out of range");
    }
    // Every edge is walked once each way, except the hidden face's three.
    std::map<std::pair<int, int>, int> directed;
    for (const Tri& f : faces)
        for (auto e : {std::pair{f.a, f.b}, std::pair{f.b, f.c}, std::pair{f.c, f.a}}) ++directed[e];
    int unmatched = 0;
    for (const auto& [e, n] : directed) {
        const auto it = directed.find({e.second, e.first});
        if (it == directed.end() || it->second != n) ++unmatched;
    }
    if (unmatched != 3) fail("open edges: " + std::to_string(unmatched));
}

// ---- the texel map ---------------------------------------------------------------------------

// Each 16 x 16 quadrant is one square of skin. The squares follow one another in no fixed
// order, so all four share one pattern that repeats every 16 texels both ways (the last column
// runs on into the first), and differ only inside, where a soft blotch of its own fades out
// before the edges. Features are a few texels wide, so they stay calm when a face is small.
std::array<std::uint8_t, 1024> make_texel_map() {
    std::array<std::uint8_t, 1024> texels{};
    const double blotch[4][3] = {{5, 6, 1.6}, {10, 9, -1.4}, {7, 11, 1.2}, {11, 5, -1.2}};  // x, y, strength
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int q = (y / 16) * 2 + x / 16;
            const double px = x % 16, py = y % 16;
            const double a = 2 * PI * px / 16, b = 2 * PI * py / 16;
            // Diagonal ripples like a shark's dermal grain, and a broader swell.
            double v = 8.5 + 1.6 * std::sin(a + b) + 1.0 * std::cos(2 * a - b + 0.7) + 0.9 * std::sin(b - 0.4);
            const double edge = std::sin(PI * px / 15) * std::sin(PI * py / 15);
            const double dx = px - blotch[q][0], dy = py - blotch[q][1];
            v += blotch[q][2] * edge * std::exp(-(dx * dx + dy * dy) / 10.0);
            const int band = std::clamp(static_cast<int>(std::floor(v + 0.5)), 3, 13);
            texels[y * 32 + x] = static_cast<std::uint8_t>(16 * band + 15);
        }
    return texels;
}

// ---- output ----------------------------------------------------------------------------------

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fail("cannot write " + path);
    std::fclose(f);
}

void put16(std::vector<std::uint8_t>& out, long v) {
    const auto w = static_cast<std::uint16_t>(v & 0xFFFF);
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
}

// The content as the show reads it: three shapes, the face list and the texel map.
struct Encoded {
    std::array<std::vector<std::uint8_t>, 3> shapes;
    std::vector<std::uint8_t> faces, texels;
};

Encoded encode(const std::array<Shape, 3>& shapes, const std::vector<Tri>& faces, const std::array<std::uint8_t, 1024>& texels) {
    Encoded e;
    for (int s = 0; s < 3; ++s)
        for (const I3& p : shapes[s]) {
            put16(e.shapes[s], p.x);
            put16(e.shapes[s], p.y);
            put16(e.shapes[s], p.z);
        }
    for (const Tri& f : faces)
        for (int v : {f.a, f.b, f.c}) put16(e.faces, 6L * v);
    e.texels.assign(texels.begin(), texels.end());
    return e;
}

void write_assets(const std::string& dir, const Encoded& e) {
    const char* names[3] = {"shape_a.bin", "shape_b.bin", "shape_c.bin"};
    for (int s = 0; s < 3; ++s) write_file(dir + "/" + names[s], e.shapes[s]);
    write_file(dir + "/face_list.bin", e.faces);
    write_file(dir + "/texel_map.bin", e.texels);
}

// ---- the drawing order inside each group, measured over the show's own poses ----------------

// over[a * FACES + b]: over the show's poses, the weighted share of the object's pixels where
// face a is the nearest and face b, of the same group, also covers the pixel but lies behind it;
// drawing b after a would show b there.
using Over = std::vector<double>;
constexpr int FACES = BODY_FACES + TAIL_FACES + FIN_FACES;
// Poses that show fewer object pixels than this are too small for their figures to count.
constexpr int MIN_OBJECT_PIXELS = 500;
// The order search's rounds, and the share of a pose's pixels above which it weighs double in
// the next round.
constexpr int ORDER_ROUNDS = 6;
constexpr double WORST_SHARE = 0.012;

// One pose's pairs: (nearest face * FACES + face behind it, pixels), and the object's pixels.
struct PosePairs {
    long pixels = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
};

int group_of(int f) { return f < BODY_FACES ? 0 : f < BODY_FACES + TAIL_FACES ? 1 : 2; }

struct Run {
    int face, first, last;  // Screen offsets first..last-1
};

// The current projection (render3d::projected) with the faces at eye positions `eye`, each face
// filled by the show's own filler.
void measure_pose(const std::array<object_depth::Eye, VERTICES>& eye, std::vector<PosePairs>& poses) {
    using namespace render3d;
    static std::array<double, object_depth::W * object_depth::H> depth;
    static std::array<int, object_depth::W * object_depth::H> nearest;
    depth.fill(std::numeric_limits<double>::infinity());
    nearest.fill(-1);
    std::vector<object_depth::FacePlane> planes(FACES);
    std::vector<Run> runs;
    ScanlineExtents rows;
    rows.fill(ExtentEntry{});
    for (int f = 0; f < FACES; ++f) {
        const auto& c = object.projected_corners[f];
        planes[f] = object_depth::plane_of(eye[c[0]], eye[c[1]], eye[c[2]]);
        GouraudTriangle t;
        for (int k = 0; k < 3; ++k) t[k] = {projected[c[k]].sx, projected[c[k]].sy, 1};
        fill_gouraud_triangle(t, rows, rows, false);
        for (int y = 0; y < object_depth::H; ++y) {
            ExtentEntry& e = rows[y];
            if (e.empty()) continue;
            runs.push_back({f, e.first, e.last});
            for (int p = e.first; p < e.last; ++p) {
                const double z = object_depth::depth_at(planes[f], p);
                if (z < depth[p]) depth[p] = z, nearest[p] = f;
            }
            e = ExtentEntry{};
        }
    }
    const long pixels = std::count_if(nearest.begin(), nearest.end(), [](int f) { return f >= 0; });
    if (pixels < MIN_OBJECT_PIXELS) return;
    std::map<std::int32_t, std::int32_t> count;
    for (const Run& r : runs)
        for (int p = r.first; p < r.last; ++p) {
            const int n = nearest[p];
            if (n != r.face && group_of(n) == group_of(r.face) && object_depth::behind(planes[r.face], planes[n], p))
                ++count[n * FACES + r.face];
        }
    poses.push_back({pixels, {count.begin(), count.end()}});
}

// One step of the scene's timeline by a single tick; false when the scene is over.
bool tick(std::span<const base::TimelineEvent> events, bool first, std::uint16_t length) {
    base::StepTicks = 1;
    const std::uint16_t P = base::SceneClock;
    base::SceneClock = static_cast<std::uint16_t>(P + 1);
    const std::uint16_t p = base::fire_events(events, P, base::SceneClock, first, demo::advance_motion);
    if (base::SceneClock >= length) return false;
    demo::advance_motion(static_cast<std::uint16_t>(base::SceneClock - p));
    return true;
}

// Runs scenes 1 and 2 tick by tick with the content and measures every pose.
std::vector<PosePairs> measure_show(const Encoded& e) {
    using namespace render3d;
    auto pc = std::make_unique<machine::Machine>();
    platform::bind(pc.get());
    base::build_tables();
    const ObjectContent content{e.shapes[0].data(), e.shapes[1].data(), e.shapes[2].data(), e.faces.data(), e.texels.data()};
    if (!build_object(content)) fail("the show cannot take this content");
    std::vector<PosePairs> poses;
    std::array<object_depth::Eye, VERTICES> eye;
    demo::reset_timeline();
    for (bool first = true; tick(demo::Scene1Events, first, demo::SCENE1_LENGTH); first = false) {
        transform_textured(demo::MotionState);
        for (int i = 0; i < VERTICES; ++i) {
            const Position& p = object.shape_b[i];
            eye[i] = object_depth::eye_of(demo::MotionState, p.x, p.y, p.z);
        }
        measure_pose(eye, poses);
    }
    base::SceneClock = static_cast<std::uint16_t>(base::SceneClock - demo::SCENE1_LENGTH);
    std::uint16_t morph = 0;
    for (bool first = true; tick(demo::Scene2Events, first, demo::SCENE2_LENGTH); first = false) {
        transform_gouraud(demo::MotionState, base::StepTicks, morph);
        const MorphFrame& frame = morph_frames()[morph_frame_for(morph)];
        for (int i = 0; i < VERTICES; ++i) eye[i] = object_depth::eye_of(demo::MotionState, frame[i].x, frame[i].y, frame[i].z);
        measure_pose(eye, poses);
        morph = static_cast<std::uint16_t>((morph + 1) % 60);
    }
    platform::bind(nullptr);
    return poses;
}

// Orders a group's units so that little of what lies nearer is drawn before what it covers:
// each unit in turn moves to the place where its own share of the cost is least, until no move
// helps. `cost[i][j]`: the weight lost if unit i comes before unit j. The hidden face stays first.
std::vector<int> best_order(const std::vector<std::vector<double>>& cost, const std::vector<bool>& pinned) {
    const int n = static_cast<int>(cost.size());
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    for (int pass = 0; pass < 50; ++pass) {
        bool moved = false;
        for (int u = 0; u < n; ++u) {
            if (pinned[u]) continue;
            std::vector<int> rest;
            for (int v : order)
                if (v != u) rest.push_back(v);
            // u in front of everything, then moved past one unit at a time.
            double c = 0;
            for (int v : rest) c += cost[u][v];
            const int now = static_cast<int>(std::find(order.begin(), order.end(), u) - order.begin());
            double best = std::numeric_limits<double>::infinity(), here = 0;
            int best_at = 0;
            for (int at = 0; at <= static_cast<int>(rest.size()); ++at) {
                const bool after_pinned = at > 0 || !std::any_of(rest.begin(), rest.end(), [&](int v) { return pinned[v]; });
                if (after_pinned && c < best - 1e-12) best = c, best_at = at;
                if (at == now) here = c;
                if (at < static_cast<int>(rest.size())) c += cost[rest[at]][u] - cost[u][rest[at]];
            }
            if (best < here - 1e-9) {
                rest.insert(rest.begin() + best_at, u);
                order = rest;
                moved = true;
            }
        }
        if (!moved) break;
    }
    return order;
}

Mesh build_shark() {
    Mesh m;
    const Loop stalk = build_tail(m);
    Body body = build_body(m, stalk);
    const auto& dr = body.rings[DORSAL_RING];
    const Loop dorsal = cut_hole(m, ring_patch(m, body, DORSAL_RING, 4, -1, 2), dr[0], dr[1]);
    for (int side = 0; side < 2; ++side) {
        const int slot = side == 0 ? 4 : 7;
        const auto& pr = body.rings[PECTORAL_RING];
        const Loop base = cut_hole(m, ring_patch(m, body, PECTORAL_RING, 2, slot, 1), pr[slot], body.rings[PECTORAL_RING + 1][slot]);
        build_pectoral(m, base, side == 0 ? 1.0 : -1.0);
    }
    const Loop root = build_dorsal(m, dorsal);
    orient(m);
    add_hidden_face(m, root);
    compact(m);
    assign_roles(m);
    if (m.pts.size() != VERTICES) fail("vertex count " + std::to_string(m.pts.size()));
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_object OUTDIR\n");
        return 2;
    }
    const Mesh m = build_shark();
    const std::array<Shape, 3> shapes = make_shapes(m);
    const auto texels = make_texel_map();
    const std::array<std::pair<Group, int>, 3> groups = {{{BODY, BODY_FACES}, {TAIL, TAIL_FACES}, {FIN, FIN_FACES}}};
    // First in the built order, to measure which face covers which; then in the order that
    // measure asks for.
    std::array<std::vector<const Poly*>, 3> units;
    std::array<std::vector<int>, 3> place_of_unit;
    std::vector<int> unit_of;
    std::vector<Tri> faces;
    for (int g = 0; g < 3; ++g) {
        units[g] = group_units(m, groups[g].first);
        place_of_unit[g].assign(units[g].size(), 0);
        std::vector<int> of;
        const std::vector<Tri> part = lay_out_group(units[g], groups[g].second, &of);
        faces.insert(faces.end(), part.begin(), part.end());
        unit_of.insert(unit_of.end(), of.begin(), of.end());
    }
    check(shapes, faces);
    const std::vector<PosePairs> poses = measure_show(encode(shapes, faces, texels));
    // Every pose weighs alike at first, whatever its size on the Screen; then the poses that the
    // order still leaves worst weigh more, round by round, so that no single pose is given up for
    // the many.
    std::vector<double> weight(poses.size());
    for (std::size_t i = 0; i < poses.size(); ++i) weight[i] = 1.0 / poses[i].pixels;
    std::vector<int> place(FACES);  // each face's place in its group's drawing order
    for (int round = 0; round < ORDER_ROUNDS; ++round) {
        Over over(std::size_t(FACES) * FACES, 0.0);
        for (std::size_t i = 0; i < poses.size(); ++i)
            for (const auto& [k, n] : poses[i].pairs) over[k] += weight[i] * n;
        faces.clear();
        for (int g = 0, base = 0; g < 3; base += groups[g].second, ++g) {
            const std::size_t n = units[g].size();
            std::vector<std::vector<double>> cost(n, std::vector<double>(n, 0.0));
            for (int a = base; a < base + groups[g].second; ++a)
                for (int b = base; b < base + groups[g].second; ++b)
                    if (unit_of[a] != unit_of[b]) cost[unit_of[a]][unit_of[b]] += over[std::size_t(a) * FACES + b];
            std::vector<bool> pinned(n);
            for (std::size_t u = 0; u < n; ++u) pinned[u] = units[g][u]->role == Role::first;
            const std::vector<int> order = best_order(cost, pinned);
            for (std::size_t at = 0; at < order.size(); ++at) place_of_unit[g][order[at]] = static_cast<int>(at);
            std::vector<const Poly*> ordered;
            for (int u : order) ordered.push_back(units[g][u]);
            const std::vector<Tri> part = lay_out_group(ordered, groups[g].second);
            faces.insert(faces.end(), part.begin(), part.end());
        }
        for (int f = 0; f < FACES; ++f) place[f] = place_of_unit[group_of(f)][unit_of[f]];
        // What each pose still loses: the pairs whose farther face is drawn after the nearer.
        for (std::size_t i = 0; i < poses.size(); ++i) {
            long lost = 0;
            for (const auto& [k, n] : poses[i].pairs)
                if (place[k % FACES] > place[k / FACES]) lost += n;
            if (lost > WORST_SHARE * poses[i].pixels) weight[i] *= 2;
        }
    }
    check(shapes, faces);
    write_assets(argv[1], encode(shapes, faces, texels));
    return 0;
}
