// SPDX-License-Identifier: MIT
// MleSolveStation and MleSolveStationEx: the measurements read and checked,
// the problem of a set of measurements (the rays of the sensors seen on both
// sweeps for the starts, every sensor in the model's problem), MleSolveEx's
// search refined and scored in the model, the robust estimation over the
// sensors, and the result in the frame asked for.
#include <orthopose/solvers/mle_station.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "mle_internal.h"
#include "mle_model.h"
#include "mle_station_ransac.h"
#include "sweep_model.h"

namespace orthopose::mle {

using namespace linalg;

namespace {

static_assert(2 * MLE_MAX_POINTS <= 64, "a measurement is a bit of a 64-bit mask");

// Bit 2 s + k of a measurement mask stands for sweep k of sensor s.
constexpr std::uint64_t bit(int sensor, int sweep) { return std::uint64_t{1} << (2 * sensor + sweep); }

// The measured angles, by sensor and sweep; the masks of those measured and
// of those usable (finite, inside (-pi/2, pi/2)); whether an angle is not
// finite.
struct Readings {
    float angle[2][MLE_MAX_POINTS];
    std::uint64_t measured = 0;
    std::uint64_t usable = 0;
    bool non_finite = false;
};

bool known_generation(StationGeneration generation)
{
    return generation == STATION_LH1 || generation == STATION_LH2;
}

// False when a measurement names no sensor or sweep, or a sweep of a sensor
// a second time.
bool read_measurements(Readings &out, const StationMeasurement *measurements, int count)
{
    constexpr float half_pi = static_cast<float>(0.5 * std::numbers::pi);
    for (int i = 0; i < count; ++i) {
        const StationMeasurement &m = measurements[i];
        if (m.sensor < 0 || m.sensor >= MLE_MAX_POINTS || (m.sweep != 0 && m.sweep != 1) ||
            (out.measured & bit(m.sensor, m.sweep)))
            return false;
        out.measured |= bit(m.sensor, m.sweep);
        out.angle[m.sweep][m.sensor] = m.angle;
        out.non_finite |= !std::isfinite(m.angle);
        // Below pi/2 in double: the float nearest pi/2 lies above it.
        out.usable |= std::fabs(m.angle) < half_pi ? bit(m.sensor, m.sweep) : 0u;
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

// The angles, and the positions of the sensors measured.
bool finite_readings(const Readings &readings, const float X_in[3][MLE_MAX_POINTS])
{
    if (readings.non_finite)
        return false;
    constexpr std::uint64_t kSweep0 = 0x5555555555555555u;
    for (std::uint64_t rest = (readings.measured | readings.measured >> 1) & kSweep0; rest; rest &= rest - 1) {
        const int s = std::countr_zero(rest) / 2;
        if (!std::isfinite(X_in[0][s]) || !std::isfinite(X_in[1][s]) || !std::isfinite(X_in[2][s]))
            return false;
    }
    return true;
}

// The sensors of a measurement mask: bit s when sensor s has a measurement
// in it.
std::uint32_t sensors_of(std::uint64_t mask)
{
    // Bit 2 s where sensor s has one, then the even bits gathered, halving
    // the distances between them at each step.
    std::uint64_t x = (mask | mask >> 1) & 0x5555555555555555u;
    x = (x | x >> 1) & 0x3333333333333333u;
    x = (x | x >> 2) & 0x0F0F0F0F0F0F0F0Fu;
    x = (x | x >> 4) & 0x00FF00FF00FF00FFu;
    x = (x | x >> 8) & 0x0000FFFF0000FFFFu;
    x = (x | x >> 16) & 0x00000000FFFFFFFFu;
    return static_cast<std::uint32_t>(x);
}

// The problem of a set of measurements: the ray problem P of the sensors
// with both sweeps in it, and the model's problem M of those first (in P's
// order) and then the sensors with one sweep in it; sensor[i] is the column
// of M's sensor i, mask the measurements.
struct StationProblem {
    Problem P;
    ModelProblem M;
    int sensor[MLE_MAX_POINTS];
    std::uint64_t mask = 0;
};

// The reference ray of each sensor seen on both sweeps, which is also its
// ray for the start: the direction at which the model without its small
// terms reports the raw angles raw[i] (stations::approximate_directions),
// in frame S, where h and v are -alpha0 and alpha1 (LH2's model reads
// neither, and they are left at 0: its planes' references come from the
// start's sines and cosines). The first P.n sensors of M.
void start_rays(Problem &P, ModelProblem &M, const double (*raw)[2])
{
    double dir_E[MLE_MAX_POINTS][3], h[MLE_MAX_POINTS], v[MLE_MAX_POINTS];
    double plane_references[MLE_MAX_POINTS][2][2];
    const bool lh2 = M.station.generation == STATION_LH2;
    stations::approximate_directions<Lanes>(P.n, dir_E, lh2 ? nullptr : h, lh2 ? nullptr : v, M.station, raw,
                                            lh2 ? plane_references : nullptr);
    for (int i = 0; i < P.n; ++i) {
        M.tan[0][i] = P.tan0[i] = -dir_E[i][1];
        M.tan[1][i] = P.tan1[i] = dir_E[i][2];
        M.ref[0][i] = lh2 ? 0.0 : -h[i];
        M.ref[1][i] = lh2 ? 0.0 : v[i];
        if (lh2) {
            const double(&pr)[2][2] = plane_references[i];
            set_plane_references(M, i, Lanes{pr[0][0], pr[1][0]}, Lanes{pr[0][1], pr[1][1]});
        }
    }
}

// Fills out from the measurements of `mask` (usable ones); returns
// MLE_TOO_FEW_POINTS or MLE_DEGENERATE as MleSolveStation checks them, else
// MLE_SUCCESS. out.M.n is set in every case.
MleStatus build(StationProblem &out, std::uint64_t mask, const Readings &readings, const PreparedStation &station,
                const float X_in[3][MLE_MAX_POINTS])
{
    Problem &P = out.P;
    ModelProblem &M = out.M;
    out.mask = mask;
    M.station = station;
    double p[3][MLE_MAX_POINTS], p_single[3][MLE_MAX_POINTS], raw[MLE_MAX_POINTS][2];
    // The sensors seen on both sweeps first, then those seen on one: bit 2 s
    // of `both` and of `single` for sensor s.
    constexpr std::uint64_t kSweep0 = 0x5555555555555555u;
    const std::uint64_t both = mask & (mask >> 1) & kSweep0;
    const std::uint64_t single = (mask | (mask >> 1)) & kSweep0 & ~both;
    P.n = std::popcount(both);
    M.residuals = 2 * P.n;
    int i = 0;
    for (std::uint64_t rest = both; rest; rest &= rest - 1, ++i) {
        const int s = std::countr_zero(rest) / 2;
        out.sensor[i] = s;
        for (int k = 0; k < 2; ++k) {
            M.raw[k][i] = raw[i][k] = readings.angle[k][s];
            M.seen[k][i] = 1.0;
        }
        for (int k = 0; k < 3; ++k)
            p[k][i] = X_in[k][s];
    }
    for (std::uint64_t rest = single; rest; rest &= rest - 1, ++i) {
        const int s = std::countr_zero(rest) / 2;
        out.sensor[i] = s;
        for (int k = 0; k < 2; ++k) {
            const bool seen = (mask & bit(s, k)) != 0;
            M.raw[k][i] = seen ? double(readings.angle[k][s]) : 0.0;
            M.seen[k][i] = seen ? 1.0 : 0.0;
            // A sensor seen on one sweep takes the station's axis as its
            // reference ray until its first evaluation puts it on its ray.
            M.tan[k][i] = 0.0;
            M.ref[k][i] = 0.0;
            M.residuals += seen;
        }
        if (station.generation == STATION_LH2)
            set_plane_references<Lanes>(M, i);
        for (int k = 0; k < 3; ++k)
            p_single[k][i - P.n] = X_in[k][s];
    }
    M.n = i;
    if (P.n < MLE_MIN_POINTS || distinct_positions(p, P.n) < MLE_MIN_POINTS)
        return MLE_TOO_FEW_POINTS;
    start_rays(P, M, raw);
    principal_frame(P, p);
    if (collinear(P))
        return MLE_DEGENERATE;
    // The principal coordinates of every sensor of M in the frame of P: the
    // first P.n are P's own.
    const Mat33 ET = Transposed(P.E);
    for (int i = 0; i < M.n; ++i) {
        const Vec3 q = i < P.n ? Vec3{P.q[0][i], P.q[1][i], P.q[2][i]}
                               : ET * (Vec3{p_single[0][i - P.n], p_single[1][i - P.n], p_single[2][i - P.n]} -
                                       P.centroid);
        for (int k = 0; k < 3; ++k)
            M.q[k][i] = q[k];
    }
    return MLE_SUCCESS;
}

// The model's problem as MleSolveEx's search refines and scores in it. The
// refinement moves M's references, which the costs read.
class StationFit final : public SearchFit {
public:
    explicit StationFit(ModelProblem &M) : M_(M) { residuals = M.residuals; }

    Refinement refine(Pose &pose, int max_iterations) const override
    {
        return refine_model(pose, M_, max_iterations);
    }

    double cost(const Pose &pose, double bound) const override
    {
        Lanes sum = {};
        for (int i = 0; i < M_.n; ++i) {
            Lanes e;
            if (!model_residuals(e, pose, M_, i))
                return INFINITY;
            sum += e * e;
            if (!(sum[0] + sum[1] <= bound))
                return INFINITY;
        }
        return sum[0] + sum[1];
    }

    double point_cost(const Pose &pose, int i) const override
    {
        Lanes e;
        if (!model_residuals(e, pose, M_, i))
            return INFINITY;
        const Lanes e2 = e * e;
        return e2[0] + e2[1];
    }

private:
    ModelProblem &M_;
};

// The measurements of `all` within the threshold of their own residual at
// the pose (in all's frame); a sensor behind the station keeps none.
std::uint64_t measurements_within(const StationProblem &all, const Pose &pose, double threshold)
{
    std::uint64_t out = 0;
    for (int i = 0; i < all.M.n; ++i) {
        Lanes e;
        if (!model_residuals(e, pose, all.M, i))
            continue;
        for (int k = 0; k < 2; ++k)
            if (all.M.seen[k][i] > 0.0 && std::fabs(e[k]) <= threshold)
                out |= bit(all.sensor[i], k);
    }
    return out;
}

// The robust estimation on the usable measurements `all` (see
// MleSolveStationEx): the outcome of the last round's search in *out, its
// problem in `fitted`.
MleStatus robust_search(MleStationResultEx *out, StationProblem &fitted, const StationProblem &all,
                        const Settings &settings, const Readings &readings, const float X_in[3][MLE_MAX_POINTS],
                        int max_iterations)
{
    const StationEstimator estimator(all.P, all.M, settings.threshold);
    const auto consensus = ransac::ransac(estimator, ransac::Options{});
    out->ex.samples = consensus.iterations;
    std::uint64_t mask = all.mask;
    Pose start; // in the frame of all.P
    bool have_start = false;
    if (consensus.found) {
        bool inlier[MLE_MAX_POINTS];
        if (estimator.inliers(inlier, consensus.model) >= MLE_MIN_POINTS) {
            mask = 0;
            for (int i = 0; i < all.M.n; ++i)
                if (inlier[i])
                    mask |= all.mask & (bit(all.sensor[i], 0) | bit(all.sensor[i], 1));
            start = consensus.model;
            have_start = true;
        }
    }
    constexpr int kRounds = 4;
    for (int round = 0;; ++round) {
        MleStatus status = build(fitted, mask, readings, all.M.station, X_in);
        if (status != MLE_SUCCESS)
            return status;
        Pose extra, best;
        if (have_start)
            extra = reframe(start, all.P, fitted.P);
        const StationFit fit(fitted.M);
        set_failure(&out->ex); // the outputs of a round before
        status = search_fit(&out->ex, &best, fitted.P, fit, settings, max_iterations, have_start ? &extra : nullptr);
        if (status == MLE_NO_CONVERGENCE || status == MLE_DEGENERATE)
            return status;
        // The inliers at the solution, among every usable measurement.
        start = reframe(best, fitted.P, all.P);
        have_start = true;
        const std::uint64_t again = measurements_within(all, start, settings.threshold);
        if (again == mask || std::popcount(sensors_of(again)) < MLE_MIN_POINTS || round + 1 == kRounds)
            return status;
        mask = again;
    }
}

// The result of frame S in frame E: every 3-vector of it, the columns of T
// (and of T2) and the rotation and translation parts of cov's rows and
// columns, taken from S to E (EcosystemFromStation, a signed permutation,
// which rounds nothing): T_E = M^T T_S and cov_E = B cov_S B^T with
// B = diag(M^T, M^T).
void to_ecosystem(MleResultEx *out)
{
    const auto turn = [](auto get, auto set) {
        double s[3], e[3];
        for (int k = 0; k < 3; ++k)
            s[k] = get(k);
        EcosystemFromStation(e, s);
        for (int k = 0; k < 3; ++k)
            set(k, e[k]);
    };
    MleResult *result = &out->result;
    for (int c = 0; c < 4; ++c) {
        turn([&](int k) { return double(result->T[k][c]); },
             [&](int k, double v) { result->T[k][c] = static_cast<float>(v); });
        turn([&](int k) { return double(out->T2[k][c]); },
             [&](int k, double v) { out->T2[k][c] = static_cast<float>(v); });
    }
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

// The outputs and status of the search on `fitted`, the usable measurements
// being `all`; status is that of the search.
MleStatus conclude(MleStationResultEx *out, MleStatus status, const StationProblem &fitted, std::uint64_t all,
                   int frame)
{
    MleResultEx &ex = out->ex;
    ex.result.nUsed = fitted.M.n;
    if (status == MLE_SUCCESS || status == MLE_POOR_FIT || status == MLE_AMBIGUOUS) {
        out->usedMeasurements = fitted.mask;
        out->rejectedMeasurements = all & ~fitted.mask;
        ex.used = sensors_of(out->usedMeasurements);
        ex.rejected = sensors_of(out->rejectedMeasurements);
        if (frame == MLE_FRAME_E)
            to_ecosystem(&ex);
    } else {
        set_failure(&ex);
        ex.used = ex.rejected = 0;
        out->usedMeasurements = out->rejectedMeasurements = 0;
    }
    return ex.result.status = status;
}

} // namespace

MleStatus solve_station_ex(MleStationResultEx *out, const MleOptions *options, const StationModel *model,
                           const StationMeasurement *measurements, int nMeasurements,
                           const float X_in[3][MLE_MAX_POINTS], int frame, int max_iterations)
{
    MleResultEx &ex = out->ex;
    MleResult &result = ex.result;
    set_failure(&ex);
    result.iterations = 0;
    result.nUsed = 0;
    ex.used = ex.rejected = 0;
    ex.samples = 0;
    out->usedMeasurements = out->rejectedMeasurements = 0;
    Settings settings;
    if (!read_options(settings, options))
        return result.status = MLE_INVALID_OPTIONS;
    Readings readings;
    const int count = nMeasurements < 0 ? 0 : nMeasurements;
    if (!known_generation(model->generation) || (frame != MLE_FRAME_S && frame != MLE_FRAME_E) ||
        !read_measurements(readings, measurements, count))
        return result.status = MLE_INVALID_INPUT;
    if (!finite_calibration(*model) || !finite_readings(readings, X_in))
        return result.status = MLE_NON_FINITE_INPUT;

    PreparedStation station;
    stations::prepare_in_lanes<Lanes>(station, *model);
    StationProblem all;
    MleStatus status = build(all, readings.usable, readings, station, X_in);
    result.nUsed = all.M.n;
    if (status != MLE_SUCCESS)
        return result.status = status;
    if (!settings.robust) {
        Pose best;
        const StationFit fit(all.M);
        status = search_fit(&ex, &best, all.P, fit, settings, max_iterations, nullptr);
        return conclude(out, status, all, all.mask, frame);
    }
    StationProblem fitted;
    status = robust_search(out, fitted, all, settings, readings, X_in, max_iterations);
    return conclude(out, status, fitted, all.mask, frame);
}

MleStatus solve_station(MleResult *result, const StationModel *model, const StationMeasurement *measurements,
                        int nMeasurements, const float X_in[3][MLE_MAX_POINTS], int frame,
                        int max_iterations)
{
    MleStationResultEx ex;
    solve_station_ex(&ex, nullptr, model, measurements, nMeasurements, X_in, frame, max_iterations);
    *result = ex.ex.result;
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

extern "C" MleStatus MleSolveStationEx(MleStationResultEx *result, const MleOptions *options,
                                       const StationModel *model, const StationMeasurement *measurements,
                                       int nMeasurements, const float X_in[3][MLE_MAX_POINTS], int frame)
{
    return orthopose::mle::solve_station_ex(result, options, model, measurements, nMeasurements, X_in, frame,
                                            MLE_MAX_ITERATIONS);
}
