// SPDX-License-Identifier: MIT
// Levenberg-Marquardt refinement of a pose on the residuals that an
// evaluation gives (mle_residuals.h: the angle residuals of MleSolve;
// mle_model_residuals.h: the raw angles through a station's model), with the
// stopping rule of both solvers.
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
// In all three cases that last step is evaluated, not iterated from: it is
// taken when every point stays in front of the station at it and the cost
// does not rise, and the cost and J^T J returned are those of the pose
// returned. It has also converged when
//   - a step was taken and lowered the cost by less than kCostTolerance of
//     it.
// On noise-free angles the cost before the last steps is mostly the distance
// still to go, which is why s2 is estimated from the cost after the step.
// A step that does not lower the cost, or puts a point behind the station,
// is undone and the damping raised. The caller's iteration cap counts every
// solved step, taken or undone.
#ifndef ORTHOPOSE_SOLVERS_SRC_MLE_LEVENBERG_MARQUARDT_H
#define ORTHOPOSE_SOLVERS_SRC_MLE_LEVENBERG_MARQUARDT_H

#include <cmath>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/rotation.h>

#include "mle_internal.h"
#include "mle_residuals.h"

namespace orthopose::mle {

namespace detail {

constexpr double kStepTolerance = 1e-10;
constexpr double kNoiseFraction = 0.1;
constexpr double kCostTolerance = 1e-10;

// kRoundingNoise: mle_internal.h.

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

// Whether an undamped step of squared length m2, from a pose of cost `cost`,
// ends the refinement by the stopping rule's second or third case; previous
// is m^2 of the undamped step taken just before it, or 0.
inline bool close_to_minimum(double m2, double previous, double cost, double per_dof)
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

inline Pose apply(const Pose &pose, const Vector<6> &step)
{
    using linalg::operator*, linalg::operator+;
    return {linalg::RotationFromVector({step[0], step[1], step[2]}) * pose.R,
            pose.c + Vec3{step[3], step[4], step[5]}};
}

} // namespace detail

// The refinement from pose, which it updates (R <- exp([d]x) R and
// c <- c + dc per step), on `residuals` residuals, more than 6. evaluate(N,
// at) fills the normal equations N at the pose `at` and returns false where
// that pose is not allowed (a point behind the station).
template <class Evaluate>
Refinement levenberg_marquardt(Pose &pose, int residuals, int max_iterations, Evaluate &&evaluate)
{
    using linalg::Cholesky;
    using namespace detail;
    Refinement out;
    Normal normal[2]; // at the pose, and at a trial pose
    int at = 0;
    if (!evaluate(normal[at], pose))
        return out;
    const double per_dof = 1.0 / (residuals - 6);
    double lambda = 0.0;
    double previous = 0.0; // m^2 of the last step taken if it was undamped, else 0
    while (out.iterations < max_iterations) {
        ++out.iterations;
        const Normal &current = normal[at];
        Matrix<6> A; // the lower triangle of H + lambda diag(H)
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b <= a; ++b)
                A[a][b] = current.H[a][b];
        for (int a = 0; a < 6; ++a)
            A[a][a] += lambda * current.H[a][a];
        const Cholesky<6> factor(A);
        if (!factor.PositiveDefinite()) {
            lambda = std::fmax(10.0 * lambda, kLambdaAfterFailure);
            continue;
        }
        const Vector<6> minus_g = {-current.g[0], -current.g[1], -current.g[2],
                                   -current.g[3], -current.g[4], -current.g[5]};
        const Vector<6> step = factor.Solve(minus_g);

        const double distance = linalg::Norm(pose.c);
        double length = 0.0;
        for (int k = 0; k < 3; ++k)
            length = std::fmax(length, std::fmax(std::fabs(step[k]),
                                                 std::fabs(step[3 + k]) / distance));
        // -g . step = step^T (H + lambda diag(H)) step, the decrease that the
        // linear model predicts for an undamped step.
        double predicted = 0.0;
        for (int k = 0; k < 6; ++k)
            predicted += minus_g[k] * step[k];
        const Pose trial = apply(pose, step);
        if (length < kStepTolerance || (lambda == 0.0 && close_to_minimum(predicted, previous,
                                                                        current.cost, per_dof))) {
            // The last step is taken only where every point stays in front
            // of the station and the cost does not rise; the cost and J^T J
            // are then those of the pose returned.
            Normal &last = normal[1 - at];
            if (evaluate(last, trial) && last.cost <= current.cost) {
                pose = trial;
                at = 1 - at;
            }
            out.converged = true;
            break;
        }

        Normal &next = normal[1 - at];
        if (evaluate(next, trial) && next.cost < current.cost) {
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
    out.H = normal[at].H;
    return out;
}

} // namespace orthopose::mle

#endif
