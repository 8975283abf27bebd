// SPDX-License-Identifier: MIT
// MleSolveStation: the measurements read and checked, the rays of the
// sensors seen on both sweeps as the problem of the start, every sensor in
// the model's problem, and the result in the frame asked for.
#include <orthopose/solvers/mle_station.h>

#include <cmath>
#include <numbers>

#include "mle_internal.h"
#include "mle_model.h"
#include "sweep_model.h"

namespace orthopose::mle {

using namespace linalg;

namespace {

// The measured angles of each sensor, by sensor and sweep.
struct Readings {
    float angle[2][MLE_MAX_POINTS];
    bool measured[2][MLE_MAX_POINTS];
};

bool known_generation(StationGeneration generation)
{
    return generation == STATION_LH1 || generation == STATION_LH2;
}

// False when a measurement names no sensor or sweep, or a sweep of a sensor
// a second time.
bool read_measurements(Readings &out, const StationMeasurement *measurements, int count)
{
    for (int k = 0; k < 2; ++k)
        for (int s = 0; s < MLE_MAX_POINTS; ++s)
            out.measured[k][s] = false;
    for (int i = 0; i < count; ++i) {
        const StationMeasurement &m = measurements[i];
        if (m.sensor < 0 || m.sensor >= MLE_MAX_POINTS || (m.sweep != 0 && m.sweep != 1) ||
            out.measured[m.sweep][m.sensor])
            return false;
        out.measured[m.sweep][m.sensor] = true;
        out.angle[m.sweep][m.sensor] = m.angle;
    }
    return true;
}

// The calibration values that the generation's model applies: LH2 has no
// curve.
bool finite_calibration(const StationModel &model)
{
    for (const SweepCalibration &c : model.sweep)
        if (!std::isfinite(c.phase) || !std::isfinite(c.tilt) || !std::isfinite(c.gibmag) ||
            !std::isfinite(c.gibphase) || (model.generation == STATION_LH1 && !std::isfinite(c.curve)))
            return false;
    return true;
}

bool finite_readings(const Readings &readings, const float X_in[3][MLE_MAX_POINTS])
{
    for (int s = 0; s < MLE_MAX_POINTS; ++s) {
        const bool any = readings.measured[0][s] || readings.measured[1][s];
        for (int k = 0; k < 2; ++k)
            if (readings.measured[k][s] && !std::isfinite(readings.angle[k][s]))
                return false;
        if (any && (!std::isfinite(X_in[0][s]) || !std::isfinite(X_in[1][s]) || !std::isfinite(X_in[2][s])))
            return false;
    }
    return true;
}

// The reference ray of a sensor seen on both sweeps, which is also its ray
// for the start: the direction at which the model without its small terms
// reports the raw angles (stations::approximate_direction), in frame S,
// where h and v are -alpha0 and alpha1. LH2's model does not read v, so
// that reference angle may stay 0: the ray's own tangent keeps its
// evaluations in the series.
void start_ray(double tan[2], double ref[2], const PreparedStation &station, const double raw[2])
{
    double dir_E[3], h, v;
    stations::approximate_direction(dir_E, h, v, station, raw);
    tan[0] = -dir_E[1];
    tan[1] = dir_E[2];
    ref[0] = -h;
    ref[1] = v;
}

// Fills the ray problem P with the sensors whose both angles are in the fit,
// their positions in p, and the model's problem M with those first and then
// the sensors with one angle in it (their positions in p_single, their
// principal coordinates left to fill).
void gather(Problem &P, double p[3][MLE_MAX_POINTS], ModelProblem &M,
            double p_single[3][MLE_MAX_POINTS], const Readings &readings, const StationModel &model,
            const float X_in[3][MLE_MAX_POINTS])
{
    constexpr double half_pi = 0.5 * std::numbers::pi;
    bool used[2][MLE_MAX_POINTS];
    for (int s = 0; s < MLE_MAX_POINTS; ++s)
        for (int k = 0; k < 2; ++k)
            used[k][s] = readings.measured[k][s] && std::fabs(double(readings.angle[k][s])) < half_pi;
    P.n = 0;
    M.n = 0;
    M.residuals = 0;
    StationPrepare(&M.station, &model);
    for (int s = 0; s < MLE_MAX_POINTS; ++s) {
        if (!used[0][s] || !used[1][s])
            continue;
        const int i = M.n++;
        const double raw[2] = {readings.angle[0][s], readings.angle[1][s]};
        double tan[2], ref[2];
        start_ray(tan, ref, M.station, raw);
        P.tan0[i] = tan[0];
        P.tan1[i] = tan[1];
        for (int k = 0; k < 2; ++k) {
            M.raw[k][i] = raw[k];
            M.seen[k][i] = 1.0;
            M.tan[k][i] = tan[k];
            M.ref[k][i] = ref[k];
        }
        for (int k = 0; k < 3; ++k)
            p[k][i] = X_in[k][s];
        M.residuals += 2;
    }
    P.n = M.n;
    // The reference of a sensor seen on one sweep is the station's axis
    // until its first evaluation puts it on the sensor's own ray.
    for (int s = 0; s < MLE_MAX_POINTS; ++s) {
        if (used[0][s] == used[1][s])
            continue;
        const int i = M.n++;
        for (int k = 0; k < 2; ++k) {
            M.raw[k][i] = used[k][s] ? double(readings.angle[k][s]) : 0.0;
            M.seen[k][i] = used[k][s] ? 1.0 : 0.0;
            M.tan[k][i] = 0.0;
            M.ref[k][i] = 0.0;
        }
        for (int k = 0; k < 3; ++k)
            p_single[k][i - P.n] = X_in[k][s];
        M.residuals += 1;
    }
}

// The principal coordinates of every sensor of M in the frame of P: the
// first P.n are P's own.
void principal_coordinates(ModelProblem &M, const Problem &P, const double p_single[3][MLE_MAX_POINTS])
{
    const Mat33 ET = Transposed(P.E);
    for (int i = 0; i < M.n; ++i) {
        if (i < P.n) {
            for (int k = 0; k < 3; ++k)
                M.q[k][i] = P.q[k][i];
            continue;
        }
        const int j = i - P.n;
        const Vec3 q = ET * (Vec3{p_single[0][j], p_single[1][j], p_single[2][j]} - P.centroid);
        for (int k = 0; k < 3; ++k)
            M.q[k][i] = q[k];
    }
}

// The result of frame S in frame E: every 3-vector of it, the columns of T
// and the rotation and translation parts of cov's rows and columns, taken
// from S to E (EcosystemFromStation, a signed permutation, which rounds
// nothing): T_E = M^T T_S and cov_E = B cov_S B^T with B = diag(M^T, M^T).
void to_ecosystem(MleResult *result)
{
    const auto turn = [](auto get, auto set) {
        double s[3], e[3];
        for (int k = 0; k < 3; ++k)
            s[k] = get(k);
        EcosystemFromStation(e, s);
        for (int k = 0; k < 3; ++k)
            set(k, e[k]);
    };
    for (int c = 0; c < 4; ++c)
        turn([&](int k) { return double(result->T[k][c]); },
             [&](int k, double v) { result->T[k][c] = static_cast<float>(v); });
    for (int line = 0; line < 6; ++line)
        for (int half = 0; half < 6; half += 3) {
            turn([&](int k) { return result->cov[half + k][line]; },
                 [&](int k, double v) { result->cov[half + k][line] = v; });
        }
    for (int line = 0; line < 6; ++line)
        for (int half = 0; half < 6; half += 3) {
            turn([&](int k) { return result->cov[line][half + k]; },
                 [&](int k, double v) { result->cov[line][half + k] = v; });
        }
}

} // namespace

MleStatus solve_station(MleResult *result, const StationModel *model, const StationMeasurement *measurements,
                        int nMeasurements, const float X_in[3][MLE_MAX_POINTS], int frame,
                        int max_iterations)
{
    set_failure(result);
    result->iterations = 0;
    result->nUsed = 0;
    Readings readings;
    const int count = nMeasurements < 0 ? 0 : nMeasurements;
    if (!known_generation(model->generation) || (frame != MLE_FRAME_S && frame != MLE_FRAME_E) ||
        !read_measurements(readings, measurements, count))
        return result->status = MLE_INVALID_INPUT;
    if (!finite_calibration(*model) || !finite_readings(readings, X_in))
        return result->status = MLE_NON_FINITE_INPUT;

    Problem P;
    ModelProblem M;
    double p[3][MLE_MAX_POINTS], p_single[3][MLE_MAX_POINTS];
    gather(P, p, M, p_single, readings, *model, X_in);
    result->nUsed = M.n;
    if (P.n < MLE_MIN_POINTS || distinct_positions(p, P.n) < MLE_MIN_POINTS)
        return result->status = MLE_TOO_FEW_POINTS;
    principal_frame(P, p);
    if (collinear(P))
        return result->status = MLE_DEGENERATE;
    principal_coordinates(M, P, p_single);

    Pose starts[2];
    Refinement refined[2];
    const int candidates = ray_starts(starts, P);
    const int best = refine_starts(starts, refined, candidates, result->iterations,
                                   [&](Pose &start) { return refine_model(start, M, max_iterations); });
    if (best < 0)
        return result->status = MLE_NO_CONVERGENCE;
    if (finish(result, starts[best], refined[best], P, M.residuals) == MLE_SUCCESS && frame == MLE_FRAME_E)
        to_ecosystem(result);
    return result->status;
}

} // namespace orthopose::mle

extern "C" MleStatus MleSolveStation(MleResult *result, const StationModel *model,
                                     const StationMeasurement *measurements, int nMeasurements,
                                     const float X_in[3][MLE_MAX_POINTS], int frame)
{
    return orthopose::mle::solve_station(result, model, measurements, nMeasurements, X_in, frame,
                                         MLE_MAX_ITERATIONS);
}
