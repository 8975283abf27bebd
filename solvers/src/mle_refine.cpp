// Levenberg-Marquardt refinement of a pose on the angle residuals.
//
// The residual of axis 0 is atan2(x', y') - a0, wrapped to (-pi, pi]. With
// t0 = tan(a0) and cos(a0) > 0 it equals atan2(x' - y' t0, y' + x' t0), the
// angle between the predicted and the measured ray, which has no
// cancellation when the two are close; below 1e-2 its arc tangent is a short
// series. Axis 1 is the same with (z', t1), and the two are computed side by
// side in the lanes of one vector. A step (d, dc) moves a point by
// d x (R q) + dc.
//
// Stopping rule. Each iteration solves (H + lambda diag(H)) step = -g. An
// undamped Gauss-Newton step of length m = sqrt(step^T H step) (its
// predicted cost decrease is m^2) moves the pose by m / s standard
// deviations, where s2 = (cost - m^2) / (2n - 6) is the noise variance
// estimated from the cost that the step leads to. The refinement has
// converged when
//   - the step is shorter than kStepTolerance (rotation in radians, centroid
//     change relative to the centroid's distance), or
//   - it is an undamped step shorter than kNoiseFraction standard
//     deviations, or
//   - on angles without noise beyond their float rounding (s below
//     kRoundingNoise), it is an undamped step that follows an undamped step
//     taken, shorter than that one by a factor rho <= 1/2, and the steps
//     still to come add up to at most m rho / (1 - rho) <= kNoiseFraction s:
//     with no residual at the minimum Gauss-Newton converges quadratically,
//     so the steps shrink at least that fast. (With noise its convergence
//     near the minimum may be linear at a rate close to 1 along a poorly
//     determined direction, and only the step's own length counts.)
// In all three cases the step is taken without evaluating the cost after it
// (the linear model holds at that scale; the cost is lowered by the
// predicted decrease and J^T J kept). It has also converged when
//   - a step was taken and lowered the cost by less than kCostTolerance of
//     it.
// On noise-free angles the cost before the last steps is mostly the distance
// still to go, which is why s2 is estimated from the cost after the step.
// A step that does not lower the cost, or puts a point behind the station,
// is undone and the damping raised. The caller's iteration cap counts every
// solved step, taken or undone.
#include <cmath>

#include "mle_angle.h"
#include "mle_internal.h"
#include "mle_linalg.h"

namespace orthopose::mle {
namespace {

constexpr double kStepTolerance = 1e-10;
constexpr double kNoiseFraction = 0.1;
constexpr double kCostTolerance = 1e-10;

// Float angles of magnitude below pi/2 are rounded by at most 2^-24 rad
// (half the spacing of floats in [1, 2)); residuals whose RMS is below this
// are no larger than that rounding.
constexpr double kRoundingNoise = 0x1p-24;

// The step after which the remaining steps are bounded by its length times
// rho / (1 - rho) must be at most this fraction of the one before, in
// squared length (rho <= 1/2).
constexpr double kMaxContraction2 = 0.25;

// Marquardt damping starts at 0. A failed step raises it tenfold, to at
// least kLambdaAfterFailure; a successful one lowers it a hundredfold, and
// below kLambdaCutoff to 0: any floor above 0 would slow the steps along the
// weakest direction of a badly conditioned H.
constexpr double kLambdaAfterFailure = 1e-4;
constexpr double kLambdaCutoff = 1e-6;

struct Normal {
    double H[6][6]; // J^T J
    double g[6];    // J^T r
    double cost;    // r^T r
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
bool evaluate(Normal &N, const Pose &pose, const Problem &P)
{
    Lanes rot[3][3] = {}, rot_main[3] = {}, rot_side[3] = {}, g_rot[3] = {};
    Lanes main_main = {}, main_side = {}, side_side = {}, g_main = {}, g_side = {}, cost = {};
    const auto &R = pose.R;
    for (int i = 0; i < P.n; ++i) {
        const double qx = P.q[0][i], qy = P.q[1][i], qz = P.q[2][i];
        const double rx = R[0][0] * qx + R[0][1] * qy + R[0][2] * qz;
        const double ry = R[1][0] * qx + R[1][1] * qy + R[1][2] * qz;
        const double rz = R[2][0] * qx + R[2][1] * qy + R[2][2] * qz;
        const double y = ry + pose.c[1];
        if (!(y > 0.0))
            return false;
        const Lanes xz = {rx + pose.c[0], rz + pose.c[2]};
        const Lanes t = {P.tan0[i], P.tan1[i]};

        const Lanes e = angle(xz - y * t, y + xz * t);
        const Lanes s = 1.0 / (xz * xz + y * y);
        const Lanes main = y * s, side = -xz * s;
        const Lanes J[3] = {
            Lanes{0.0, ry} * main - rz * side, // r x a, r x b
            Lanes{rz, -rx} * main,
            rx * side + Lanes{-ry, 0.0} * main,
        };
#pragma GCC unroll 3
        for (int a = 0; a < 3; ++a) {
#pragma GCC unroll 3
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

// Whether an undamped step of squared length m2, from a pose of cost `cost`,
// ends the refinement by the stopping rule's second or third case; previous
// is m^2 of the undamped step taken just before it, or 0.
bool close_to_minimum(double m2, double previous, double cost, double per_dof)
{
    const double s2 = std::fmax(cost - m2, 0.0) * per_dof;
    const double limit = kNoiseFraction * kNoiseFraction * s2;
    if (m2 <= limit)
        return true;
    if (!(s2 <= kRoundingNoise * kRoundingNoise) || !(m2 <= kMaxContraction2 * previous))
        return false;
    const double rho = std::sqrt(m2 / previous);
    const double remaining = rho / (1.0 - rho);
    return m2 * remaining * remaining <= limit;
}

void apply(Pose &out, const Pose &pose, const double step[6])
{
    double D[3][3];
    rotation_from_vector(D, step);
    multiply3(out.R, D, pose.R);
    for (int k = 0; k < 3; ++k)
        out.c[k] = pose.c[k] + step[3 + k];
}

} // namespace

Refinement refine(Pose &pose, const Problem &P, int max_iterations)
{
    Refinement out;
    Normal normal[2]; // at the pose, and at a trial pose
    int at = 0;
    if (!evaluate(normal[at], pose, P))
        return out;
    const double per_dof = 1.0 / (2 * P.n - 6);
    double lambda = 0.0;
    double previous = 0.0; // m^2 of the last step taken if it was undamped, else 0
    while (out.iterations < max_iterations) {
        ++out.iterations;
        const Normal &current = normal[at];
        double A[6][6];
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b <= a; ++b)
                A[a][b] = current.H[a][b];
        for (int a = 0; a < 6; ++a)
            A[a][a] += lambda * current.H[a][a];
        Cholesky6 factor;
        if (!factor.factor(A)) {
            lambda = std::fmax(10.0 * lambda, kLambdaAfterFailure);
            continue;
        }
        double step[6];
        const double minus_g[6] = {-current.g[0], -current.g[1], -current.g[2],
                                   -current.g[3], -current.g[4], -current.g[5]};
        factor.solve(step, minus_g);

        const double distance = std::sqrt(pose.c[0] * pose.c[0] + pose.c[1] * pose.c[1] +
                                          pose.c[2] * pose.c[2]);
        double length = 0.0;
        for (int k = 0; k < 3; ++k)
            length = std::fmax(length, std::fmax(std::fabs(step[k]),
                                                 std::fabs(step[3 + k]) / distance));
        // -g . step = step^T (H + lambda diag(H)) step, the decrease that the
        // linear model predicts for an undamped step.
        double predicted = 0.0;
        for (int k = 0; k < 6; ++k)
            predicted += minus_g[k] * step[k];
        Pose trial;
        apply(trial, pose, step);
        if (length < kStepTolerance || (lambda == 0.0 && close_to_minimum(predicted, previous,
                                                                        current.cost, per_dof))) {
            pose = trial;
            normal[at].cost = std::fmax(current.cost - predicted, 0.0);
            out.converged = true;
            break;
        }

        Normal &next = normal[1 - at];
        if (evaluate(next, trial, P) && next.cost < current.cost) {
            const bool stalled = current.cost - next.cost <= kCostTolerance * current.cost;
            pose = trial;
            at = 1 - at;
            previous = lambda == 0.0 ? predicted : 0.0;
            lambda = lambda * 0.01 < kLambdaCutoff ? 0.0 : lambda * 0.01;
            if (stalled) {
                out.converged = true;
                break;
            }
        } else {
            previous = 0.0;
            lambda = std::fmax(10.0 * lambda, kLambdaAfterFailure);
        }
    }
    out.cost = normal[at].cost;
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            out.H[a][b] = normal[at].H[a][b];
    return out;
}

} // namespace orthopose::mle
