// SPDX-License-Identifier: MIT
// The sweep models of both station generations in frame E, written once as
// templates over the precision, and the C entry points in frame S.
#include <orthopose/stations/station_model.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "sweep_model.h"

// Evaluates lighthouse sweep angles and their gradients, and inverts the models. Points arrive in
// frame S, are rotated into frame E, go through sweeps_at_angles, and the gradients are rotated
// back to S. The calibration is first reduced to a prepared station; the Station calls build one
// each time, while the Prepared calls take one the caller keeps. Correction runs the same forward
// model in a loop, starting from the raw angles. No state is shared between calls, and an unknown
// generation gives NaN in the angle and direction results.
extern "C" const double StationFromEcosystemRotation[3][3] = {
    {0.0, -1.0, 0.0}, // x' = -Y
    {1.0, 0.0, 0.0},  // y' =  X
    {0.0, 0.0, 1.0},  // z' =  Z
};

namespace {

template <class T>
constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();

// The tilt of the LH2 planes, pi/6, and its tangent 1/sqrt(3).
template <class T>
constexpr T kPlaneTilt = std::numbers::pi_v<T> / 6;
template <class T>
constexpr T kTanPlaneTilt = std::numbers::inv_sqrt3_v<T>;

// Multiplies by R, or by its transpose, which is the inverse because R is a rotation. out and p
// must be different arrays, since out[0] is stored while p[0] is still needed. With R as above,
// (1, 2, 3) in E becomes (-2, 1, 3) in S; done in place, the second component would read -2
// instead of 1.
template <class T>
void rotate(T out[3], const double (&R)[3][3], const T p[3], bool transpose)
{
    for (int r = 0; r < 3; ++r) {
        T sum = 0;
        for (int c = 0; c < 3; ++c)
            sum += T(transpose ? R[c][r] : R[r][c]) * p[c];
        out[r] = sum;
    }
}

template <class T>
void station_from_ecosystem(T p_S[3], const T p_E[3])
{
    rotate(p_S, StationFromEcosystemRotation, p_E, false);
}

template <class T>
void ecosystem_from_station(T p_E[3], const T p_S[3])
{
    rotate(p_E, StationFromEcosystemRotation, p_S, true);
}

// The prepared form of each precision.
template <class T>
struct Prepared;
// The primary template is only declared, so a precision other than double or float fails to
// compile.
template <>
struct Prepared<double> {
    using Station = PreparedStation;
};
template <>
struct Prepared<float> {
    using Station = PreparedStationF;
};

// The terms of the model that do not depend on the point: the slope k of the
// asin argument u = z k / r, and the cosine and sine of gibphase, so that
// sin(a + gibphase) and cos(a + gibphase) follow from cos a = x / r and
// sin a = y / r.
template <class T>
void prepare(typename Prepared<T>::Station &out, const StationModel &model)
{
    out.generation = model.generation;
    for (int sweep = 0; sweep < 2; ++sweep) {
        const SweepCalibration &c = model.sweep[sweep];
        const T tilt = T(c.tilt), gibphase = T(c.gibphase);
        // The LH2 planes lean in opposite directions, and the calibrated tilt is subtracted from
        // both. A tilt of 0.01 gives slopes of about -0.591 for sweep 0 and 0.564 for sweep 1; LH1
        // takes tan(tilt) directly.
        const T t = sweep == 0 ? -kPlaneTilt<T> : kPlaneTilt<T>;
        out.sweep[sweep] = {std::tan(model.generation == STATION_LH1 ? tilt : t - tilt),
                            T(c.phase),
                            T(c.curve),
                            T(c.gibmag),
                            std::cos(gibphase),
                            std::sin(gibphase)};
    }
}

// The sweeps `first` to `last` of the station at the point p of frame E,
// with their gradients with respect to p in frame E.
template <class T, class Station>
void sweeps_E(T angle[2], T grad[2][3], const Station &station, int first, int last, const T p[3])
{
    const T aY = std::atan2(p[1], p[0]);
    // Skips an arc tangent that the LH2 model does not read.
    const T aZ = station.generation == STATION_LH2 ? T(0) : std::atan2(p[2], p[0]);
    orthopose::stations::sweeps_at_angles(angle, grad, station, first, last, p[0], p[1], p[2], aY, aZ);
}

bool valid(StationGeneration generation) { return generation == STATION_LH1 || generation == STATION_LH2; }

template <class T, class Station>
void sweep_angle(T *angle, T gradient[3], const Station &station, int sweep, const T p_S[3])
{
    // Runs before anything else because sweep indexes a and g_E below.
    if (!valid(station.generation) || (sweep != 0 && sweep != 1)) {
        *angle = kNaN<T>;
        if (gradient)
            gradient[0] = gradient[1] = gradient[2] = kNaN<T>;
        return;
    }
    T p_E[3], a[2], g_E[2][3];
    ecosystem_from_station(p_E, p_S);
    // Only entry `sweep` of a and g_E is filled; the other stays uninitialised and must not be
    // read.
    sweeps_E(a, g_E, station, sweep, sweep, p_E);
    *angle = a[sweep];
    // As p_E = R^T p_S, the chain rule makes the gradient in S equal to R times the one in E, so
    // it turns like a point.
    if (gradient)
        station_from_ecosystem(gradient, g_E[sweep]);
}

template <class T, class Station>
void angles(T out[2], T jacobian[2][3], const Station &station, const T p_S[3])
{
    if (!valid(station.generation)) {
        for (int k = 0; k < 2; ++k) {
            out[k] = kNaN<T>;
            if (jacobian)
                jacobian[k][0] = jacobian[k][1] = jacobian[k][2] = kNaN<T>;
        }
        return;
    }
    T p_E[3], g_E[2][3];
    ecosystem_from_station(p_E, p_S);
    sweeps_E(out, g_E, station, 0, 1, p_E);
    if (jacobian)
        for (int k = 0; k < 2; ++k)
            station_from_ecosystem(jacobian[k], g_E[k]);
}

// Returns the station by value; as a temporary argument it lives until the evaluating call ends.
// Both sweeps are prepared even if one is wanted.
template <class T>
typename Prepared<T>::Station prepared(const StationModel &model)
{
    typename Prepared<T>::Station p;
    prepare<T>(p, model);
    return p;
}

template <class T>
void planes_to_pair(T pair[2], const T planes[2])
{
    // Copied first, so pair may be the same array as planes.
    const T p0 = planes[0], p1 = planes[1];
    pair[0] = (p0 + p1) / 2;
    pair[1] = std::atan2(std::sin(p1 - p0), kTanPlaneTilt<T> * (std::cos(p0) + std::cos(p1)));
}

// Inverse of planes_to_pair for directions in front of the station that both planes reach. The
// arrays must differ, because pair[0] is read again after planes[0] is stored.
template <class T>
void pair_to_planes(T planes[2], const T pair[2])
{
    const T th = std::tan(pair[0]);
    // With X = 1, the root is r / X, so q is Z / r.
    const T q = std::tan(pair[1]) / std::sqrt(1 + th * th);
    // The clip keeps asin defined where a plane cannot reach the direction, at azimuth 0 beyond 60
    // degrees of elevation. There s stays at pi/2 in magnitude and the round trip no longer
    // returns the same pair.
    const T s = std::asin(std::fmin(T(1), std::fmax(T(-1), q * kTanPlaneTilt<T>)));
    planes[0] = pair[0] - s;
    planes[1] = pair[0] + s;
}

// The direction of frame E at which the generation's ideal model reports e.
template <class T>
void ideal_direction(T p_E[3], StationGeneration generation, T e0, T e1)
{
    // The direction is scaled to X = 1, not to unit length, so its y' component in S is 1.
    p_E[0] = 1;
    if (generation == STATION_LH1) {
        p_E[1] = std::tan(e0);
        p_E[2] = std::tan(e1);
    } else if (generation == STATION_LH2) {
        p_E[1] = std::tan((e0 + e1) / 2);
        p_E[2] = std::sin(e1 - e0) / (kTanPlaneTilt<T> * (std::cos(e0) + std::cos(e1)));
    } else {
        p_E[0] = p_E[1] = p_E[2] = kNaN<T>;
    }
}

template <class T>
void ideal_direction_S(T dir_S[3], StationGeneration generation, const T ideal[2])
{
    T p_E[3];
    ideal_direction(p_E, generation, ideal[0], ideal[1]);
    station_from_ecosystem(dir_S, p_E);
}

// Fixed-point iteration e += raw - F(e), which suits a model F that differs little from the
// identity. For LH1 with only a phase of -0.01, raw 0.21 gives F = 0.22 and e = 0.20; the next
// step finds F = 0.21 and a zero correction.
template <class T>
int correct_angles(T ideal[2], const StationModel *model, const T raw[2])
{
    if (!valid(model->generation)) {
        ideal[0] = ideal[1] = kNaN<T>;
        return 0;
    }
    const auto station = prepared<T>(*model);
    const T tolerance = T(STATION_CORRECTION_TOLERANCE);
    T e0 = raw[0], e1 = raw[1];
    for (int step = 0; step < STATION_CORRECTION_MAX_STEPS; ++step) {
        T p_E[3], f[2], unused[2][3];
        ideal_direction(p_E, model->generation, e0, e1);
        sweeps_E(f, unused, station, 0, 1, p_E);
        const T d0 = raw[0] - f[0];
        const T d1 = raw[1] - f[1];
        e0 += d0;
        e1 += d1;
        // Tested after the update, so the result includes the last correction. Both sweeps must
        // settle in the same step, and a NaN fails the comparison, so such input ends with 0.
        if (std::fabs(d0) < tolerance && std::fabs(d1) < tolerance) {
            ideal[0] = e0;
            ideal[1] = e1;
            return 1;
        }
    }
    // The last iterate is stored even without convergence.
    ideal[0] = e0;
    ideal[1] = e1;
    return 0;
}

} // namespace

extern "C" {

void StationFromEcosystem(double p_S[3], const double p_E[3]) { station_from_ecosystem(p_S, p_E); }
void EcosystemFromStation(double p_E[3], const double p_S[3]) { ecosystem_from_station(p_E, p_S); }
void StationFromEcosystemF(float p_S[3], const float p_E[3]) { station_from_ecosystem(p_S, p_E); }
void EcosystemFromStationF(float p_E[3], const float p_S[3]) { ecosystem_from_station(p_E, p_S); }

// The generation must be set after the reset, which would otherwise clear it. It is not checked
// here.
void StationModelIdeal(StationModel *model, StationGeneration generation)
{
    *model = StationModel{};
    model->generation = generation;
}

void StationSweepAngle(double *angle, double gradient[3], const StationModel *model, int sweep,
                       const double p_S[3])
{
    sweep_angle(angle, gradient, prepared<double>(*model), sweep, p_S);
}

void StationSweepAngleF(float *angle, float gradient[3], const StationModel *model, int sweep,
                        const float p_S[3])
{
    sweep_angle(angle, gradient, prepared<float>(*model), sweep, p_S);
}

void StationAngles(double out[2], double jacobian[2][3], const StationModel *model,
                   const double p_S[3])
{
    angles(out, jacobian, prepared<double>(*model), p_S);
}

void StationAnglesF(float out[2], float jacobian[2][3], const StationModel *model, const float p_S[3])
{
    angles(out, jacobian, prepared<float>(*model), p_S);
}

// Copies the calibration values, so a later change to the model needs a new call. An unknown
// generation is carried along and turned into NaN on evaluation.
void StationPrepare(PreparedStation *prepared_station, const StationModel *model)
{
    prepare<double>(*prepared_station, *model);
}

void StationPrepareF(PreparedStationF *prepared_station, const StationModel *model)
{
    prepare<float>(*prepared_station, *model);
}

// Same result as StationSweepAngle without repeating the tangent, sine and cosine of the
// calibration, for repeated points on one station. gradient may be null.
void PreparedSweepAngle(double *angle, double gradient[3], const PreparedStation *station, int sweep,
                        const double p_S[3])
{
    sweep_angle(angle, gradient, *station, sweep, p_S);
}

void PreparedSweepAngleF(float *angle, float gradient[3], const PreparedStationF *station, int sweep,
                         const float p_S[3])
{
    sweep_angle(angle, gradient, *station, sweep, p_S);
}

void PreparedAngles(double out[2], double jacobian[2][3], const PreparedStation *station,
                    const double p_S[3])
{
    angles(out, jacobian, *station, p_S);
}

void PreparedAnglesF(float out[2], float jacobian[2][3], const PreparedStationF *station,
                     const float p_S[3])
{
    angles(out, jacobian, *station, p_S);
}

void Lh2PlanesToPair(double pair[2], const double planes[2]) { planes_to_pair(pair, planes); }
void Lh2PlanesToPairF(float pair[2], const float planes[2]) { planes_to_pair(pair, planes); }
void Lh2PairToPlanes(double planes[2], const double pair[2]) { pair_to_planes(planes, pair); }
void Lh2PairToPlanesF(float planes[2], const float pair[2]) { pair_to_planes(planes, pair); }

void StationIdealDirection(double dir_S[3], StationGeneration generation, const double ideal[2])
{
    ideal_direction_S(dir_S, generation, ideal);
}

void StationIdealDirectionF(float dir_S[3], StationGeneration generation, const float ideal[2])
{
    ideal_direction_S(dir_S, generation, ideal);
}

// Returns 1 on convergence and 0 otherwise. ideal is written either way, so the return value must
// be checked. It may be the same array as raw, which is no longer read once ideal is stored.
int StationCorrectAngles(double ideal[2], const StationModel *model, const double raw[2])
{
    return correct_angles(ideal, model, raw);
}

int StationCorrectAnglesF(float ideal[2], const StationModel *model, const float raw[2])
{
    return correct_angles(ideal, model, raw);
}

} // extern "C"
