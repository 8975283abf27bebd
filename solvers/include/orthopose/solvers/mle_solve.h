/*
 * MleSolve: the maximum-likelihood pose of one base station from the sweep
 * angles at which it saw up to MLE_MAX_POINTS sensors of a rigid object,
 * with the pose's covariance and a status.
 *
 * Input: the point arrays of OrthoSolve. Point n is column n of every row.
 *   S_in   measured angles in radians, row 0 axis 0, row 1 axis 1;
 *   X_in   sensor positions in the object's frame (metres), rows x, y, z.
 * Only columns 0 to min(nPoints, MLE_MAX_POINTS) - 1 are read; nPoints above
 * MLE_MAX_POINTS uses the first MLE_MAX_POINTS points, nPoints of 0 or less
 * uses none. Nothing is printed and nothing is allocated; no state is kept
 * between calls, so calls on several threads may overlap.
 *
 * Model: an object point p lies at p' = R p + t in the station's frame
 * (x', y', z'); the station looks along +y and sees p at the angles
 * atan2(x', y') and atan2(z', y'). With independent Gaussian angle noise of
 * one standard deviation for every angle, the solver returns the R and t that
 * minimise the sum of squared angle residuals (predicted minus measured,
 * wrapped to (-pi, pi]); every sensor must lie in front of the station
 * (y' > 0). A point whose measured angles are not both inside (-pi/2, pi/2)
 * cannot lie in front and is left out; result->nUsed counts the others.
 *
 * Method: a weak-perspective start in a frame that looks at the middle of
 * the measured rays (both mirror candidates of that model when the data do
 * not tell them apart), each refined by Levenberg-Marquardt in double
 * precision on the angle residuals with an analytic Jacobian; the refined
 * candidate with the lower cost wins. A refinement has converged when a
 * Gauss-Newton step would move the pose by less than a tenth of its
 * standard deviation, the noise being estimated from the residuals after
 * that step; on angles whose residuals are no larger than their float
 * rounding (2^-24 rad), also when the step is at most half the one before
 * it and the steps still to come, shrinking at least at that rate, add up
 * to less than that; when a step is shorter than 1e-10 (rotation in
 * radians, translation relative to the distance); or when a step lowers the
 * cost by less than a relative 1e-10. The converging step is taken only
 * when every point stays in front of the station at it and the cost does not
 * rise, and the RMS and the covariance are those of the pose returned. One
 * that has not converged after MLE_MAX_ITERATIONS steps has failed.
 *
 * Status, checked in this order:
 *   MLE_NON_FINITE_INPUT  an angle or a position in the read columns is NaN
 *                         or infinite;
 *   MLE_TOO_FEW_POINTS    fewer than MLE_MIN_POINTS usable points, or
 *                         fewer than that many distinct positions among
 *                         them (positions within 1e-4 of the object's extent
 *                         in every coordinate count once: a host's repeated
 *                         or zeroed positions are not more sensors; three
 *                         points allow up to four poses);
 *   MLE_DEGENERATE        the sensors are (nearly) collinear: their spread
 *                         across their line is under a thousandth of their
 *                         spread along it (second principal scatter below
 *                         1e-6 of the first); or J^T J at the solution,
 *                         scaled to a unit diagonal, is singular or has a 1-norm
 *                         condition number above 1e10, so that some
 *                         combination of pose parameters is not determined
 *                         (for example an object too far for its size), or
 *                         the translation is beyond the range of float;
 *   MLE_NO_CONVERGENCE    no start refined to a minimum with every sensor in
 *                         front of the station, or there was no start: a
 *                         measured ray lies 90 degrees or more from the
 *                         middle of the rays;
 *   MLE_SUCCESS           otherwise.
 * Coplanar sensors are not degenerate: the start has a path for them, and
 * both mirror poses of the plane are refined.
 *
 * On success T is the proper rigid transform station_from_object (row-major,
 * acting on column vectors: p' = T (p, 1)): rotation R with determinant +1,
 * translation t in column 3, bottom row (0, 0, 0, 1).
 * On any other status T is the identity and rms and cov are NaN; iterations
 * and nUsed are filled as far as the solve got.
 */
#ifndef ORTHOPOSE_SOLVERS_MLE_SOLVE_H
#define ORTHOPOSE_SOLVERS_MLE_SOLVE_H

#include <orthopose/solvers_export.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MLE_MAX_POINTS 32
#define MLE_MIN_POINTS 4
#define MLE_MAX_ITERATIONS 50

typedef enum MleStatus {
    MLE_SUCCESS = 0,
    MLE_TOO_FEW_POINTS = 1,
    MLE_DEGENERATE = 2,
    MLE_NO_CONVERGENCE = 3,
    MLE_NON_FINITE_INPUT = 4,
    /* Measurements that name no sensor or sweep, or a station model of no
     * known generation: MleSolveStation only (<orthopose/solvers/mle_station.h>). */
    MLE_INVALID_INPUT = 5
} MleStatus;

typedef struct MleResult {
    /* station_from_object; see above. */
    float T[4][4];
    /* Root mean square of the 2 nUsed angle residuals at the solution, in
     * radians. */
    double rms;
    /* Covariance of the pose error, in the order (d0, d1, d2, t0, t1, t2):
     * the true pose is R_true = exp([d]x) R and t_true = t + dt, where d is a
     * rotation vector in the station's frame (radians) and dt a translation
     * in the station's frame (metres); [d]x is the cross-product matrix of
     * d. It is s2 (J^T J)^-1 with J the Jacobian of the angle residuals at
     * the solution and s2 = SSR / (2 nUsed - 6) the noise variance estimated
     * from the residuals. */
    double cov[6][6];
    /* Levenberg-Marquardt steps taken, summed over the starts refined. */
    int iterations;
    /* Points that entered the fit. */
    int nUsed;
    MleStatus status;
} MleResult;

/* Solves and fills every field of *result; returns result->status. */
ORTHOPOSE_SOLVERS_EXPORT MleStatus MleSolve(MleResult *result,
                                            const float S_in[2][MLE_MAX_POINTS],
                                            const float X_in[3][MLE_MAX_POINTS], int nPoints);

#ifdef __cplusplus
}
#endif

#endif
