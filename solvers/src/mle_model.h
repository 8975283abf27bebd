// SPDX-License-Identifier: MIT
// Internal interface of MleSolveStation: the raw angles of a station in the
// form the refinement uses, their residuals through the station's model, the
// starts and the refinement.
//
// Residuals. Sweep k of sensor i has the residual f_k(p') - raw_k, with f_k
// the station's model (stations/src/sweep_model.h) at the sensor's point p' =
// R q + c of frame S; a sweep not measured has none. LH1's model takes the
// arc tangents h = atan2(Y, X) and v = atan2(Z, X) of the point in frame E,
// which are -alpha0 and alpha1 for MleSolve's angles alpha0 = atan2(x', y')
// and alpha1 = atan2(z', y') of frame S. The refinement moves each point by
// little, so these come from a reference ray of the sensor, (tan0, 1, tan1)
// with the angles ref0 = atan(tan0) and ref1 = atan(tan1): alpha = ref +
// angle(num, den) of mle_residuals.h, with the series there and no arc
// tangent, as MleSolve's residuals. Where the point has moved beyond the
// series (kSeriesLimit), angle() takes the arc tangents, and the point's own
// ray becomes its reference for the evaluations that follow. The gradient of
// f_k in frame S, g = (-df/dY, df/dX, df/dZ), gives the Jacobian row (r x g,
// g) of the step (d, dc), with the lever arm r = R q.
//
// The sweeps of a sensor are the two lanes of a Lanes value (mle_lanes.h),
// lane k for sweep k, a sweep not measured weighted 0; the sums of both
// lanes make J^T J, J^T r and the cost.
//
// LH1's model (rotors below) is the one of sweep_model.h, arranged for the
// solver: one reciprocal of the radii in place of each division by them.
//
// LH2's planes need no arc tangent of the point. A plane at rotor angle p
// passes the point (X, Y, Z) of frame E where X sin p - Y cos p = k Z, so
// its angle without the calibration is P = a + asin(u), u = k Z / r, r^2 =
// X^2 + Y^2. Each plane of a sensor keeps the angle its model reports
// before the gib term where the raw angle was measured, p0 = raw + phase,
// as cos p0 and sin p0 (plane references); with A = X cos p0 + Y sin p0 =
// r cos(a - p0), B = X sin p0 - Y cos p0 = r sin(p0 - a) and m = sqrt(r^2 -
// (k Z)^2) = r cos(P - a),
//   r^2 sin(P - p0) = k Z A - m B,  r^2 cos(P - p0) = m A + k Z B,
// and the residual is f - raw = (P - p0) + gib + ((p0 - phase) - raw).
// While sin(P - p0) is below kAsinSeriesLimit, as it is near a solution
// (the gib term and the noise), P - p0 is a short series of it; beyond,
// the arc tangent of the two. No reference moves. Where the clip holds in a
// lane (|k Z| >= r) both lanes take the model as written, from the arc
// tangent of the point. It agrees with the scalar model to a few units in
// the last place.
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
    // Each sensor's reference ray and its angles, ref[k][i] = atan(tan[k][i]),
    // which LH1's model reads.
    double tan[2][MLE_MAX_POINTS];
    double ref[2][MLE_MAX_POINTS];
    // Each sensor's plane references, which LH2's model reads: cos p0 and
    // sin p0 of p0 = raw + phase, and (p0 - phase) - raw (set_plane_references).
    double plane_cos[2][MLE_MAX_POINTS];
    double plane_sin[2][MLE_MAX_POINTS];
    double plane_offset[2][MLE_MAX_POINTS];
};

// Sensor i's plane references from its raw angles (M.raw, M.station), given
// sin p0 and cos p0 of p0 = raw + phase, lane k for plane k; a plane not
// measured (raw 0) has one too, which its weight 0 leaves unread.
template <class L>
inline void set_plane_references(ModelProblem &M, int i, L sin_p0, L cos_p0)
{
    for (int k = 0; k < 2; ++k) {
        const double phase = M.station.sweep[k].phase, p0 = M.raw[k][i] + phase;
        M.plane_cos[k][i] = cos_p0[k];
        M.plane_sin[k][i] = sin_p0[k];
        M.plane_offset[k][i] = (p0 - phase) - M.raw[k][i];
    }
}

// The same, with the sine and cosine from their series (sin_cos_lanes).
template <class L>
inline void set_plane_references(ModelProblem &M, int i)
{
    const PreparedSweep &a = M.station.sweep[0], &b = M.station.sweep[1];
    L sin_p0, cos_p0;
    stations::sin_cos_lanes(sin_p0, cos_p0, L{M.raw[0][i] + a.phase, M.raw[1][i] + b.phase});
    set_plane_references(M, i, sin_p0, cos_p0);
}

// Sensor i of `from` as sensor j of `to`, and its measurements counted in
// to.residuals.
inline void copy_sensor(ModelProblem &to, int j, const ModelProblem &from, int i)
{
    for (int k = 0; k < 3; ++k)
        to.q[k][j] = from.q[k][i];
    for (int k = 0; k < 2; ++k) {
        to.raw[k][j] = from.raw[k][i];
        to.seen[k][j] = from.seen[k][i];
        to.tan[k][j] = from.tan[k][i];
        to.ref[k][j] = from.ref[k][i];
        to.plane_cos[k][j] = from.plane_cos[k][i];
        to.plane_sin[k][j] = from.plane_sin[k][i];
        to.plane_offset[k][j] = from.plane_offset[k][i];
        to.residuals += from.seen[k][i] > 0.0;
    }
}

// LH2's planes take the series of their arc from the reference
// (stations::asin_series_lanes) while its sine is below this.
inline constexpr double kAsinSeriesLimit = 1.0 / 32;

// The radii of LH2's planes at the point (X, Y, Z) of frame E: 1 / r with
// r^2 = X^2 + Y^2, and per plane k Z, m = sqrt(r^2 - (k Z)^2) and 1 / m (one
// division for the three); inside is false where the clip holds in a lane
// (m^2 <= 0), and then only inv_r and kZ are set.
template <class L>
struct PlaneRadii {
    double inv_r;
    L kZ, m, inv_m;
    bool inside;
};

template <class L>
ORTHOPOSE_ALWAYS_INLINE PlaneRadii<L> plane_radii(const stations::LaneStation<L> &c, double X, double Y, double Z)
{
    PlaneRadii<L> out;
    const double r2 = X * X + Y * Y, r = std::sqrt(r2);
    out.kZ = c.k * Z;
    const L m2 = r2 - out.kZ * out.kZ;
    out.inside = positive(m2);
    if (!out.inside) {
        out.inv_r = 1.0 / r;
        return out;
    }
    out.m = sqrt(m2);
    const double inv = 1.0 / (r * out.m[0] * out.m[1]);
    out.inv_m = (r * L{out.m[1], out.m[0]}) * inv;
    out.inv_r = (out.m[0] * out.m[1]) * inv;
    return out;
}

// The residuals f - raw of both planes of an LH2 station for sensor i of M
// at the point (X, Y, Z) of frame E, lane k for plane k, from their radii
// (plane_radii), with their gradients with respect to (X, Y, Z); see above.
// Unless all_seen, a plane not measured (seen 0) is left out of the choice
// of the series; its residual is then to be weighted 0.
template <bool all_seen, class L>
ORTHOPOSE_ALWAYS_INLINE void planes(L &e, L grad[3], const stations::LaneStation<L> &c, const PlaneRadii<L> &radii,
                                    double X, double Y, const ModelProblem &M, int i)
{
    const double inv_r = radii.inv_r, inv_r2 = inv_r * inv_r;
    // The arc P - p0 with its offset, k Z / m = w u and k / m = w k / r, the
    // asin's derivative w = r / m.
    L base, wu, dz;
    if (radii.inside) {
        const L cos_p = {M.plane_cos[0][i], M.plane_cos[1][i]}, sin_p = {M.plane_sin[0][i], M.plane_sin[1][i]};
        const L A = X * cos_p + Y * sin_p, B = X * sin_p - Y * cos_p;
        const L num = radii.kZ * A - radii.m * B;
        L s = num * inv_r2; // sin(P - p0)
        if constexpr (!all_seen)
            s = s * L{M.seen[0][i], M.seen[1][i]};
        L arc;
        if (within(s, L{kAsinSeriesLimit, kAsinSeriesLimit})) {
            L unused;
            stations::asin_series_lanes(arc, unused, s);
        } else {
            const L den = radii.m * A + radii.kZ * B;
            arc = L{std::atan2(num[0], den[0]), std::atan2(num[1], den[1])};
        }
        base = arc + L{M.plane_offset[0][i], M.plane_offset[1][i]};
        wu = radii.kZ * radii.inv_m;
        dz = c.k * radii.inv_m;
    } else {
        const L u = radii.kZ * inv_r;
        L s, w;
        stations::ClippedAsinLanes{}(s, w, u);
        base = ((std::atan2(Y, X) + s) - c.phase) - L{M.raw[0][i], M.raw[1][i]};
        wu = w * u;
        dz = w * c.k * inv_r;
    }
    // gibmag sin(a + gibphase) and gibmag cos(a + gibphase) from cos a = X / r
    // and sin a = Y / r.
    const L gib_sin = (Y * c.gib_cos + X * c.gib_sin) * inv_r, gib_cos = (X * c.gib_cos - Y * c.gib_sin) * inv_r;
    const L da = (1.0 - gib_sin) * inv_r2, wu_r2 = wu * inv_r2;
    grad[0] = -da * Y - wu_r2 * X;
    grad[1] = da * X - wu_r2 * Y;
    grad[2] = dz;
    e = base + gib_cos;
}

// 1 / r of an LH1 station's rotors at the point (X, Y, Z) of frame E, lane
// k for rotor k: the vertical rotor sees (X, Z, -Y), so its radius is the
// horizontal rotor's sqrt(X^2 + Z^2) and the other way round.
template <class L>
ORTHOPOSE_ALWAYS_INLINE L rotor_radii(double X, double Y, double Z)
{
    return 1.0 / sqrt(L{X * X + Y * Y, X * X + Z * Z});
}

// Both rotors of an LH1 station from their radii (rotor_radii).
template <class L>
ORTHOPOSE_ALWAYS_INLINE void rotors(L &angle, L grad[3], const stations::LaneStation<L> &c, L inv_r, double X, double Y, double Z,
                   double aY, double aZ)
{
    const L y = {Y, Z}, z = {Z, -Y}, a = {aY, aZ}, b = {aZ, -aY};
    const L inv_r2 = inv_r * inv_r;
    const L inv_xz2 = {inv_r2[1], inv_r2[0]};
    const L k_r = c.k * inv_r, u = z * k_r;
    L s, w;
    stations::ClippedAsinLanes{}(s, w, u);
    // gibmag sin(a + gibphase) and gibmag cos(a + gibphase) from cos a = X / r
    // and sin a = y / r.
    const L gib_sin = (y * c.gib_cos + X * c.gib_sin) * inv_r, gib_cos = (X * c.gib_cos - y * c.gib_sin) * inv_r;
    const L da = (1.0 + gib_cos) * inv_r2, db = c.minus_2curve * b * inv_xz2, wu = w * u * inv_r2;
    const L g0 = (wu * X - da * y) - db * z;
    const L g1 = da * X + wu * y;
    const L g2 = db * X - w * k_r;
    angle = a - s - c.phase + gib_sin - c.curve * b * b;
    // Lane 1's gradient is with respect to (X, Z, -Y).
    grad[0] = g0;
    grad[1] = L{g1[0], -g2[1]};
    grad[2] = L{g2[0], g1[1]};
}

// The residuals f - raw of both sweeps of sensor i of M at the point (X, Y,
// Z) of frame E, lane k for sweep k, unweighted, with their gradients with
// respect to (X, Y, Z); LH1 reads aY = atan2(Y, X) and aZ = atan2(Z, X),
// LH2 neither.
template <StationGeneration G, class L>
ORTHOPOSE_ALWAYS_INLINE void sweep_residuals(L &e, L grad[3], const stations::LaneStation<L> &c, double X, double Y,
                                             double Z, double aY, double aZ, const ModelProblem &M, int i)
{
    if constexpr (G == STATION_LH2) {
        planes<false>(e, grad, c, plane_radii(c, X, Y, Z), X, Y, M, i);
    } else {
        L angle;
        rotors(angle, grad, c, rotor_radii<L>(X, Y, Z), X, Y, Z, aY, aZ);
        e = angle - L{M.raw[0][i], M.raw[1][i]};
    }
}

template <class L>
void sweep_residuals(L &e, L grad[3], const stations::LaneStation<L> &c, double X, double Y, double Z, double aY,
                     double aZ, const ModelProblem &M, int i)
{
    if (c.generation == STATION_LH2)
        sweep_residuals<STATION_LH2>(e, grad, c, X, Y, Z, aY, aZ, M, i);
    else
        sweep_residuals<STATION_LH1>(e, grad, c, X, Y, Z, aY, aZ, M, i);
}

// Levenberg-Marquardt on the model's residuals from pose, which it updates,
// with MleSolve's stopping rule (mle_levenberg_marquardt.h). It may move the
// problem's reference rays (LH1).
Refinement refine_model(Pose &pose, ModelProblem &M, int max_iterations);

// MleSolveStation and MleSolveStationEx with the refinement's iteration cap
// as a parameter; options may be null (the defaults).
MleStatus solve_station(MleResult *result, const StationModel *model, const StationMeasurement *measurements,
                        int nMeasurements, const float X_in[3][MLE_MAX_POINTS], int frame,
                        int max_iterations);
MleStatus solve_station_ex(MleStationResultEx *result, const MleOptions *options, const StationModel *model,
                           const StationMeasurement *measurements, int nMeasurements,
                           const float X_in[3][MLE_MAX_POINTS], int frame, int max_iterations);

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

// Sensor i at pose in the station's frame S: its lever arm r = R q, its
// depth y' (false when not in front, y' <= 0) and (x', z') in the lanes of
// xz.
template <class L>
ORTHOPOSE_ALWAYS_INLINE bool point_in_frame(Vec3 &r, double &y, L &xz, const Pose &pose, const ModelProblem &M,
                                            int i)
{
    using linalg::operator*;
    r = pose.R * Vec3{M.q[0][i], M.q[1][i], M.q[2][i]};
    y = r[1] + pose.c[1];
    if (!(y > 0.0))
        return false;
    xz = L{r[0] + pose.c[0], r[2] + pose.c[2]};
    return true;
}

// point_in_frame, and the arc tangents alpha from the reference ray (see
// angle(); exact beyond the series, where `beyond` is set).
template <class L>
ORTHOPOSE_ALWAYS_INLINE bool point_at(Vec3 &r, double &y, L &xz, L &alpha, bool &beyond, const Pose &pose,
                                      const ModelProblem &M, int i)
{
    if (!point_in_frame(r, y, xz, pose, M, i))
        return false;
    const L t = {M.tan[0][i], M.tan[1][i]};
    const L num = xz - y * t, den = y + xz * t;
    alpha = L{M.ref[0][i], M.ref[1][i]} + angle(num, den);
    beyond = !within(num, kSeriesLimit * den);
    return true;
}

// evaluate_model for the station's generation G; all_seen when every sweep
// of every sensor is measured, which leaves out the weights.
template <StationGeneration G, class L, bool all_seen>
bool evaluate_model_of(Normal &N, const Pose &pose, ModelProblem &M)
{
    const stations::LaneStation<L> lanes = stations::in_lanes<L>(M.station);
    // Each pass over every point, so that the points' chains of dependent
    // operations (a division, square roots) overlap: the points in the
    // station's frame (and LH1's arc tangents), the radii, the model and the
    // Jacobian rows, then their sums.
    double lever[3][MLE_MAX_POINTS], depth[MLE_MAX_POINTS];
    L side[MLE_MAX_POINTS], alpha[G == STATION_LH1 ? MLE_MAX_POINTS : 1];
    for (int i = 0; i < M.n; ++i) {
        Vec3 r;
        double y;
        L xz;
        if constexpr (G == STATION_LH2) {
            if (!point_in_frame(r, y, xz, pose, M, i))
                return false;
        } else {
            bool beyond;
            if (!point_at(r, y, xz, alpha[i], beyond, pose, M, i))
                return false;
            if (beyond) {
                // The reference ray moves to the point.
                const L ray = xz / y;
                for (int k = 0; k < 2; ++k) {
                    M.tan[k][i] = ray[k];
                    M.ref[k][i] = alpha[i][k];
                }
            }
        }
        for (int k = 0; k < 3; ++k)
            lever[k][i] = r[k];
        depth[i] = y;
        side[i] = xz;
    }
    // The radii in a pass of their own: square roots and a division.
    PlaneRadii<L> radii[G == STATION_LH2 ? MLE_MAX_POINTS : 1];
    L rotor_inv_r[G == STATION_LH1 ? MLE_MAX_POINTS : 1];
    for (int i = 0; i < M.n; ++i) {
        if constexpr (G == STATION_LH2)
            radii[i] = plane_radii(lanes, depth[i], -side[i][0], side[i][1]);
        else
            rotor_inv_r[i] = rotor_radii<L>(depth[i], -side[i][0], side[i][1]);
    }
    L J[6][MLE_MAX_POINTS], e[MLE_MAX_POINTS] = {};
    for (int i = 0; i < M.n; ++i) {
        const double rx = lever[0][i], ry = lever[1][i], rz = lever[2][i];
        L gE[3];
        if constexpr (G == STATION_LH2) {
            planes<all_seen>(e[i], gE, lanes, radii[i], depth[i], -side[i][0], M, i);
        } else {
            L f;
            rotors(f, gE, lanes, rotor_inv_r[i], depth[i], -side[i][0], side[i][1], -alpha[i][0], alpha[i][1]);
            e[i] = f - L{M.raw[0][i], M.raw[1][i]};
        }
        L gx = -gE[1], gy = gE[0], gz = gE[2];
        if constexpr (!all_seen) {
            const L seen = {M.seen[0][i], M.seen[1][i]};
            e[i] = e[i] * seen;
            gx = gx * seen;
            gy = gy * seen;
            gz = gz * seen;
        }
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

// Residuals and normal equations at pose; false when a point is not in front
// of the station. LH1's reference rays of the points beyond the series
// follow them.
template <class L>
bool evaluate_model(Normal &N, const Pose &pose, ModelProblem &M)
{
    const bool lh2 = M.station.generation == STATION_LH2;
    if (M.residuals == 2 * M.n)
        return lh2 ? evaluate_model_of<STATION_LH2, L, true>(N, pose, M)
                   : evaluate_model_of<STATION_LH1, L, true>(N, pose, M);
    return lh2 ? evaluate_model_of<STATION_LH2, L, false>(N, pose, M)
               : evaluate_model_of<STATION_LH1, L, false>(N, pose, M);
}

// The residuals of sensor i at pose, in the lanes of e (0 for a sweep not
// measured), as evaluate_model gives them, without moving a reference (arc
// tangents beyond the series are taken whole); false when the sensor is not
// in front of the station. For starts and samples anywhere, not only near
// the references.
template <StationGeneration G, class L>
bool model_residuals_of(L &e, const Pose &pose, const ModelProblem &M, int i)
{
    Vec3 r;
    double y;
    L xz, alpha = {};
    if constexpr (G == STATION_LH2) {
        if (!point_in_frame(r, y, xz, pose, M, i))
            return false;
    } else {
        bool beyond;
        if (!point_at(r, y, xz, alpha, beyond, pose, M, i))
            return false;
    }
    L gE[3];
    sweep_residuals<G>(e, gE, stations::in_lanes<L>(M.station), y, -xz[0], xz[1], -alpha[0], alpha[1], M, i);
    e = e * L{M.seen[0][i], M.seen[1][i]};
    return true;
}

template <class L>
bool model_residuals(L &e, const Pose &pose, const ModelProblem &M, int i)
{
    return M.station.generation == STATION_LH2 ? model_residuals_of<STATION_LH2>(e, pose, M, i)
                                               : model_residuals_of<STATION_LH1>(e, pose, M, i);
}

} // namespace orthopose::mle

#endif
