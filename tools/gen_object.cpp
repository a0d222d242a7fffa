// Builds the object of scenes 1 and 2: a shark. The body (faces 0..411) is a lofted hull from a
// short vertical snout edge at -x to a flattened tail stalk at +x, with two pectoral fins drawn
// ahead of it so that the hull covers their roots; the crescent tail (412..489)
// sits on the stalk at large positive x; the dorsal fin (490..562) rises from the back, toward -z
// (the model's up). ShapeB swims straight, ShapeA and ShapeC bend the rear of the body and swing the
// tail to either side, so A -> B -> C -> B -> A is one tail stroke. Also writes the 32 x 32 texel
// map: bevelled skin plates, one per 16 x 16 quadrant.
// usage: gen_object OUTDIR   (writes shape_a.bin, shape_b.bin, shape_c.bin, face_list.bin,
//                             texel_map.bin; little-endian 16-bit words)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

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
P3 lerp(P3 a, P3 b, double t) { return a + t * (b - a); }

struct Tri {
    int a, b, c;
    P3 hint;  // a direction out of the object at this face, in the straight pose
};
struct Quad {
    int v[4];  // cyclic order round the quad
    P3 hint;
};
// A unit of a group's face order: one triangle or the two halves of a quad.
struct Unit {
    bool quad;
    Tri t;
    Quad q;
};

std::vector<P3> rest;  // straight-pose positions

int add_vertex(P3 p) {
    rest.push_back(p);
    return static_cast<int>(rest.size()) - 1;
}

// ---- the body -------------------------------------------------------------------------------

constexpr double NOSE_X = -236, STALK_X = 246;
// Ring sizes from the snout back; the last ring before the stalk is small to keep the stalk's
// vertices below ten faces each.
const std::vector<int> RING_SIZES = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
                                     10, 10, 10, 10, 10, 10, 8, 6, 4};

double profile(double t, double a, double b, double end) {
    // t^a (1 - end t)^b, normalised to a peak of 1; concave, so the hull stays convex.
    auto f = [&](double u) { return std::pow(u, a) * std::pow(1 - end * u, b); };
    double peak = 0;
    for (int i = 1; i <= 2000; ++i) peak = std::max(peak, f(i / 2000.0));
    return f(t) / peak;
}

struct Ring {
    double x, half_width, top, bottom;
    std::vector<int> v;
};

double ring_t(int k, int n) { return std::pow((k + 0.55) / (n + 0.1), 1.08); }

// Unit-sphere direction of ring slot j of n, top first, going toward +y.
P3 ring_point(const Ring& r, int j, int n) {
    const double th = 2 * PI * j / n;
    const double s = std::sin(th), c = std::cos(th);
    const double h = c > 0 ? r.top : r.bottom;
    // Slightly fuller than an ellipse.
    const double sy = (s < 0 ? -1 : 1) * std::pow(std::abs(s), 0.85);
    const double cz = (c < 0 ? -1 : 1) * std::pow(std::abs(c), 0.9);
    return {r.x, r.half_width * sy, -h * cz};
}

// Strip of triangles between two open chains walked side by side, each chain given with a
// parameter in 0..1; on a tie the first chain advances.
void chain_strip(const std::vector<int>& a, const std::vector<double>& ta, const std::vector<int>& b,
                 const std::vector<double>& tb, std::vector<Tri>& out, P3 hint) {
    std::size_t i = 0, j = 0;
    while (i + 1 < a.size() || j + 1 < b.size()) {
        bool advance_a;
        if (i + 1 >= a.size()) advance_a = false;
        else if (j + 1 >= b.size()) advance_a = true;
        else advance_a = ta[i + 1] <= tb[j + 1];
        if (advance_a) {
            out.push_back({a[i], a[i + 1], b[j], hint});
            ++i;
        } else {
            out.push_back({a[i], b[j + 1], b[j], hint});
            ++j;
        }
    }
}

// ---- checks and output --------------------------------------------------------------------

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gen_object: %s\n", what.c_str());
    std::exit(1);
}

struct I3 {
    long x, y, z;
};

I3 normal_of(const std::vector<I3>& s, const Tri& f) {
    const I3 p0 = s[f.a], p1 = s[f.b], p2 = s[f.c];
    const I3 e1{p0.x - p1.x, p0.y - p1.y, p0.z - p1.z}, e2{p0.x - p2.x, p0.y - p2.y, p0.z - p2.z};
    return {e1.z * e2.y - e1.y * e2.z, e1.x * e2.z - e1.z * e2.x, e1.y * e2.x - e1.x * e2.y};
}

// Nearest integer; a value too close to a half would round differently under another maths
// library, so the content is kept clear of them.
long rounded(double v) {
    const double frac = v - std::floor(v);
    if (std::abs(frac - 0.5) < 1e-6) fail("coordinate " + std::to_string(v) + " too near a rounding edge");
    return std::lround(v);
}

}  // namespace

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

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_object OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];

    // Body vertices: snout edge, rings, stalk edge.
    const std::vector<double> nose_z = {-10, -4, 3};
    std::vector<int> nose;
    for (double z : nose_z) nose.push_back(add_vertex({NOSE_X, 0, z}));
    const int n_rings = static_cast<int>(RING_SIZES.size());
    std::vector<Ring> rings(n_rings);
    for (int k = 0; k < n_rings; ++k) {
        const double t = ring_t(k, n_rings);
        Ring& r = rings[k];
        r.x = NOSE_X + t * (STALK_X - 8 - NOSE_X);
        r.half_width = 4 + 42 * profile(t, 0.7, 1.0, 0.97);
        r.top = 6 + 56 * profile(t, 0.62, 0.95, 0.93);
        r.bottom = 5 + 46 * profile(t, 0.66, 0.95, 0.93);
        for (int j = 0; j < RING_SIZES[k]; ++j) r.v.push_back(add_vertex(ring_point(r, j, RING_SIZES[k])));
    }
    const std::vector<double> stalk_z = {-15, 0, 15};
    std::vector<int> stalk;
    for (double z : stalk_z) stalk.push_back(add_vertex({STALK_X, 0, z}));

    std::vector<Unit> body_units;  // in drawing order: tail end first, snout last
    auto tri_unit = [](Tri t) { return Unit{false, t, {}}; };
    // Pectoral fins first: drawn before the hull, which then covers their roots. Each is a thin
    // closed shell hanging from two hull vertices low on the flank, swept back and down.
    for (int fin = 0; fin < 2; ++fin) {
        const double sign = fin == 0 ? 1.0 : -1.0;
        const int slot = fin == 0 ? 3 : 7;
        const int A = rings[5].v[slot], B = rings[7].v[slot];
        const P3 pa = rest[A], pb = rest[B];
        const double alpha = 48 * PI / 180, span = 60;
        const P3 d{0, sign * std::cos(alpha), std::sin(alpha)};       // outward and down
        const P3 n{0, sign * std::sin(alpha), -std::cos(alpha)};      // the upper side's normal
        const P3 root = 0.5 * (pa + pb);
        auto at = [&](double x, double q, double thick) {
            return P3{x, root.y, root.z} + q * d + thick * n;
        };
        std::array<int, 2> r1;
        std::array<std::array<int, 3>, 2> mid;
        for (int side = 0; side < 2; ++side) {
            const double t = side == 0 ? 1 : -1;
            r1[side] = add_vertex(at(root.x, -2, 3.5 * t));
        }
        const double le1 = pa.x + 18, te1 = pb.x + 22, q1 = 0.55 * span;
        const int LE1 = add_vertex(at(le1, q1, 0)), TE1 = add_vertex(at(te1, q1, 0));
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < 3; ++i) {
                const double w = (i + 1) / 4.0;
                mid[side][i] = add_vertex(at(le1 + w * (te1 - le1), q1, (side == 0 ? 1 : -1) * std::max(2.0, 3.0 * (1 - std::abs(w - 0.4)))));
            }
        const int TF = add_vertex(at(pa.x + 40, span, 0)), TB = add_vertex(at(pa.x + 52, span - 2, 0));
        const P3 inward = -1.0 * d;
        body_units.push_back(tri_unit({A, r1[0], r1[1], inward}));
        body_units.push_back(tri_unit({r1[0], B, r1[1], inward}));
        for (int side = 0; side < 2; ++side) {
            const P3 hint = (side == 0 ? 1.0 : -1.0) * n;
            const int r = r1[side];
            const auto& m = mid[side];
            for (Tri t : {Tri{A, r, LE1, hint}, Tri{r, m[0], LE1, hint}, Tri{r, m[1], m[0], hint}, Tri{r, m[2], m[1], hint},
                          Tri{r, TE1, m[2], hint}, Tri{r, B, TE1, hint},
                          Tri{LE1, m[0], TF, hint}, Tri{m[0], m[1], TF, hint}, Tri{m[1], TB, TF, hint}, Tri{m[1], m[2], TB, hint},
                          Tri{m[2], TE1, TB, hint}})
                body_units.push_back(tri_unit(t));
        }
    }
    // Stalk cap: each side joins the last ring's half (top, side, bottom) to the stalk edge, each
    // stalk vertex in two triangles, since the tail's faces meet there too.
    {
        const Ring& r = rings.back();
        for (int side = 0; side < 2; ++side) {
            const int h0 = r.v[0], h1 = r.v[side == 0 ? 1 : 3], h2 = r.v[2];
            const P3 hint{1, side == 0 ? 1.0 : -1.0, 0};
            for (Tri t : {Tri{stalk[0], h0, h1, hint}, Tri{stalk[0], stalk[1], h1, hint},
                          Tri{stalk[1], stalk[2], h1, hint}, Tri{stalk[2], h1, h2, hint}})
                body_units.push_back(tri_unit(t));
        }
    }
    // Between rings, from the back forward.
    for (int k = n_rings - 2; k >= 0; --k) {
        const Ring &f = rings[k], &b = rings[k + 1];
        const int nf = static_cast<int>(f.v.size()), nb = static_cast<int>(b.v.size());
        if (nf == nb) {
            for (int j = 0; j < nf; ++j) {
                const int j1 = (j + 1) % nf;
                body_units.push_back({true, {}, {{f.v[j], b.v[j], b.v[j1], f.v[j1]}, {0, 0, 0}}});
            }
        } else {
            std::vector<int> a(f.v), c(b.v);
            a.push_back(f.v[0]);
            c.push_back(b.v[0]);
            std::vector<double> ta, tc;
            for (int j = 0; j <= nf; ++j) ta.push_back(double(j) / nf);
            for (int j = 0; j <= nb; ++j) tc.push_back(double(j) / nb);
            std::vector<Tri> tris;
            chain_strip(a, ta, c, tc, tris, {0, 0, 0});
            for (Tri t : tris) body_units.push_back(tri_unit(t));
        }
    }
    // Snout cap.
    {
        const Ring& r = rings.front();
        const int n = static_cast<int>(r.v.size());
        for (int side = 0; side < 2; ++side) {
            std::vector<int> half;
            std::vector<double> th;
            for (int j = 0; j <= n / 2; ++j) {
                half.push_back(r.v[side == 0 ? j : (n - j) % n]);
                th.push_back(double(j) / (n / 2));
            }
            std::vector<Tri> tris;
            chain_strip(nose, {0.0, 0.5, 1.0}, half, th, tris, {-1, side == 0 ? 1.0 : -1.0, 0});
            for (Tri t : tris) body_units.push_back(tri_unit(t));
        }
    }
    // Body hints: away from the axis at the face (the caps have theirs already).
    auto axis_hint = [&](P3 centroid) {
        const double x = std::clamp(centroid.x, rings.front().x + 6, rings.back().x - 6);
        return centroid - P3{x, 0, 0};
    };
    for (Unit& u : body_units) {
        if (u.quad) {
            P3 c{0, 0, 0};
            for (int v : u.q.v) c = c + 0.25 * rest[v];
            u.q.hint = axis_hint(c);
        } else if (u.t.hint.x == 0 && u.t.hint.y == 0 && u.t.hint.z == 0) {
            u.t.hint = axis_hint((1.0 / 3) * (rest[u.t.a] + rest[u.t.b] + rest[u.t.c]));
        }
    }

    // Ridge height of the straight hull at (x, y) near the top, by the ring polylines.
    auto ridge_z = [&](double x, double y) {
        int k = 0;
        while (k + 2 < n_rings && rings[k + 1].x < x) ++k;
        auto at = [&](const Ring& r) {
            const P3 top = rest[r.v[0]], side = rest[r.v[1]];
            return top.z + (side.z - top.z) * (std::abs(y) / side.y);
        };
        const double t = (x - rings[k].x) / (rings[k + 1].x - rings[k].x);
        return at(rings[k]) + t * (at(rings[k + 1]) - at(rings[k]));
    };

    // ---- tail: a thin closed shell whose root runs down the stalk edge ----
    std::vector<Unit> tail_units;
    {
        const P3 upper_tip{300, 0, -130}, lower_tip{292, 0, 86}, fork{286, 0, 2};
        auto upper_le = [](double s) { return P3{STALK_X + 54 * std::pow(s, 2.0), 0, -15 - 115 * std::pow(s, 0.95)}; };
        auto lower_le = [](double s) { return P3{STALK_X + 46 * std::pow(s, 1.8), 0, 15 + 71 * std::pow(s, 0.95)}; };
        auto upper_te = [&](double s) { return P3{fork.x + 14 * std::pow(s, 1.3) - 6 * std::sin(PI * s), 0, fork.z - 132 * s}; };
        auto lower_te = [&](double s) { return P3{fork.x + 6 * std::pow(s, 1.2) - 4 * std::sin(PI * s), 0, fork.z + 84 * s}; };
        struct Station {
            P3 le, te;
            int shared = -1;  // stalk vertex on the leading edge
            int interior;     // points strictly between leading and trailing edge
        };
        std::vector<Station> st = {
            {upper_le(0.82), upper_te(0.86), -1, 1}, {upper_le(0.62), upper_te(0.66), -1, 1},
            {upper_le(0.42), upper_te(0.46), -1, 1}, {upper_le(0.21), upper_te(0.26), -1, 2},
            {rest[stalk[0]], upper_te(0.09), stalk[0], 1},  {rest[stalk[1]], upper_te(0.03), stalk[1], 1},
            {rest[stalk[2]], lower_te(0.12), stalk[2], 1},  {lower_le(0.36), lower_te(0.42), -1, 1},
            {lower_le(0.7), lower_te(0.72), -1, 1},
        };
        const int ut = add_vertex(upper_tip), lt = add_vertex(lower_tip);
        struct Chain {
            std::vector<int> side[2];
        };
        std::vector<Chain> chains;
        for (const Station& s : st) {
            const int le = s.shared >= 0 ? s.shared : add_vertex(s.le);
            const int te = add_vertex(s.te);
            Chain c;
            for (int side = 0; side < 2; ++side) c.side[side].push_back(le);
            const double span = 1 - std::abs(s.le.z) / 150.0;  // thinner toward the tips
            for (int i = 1; i <= s.interior; ++i) {
                const double w = double(i) / (s.interior + 1);
                const P3 p = lerp(s.le, s.te, w);
                const double thick = std::max(2.0, 6.0 * span * (1 - 0.6 * w));
                for (int side = 0; side < 2; ++side)
                    c.side[side].push_back(add_vertex({p.x, side == 0 ? thick : -thick, p.z}));
            }
            for (int side = 0; side < 2; ++side) c.side[side].push_back(te);
            chains.push_back(c);
        }
        const int fork_v = add_vertex(fork);
        for (int side = 0; side < 2; ++side) {
            const P3 hint{0, side == 0 ? 1.0 : -1.0, 0};
            std::vector<Unit> u;
            // Upper tip fan.
            const auto& c0 = chains[0].side[side];
            for (std::size_t i = 0; i + 1 < c0.size(); ++i) u.push_back(tri_unit({ut, c0[i], c0[i + 1], hint}));
            for (std::size_t k = 0; k + 1 < chains.size(); ++k) {
                const auto& a = chains[k].side[side];
                const auto& b = chains[k + 1].side[side];
                if (k == 3) {
                    // Into the stalk's top vertex: one triangle there.
                    u.push_back(tri_unit({a[0], b[0], b[1], hint}));
                    std::vector<int> rest_b(b.begin() + 1, b.end());
                    std::vector<double> ta, tb;
                    for (std::size_t i = 0; i < a.size(); ++i) ta.push_back(double(i) / (a.size() - 1));
                    for (std::size_t i = 0; i < rest_b.size(); ++i) tb.push_back(double(i) / (rest_b.size() - 1));
                    std::vector<Tri> tris;
                    chain_strip(a, ta, rest_b, tb, tris, hint);
                    for (Tri t : tris) u.push_back(tri_unit(t));
                } else if (k == 4) {
                    // Down the stalk edge: the diagonal leaves the middle stalk vertex alone.
                    u.push_back({true, {}, {{a[1], b[1], b[0], a[0]}, hint}});
                    u.push_back({true, {}, {{a[1], a[2], b[2], b[1]}, hint}});
                } else if (k == 5) {
                    // Across the fork: the stalk's middle vertex keeps to one triangle.
                    const int c1 = a[0], m1 = a[1], te1 = a[2], c2 = b[0], m2 = b[1], te2 = b[2];
                    u.push_back(tri_unit({c1, c2, m1, hint}));
                    u.push_back(tri_unit({c2, m2, m1, hint}));
                    u.push_back(tri_unit({m1, m2, fork_v, hint}));
                    u.push_back(tri_unit({m1, fork_v, te1, hint}));
                    u.push_back(tri_unit({m2, te2, fork_v, hint}));
                } else if (a.size() == b.size()) {
                    for (std::size_t i = 0; i + 1 < a.size(); ++i)
                        u.push_back({true, {}, {{a[i], a[i + 1], b[i + 1], b[i]}, hint}});
                } else {
                    std::vector<double> ta, tb;
                    for (std::size_t i = 0; i < a.size(); ++i) ta.push_back(double(i) / (a.size() - 1));
                    for (std::size_t i = 0; i < b.size(); ++i) tb.push_back(double(i) / (b.size() - 1));
                    std::vector<Tri> tris;
                    chain_strip(a, ta, b, tb, tris, hint);
                    for (Tri t : tris) u.push_back(tri_unit(t));
                }
            }
            const auto& cl = chains.back().side[side];
            for (std::size_t i = 0; i + 1 < cl.size(); ++i) u.push_back(tri_unit({lt, cl[i], cl[i + 1], hint}));
            tail_units.insert(tail_units.end(), u.begin(), u.end());
        }
    }

    // ---- dorsal fin: a thin shell on the back, open at its root inside the hull ----
    std::vector<Unit> fin_units;
    {
        const double root_front = -52, root_back = 26, top_z = -142;
        auto le_x = [&](double h) { return root_front + 64 * std::pow(h, 1.2); };
        auto te_x = [&](double h) { return root_back + 2 * h - 6 * std::sin(PI * h); };
        auto fin_z = [&](double x, double h) { return (ridge_z(x, 0) + 1.5) * (1 - h) + top_z * h; };
        const double thick_root = 4.4;
        const int fl = add_vertex({root_front, thick_root, ridge_z(root_front, thick_root) + 2.0});
        const int fr = add_vertex({root_front, -thick_root, ridge_z(root_front, -thick_root) + 2.0});
        const int rear = add_vertex({root_back, 0, ridge_z(root_back, 0) + 2.0});
        const std::vector<int> level_points = {5, 5, 4, 4, 4};
        const int levels = static_cast<int>(level_points.size());
        std::vector<std::array<std::vector<int>, 2>> lv;
        for (int j = 0; j < levels; ++j) {
            const double h = (j + 1.0) / (levels + 1.25);
            const double x0 = le_x(h), x1 = te_x(h);
            const int le = add_vertex({x0, 0, fin_z(x0, h)});
            const int te = add_vertex({x1, 0, fin_z(x1, h)});
            std::array<std::vector<int>, 2> both;
            for (int side = 0; side < 2; ++side) both[side].push_back(le);
            const int n = level_points[j];
            for (int i = 1; i + 1 < n; ++i) {
                const double w = double(i) / (n - 1);
                const double x = x0 + w * (x1 - x0);
                const double thick = std::max(2.0, thick_root * (1 - h) * (1 - 0.5 * w) * 1.1);
                for (int side = 0; side < 2; ++side)
                    both[side].push_back(add_vertex({x, side == 0 ? thick : -thick, fin_z(x, h)}));
            }
            for (int side = 0; side < 2; ++side) both[side].push_back(te);
            lv.push_back(both);
        }
        // A short blunt tip: two points.
        const double ht = 1.0;
        const double tip_x = 0.5 * (le_x(ht) + te_x(ht));
        const int tip_front = add_vertex({tip_x - 4, 0, top_z});
        const int tip_back = add_vertex({tip_x + 5, 0, top_z + 2});
        fin_units.push_back(tri_unit({fl, fr, lv[0][0][0], {-1, 0, 0}}));
        for (int side = 0; side < 2; ++side) {
            const P3 hint{0, side == 0 ? 1.0 : -1.0, 0};
            std::vector<std::vector<int>> ch;
            ch.push_back({side == 0 ? fl : fr, rear});
            for (int j = 0; j < levels; ++j) ch.push_back(lv[j][side]);
            ch.push_back({tip_front, tip_back});
            for (std::size_t k = 0; k + 1 < ch.size(); ++k) {
                const auto& a = ch[k];
                const auto& b = ch[k + 1];
                if (a.size() == b.size()) {
                    for (std::size_t i = 0; i + 1 < a.size(); ++i)
                        fin_units.push_back({true, {}, {{a[i], a[i + 1], b[i + 1], b[i]}, hint}});
                } else {
                    std::vector<double> ta, tb;
                    for (std::size_t i = 0; i < a.size(); ++i) ta.push_back(double(i) / (a.size() - 1));
                    for (std::size_t i = 0; i < b.size(); ++i) tb.push_back(double(i) / (b.size() - 1));
                    std::vector<Tri> tris;
                    chain_strip(a, ta, b, tb, tris, hint);
                    for (Tri t : tris) fin_units.push_back(tri_unit(t));
                }
            }
        }
    }

    if (rest.size() != VERTICES) fail("vertex count " + std::to_string(rest.size()));

    // ---- the three shapes ----
    const double AMP = 0.55;  // radians at the tail tips
    std::array<std::vector<I3>, 3> shapes;
    const double amps[3] = {AMP, 0, -AMP};
    for (int s = 0; s < 3; ++s)
        for (const P3& p : rest) {
            const P3 q = bend(p, amps[s]);
            shapes[s].push_back({rounded(q.x), rounded(q.y), rounded(q.z)});
        }

    // ---- orient and order the faces ----
    // Corner order makes a face clockwise on the Screen when its outer side faces the viewer,
    // which is where the normal e2 x e1 (e1 = P0 - P1, e2 = P0 - P2) points out of the object.
    auto oriented = [&](Tri t, P3 hint) {
        const I3 n = normal_of(shapes[1], t);
        if (n.x * hint.x + n.y * hint.y + n.z * hint.z < 0) std::swap(t.b, t.c);
        t.hint = hint;
        return t;
    };
    std::vector<Tri> faces;
    // Quads are laid out for the corner texture pattern: the face with an even pattern number takes
    // corners (BL, TL, TR), the next one (TR, BR, BL); a group's first face has pattern 1.
    auto emit_group = [&](std::vector<Unit> units, int expected) {
        const std::size_t first = faces.size();
        std::vector<bool> used(units.size(), false);
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (used[i]) continue;
            const int n = static_cast<int>(faces.size() - first) + 1;
            if (units[i].quad && n % 2 == 1) {
                // Pull the next single triangle forward so the quad starts on an even pattern.
                for (std::size_t j = i + 1; j < units.size(); ++j)
                    if (!used[j] && !units[j].quad) {
                        faces.push_back(oriented(units[j].t, units[j].t.hint));
                        used[j] = true;
                        break;
                    }
            }
            used[i] = true;
            if (!units[i].quad) {
                faces.push_back(oriented(units[i].t, units[i].t.hint));
                continue;
            }
            Quad q = units[i].q;
            // a, b, c, d = TL, TR, BR, BL clockwise as seen from outside.
            Tri probe = {q.v[3], q.v[0], q.v[1], q.hint};
            const I3 n0 = normal_of(shapes[1], probe);
            if (n0.x * q.hint.x + n0.y * q.hint.y + n0.z * q.hint.z < 0) std::swap(q.v[1], q.v[3]);
            faces.push_back({q.v[3], q.v[0], q.v[1], q.hint});
            faces.push_back({q.v[1], q.v[2], q.v[3], q.hint});
        }
        if (static_cast<int>(faces.size() - first) != expected)
            fail("group of " + std::to_string(faces.size() - first) + " faces, expected " + std::to_string(expected));
    };
    emit_group(body_units, BODY_FACES);
    emit_group(tail_units, TAIL_FACES);
    emit_group(fin_units, FIN_FACES);

    // ---- checks of the constraints the drawing relies on ----
    std::vector<int> uses(VERTICES, 0);
    for (const Tri& f : faces)
        for (int v : {f.a, f.b, f.c}) ++uses[v];
    for (int v = 0; v < VERTICES; ++v)
        if (uses[v] < 1 || uses[v] > 10) fail("vertex " + std::to_string(v) + " used " + std::to_string(uses[v]) + " times");
    for (int s = 0; s < 3; ++s) {
        const auto& sh = shapes[s];
        for (std::size_t vi = 0; vi < sh.size(); ++vi) {
            const I3& p = sh[vi];
            if (p.x < -256 || p.x > 313 || p.y < -86 || p.y > 86 || p.z < -144 || p.z > 144)
                fail("vertex " + std::to_string(vi) + " out of range in shape " + std::to_string(s));
            if (std::sqrt(double(p.x * p.x + p.y * p.y + p.z * p.z)) > 330) fail("vertex " + std::to_string(vi) + " beyond 330 units in shape " + std::to_string(s));
        }
        std::vector<std::array<long, 3>> sums(VERTICES, {0, 0, 0});
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const Tri& f = faces[i];
            for (auto [a, b] : {std::pair{f.a, f.b}, std::pair{f.b, f.c}, std::pair{f.c, f.a}})
                if (std::abs(sh[a].x - sh[b].x) > 81 || std::abs(sh[a].y - sh[b].y) > 81 || std::abs(sh[a].z - sh[b].z) > 81)
                    fail("edge " + std::to_string(a) + "-" + std::to_string(b) + " longer than 81 units in shape " + std::to_string(s));
            const I3 n = normal_of(sh, f);
            if (n.x == 0 && n.y == 0 && n.z == 0) {
                for (int v : {f.a, f.b, f.c}) std::fprintf(stderr, "  %d: %ld %ld %ld\n", v, sh[v].x, sh[v].y, sh[v].z);
                fail("degenerate face " + std::to_string(i));
            }
            if (std::abs(n.x) > 32767 || std::abs(n.y) > 32767 || std::abs(n.z) > 32767) fail("face normal too long");
            // Outward in every shape: the hint bent with the shape.
            const P3 c = (1.0 / 3) * (rest[f.a] + rest[f.b] + rest[f.c]);
            const P3 h = bend(c + 0.01 * f.hint, amps[s]) - bend(c, amps[s]);
            if (n.x * h.x + n.y * h.y + n.z * h.z <= 0) fail("face " + std::to_string(i) + " faces inward in shape " + std::to_string(s));
            for (int v : {f.a, f.b, f.c}) {
                sums[v][0] += n.x;
                sums[v][1] += n.y;
                sums[v][2] += n.z;
            }
        }
        for (const auto& sum : sums)
            for (long c : sum)
                if (c < -32768 || c > 32767) fail("vertex normal sum out of 16 bits");
    }
    // Every edge is walked once each way, except the fin's root opening inside the hull.
    std::map<std::pair<int, int>, int> directed;
    for (const Tri& f : faces)
        for (auto e : {std::pair{f.a, f.b}, std::pair{f.b, f.c}, std::pair{f.c, f.a}}) ++directed[e];
    int unmatched = 0;
    for (const auto& [e, n] : directed) {
        const auto it = directed.find({e.second, e.first});
        if (it == directed.end() || it->second != n) ++unmatched;
    }
    if (unmatched != 3) fail("open edges: " + std::to_string(unmatched));

    // ---- the texel map: one bevelled plate per 16 x 16 quadrant ----
    std::array<std::uint8_t, 1024> texels{};
    const int base[4] = {11, 9, 12, 10};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int q = (y / 16) * 2 + x / 16, px = x % 16, py = y % 16;
            int band;
            if (px == 0 || py == 0) band = 1;                 // groove between plates (band 0 would be the background at the darkest tile)
            else if (px == 1 || py == 1) band = 14;           // lit edge
            else if (px == 15 || py == 15) band = 3;          // shaded edge
            else if (px == 14 || py == 14) band = 6;
            else {
                band = base[q];
                // A rivet near the lit corner and a faint ridge along the diagonal.
                if ((px - 4) * (px - 4) + (py - 4) * (py - 4) <= 2) band = (px + py <= 7) ? 14 : 1;
                else if (px == py || px == py + 1) band = base[q] + 2;
            }
            texels[y * 32 + x] = static_cast<std::uint8_t>(16 * band + 15);
        }

    auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fail("cannot write " + path);
        std::fclose(f);
    };
    auto put16 = [](std::vector<std::uint8_t>& out, long v) {
        const auto w = static_cast<std::uint16_t>(v & 0xFFFF);
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    };
    const char* names[3] = {"shape_a.bin", "shape_b.bin", "shape_c.bin"};
    for (int s = 0; s < 3; ++s) {
        std::vector<std::uint8_t> out;
        for (const I3& p : shapes[s]) {
            put16(out, p.x);
            put16(out, p.y);
            put16(out, p.z);
        }
        write(names[s], out);
    }
    std::vector<std::uint8_t> fl;
    for (const Tri& f : faces)
        for (int v : {f.a, f.b, f.c}) put16(fl, 6L * v);
    write("face_list.bin", fl);
    write("texel_map.bin", std::vector<std::uint8_t>(texels.begin(), texels.end()));
    return 0;
}
