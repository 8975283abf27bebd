// SPDX-License-Identifier: MIT
// Internal interface of MleSolveStation: the raw angles of a station in the
// form the refinement uses, their residuals through the station's model, the
// starts and the refinement.
//
// Residuals. Sweep k of sensor i has the residual f_k(p') - raw_k, with
// f_k the station's model (stations/src/sweep_model.h) at the sensor's point
// p' = R q + c of frame S; a sweep not measured has none. The model takes the
// arc tangents h = atan2(Y, X) and v = atan2(Z, X) of the point in frame E,
// which are -alpha0 and alpha1 for MleSolve's angles alpha0 = atan2(x', y')
// and alpha1 = atan2(z', y') of frame S. The refinement moves each point by
// little, so these come from a reference ray of the sensor, (tan0, 1, tan1)
// with the angles ref0 = atan(tan0) and ref1 = atan(tan1): alpha = ref +
// angle(num, den) of mle_residuals.h, with the series there and no arc
// tangent, as MleSolve's residuals. Where the point has moved beyond the
// series (kSeriesLimit), angle() takes the arc tangents, and the point's own
// ray becomes its reference for the evaluations that follow. The gradient of
// f_k in frame S, g = (-df/dY, df/dX, df/dZ), gives the Jacobian row
// (r x g, g) of the step (d, dc), with the lever arm r = R q.
//
// The sweeps of a sensor are the two lanes of a Lanes value (mle_lanes.h),
// lane k for sweep k, a sweep not measured weighted 0; the sums of both
// lanes make J^T J, J^T r and the cost.
#ifndef ORTHOPOSE_SOLVERS_SRC_MLE_MODEL_H
#define ORTHOPOSE_SOLVERS_SRC_MLE_MODEL_H

#include <orthopose/compiler.h>
#include <orthopose/solvers/mle_station.h>
#include <orthopose/stations/station_model.h>

#include "mle_internal.h"
#include "mle_lanes.h"
#include "mle_residuals.h"
#include "sweep_model.h"

namespace orthopose::mle {

// The sensors in the fit, in the principal frame of a ray problem (the
// sensors seen on both sweeps, which come first, in its order).
struct ModelProblem {
    int n = 0;         // sensors
    int residuals = 0; // measured angles
    PreparedStation station;
    double q[3][MLE_MAX_POINTS];
    double raw[2][MLE_MAX_POINTS];  // 0 where not measured
    double seen[2][MLE_MAX_POINTS]; // 1 where measured, 0 where not
    // Each sensor's reference ray and its angles, ref[k][i] = atan(tan[k][i]);
    // LH2's model does not read alpha1, whose reference may be left at 0.
    double tan[2][MLE_MAX_POINTS];
    double ref[2][MLE_MAX_POINTS];
};

// The candidate starts for the rays of a problem, the more likely first;
// returns how many (0 to 2). MleSolve's weak-perspective starts.
int ray_starts(Pose starts[2], const Problem &rays);

// Levenberg-Marquardt on the model's residuals from pose, which it updates,
// with MleSolve's stopping rule (mle_levenberg_marquardt.h). It may move the
// problem's references.
Refinement refine_model(Pose &pose, ModelProblem &M, int max_iterations);

// MleSolveStation with the refinement's iteration cap as a parameter.
MleStatus solve_station(MleResult *result, const StationModel *model, const StationMeasurement *measurements,
                        int nMeasurements, const float X_in[3][MLE_MAX_POINTS], int frame,
                        int max_iterations);

// Residuals and normal equations at pose; false when a point is not in front
// of the station. The references of the points beyond the series follow
// them.
// Rows `first` to `last` of J^T J (from the diagonal on) and of J^T r of the
// rows J and residuals e of n points, in lanes; each sum over the points in
// their order. A few rows at a time, so that the sums stay in registers.
template <class L, int first, int last>
void accumulate_rows(Normal &N, const L J[6][MLE_MAX_POINTS], const L e[MLE_MAX_POINTS], int n)
{
    constexpr int width = 6 - first;
    L H[last - first + 1][width] = {}, g[last - first + 1] = {};
    for (int i = 0; i < n; ++i) {
        ORTHOPOSE_UNROLL(6)
        for (int a = first; a <= last; ++a) {
            ORTHOPOSE_UNROLL(6)
            for (int b = a; b < 6; ++b)
                H[a - first][b - first] += J[a][i] * J[b][i];
            g[a - first] += J[a][i] * e[i];
        }
    }
    for (int a = first; a <= last; ++a) {
        for (int b = a; b < 6; ++b)
            N.H[a][b] = N.H[b][a] = H[a - first][b - first][0] + H[a - first][b - first][1];
        N.g[a] = g[a - first][0] + g[a - first][1];
    }
}

template <class L>
bool evaluate_model(Normal &N, const Pose &pose, ModelProblem &M)
{
    using linalg::operator*;
    const stations::LaneStation<L> lanes = stations::in_lanes<L>(M.station);
    // The Jacobian rows and residuals of every point first, then their sums.
    L J[6][MLE_MAX_POINTS], e[MLE_MAX_POINTS] = {};
    for (int i = 0; i < M.n; ++i) {
        const Vec3 r = pose.R * Vec3{M.q[0][i], M.q[1][i], M.q[2][i]};
        const double rx = r[0], ry = r[1], rz = r[2];
        const double y = ry + pose.c[1];
        if (!(y > 0.0))
            return false;
        const L xz = {rx + pose.c[0], rz + pose.c[2]};
        const L t = {M.tan[0][i], M.tan[1][i]};
        const L num = xz - y * t, den = y + xz * t;
        const L alpha = L{M.ref[0][i], M.ref[1][i]} + angle(num, den);
        if (!within(num, kSeriesLimit * den)) {
            const L ray = xz / y;
            for (int k = 0; k < 2; ++k) {
                M.tan[k][i] = ray[k];
                M.ref[k][i] = alpha[k];
            }
        }

        L f, gE[3];
        stations::sweeps_in_lanes(f, gE, lanes, y, -xz[0], xz[1], -alpha[0], alpha[1]);
        const L seen = {M.seen[0][i], M.seen[1][i]};
        e[i] = (f - L{M.raw[0][i], M.raw[1][i]}) * seen;
        const L gx = -gE[1] * seen;
        const L gy = gE[0] * seen;
        const L gz = gE[2] * seen;
        J[0][i] = ry * gz - rz * gy;
        J[1][i] = rz * gx - rx * gz;
        J[2][i] = rx * gy - ry * gx;
        J[3][i] = gx;
        J[4][i] = gy;
        J[5][i] = gz;
    }
    accumulate_rows<L, 0, 1>(N, J, e, M.n);
    accumulate_rows<L, 2, 3>(N, J, e, M.n);
    accumulate_rows<L, 4, 5>(N, J, e, M.n);
    L cost = {};
    for (int i = 0; i < M.n; ++i)
        cost += e[i] * e[i];
    N.cost = cost[0] + cost[1];
    return true;
}

} // namespace orthopose::mle

#endif
