// Internal interface of the maximum-likelihood solver: the prepared problem,
// the start, the refinement, and the solve with an explicit iteration cap.
#ifndef ORTHOPOSE_SOLVERS_SRC_MLE_INTERNAL_H
#define ORTHOPOSE_SOLVERS_SRC_MLE_INTERNAL_H

#include <orthopose/linalg/matrix3.h>
#include <orthopose/solvers/mle_solve.h>

namespace orthopose::mle {

using linalg::Mat33;
using linalg::Matrix;
using linalg::Vec3;
using linalg::Vector;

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
// or when no candidate has every point in front of the station.
int weak_perspective_starts(Pose starts[2], const Problem &problem);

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

} // namespace orthopose::mle

#endif
