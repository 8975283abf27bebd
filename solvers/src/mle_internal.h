// SPDX-License-Identifier: MIT
// Internal interface of the maximum-likelihood solver: the prepared problem,
// the start, the refinement, and the solve with an explicit iteration cap.
#ifndef ORTHOPOSE_SOLVERS_SRC_MLE_INTERNAL_H
#define ORTHOPOSE_SOLVERS_SRC_MLE_INTERNAL_H

#include <cstdint>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/linalg/cholesky.h>
#include <orthopose/solvers/mle_solve.h>

namespace orthopose::mle {

using linalg::Mat33;
using linalg::Matrix;
using linalg::Vec3;
using linalg::Vector;

// Float angles of magnitude below pi/2 are rounded by at most 2^-24 rad
// (half the spacing of floats in [1, 2)); residuals whose RMS is below this
// are no larger than that rounding.
constexpr double kRoundingNoise = 0x1p-24;

// The measurements in the form the start and the refinement use, in double
// precision. Object points are expressed in their principal frame: q = E^T
// (p - centroid), where the columns of the rotation E are the eigenvectors of
// the points' scatter matrix with the eigenvalues scatter[0] >= scatter[1] >=
// scatter[2], so that the coordinate rows q[k] are mutually orthogonal and
// q[k] . q[k] = scatter[k]. tan0 and tan1 are the tangents of the measured
// angles: point i lies on the ray (tan0[i], 1, tan1[i]) of the station.
struct Problem {
    int n = 0;
    double q[3][MLE_MAX_POINTS];
    double tan0[MLE_MAX_POINTS];
    double tan1[MLE_MAX_POINTS];
    Vec3 centroid;
    Mat33 E;
    Vec3 scatter;
};

// A pose in the problem's principal frame: a point q lies at R q + c in the
// station's frame, so c is the station-frame position of the centroid.
struct Pose {
    Mat33 R;
    Vec3 c;
};

// Up to two weak-perspective starts, the more likely first; returns how many:
// 0 when a measured ray is 90 degrees or more from the rays' mean direction,
// or when no candidate has every point in front of the station. spread2,
// when not null, receives the largest squared tangent of a ray's angle from
// that direction (infinity when one is 90 degrees or more from it).
int weak_perspective_starts(Pose starts[2], const Problem &problem, double *spread2 = nullptr);

// cost and H hold when the refinement converged.
struct Refinement {
    bool converged = false;
    int iterations = 0;
    double cost;     // sum of squared angle residuals at the pose
    Matrix<6> H;     // J^T J at the pose, for (rotation, centroid)
};

// Levenberg-Marquardt on the angle residuals from pose, which it updates;
// R <- exp([d]x) R and c <- c + dc per step.
Refinement refine(Pose &pose, const Problem &problem, int max_iterations);

// ---- Shared by MleSolve and MleSolveStation (mle_solution.cpp) ----------

// Sets T to the identity and rms and cov to NaN, as on every status but
// MLE_SUCCESS.
// (J^T J)^-1 into Hinv; false when J^T J is singular or worse conditioned
// than 1e10 after scaling to a unit diagonal.
bool invert_information(linalg::Matrix<6> &Hinv, const linalg::Matrix<6> &H);

// station_from_object of a pose in the principal frame: R = R_principal E^T
// and t = c - w with w = R centroid, the lever arm of the centroid.
struct StationFromObject {
    linalg::Mat33 R;
    linalg::Vec3 t;
    linalg::Vec3 w;
};
StationFromObject station_from_object(const Pose &pose, const Problem &P);

// The covariance of (rotation, translation) of station_from_object from
// Hinv of (rotation, centroid), the lever arm w and the noise variance s2.
void pose_covariance(double cov[6][6], const linalg::Matrix<6> &Hinv, const linalg::Vec3 &w, double s2);

void set_failure(MleResult *result);

// The number of distinct sensor positions among the n points p: a position
// within 1e-4 of the object's extent (the largest side of the points'
// bounding box) of an earlier one in every coordinate is that sensor again,
// as when a host repeats or zeroes positions.
int distinct_positions(const double p[3][MLE_MAX_POINTS], int n);

// Fills the problem's centroid, principal frame, scatter and principal
// coordinates q from the P.n positions p, which it leaves about the centroid.
void principal_frame(Problem &P, double p[3][MLE_MAX_POINTS]);

// Whether the problem's points are (nearly) collinear: their second principal
// scatter is at most 1e-6 of the first.
bool collinear(const Problem &P);

// Refines each of the `count` starts in place with refine(start), which
// returns its Refinement into refined[k], adds their steps to iterations and
// returns the index of the converged one of lowest cost, or -1.
template <class Refine>
int refine_starts(Pose starts[], Refinement refined[], int count, int &iterations, Refine &&refine)
{
    int best = -1;
    for (int k = 0; k < count; ++k) {
        refined[k] = refine(starts[k]);
        iterations += refined[k].iterations;
        if (refined[k].converged && (best < 0 || refined[k].cost < refined[best].cost))
            best = k;
    }
    return best;
}

// The result of the refined start `best` of the problem P, over `residuals`
// residuals: MLE_DEGENERATE when its J^T J is singular or worse conditioned
// than 1e10 once scaled to a unit diagonal, or its translation is beyond
// the range of float; otherwise T, cov and rms, and MLE_SUCCESS. Sets
// result->status and returns it.
MleStatus finish(MleResult *result, const Pose &best, const Refinement &refined, const Problem &P,
                 int residuals);

// MleSolve with the refinement's iteration cap as a parameter.
MleStatus solve(MleResult *result, const float S_in[2][MLE_MAX_POINTS],
                const float X_in[3][MLE_MAX_POINTS], int nPoints, int max_iterations);

// --- Closed-form starts (mle_closed_form.cpp) ---------------------------

// A start and its cost, the sum of squared angle residuals over the
// problem's points (cost<Lanes> of mle_residuals.h).
struct Start {
    Pose pose;
    double cost;
};

// The four points of the problem from which the closed-form starts take
// their triples: index[0] and index[1] the extremes of the first principal
// coordinate, index[2] the point that spans the largest triangle with them,
// and index[3] with with_fourth the point farthest from those three in the
// sum of its squared distances to them, else the first point that is none
// of them. The problem has at least 4 points.
struct SpreadPoints {
    int index[4];
};
SpreadPoints spread_points(const Problem &problem, bool with_fourth);

// The P3P (Lambda Twist) poses of up to `triples` triples of the spread
// points, 1 to 4: (0, 1, 2), then (1, 2, 3), (0, 2, 3) and (0, 1, 3), with
// the point of the four that each triple leaves out, which tells its poses
// apart, in fourth. Returns how many, at most 16; they need not put every
// point in front of the station.
constexpr int kMaxClosedFormStarts = 16;
int p3p_poses(Pose out[kMaxClosedFormStarts], int fourth[kMaxClosedFormStarts],
              const Problem &problem, const SpreadPoints &spread, int triples);

// EPnP on every ray of the problem (at least 5, or 4 of a planar object),
// when it gives a pose with every point in front of the station.
bool linear_start(Start &out, const Problem &problem);

// Every start the solver has for a problem, for a caller that refines them
// in a model of its own: the weak-perspective starts, the P3P poses of all
// four triples of the spread points and EPnP's pose, each with every point
// in front of the station, sorted by cost (lowest first). Returns how many.
constexpr int kMaxStarts = 2 + kMaxClosedFormStarts + 1;
int candidate_starts(Start out[kMaxStarts], const Problem &problem);

// Sorts the starts by cost, lowest first; equal costs keep their order.
void sort_by_cost(Start starts[], int count);

// --- The extended solve (mle_solve.cpp) --------------------------------

// The problem of the usable points (both angles inside (-pi/2, pi/2)) among
// the first n columns whose bit is set in `columns`, in its principal frame,
// with the column each point came from.
struct Prepared {
    Problem P;
    int column[MLE_MAX_POINTS];
};

// Fills out; returns MLE_TOO_FEW_POINTS or MLE_DEGENERATE (collinear) as
// MleSolve checks them, else MLE_SUCCESS. The input must be finite.
MleStatus prepare(Prepared &out, const float S_in[2][MLE_MAX_POINTS],
                  const float X_in[3][MLE_MAX_POINTS], int n, std::uint32_t columns);

// MleSolveEx with the refinement's iteration cap as a parameter; options
// may be null (the defaults).
MleStatus solve_ex(MleResultEx *result, const MleOptions *options,
                   const float S_in[2][MLE_MAX_POINTS], const float X_in[3][MLE_MAX_POINTS],
                   int nPoints, int max_iterations);

// --- The search of MleSolveEx in another model (mle_solve.cpp) -----------

// MleSolveEx's options, read.
struct Settings {
    double sigma = 0.0; // 0: unknown
    bool robust = false;
    double threshold = 0.0; // robust: the inlier threshold, radians
    double fit_level = MLE_DEFAULT_FIT_LEVEL;
    double ambiguity_level = MLE_DEFAULT_AMBIGUITY_LEVEL;
};

// False when the options are not valid (see MleSolveEx); null options are
// the defaults. Fills the threshold's default.
bool read_options(Settings &out, const MleOptions *options);

// T to the identity, the other outputs of a pose to NaN.
void set_failure(MleResultEx *out);

// The pose of a problem's frame in another problem's frame: both hold the
// same station_from_object.
Pose reframe(const Pose &pose, const Problem &from, const Problem &to);

// A model of the measurements other than MleSolve's, in which the search of
// MleSolveEx refines and scores its starts: poses in the principal frame of
// the ray problem from which the starts come, whose points are the model's
// first points in the same order. residuals counts the measurements (the
// degrees of freedom are residuals - 6).
class SearchFit {
public:
    int residuals = 0;
    // Levenberg-Marquardt from pose, which it updates.
    virtual Refinement refine(Pose &pose, int max_iterations) const = 0;
    // The sum of squared residuals at pose; infinity when a point is behind
    // the station, or (as soon as it is known) when it exceeds bound.
    virtual double cost(const Pose &pose, double bound) const = 0;
    // The sum of point i's squared residuals; infinity when it is behind.
    virtual double point_cost(const Pose &pose, int i) const = 0;

protected:
    ~SearchFit() = default;
};

// MleSolveEx's search over the starts of the ray problem P (extra, when not
// null, refined first), refined and scored in fit, and its outcome: T, cov,
// rms, cost, sigma, fitProbability and the second pose of *out as MleSolveEx
// fills them (in the station frame of P), the best pose in P's frame in
// *best; adds the refinements' steps to out->result.iterations. Returns
// MLE_NO_CONVERGENCE, MLE_DEGENERATE, MLE_POOR_FIT, MLE_AMBIGUOUS or
// MLE_SUCCESS; *best is set unless MLE_NO_CONVERGENCE.
MleStatus search_fit(MleResultEx *out, Pose *best, const Problem &P, const SearchFit &fit,
                     const Settings &settings, int max_iterations, const Pose *extra);

} // namespace orthopose::mle

#endif
