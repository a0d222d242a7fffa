#pragma once
// Depth of the object's faces at Screen pixels, for the content tools: the content check and the
// object generator's choice of drawing order both judge which face is nearest this way.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/fixed.h"
#include "base/motion.h"
#include "render3d/object.h"
#include "render3d/transform.h"

namespace object_depth {

constexpr int W = 320, H = 200;

using Eye = std::array<double, 3>;

// A face's plane in the viewer's space, n . P = d, with the depth range of its corners.
struct FacePlane {
    double nx = 0, ny = 0, nz = 0, d = 0;
    double zmin = 0, zmax = 0;
};

inline FacePlane plane_of(const Eye& a, const Eye& b, const Eye& c) {
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    FacePlane pl;
    pl.nx = uy * vz - uz * vy;
    pl.ny = uz * vx - ux * vz;
    pl.nz = ux * vy - uy * vx;
    pl.d = pl.nx * a[0] + pl.ny * a[1] + pl.nz * a[2];
    pl.zmin = std::min({a[2], b[2], c[2]});
    pl.zmax = std::max({a[2], b[2], c[2]});
    return pl;
}

// Depth of the plane along the ray through pixel p's centre (moved by dx, dy), held within the
// depth range of its corners (a face seen edge-on would otherwise reach any depth).
inline double depth_at(const FacePlane& pl, int p, double dx = 0, double dy = 0) {
    const double rx = (p % W + 0.5 + dx - 160) / 256.0, ry = (p / W + 0.5 + dy - 100) / 256.0;
    const double den = pl.nx * rx + pl.ny * ry + pl.nz;
    double z = std::abs(den) < 1e-12 ? pl.zmax : pl.d / den;
    if (!(z >= pl.zmin)) z = pl.zmin;  // also NaN
    if (z > pl.zmax) z = pl.zmax;
    return z;
}

// Where two faces' pixels meet, a filler's rounding may give a pixel to either of them, so a face
// counts as behind another only when it is farther over the whole square of one pixel around the
// pixel, by more than a small tolerance.
inline bool behind(const FacePlane& shown, const FacePlane& nearest, int p) {
    double shown_near = std::numeric_limits<double>::infinity(), nearest_far = 0;
    for (const double dx : {-1.0, 1.0})
        for (const double dy : {-1.0, 1.0}) {
            shown_near = std::min(shown_near, depth_at(shown, p, dx, dy));
            nearest_far = std::max(nearest_far, depth_at(nearest, p, dx, dy));
        }
    return shown_near > nearest_far + 1.0 + 0.001 * nearest_far;
}

// A model position in the viewer's space under pose m, as the transform turns and offsets it.
inline Eye eye_of(const base::Motion& m, std::int16_t x, std::int16_t y, std::int16_t z) {
    const render3d::Rotation r{base::sin_cos(m.angle_a), base::sin_cos(render3d::roll_angle(m.angle_c)),
                               base::sin_cos(m.angle_b)};
    const render3d::Rotated q = render3d::rotate_vector(r, x, y, z);
    return {double(static_cast<std::int16_t>(q.x3 + m.pos_x)), double(static_cast<std::int16_t>(q.y2 + m.pos_y)),
            double(static_cast<std::int16_t>(q.z3 + m.pos_z))};
}

}  // namespace object_depth
