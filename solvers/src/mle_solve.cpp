// SPDX-License-Identifier: MIT
// MleSolve and MleSolveEx: input checks, the problem in the principal frame,
// the starts and the choice between their refined minima, the robust
// estimation, and the covariance and status at the solution.
#include <orthopose/solvers/mle_solve.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/linalg/symmetric_eigen.h>

#include "mle_internal.h"
#include "mle_residuals.h"
#include "mle_statistics.h"
#include "pose_ransac.h"
#include "ransac.h"

namespace orthopose::mle {

using namespace linalg;

namespace {

bool finite_input(const float S_in[2][MLE_MAX_POINTS], const float X_in[3][MLE_MAX_POINTS],
                  int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(S_in[0][i]) || !std::isfinite(S_in[1][i]) ||
            !std::isfinite(X_in[0][i]) || !std::isfinite(X_in[1][i]) ||
            !std::isfinite(X_in[2][i]))
            return false;
    return true;
}

// Fills everything but the principal frame, with the points' positions in
// p and their columns in column, from the columns whose bit is set in
// `columns`; returns the number of points.
int gather(Problem &P, double p[3][MLE_MAX_POINTS], int column[MLE_MAX_POINTS],
           const float S_in[2][MLE_MAX_POINTS], const float X_in[3][MLE_MAX_POINTS], int n,
           std::uint32_t columns)
{
    constexpr double half_pi = 0.5 * std::numbers::pi;
    int used = 0;
    for (int i = 0; i < n; ++i) {
        const double a0 = S_in[0][i], a1 = S_in[1][i];
        if (!(columns >> i & 1u) || !(std::fabs(a0) < half_pi) || !(std::fabs(a1) < half_pi))
            continue;
        P.tan0[used] = std::tan(a0);
        P.tan1[used] = std::tan(a1);
        for (int k = 0; k < 3; ++k)
            p[k][used] = X_in[k][i];
        column[used] = i;
        ++used;
    }
    P.n = used;
    return used;
}


// --- The search over starts ---------------------------------------------

// Two refined poses are the same minimum when they are within one standard
// deviation of each other (d^T H d <= s2), and distinct when more than
// kDistinct standard deviations apart.
constexpr double kSameMinimum2 = 1.0;
constexpr double kDistinct = 5.0;

// A closed-form start is refined, once a minimum has been found, when its
// cost is at most the lowest minimum's plus this many noise variances. A
// start from three noisy rays costs more than the minimum it leads to by a
// median of 70 noise variances, and by far more where three rays fix the
// pose poorly; on the simulated families (headset, controller, puck, frame,
// receiver board and plate at 0.5 to 7 m, 1e-4 rad of noise) refining every
// start instead changed one result in 17520, and took 13 % longer.
constexpr double kCandidateMargin = 1000.0;

// A start lies in a minimum's valley when its cost has risen from the
// minimum's by at least this fraction of the minimum's quadratic model
// d^T H d, less one noise variance.
constexpr double kValleyFraction = 0.25;

// The closed-form starts run when no weak-perspective start converged, and
// also with at most kFewSensors sensors, or when a ray lies more than 10
// degrees from the middle of the view (its squared tangent beyond
// kNarrowTan2): there the weak-perspective start may lead to a minimum that
// is not the lowest (few sensors), or be far from the pose (the object near
// and wide, where perspective departs from weak perspective by more than
// tan^2 = 3 %). Elsewhere they would cost a third of a solve of 8 sensors,
// and changed nothing (see the header).
constexpr int kFewSensors = 7;
constexpr double kNarrowTan2 = 0.031091204125; // tan^2(10 degrees)

// With this many sensors or fewer, P3P runs on all four triples of the
// spread points: few sensors leave more poses that fit nearly as well.
constexpr int kVeryFewSensors = 5;

constexpr int kMaxMinima = 8;

struct Minimum {
    Pose pose;
    double cost;
    Matrix<6> H; // J^T J at the pose
};

// The refined minima of one problem.
struct Search {
    Search(const Problem &problem, double sigma2, int max_iterations)
        : P(problem), sigma2(sigma2), max_iterations(max_iterations)
    {
    }
    const Problem &P;
    // The refinement and the costs in a model of its own (MleSolveStation's),
    // or null: MleSolve's, on the angles of P.
    const SearchFit *fit = nullptr;
    double sigma2;      // the given noise variance, or 0
    int max_iterations; // per refinement
    int iterations = 0; // summed over the refinements
    Minimum minima[kMaxMinima];
    int count = 0;
    int best = -1; // lowest cost, the first of equals
};

// The residuals of the search's fit, its refinement, and the cost of a
// pose over every point and over point i alone (infinity beyond bound).
int residuals(const Search &s) { return s.fit ? s.fit->residuals : 2 * s.P.n; }

Refinement refine_in(const Search &s, Pose &pose)
{
    return s.fit ? s.fit->refine(pose, s.max_iterations) : refine(pose, s.P, s.max_iterations);
}

double cost_in(const Search &s, const Pose &pose, double bound)
{
    return s.fit ? s.fit->cost(pose, bound) : cost<Lanes>(pose, s.P, bound);
}

double point_cost_in(const Search &s, const Pose &pose, int i)
{
    return s.fit ? s.fit->point_cost(pose, i) : point_cost<Lanes>(pose, s.P, i);
}

// The noise variance that the margins take: the given one, or the estimate
// at the best minimum, at least the rounding of float angles.
double noise_variance(const Search &s)
{
    const double estimate = s.sigma2 > 0.0 ? s.sigma2 : s.minima[s.best].cost / (residuals(s) - 6);
    return std::fmax(estimate, kRoundingNoise * kRoundingNoise);
}

// d^T H d for the difference d of pose from the minimum m, in the order of
// the refinement's steps: R = exp([d_rot]x) R_m, c = c_m + d_c; infinity
// when the rotations differ by more than 60 degrees, where the quadratic
// model says nothing. The rotation vector is (theta / sin theta) times half
// the skew part of R R_m^T, whose length is sin theta, the factor from its
// series in sin theta to within 2 % there.
double quadratic_model(const Minimum &m, const Pose &pose)
{
    const Mat33 D = pose.R * Transposed(m.pose.R);
    if (!(D[0][0] + D[1][1] + D[2][2] > 2.0)) // cos theta = (trace - 1) / 2 > 1/2
        return INFINITY;
    const Vec3 half = 0.5 * SkewPart(D);
    const double s2 = Dot(half, half);
    const Vec3 r = (1.0 + s2 * (1.0 / 6.0 + s2 * (3.0 / 40.0 + s2 * (5.0 / 112.0)))) * half;
    const Vector<6> d = {r[0], r[1], r[2], pose.c[0] - m.pose.c[0], pose.c[1] - m.pose.c[1],
                         pose.c[2] - m.pose.c[2]};
    double sum = 0.0;
    for (int a = 0; a < 6; ++a) {
        double row = 0.0;
        for (int b = 0; b < 6; ++b)
            row += m.H[a][b] * d[b];
        sum += d[a] * row;
    }
    return sum;
}

// Keeps a converged refinement: as a new minimum, or in place of one it
// coincides with when it costs less, or of the costliest when all places
// are taken.
void record(Search &s, const Minimum &found)
{
    int slot = s.count;
    if (s.best >= 0) {
        const double s2 = noise_variance(s);
        for (int k = 0; k < s.count; ++k)
            if (quadratic_model(s.minima[k], found.pose) <= kSameMinimum2 * s2) {
                if (!(found.cost < s.minima[k].cost))
                    return;
                slot = k;
                break;
            }
    }
    if (slot == kMaxMinima) {
        slot = 0;
        for (int k = 1; k < s.count; ++k)
            if (s.minima[k].cost > s.minima[slot].cost)
                slot = k;
        if (!(found.cost < s.minima[slot].cost))
            return;
    }
    s.minima[slot] = found;
    if (slot == s.count)
        ++s.count;
    s.best = 0;
    for (int k = 1; k < s.count; ++k)
        if (s.minima[k].cost < s.minima[s.best].cost)
            s.best = k;
}

void refine_start(Search &s, Pose pose)
{
    const Refinement refined = refine_in(s, pose);
    s.iterations += refined.iterations;
    if (refined.converged)
        record(s, {pose, refined.cost, refined.H});
}

// Whether the start lies in the valley of a minimum found; never when it
// costs less than the best minimum, whose valley it then cannot be in.
bool in_a_valley(const Search &s, const Start &start)
{
    if (start.cost < s.minima[s.best].cost)
        return false;
    const double s2 = noise_variance(s);
    for (int k = 0; k < s.count; ++k)
        if (start.cost - s.minima[k].cost >= kValleyFraction * quadratic_model(s.minima[k], start.pose) - s2)
            return true;
    return false;
}

double candidate_bound(const Search &s)
{
    return s.best < 0 ? INFINITY : s.minima[s.best].cost + kCandidateMargin * noise_variance(s);
}

// The closed-form starts, refined by the rule of the header; EPnP when no
// start has converged. A start within kDistinct standard deviations of the
// best minimum leads to no minimum distinct from it, and costs nothing more.
void closed_form_search(Search &s)
{
    const int triples = s.P.n <= kVeryFewSensors || s.best < 0 ? 4 : 1;
    Pose poses[kMaxClosedFormStarts];
    int fourth[kMaxClosedFormStarts];
    const int found = p3p_poses(poses, fourth, s.P, spread_points(s.P, triples > 1), triples);
    Start starts[kMaxClosedFormStarts];
    int count = 0;
    const double bound = candidate_bound(s);
    for (int k = 0; k < found; ++k) {
        // The fourth point alone rejects most wrong poses.
        if (!(point_cost_in(s, poses[k], fourth[k]) <= bound))
            continue;
        const double c = cost_in(s, poses[k], bound);
        if (!(c < INFINITY))
            continue;
        // A start that costs less than the best minimum leads to a lower
        // one, however near it looks: with few sensors the noise variance
        // estimated at a wrong minimum is large, and so is its 5 sigma.
        if (s.best >= 0 && !(c < s.minima[s.best].cost) &&
            quadratic_model(s.minima[s.best], poses[k]) <= kDistinct * kDistinct * noise_variance(s))
            continue;
        starts[count++] = {poses[k], c};
    }
    sort_by_cost(starts, count);
    for (int k = 0; k < count; ++k) {
        if (s.best >= 0) {
            if (!(starts[k].cost <= candidate_bound(s)))
                break;
            if (in_a_valley(s, starts[k]))
                continue;
        }
        refine_start(s, starts[k].pose);
    }
    Start linear;
    if (s.best < 0 && linear_start(linear, s.P))
        refine_start(s, linear.pose);
}

// Every start of the problem, `extra` (when not null) first.
void search(Search &s, const Pose *extra)
{
    if (extra)
        refine_start(s, *extra);
    Pose weak[2];
    double spread2;
    const int count = weak_perspective_starts(weak, s.P, &spread2);
    for (int k = 0; k < count; ++k)
        refine_start(s, weak[k]);
    if (s.best < 0 || s.P.n <= kFewSensors || !(spread2 <= kNarrowTan2))
        closed_form_search(s);
}

// --- Options -------------------------------------------------------------

bool is_level(double p) { return p >= 0.0 && p < 1.0; }

// A given sigma is 0 or in [kMinSigma, kMaxAngle], a threshold at most
// kMaxAngle (radians): a noise far below the rounding of float angles is no
// noise these angles can have, and one of a radian or more is no
// measurement.
constexpr double kMinSigma = 1e-12;
constexpr double kMaxAngle = 1.0;

} // namespace

bool read_options(Settings &out, const MleOptions *options)
{
    if (options) {
        const double sigma = options->sigma, threshold = options->inlierThreshold;
        if (options->size != sizeof(MleOptions) ||
            !(sigma == 0.0 || (sigma >= kMinSigma && sigma <= kMaxAngle)) ||
            !(threshold >= 0.0 && threshold <= kMaxAngle) || !is_level(options->fitLevel) ||
            !is_level(options->ambiguityLevel))
            return false;
        out.sigma = options->sigma;
        out.robust = options->robust != 0;
        out.threshold = options->inlierThreshold;
        out.fit_level = options->fitLevel;
        out.ambiguity_level = options->ambiguityLevel;
    }
    if (out.threshold == 0.0)
        out.threshold = out.sigma > 0.0 ? std::sqrt(pnp::chi_square_2dof(0.999)) * out.sigma
                                        : MLE_DEFAULT_INLIER_THRESHOLD;
    return true;
}

namespace {

// --- The result ------------------------------------------------------------

void set_identity(float T[4][4])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            T[r][c] = r == c ? 1.0f : 0.0f;
}

} // namespace

void set_failure(MleResultEx *out)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    mle::set_failure(&out->result);
    out->cost = out->sigma = out->fitProbability = nan;
    set_identity(out->T2);
    out->cost2 = out->rms2 = nan;
}

namespace {

// T of the pose; false when its translation is beyond the range of float.
bool fill_transform(float T[4][4], const StationFromObject &pose)
{
    for (int r = 0; r < 3; ++r)
        if (!(std::fabs(pose.t[r]) <= std::numeric_limits<float>::max()))
            return false;
    set_identity(T);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            T[r][c] = static_cast<float>(pose.R[r][c]);
        T[r][3] = static_cast<float>(pose.t[r]);
    }
    return true;
}

// The second minimum that lies distinct from the best and fits within the
// test's margin; -1 when there is none.
int ambiguous_minimum(const Search &s, const Settings &settings)
{
    if (!(settings.ambiguity_level > 0.0))
        return -1;
    const Minimum &best = s.minima[s.best];
    const double s2 = noise_variance(s);
    int second = -1;
    for (int k = 0; k < s.count; ++k)
        if (k != s.best && quadratic_model(best, s.minima[k].pose) > kDistinct * kDistinct * s2 &&
            (second < 0 || s.minima[k].cost < s.minima[second].cost))
            second = k;
    if (second < 0)
        return -1;
    const double rise = s.minima[second].cost - best.cost;
    const double tail = s.sigma2 > 0.0 ? chi_square_upper_tail(rise / s2, 6)
                                       : f_upper_tail(rise / (6.0 * s2), 6, residuals(s) - 6);
    return tail >= 1.0 - settings.ambiguity_level ? second : -1;
}

// The outputs and status of a search that found a minimum.
MleStatus finish(MleResultEx *out, const Search &s, const Settings &settings)
{
    const Problem &P = s.P;
    const Minimum &best = s.minima[s.best];
    Matrix<6> Hinv;
    if (!invert_information(Hinv, best.H))
        return MLE_DEGENERATE;
    const StationFromObject pose = station_from_object(best.pose, P);
    if (!fill_transform(out->result.T, pose))
        return MLE_DEGENERATE;
    const int dof = residuals(s) - 6;
    const double s2 = settings.sigma > 0.0 ? settings.sigma * settings.sigma : best.cost / dof;
    pose_covariance(out->result.cov, Hinv, pose.w, s2);
    out->result.rms = std::sqrt(best.cost / residuals(s));
    out->cost = best.cost;
    out->sigma = std::sqrt(s2);
    if (settings.sigma > 0.0) {
        out->fitProbability = chi_square_upper_tail(best.cost / s2, dof);
        if (settings.fit_level > 0.0 && out->fitProbability < 1.0 - settings.fit_level)
            return MLE_POOR_FIT;
    }
    const int second = ambiguous_minimum(s, settings);
    if (second >= 0 && fill_transform(out->T2, station_from_object(s.minima[second].pose, P))) {
        out->cost2 = s.minima[second].cost;
        out->rms2 = std::sqrt(out->cost2 / residuals(s));
        return MLE_AMBIGUOUS;
    }
    return MLE_SUCCESS;
}

// --- The solve ---------------------------------------------------------------

} // namespace

MleStatus prepare(Prepared &out, const float S_in[2][MLE_MAX_POINTS],
                  const float X_in[3][MLE_MAX_POINTS], int n, std::uint32_t columns)
{
    double p[3][MLE_MAX_POINTS];
    gather(out.P, p, out.column, S_in, X_in, n, columns);
    if (out.P.n < MLE_MIN_POINTS || distinct_positions(p, out.P.n) < MLE_MIN_POINTS)
        return MLE_TOO_FEW_POINTS;
    principal_frame(out.P, p);
    if (collinear(out.P))
        return MLE_DEGENERATE;
    return MLE_SUCCESS;
}

namespace {

std::uint32_t used_columns(const Prepared &prepared)
{
    std::uint32_t mask = 0;
    for (int i = 0; i < prepared.P.n; ++i)
        mask |= std::uint32_t{1} << prepared.column[i];
    return mask;
}

} // namespace

Pose reframe(const Pose &pose, const Problem &from, const Problem &to)
{
    const StationFromObject object = station_from_object(pose, from);
    return {object.R * to.E, object.R * to.centroid + object.t};
}

namespace {

// The robust estimation on the usable points `all` (see MleSolveEx): the
// prepared inliers and their search into `inliers` and `s`.
MleStatus robust_search(MleResultEx *out, Prepared &inliers, Search &s, const Prepared &all,
                        const Settings &settings, const float S_in[2][MLE_MAX_POINTS],
                        const float X_in[3][MLE_MAX_POINTS], int n)
{
    const pnp::PoseEstimator estimator(all.P, settings.threshold, 1.0);
    const auto consensus = ransac::ransac(estimator, ransac::Options{});
    out->samples = consensus.iterations;
    std::uint32_t columns = used_columns(all);
    Pose start; // in the frame of all.P
    bool have_start = false;
    if (consensus.found) {
        bool inlier[MLE_MAX_POINTS];
        // A consensus of every sensor leaves the solve as MleSolve's, whose
        // starts need no help there; one that rejects some gives its pose
        // as one more start.
        const int kept = estimator.inliers(inlier, consensus.model);
        if (kept >= MLE_MIN_POINTS && kept < all.P.n) {
            columns = 0;
            for (int i = 0; i < all.P.n; ++i)
                columns |= inlier[i] ? std::uint32_t{1} << all.column[i] : 0u;
            start = pnp::refinement_pose(consensus.model);
            have_start = true;
        }
    }
    constexpr int kRounds = 4;
    for (int round = 0;; ++round) {
        const MleStatus status = prepare(inliers, S_in, X_in, n, columns);
        if (status != MLE_SUCCESS)
            return status;
        s.count = 0;
        s.best = -1;
        Pose extra;
        if (have_start)
            extra = reframe(start, all.P, inliers.P);
        search(s, have_start ? &extra : nullptr);
        out->result.iterations = s.iterations;
        if (s.best < 0)
            return MLE_NO_CONVERGENCE;
        // The inliers at the solution, among every usable point.
        start = reframe(s.minima[s.best].pose, inliers.P, all.P);
        have_start = true;
        const pnp::RigidPose at = pnp::rigid_pose(start);
        std::uint32_t again = 0;
        int count = 0;
        for (int i = 0; i < all.P.n; ++i)
            if (estimator.squared_residual(at, i) <= estimator.threshold2()) {
                again |= std::uint32_t{1} << all.column[i];
                ++count;
            }
        if (again == columns || count < MLE_MIN_POINTS || round + 1 == kRounds)
            return MLE_SUCCESS;
        columns = again;
    }
}

// The outputs and status of the search s on `fitted`, the usable points
// being `all`; status is that of the search so far.
MleStatus conclude(MleResultEx *out, MleStatus status, const Search &s, const Prepared &fitted,
                   const Prepared &all, const Settings &settings)
{
    out->result.nUsed = fitted.P.n;
    if (status == MLE_SUCCESS) {
        out->used = used_columns(fitted);
        out->rejected = used_columns(all) & ~out->used;
        status = finish(out, s, settings);
    }
    if (status != MLE_SUCCESS && status != MLE_POOR_FIT && status != MLE_AMBIGUOUS) {
        set_failure(out);
        out->used = out->rejected = 0;
    }
    return out->result.status = status;
}

} // namespace

MleStatus search_fit(MleResultEx *out, Pose *best, const Problem &P, const SearchFit &fit,
                     const Settings &settings, int max_iterations, const Pose *extra)
{
    Search s(P, settings.sigma * settings.sigma, max_iterations);
    s.fit = &fit;
    search(s, extra);
    out->result.iterations += s.iterations;
    if (s.best < 0)
        return MLE_NO_CONVERGENCE;
    *best = s.minima[s.best].pose;
    return finish(out, s, settings);
}

MleStatus solve_ex(MleResultEx *out, const MleOptions *options, const float S_in[2][MLE_MAX_POINTS],
                   const float X_in[3][MLE_MAX_POINTS], int nPoints, int max_iterations)
{
    MleResult &result = out->result;
    set_failure(out);
    result.iterations = 0;
    result.nUsed = 0;
    out->used = out->rejected = 0;
    out->samples = 0;
    Settings settings;
    if (!read_options(settings, options))
        return result.status = MLE_INVALID_OPTIONS;
    const int n = nPoints < 0 ? 0 : nPoints > MLE_MAX_POINTS ? MLE_MAX_POINTS : nPoints;
    if (!finite_input(S_in, X_in, n))
        return result.status = MLE_NON_FINITE_INPUT;

    Prepared all;
    MleStatus status = prepare(all, S_in, X_in, n, ~std::uint32_t{0});
    result.nUsed = all.P.n;
    if (status != MLE_SUCCESS)
        return result.status = status;
    const double sigma2 = settings.sigma * settings.sigma;
    // With MLE_MIN_POINTS sensors every sample is all of them, and a
    // consensus of fewer rejects none: there is nothing for RANSAC to do.
    if (!settings.robust || all.P.n <= MLE_MIN_POINTS) {
        Search s(all.P, sigma2, max_iterations);
        search(s, nullptr);
        result.iterations = s.iterations;
        return conclude(out, s.best < 0 ? MLE_NO_CONVERGENCE : MLE_SUCCESS, s, all, all, settings);
    }
    Prepared inliers;
    Search s(inliers.P, sigma2, max_iterations);
    status = robust_search(out, inliers, s, all, settings, S_in, X_in, n);
    return conclude(out, status, s, inliers, all, settings);
}

MleStatus solve(MleResult *result, const float S_in[2][MLE_MAX_POINTS],
                const float X_in[3][MLE_MAX_POINTS], int nPoints, int max_iterations)
{
    MleResultEx ex;
    solve_ex(&ex, nullptr, S_in, X_in, nPoints, max_iterations);
    *result = ex.result;
    return result->status;
}

} // namespace orthopose::mle

extern "C" MleStatus MleSolve(MleResult *result, const float S_in[2][MLE_MAX_POINTS],
                              const float X_in[3][MLE_MAX_POINTS], int nPoints)
{
    return orthopose::mle::solve(result, S_in, X_in, nPoints, MLE_MAX_ITERATIONS);
}

extern "C" void MleOptionsInit(MleOptions *options)
{
    options->size = sizeof(MleOptions);
    options->sigma = 0.0;
    options->robust = 0;
    options->inlierThreshold = 0.0;
    options->fitLevel = MLE_DEFAULT_FIT_LEVEL;
    options->ambiguityLevel = MLE_DEFAULT_AMBIGUITY_LEVEL;
}

extern "C" MleStatus MleSolveEx(MleResultEx *result, const MleOptions *options,
                                const float S_in[2][MLE_MAX_POINTS],
                                const float X_in[3][MLE_MAX_POINTS], int nPoints)
{
    return orthopose::mle::solve_ex(result, options, S_in, X_in, nPoints, MLE_MAX_ITERATIONS);
}
