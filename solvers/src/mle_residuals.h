// SPDX-License-Identifier: MIT
// The angle residuals of the maximum-likelihood solver at a pose, and the
// normal equations of the refinement.
//
// The residual of axis 0 is atan2(x', y') - a0, wrapped to (-pi, pi]. With
// t0 = tan(a0) and cos(a0) > 0 it equals atan2(x' - y' t0, y' + x' t0), the
// angle between the predicted and the measured ray, which has no
// cancellation when the two are close; below 1e-2 its arc tangent is a short
// series. Axis 1 is the same with (z', t1), and the two are computed side by
// side in the two lanes of a Lanes value (mle_lanes.h). A step (d, dc) moves
// a point by d x (R q) + dc.
//
// The functions are templates on the lane type so that the tests can set
// the compiler's vector lanes and the portable ones side by side; the solver
// uses Lanes.
#ifndef ORTHOPOSE_SOLVERS_SRC_MLE_RESIDUALS_H
#define ORTHOPOSE_SOLVERS_SRC_MLE_RESIDUALS_H

#include <cmath>

#include <orthopose/compiler.h>

#include "mle_internal.h"
#include "mle_lanes.h"

namespace orthopose::mle {

// The series of angle() holds where |num| < kSeriesLimit den in both lanes.
inline constexpr double kSeriesLimit = 1e-2;

// atan2(num, den) per lane, exact to double precision: where |num| < 1e-2
// den in both lanes (so den > 0) the arc tangent of z = num / den is the
// series z - z^3 (1/3 - z^2/5 + z^4/7 - z^6/9), its sum taken in two halves
// side by side to shorten the chain of dependent operations.
template <class L>
inline L angle(L num, L den)
{
    if (!within(num, kSeriesLimit * den))
        return L{std::atan2(num[0], den[0]), std::atan2(num[1], den[1])};
    const L z = num / den, z2 = z * z, z4 = z2 * z2;
    return z - (z * z2) * ((1.0 / 3.0 - z2 * (1.0 / 5.0)) + z4 * (1.0 / 7.0 - z2 * (1.0 / 9.0)));
}

struct Normal {
    Matrix<6> H; // J^T J
    Vector<6> g; // J^T r
    double cost; // r^T r
};

// Residuals and normal equations at pose; false when a point is not in front
// of the station. The gradient of atan2(x', y') in the point is a = (y', -x',
// 0) / (x'^2 + y'^2), that of atan2(z', y') is b = (0, -z', y') / (y'^2 +
// z'^2); with the lever arm r = R q their Jacobian rows are (r x a, a) and
// (r x b, b). In lanes, main = (a_x, b_z) and side = (a_y, b_y) hold the
// gradients, and the sums of both lanes make J^T J and J^T r. The translation
// columns of J are (main, side, 0) in lane 0 and (0, side, main) in lane 1,
// so each product with them is kept once, its lanes going to the columns
// they belong to, and the two lanes never meet in H[3][5], which is 0.
template <class L>
bool evaluate(Normal &N, const Pose &pose, const Problem &P)
{
    using linalg::operator*;
    L rot[3][3] = {}, rot_main[3] = {}, rot_side[3] = {}, g_rot[3] = {};
    L main_main = {}, main_side = {}, side_side = {}, g_main = {}, g_side = {}, cost = {};
    for (int i = 0; i < P.n; ++i) {
        const Vec3 r = pose.R * Vec3{P.q[0][i], P.q[1][i], P.q[2][i]};
        const double rx = r[0], ry = r[1], rz = r[2];
        const double y = ry + pose.c[1];
        if (!(y > 0.0))
            return false;
        const L xz = {rx + pose.c[0], rz + pose.c[2]};
        const L t = {P.tan0[i], P.tan1[i]};

        const L e = angle(xz - y * t, y + xz * t);
        const L s = 1.0 / (xz * xz + y * y);
        const L main = y * s, side = -xz * s;
        const L J[3] = {
            L{0.0, ry} * main - rz * side, // r x a, r x b
            L{rz, -rx} * main,
            rx * side + L{-ry, 0.0} * main,
        };
        ORTHOPOSE_UNROLL(3)
        for (int a = 0; a < 3; ++a) {
            ORTHOPOSE_UNROLL(3)
            for (int b = a; b < 3; ++b)
                rot[a][b] += J[a] * J[b];
            rot_main[a] += J[a] * main;
            rot_side[a] += J[a] * side;
            g_rot[a] += J[a] * e;
        }
        main_main += main * main;
        main_side += main * side;
        side_side += side * side;
        g_main += main * e;
        g_side += side * e;
        cost += e * e;
    }
    for (int a = 0; a < 3; ++a) {
        for (int b = a; b < 3; ++b)
            N.H[a][b] = N.H[b][a] = rot[a][b][0] + rot[a][b][1];
        N.H[a][3] = N.H[3][a] = rot_main[a][0];
        N.H[a][4] = N.H[4][a] = rot_side[a][0] + rot_side[a][1];
        N.H[a][5] = N.H[5][a] = rot_main[a][1];
        N.g[a] = g_rot[a][0] + g_rot[a][1];
    }
    N.H[3][3] = main_main[0];
    N.H[5][5] = main_main[1];
    N.H[3][5] = N.H[5][3] = 0.0;
    N.H[3][4] = N.H[4][3] = main_side[0];
    N.H[4][5] = N.H[5][4] = main_side[1];
    N.H[4][4] = side_side[0] + side_side[1];
    N.g[3] = g_main[0];
    N.g[4] = g_side[0] + g_side[1];
    N.g[5] = g_main[1];
    N.cost = cost[0] + cost[1];
    return true;
}

// The two angle residuals of point i at pose, in the lanes of e; false when
// the point is not in front of the station.
template <class L>
inline bool residuals(L &e, const Pose &pose, const Problem &P, int i)
{
    using linalg::operator*;
    const Vec3 r = pose.R * Vec3{P.q[0][i], P.q[1][i], P.q[2][i]};
    const double y = r[1] + pose.c[1];
    if (!(y > 0.0))
        return false;
    const L xz = {r[0] + pose.c[0], r[2] + pose.c[2]};
    const L t = {P.tan0[i], P.tan1[i]};
    e = angle(xz - y * t, y + xz * t);
    return true;
}

// The cost r^T r of evaluate at pose, by the same operations in the same
// order (so the same value to the bit), without the Jacobian; infinity when
// a point is not in front of the station or, as soon as it is known, when
// the cost exceeds bound.
template <class L>
double cost(const Pose &pose, const Problem &P, double bound)
{
    L sum = {};
    for (int i = 0; i < P.n; ++i) {
        L e;
        if (!residuals(e, pose, P, i))
            return INFINITY;
        sum += e * e;
        if (!(sum[0] + sum[1] <= bound))
            return INFINITY;
    }
    return sum[0] + sum[1];
}

// The squared norm of point i's two residuals at pose; infinity when the
// point is not in front of the station.
template <class L>
double point_cost(const Pose &pose, const Problem &P, int i)
{
    L e;
    if (!residuals(e, pose, P, i))
        return INFINITY;
    const L e2 = e * e;
    return e2[0] + e2[1];
}

} // namespace orthopose::mle

#endif
