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
//
// The model in lanes (sweeps_in_lanes below) is the one of sweep_model.h,
// arranged for the solver: one reciprocal of the radii in place of each
// division by them, and LH2's asin, whose argument z k / r is far from 0
// (k = tan(pi/6 -/+ tilt)), from a reference of its own as the arc tangents
// come from theirs: with c = sqrt(1 - u^2), which the derivative 1 / c needs
// anyway, and the reference's u0, c0 and s0 = asin(u0), asin(u) = s0 +
// asin(u c0 - u0 c) (the sine of the difference of the two arcs), the last
// a short series while the point has moved little. Where it has moved
// beyond the series (kAsinSeriesLimit) std::asin gives the value and u
// becomes the reference. It agrees with the scalar model to a few units in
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
    // Each sensor's reference ray and its angles, ref[k][i] = atan(tan[k][i]);
    // LH2's model does not read alpha1, whose reference may be left at 0.
    double tan[2][MLE_MAX_POINTS];
    double ref[2][MLE_MAX_POINTS];
    // Each sensor's reference of LH2's asin: its argument u0, sqrt(1 - u0^2)
    // and asin(u0); 0, 1 and 0 until an evaluation moves it.
    double asin_u[2][MLE_MAX_POINTS];
    double asin_c[2][MLE_MAX_POINTS];
    double asin_s[2][MLE_MAX_POINTS];
};

// The reference of every sensor's asin at 0, as gather() leaves it.
inline void reset_asin_references(ModelProblem &M)
{
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < MLE_MAX_POINTS; ++i) {
            M.asin_u[k][i] = 0.0;
            M.asin_c[k][i] = 1.0;
            M.asin_s[k][i] = 0.0;
        }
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
        to.asin_u[k][j] = from.asin_u[k][i];
        to.asin_c[k][j] = from.asin_c[k][i];
        to.asin_s[k][j] = from.asin_s[k][i];
        to.residuals += from.seen[k][i] > 0.0;
    }
}

// The asin of LH2's model holds its series from the reference while the
// sine of the arc between them is below this.
inline constexpr double kAsinSeriesLimit = 1.0 / 32;

// asin(d) for |d| below kAsinSeriesLimit: the series of
// stations::asin_series to its last term, the polynomial in d^2 summed in
// parts side by side (Estrin's scheme) to shorten the chain of dependent
// operations.
template <class L>
ORTHOPOSE_ALWAYS_INLINE L asin_near_reference(L d)
{
    const L t = d * d, t2 = t * t;
    const L low = (1.0 / 6 + t * (3.0 / 40)) + t2 * (5.0 / 112);
    const L high = (35.0 / 1152 + t * (63.0 / 2816)) * (t2 * t);
    return d + (d * t) * (low + high);
}

// Both sweeps of a station at the point (X, Y, Z) of frame E, lane k for
// sweep k, with their gradients with respect to (X, Y, Z), given aY =
// atan2(Y, X) and aZ = atan2(Z, X) (LH2 does not read aZ); the model of
// sweep_model.h (sweep_model), see above. Sensor i's asin references of M
// are read, and follow the point in *move when it is not null (M itself).
// The radii of LH2's planes at the point (X, Y, Z) of frame E: 1 / r with
// r^2 = X^2 + Y^2, and per plane u = k Z / r, sqrt(1 - u^2) and its
// reciprocal w, the asin's derivative; inside is false where the clip holds
// in a lane (|u| >= 1), and then only u and inv_r are set.
template <class L>
struct PlaneRadii {
    double inv_r;
    L u, cu, w;
    bool inside;
};

// The square roots of plane_radii: r and m = r sqrt(1 - u^2) = sqrt(r^2 -
// (k Z)^2) side by side; `product` is r m0 m1, or r alone where the clip
// holds in a lane.
template <class L>
struct PlaneRoots {
    double r2, r, product;
    L kZ, m;
    bool inside;
};

template <class L>
ORTHOPOSE_ALWAYS_INLINE PlaneRoots<L> plane_roots(const stations::LaneStation<L> &c, double X, double Y, double Z)
{
    PlaneRoots<L> out;
    out.r2 = X * X + Y * Y;
    out.r = std::sqrt(out.r2);
    out.kZ = c.k * Z;
    const L m2 = out.r2 - out.kZ * out.kZ;
    out.inside = m2[0] > 0.0 && m2[1] > 0.0;
    out.m = out.inside ? sqrt(m2) : L{1.0, 1.0};
    out.product = out.inside ? out.r * out.m[0] * out.m[1] : out.r;
    return out;
}

// The radii from the roots and the reciprocal of their product, which
// gives 1 / (r m0) and 1 / (r m1), so that one division serves both planes
// (and, in the solver's evaluation, the arc tangent's quotient beside it).
template <class L>
ORTHOPOSE_ALWAYS_INLINE PlaneRadii<L> plane_radii_from(const PlaneRoots<L> &roots, double inv_product)
{
    PlaneRadii<L> out;
    out.inside = roots.inside;
    if (out.inside) {
        const L inv_rm = L{roots.m[1], roots.m[0]} * inv_product;
        out.inv_r = roots.m[0] * inv_rm[0];
        out.cu = roots.m * out.inv_r;
        out.w = roots.r2 * inv_rm;
    } else {
        out.inv_r = inv_product;
    }
    out.u = roots.kZ * out.inv_r;
    return out;
}

template <class L>
ORTHOPOSE_ALWAYS_INLINE PlaneRadii<L> plane_radii(const stations::LaneStation<L> &c, double X, double Y, double Z)
{
    const PlaneRoots<L> roots = plane_roots(c, X, Y, Z);
    return plane_radii_from(roots, 1.0 / roots.product);
}

// Both planes of an LH2 station from their radii (plane_radii).
template <class L>
ORTHOPOSE_ALWAYS_INLINE void planes(L &angle, L grad[3], const stations::LaneStation<L> &c, const PlaneRadii<L> &radii, double X,
                   double Y, double aY, const ModelProblem &M, ModelProblem *move, int i)
{
    const double inv_r = radii.inv_r;
    const L u = radii.u;
    L s, w;
    if (radii.inside) {
        const L cu = radii.cu;
        w = radii.w;
        const L u0 = {M.asin_u[0][i], M.asin_u[1][i]}, c0 = {M.asin_c[0][i], M.asin_c[1][i]};
        const L d = u * c0 - u0 * cu;
        if (within(d, L{kAsinSeriesLimit, kAsinSeriesLimit})) {
            s = L{M.asin_s[0][i], M.asin_s[1][i]} + asin_near_reference(d);
        } else {
            // u is inside [-1, 1] to rounding: clipped, as the model is.
            s = L{std::asin(std::fmin(1.0, std::fmax(-1.0, u[0]))),
                  std::asin(std::fmin(1.0, std::fmax(-1.0, u[1])))};
            if (move)
                for (int k = 0; k < 2; ++k) {
                    move->asin_u[k][i] = u[k];
                    move->asin_c[k][i] = cu[k];
                    move->asin_s[k][i] = s[k];
                }
        }
    } else {
        stations::ClippedAsinLanes{}(s, w, u);
    }
    // gibmag sin(a + gibphase) and gibmag cos(a + gibphase) from cos a = X / r
    // and sin a = Y / r.
    const double inv_r2 = inv_r * inv_r;
    const L gib_sin = (Y * c.gib_cos + X * c.gib_sin) * inv_r, gib_cos = (X * c.gib_cos - Y * c.gib_sin) * inv_r;
    const L da = (1.0 - gib_sin) * inv_r2, wu = w * u * inv_r2;
    grad[0] = -da * Y - wu * X;
    grad[1] = da * X - wu * Y;
    grad[2] = w * c.k * inv_r;
    angle = aY + s - c.phase + gib_cos;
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

template <StationGeneration G, class L>
inline void sweeps_of(L &angle, L grad[3], const stations::LaneStation<L> &c, double X, double Y, double Z,
                      double aY, double aZ, const ModelProblem &M, ModelProblem *move, int i)
{
    if constexpr (G == STATION_LH2) {
        planes(angle, grad, c, plane_radii(c, X, Y, Z), X, Y, aY, M, move, i);
        return;
    }
    rotors(angle, grad, c, rotor_radii<L>(X, Y, Z), X, Y, Z, aY, aZ);
}

template <class L>
void sweeps_in_lanes(L &angle, L grad[3], const stations::LaneStation<L> &c, double X, double Y, double Z,
                     double aY, double aZ, ModelProblem &M, int i)
{
    if (c.generation == STATION_LH2)
        sweeps_of<STATION_LH2>(angle, grad, c, X, Y, Z, aY, aZ, M, &M, i);
    else
        sweeps_of<STATION_LH1>(angle, grad, c, X, Y, Z, aY, aZ, M, &M, i);
}

// Levenberg-Marquardt on the model's residuals from pose, which it updates,
// with MleSolve's stopping rule (mle_levenberg_marquardt.h). It may move the
// problem's references.
Refinement refine_model(Pose &pose, ModelProblem &M, int max_iterations);

// MleSolveStation and MleSolveStationEx with the refinement's iteration cap
// as a parameter; options may be null (the defaults).
MleStatus solve_station(MleResult *result, const StationModel *model, const StationMeasurement *measurements,
                        int nMeasurements, const float X_in[3][MLE_MAX_POINTS], int frame,
                        int max_iterations);
MleStatus solve_station_ex(MleStationResultEx *result, const MleOptions *options, const StationModel *model,
                           const StationMeasurement *measurements, int nMeasurements,
                           const float X_in[3][MLE_MAX_POINTS], int frame, int max_iterations);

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

// Sensor i at pose in the station's frame S: its lever arm r = R q, its
// depth y' (false when not in front, y' <= 0), (x', z') in the lanes of xz,
// and the numerator and denominator of its arc tangents from its reference
// ray (see angle()).
template <class L>
ORTHOPOSE_ALWAYS_INLINE bool point_ray(Vec3 &r, double &y, L &xz, L &num, L &den, const Pose &pose,
                                       const ModelProblem &M, int i)
{
    using linalg::operator*;
    r = pose.R * Vec3{M.q[0][i], M.q[1][i], M.q[2][i]};
    y = r[1] + pose.c[1];
    if (!(y > 0.0))
        return false;
    xz = L{r[0] + pose.c[0], r[2] + pose.c[2]};
    const L t = {M.tan[0][i], M.tan[1][i]};
    num = xz - y * t;
    den = y + xz * t;
    return true;
}

// point_ray, and the arc tangents alpha from the reference (exact beyond
// the series, where `beyond` is set).
template <class L>
ORTHOPOSE_ALWAYS_INLINE bool point_at(Vec3 &r, double &y, L &xz, L &alpha, bool &beyond, const Pose &pose, const ModelProblem &M, int i)
{
    L num, den;
    if (!point_ray(r, y, xz, num, den, pose, M, i))
        return false;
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
    // station's frame and their arc tangents, the model and the Jacobian
    // rows, then their sums.
    double lever[3][MLE_MAX_POINTS], depth[MLE_MAX_POINTS];
    L side[MLE_MAX_POINTS], alpha[MLE_MAX_POINTS];
    // The reference ray's moves where a point is beyond its series.
    const auto follow = [&M](int i, L xz, double y, L exact) {
        const L ray = xz / y;
        for (int k = 0; k < 2; ++k) {
            M.tan[k][i] = ray[k];
            M.ref[k][i] = exact[k];
        }
    };
    // LH2 reads the arc tangent of lane 0 alone, whose quotient takes the
    // other lane of the radii's division (plane_radii_from).
    L nums[G == STATION_LH2 ? MLE_MAX_POINTS : 1], dens[G == STATION_LH2 ? MLE_MAX_POINTS : 1];
    for (int i = 0; i < M.n; ++i) {
        Vec3 r;
        double y;
        L xz;
        if constexpr (G == STATION_LH2) {
            if (!point_ray(r, y, xz, nums[i], dens[i], pose, M, i))
                return false;
        } else {
            bool beyond;
            if (!point_at(r, y, xz, alpha[i], beyond, pose, M, i))
                return false;
            if (beyond)
                follow(i, xz, y, alpha[i]);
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
        if constexpr (G == STATION_LH2) {
            const PlaneRoots<L> roots = plane_roots(lanes, depth[i], -side[i][0], side[i][1]);
            const L num = nums[i], den = dens[i];
            const L quotients = L{num[0], 1.0} / L{den[0], roots.product};
            radii[i] = plane_radii_from(roots, quotients[1]);
            const L ref = {M.ref[0][i], M.ref[1][i]};
            if (within(num, kSeriesLimit * den)) {
                alpha[i] = ref + L{atan_series(quotients[0]), 0.0};
            } else {
                alpha[i] = ref + L{std::atan2(num[0], den[0]), std::atan2(num[1], den[1])};
                follow(i, side[i], depth[i], alpha[i]);
            }
        } else {
            rotor_inv_r[i] = rotor_radii<L>(depth[i], -side[i][0], side[i][1]);
        }
    }
    L J[6][MLE_MAX_POINTS], e[MLE_MAX_POINTS] = {};
    for (int i = 0; i < M.n; ++i) {
        const double rx = lever[0][i], ry = lever[1][i], rz = lever[2][i];
        L f, gE[3];
        if constexpr (G == STATION_LH2)
            planes(f, gE, lanes, radii[i], depth[i], -side[i][0], -alpha[i][0], M, &M, i);
        else
            rotors(f, gE, lanes, rotor_inv_r[i], depth[i], -side[i][0], side[i][1], -alpha[i][0], alpha[i][1]);
        L gx = -gE[1], gy = gE[0], gz = gE[2];
        e[i] = f - L{M.raw[0][i], M.raw[1][i]};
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
    L xz, alpha;
    bool beyond;
    if (!point_at(r, y, xz, alpha, beyond, pose, M, i))
        return false;
    L f, gE[3];
    sweeps_of<G>(f, gE, stations::in_lanes<L>(M.station), y, -xz[0], xz[1], -alpha[0], alpha[1], M, nullptr, i);
    e = (f - L{M.raw[0][i], M.raw[1][i]}) * L{M.seen[0][i], M.seen[1][i]};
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
