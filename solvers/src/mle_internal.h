// SPDX-License-Identifier: MIT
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

// MleSolve with the refinement's iteration cap as a parameter.
MleStatus solve(MleResult *result, const float S_in[2][MLE_MAX_POINTS],
                const float X_in[3][MLE_MAX_POINTS], int nPoints, int max_iterations);

} // namespace orthopose::mle

#endif
