// SPDX-License-Identifier: MIT
/*
 * MleSolve: the maximum-likelihood pose of one base station from the sweep
 * angles at which it saw up to MLE_MAX_POINTS sensors of a rigid object,
 * with the pose's covariance and a status. MleSolveEx: the same with the
 * angle noise given, outliers rejected, a test of the fit, and the second
 * pose of an ambiguous scene.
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
 * wrapped to (-pi, pi]), the cost; every sensor must lie in front of the
 * station (y' > 0). A point whose measured angles are not both inside
 * (-pi/2, pi/2) cannot lie in front and is left out; result->nUsed counts
 * the others.
 *
 * Method: starts of two kinds, each refined by Levenberg-Marquardt in
 * double precision on the angle residuals with an analytic Jacobian:
 *   - a weak-perspective start in a frame that looks at the middle of the
 *     measured rays (both mirror candidates of that model when the data do
 *     not tell them apart), when no ray is 90 degrees or more from that
 *     middle;
 *   - closed-form starts, which need the object neither far nor near the
 *     middle of the view: P3P (Lambda Twist) on the rays of a triple of
 *     well-spread sensors (the two extremes along the sensors' principal
 *     axis and the one that spans the largest triangle with them), each of
 *     its up to four poses that puts every sensor in front of the station;
 *     with at most 5 sensors, or while no start has converged, also on the
 *     three other triples of those three and a fourth well-spread sensor;
 *     and, while still none has converged, EPnP on all the rays.
 * The weak-perspective starts are refined first. The closed-form starts
 * follow when none of them converged, with at most 7 sensors, or when a ray
 * lies more than 10 degrees from the middle of the view: where few sensors
 * leave minima that are not the lowest, and where the object is near and
 * wide and perspective departs from weak perspective. (Far and narrow with
 * more sensors the weak-perspective start lands in the lowest minimum: on
 * simulated objects of 3 cm to 1 m at 0.5 to 7 m with 8 sensors or more,
 * noise-free and with 1e-4 and 1e-3 rad of noise, the closed-form starts
 * changed no status there, and no pose by more than 0.006 of its standard
 * deviation at 1e-4 rad, 0.3 at 1e-3.) While no start has converged the
 * closed-form starts are refined in the order of their costs; after that one
 * is refined when its cost is at most the lowest minimum's plus 1000 noise
 * variances and it lies neither within 5 standard deviations of the best
 * minimum (d^T H d <= 25 s2, see below) nor in the valley of a minimum found
 * (in the valley the cost has risen from that minimum's by at least a
 * quarter of what its quadratic model d^T H d predicts, less one noise
 * variance): a start that leads elsewhere is refined, one that leads back to
 * a minimum already found is not. A start that costs less than the best
 * minimum is refined whatever its distance: with few sensors the noise
 * estimated at a wrong minimum is large, and so is its 5 sigma. The refined
 * minimum with the lowest cost wins.
 *
 * Noise variance s2: sigma^2 when MleSolveEx is given sigma; otherwise the
 * estimate cost / (2 nUsed - 6) at the best minimum, which the choice of
 * starts and the test of ambiguity take as at least (2^-24)^2, the rounding
 * of float angles.
 *
 * Ambiguity: a second minimum that lies more than 5 standard deviations
 * from the best (d^T H d > 25 s2, d the difference of the two poses in the
 * order of cov, H = J^T J at the best) and fits nearly as well, cost2 -
 * cost <= 6 s2 F_0.99(6, 2 nUsed - 6) (the 0.99 point of the F
 * distribution; sigma^2 chi-square_0.99(6) with sigma given, or at the
 * options' ambiguityLevel), is a pose that the data do not rule out: the
 * likelihood-ratio test that the truth passes with probability 0.99. The
 * status is then MLE_AMBIGUOUS, with the better of the two in T and both in
 * MleResultEx. Planar and few-sensor scenes far from the station have such
 * pairs: tilted towards or away from the station, the object looks the
 * same. With few sensors and the noise unknown the test is lenient, as it
 * must be (4 sensors leave the noise estimate 2 degrees of freedom, and
 * F_0.99(6, 2) = 99): give sigma there. A flat receiver board of 4 sensors
 * 3 cm across is ambiguous from one station at 2 m or more whatever is
 * known: in 98 % of simulated scenes with 5e-5 rad of noise, the better
 * pose more than 5 degrees from the truth in a quarter to a half of them.
 *
 * Stopping rule: a refinement has converged when a Gauss-Newton step would
 * move the pose by less than a tenth of its standard deviation, the noise
 * being estimated from the residuals after that step; on angles whose
 * residuals are no larger than their float rounding (2^-24 rad), also when
 * the step is at most half the one before it and the steps still to come,
 * shrinking at least at that rate, add up to less than that; when a step is
 * shorter than 1e-10 (rotation in radians, translation relative to the
 * distance); or when a step lowers the cost by less than a relative 1e-10.
 * The converging step is taken only when every point stays in front of the
 * station at it and the cost does not rise, and the RMS and the covariance
 * are those of the pose returned. One that has not converged after
 * MLE_MAX_ITERATIONS steps has failed.
 *
 * Status, checked in this order:
 *   MLE_INVALID_OPTIONS   (MleSolveEx) the options are not valid, see
 *                         MleOptions;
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
 *                         front of the station;
 *   MLE_POOR_FIT          (MleSolveEx, sigma given) the cost is beyond the
 *                         noise: cost / sigma^2 exceeds the fitLevel point of
 *                         chi-square(2 nUsed - 6);
 *   MLE_AMBIGUOUS         a second pose fits nearly as well, see above;
 *   MLE_SUCCESS           otherwise.
 * Coplanar sensors are not degenerate: the start has a path for them, and
 * both mirror poses of the plane are refined.
 *
 * On MLE_SUCCESS, MLE_POOR_FIT and MLE_AMBIGUOUS, T is the proper rigid
 * transform station_from_object (row-major, acting on column vectors:
 * p' = T (p, 1)): rotation R with determinant +1, translation t in column
 * 3, bottom row (0, 0, 0, 1); rms and cov are those of that pose. A caller
 * that wants a pose it can trust takes it on MLE_SUCCESS alone.
 * On any other status T is the identity and rms and cov are NaN; iterations
 * and nUsed are filled as far as the solve got.
 */
#ifndef ORTHOPOSE_SOLVERS_MLE_SOLVE_H
#define ORTHOPOSE_SOLVERS_MLE_SOLVE_H

#include <stddef.h>
#include <stdint.h>

#include <orthopose/solvers_export.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MLE_MAX_POINTS 32
#define MLE_MIN_POINTS 4
#define MLE_MAX_ITERATIONS 50

/* New statuses are appended: the values of the existing ones do not change. */
typedef enum MleStatus {
    MLE_SUCCESS = 0,
    MLE_TOO_FEW_POINTS = 1,
    MLE_DEGENERATE = 2,
    MLE_NO_CONVERGENCE = 3,
    MLE_NON_FINITE_INPUT = 4,
    MLE_AMBIGUOUS = 5,
    MLE_POOR_FIT = 6,
    MLE_INVALID_OPTIONS = 7,
    /* Measurements that name no sensor or sweep, or a station model of no
     * known generation: MleSolveStation only (<orthopose/solvers/mle_station.h>). */
    MLE_INVALID_INPUT = 8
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
     * the pose returned and s2 = cost / (2 nUsed - 6) the noise variance
     * estimated from the residuals (MleSolveEx with sigma given: s2 =
     * sigma^2).
     * Coverage: to first order in the noise, e = (d, dt) then has e^T cov^-1
     * e distributed as 6 F(6, 2 nUsed - 6), not as chi-square(6): the noise
     * is estimated from 2 nUsed - 6 degrees of freedom. The region e^T
     * cov^-1 e <= 6 F_p(6, 2 nUsed - 6) holds the truth with probability p;
     * for p = 0.95 that bound is 116 with 4 sensors, 25.7 with 6, 17.1 with
     * 10 and 13.6 with 32, against 12.6 for chi-square(6). With sigma given
     * the law is chi-square(6). */
    double cov[6][6];
    /* Levenberg-Marquardt steps taken, summed over the starts refined. */
    int iterations;
    /* Points that entered the fit. */
    int nUsed;
    MleStatus status;
} MleResult;

/* Solves and fills every field of *result; returns result->status: one of
 * MLE_SUCCESS, MLE_AMBIGUOUS, MLE_TOO_FEW_POINTS, MLE_DEGENERATE,
 * MLE_NO_CONVERGENCE and MLE_NON_FINITE_INPUT. */
ORTHOPOSE_SOLVERS_EXPORT MleStatus MleSolve(MleResult *result,
                                            const float S_in[2][MLE_MAX_POINTS],
                                            const float X_in[3][MLE_MAX_POINTS], int nPoints);

/* --- The extended solve ------------------------------------------------ */

#define MLE_DEFAULT_FIT_LEVEL 0.999
#define MLE_DEFAULT_AMBIGUITY_LEVEL 0.99
/* The robust estimation's inlier threshold when neither it nor sigma is
 * given: about 30 times the angle noise of real receivers (3e-5 to 7e-5
 * rad), 1/50 of a typical reflection's error. */
#define MLE_DEFAULT_INLIER_THRESHOLD 2e-3

/* Options of MleSolveEx. MleOptionsInit fills the defaults, with which
 * MleSolveEx returns what MleSolve does; set fields after it. */
typedef struct MleOptions {
    /* sizeof(MleOptions) of the header the caller was built with; versions
     * of this header to come append fields and accept the sizes of the
     * earlier ones. */
    size_t size;
    /* Standard deviation of every angle's noise, in radians; 0: unknown,
     * estimated from the residuals. With sigma the covariance is
     * sigma^2 (J^T J)^-1, the fit is tested, and ambiguity is tested
     * against chi-square. Default 0. */
    double sigma;
    /* Nonzero: outliers (reflections, stale angles) are found by RANSAC and
     * left out, see MleSolveEx. Default 0: every usable sensor enters. */
    int robust;
    /* Robust estimation: a sensor is an inlier when the norm of its two
     * angle residuals is at most this, in radians. 0: sqrt(-2 ln(0.001))
     * sigma = 3.72 sigma (a clean sensor is an inlier with probability
     * 0.999), or MLE_DEFAULT_INLIER_THRESHOLD without sigma. Default 0. */
    double inlierThreshold;
    /* With sigma: MLE_POOR_FIT when cost / sigma^2 exceeds the fitLevel
     * point of chi-square(2 nUsed - 6), in [0, 1); 0 tests nothing. Default
     * MLE_DEFAULT_FIT_LEVEL. */
    double fitLevel;
    /* The level of the test of ambiguity, in [0, 1); 0 tests nothing and
     * returns the best pose as MLE_SUCCESS. Default
     * MLE_DEFAULT_AMBIGUITY_LEVEL. */
    double ambiguityLevel;
} MleOptions;

/* What MleSolveEx returns. */
typedef struct MleResultEx {
    /* As MleSolve fills it, with the options applied. */
    MleResult result;
    /* The cost (sum of the 2 nUsed squared angle residuals, radians^2) at T;
     * NaN where rms is. */
    double cost;
    /* The angle noise cov assumes: sigma when given, else
     * sqrt(cost / (2 nUsed - 6)); NaN where rms is. */
    double sigma;
    /* With sigma given and a pose returned: the probability that Gaussian
     * noise of that sigma gives a cost at least this large, P(chi-square(2
     * nUsed - 6) >= cost / sigma^2); the fit gate fails when it is below
     * 1 - fitLevel. NaN otherwise. */
    double fitProbability;
    /* MLE_AMBIGUOUS: the other pose that fits (a proper rigid transform as
     * T), its cost and its RMS; otherwise the identity and NaN. */
    float T2[4][4];
    double cost2;
    double rms2;
    /* Bit i stands for column i: used, it entered the fit; rejected, the
     * robust estimation left it out as an outlier. A column that is neither
     * was not read or not usable (angles outside (-pi/2, pi/2)). */
    uint32_t used;
    uint32_t rejected;
    /* RANSAC samples drawn; 0 without robust estimation, and with only
     * MLE_MIN_POINTS usable sensors, where none can be rejected. */
    int samples;
} MleResultEx;

/* Fills *options with the defaults and options->size. */
ORTHOPOSE_SOLVERS_EXPORT void MleOptionsInit(MleOptions *options);

/* MleSolve with options (null: the defaults); fills every field of *result
 * and returns result->result.status.
 *
 * Options are invalid (MLE_INVALID_OPTIONS) when size is not that of a
 * version of MleOptions, sigma is neither 0 nor in [1e-12, 1],
 * inlierThreshold is not in [0, 1], or a level is not in [0, 1).
 *
 * Robust estimation: RANSAC over samples of four usable sensors (P3P on
 * three, the fourth choosing among its poses, as the closed-form start
 * does), each pose scored on every usable sensor with the inlier threshold
 * (MSAC: the squared residuals, truncated at the threshold), the best so
 * far refined on the sensors within a gate of it (LO-RANSAC); it ends at
 * the first pose that explains every sensor, so that clean scenes cost one
 * sample, or when a sample of inliers has been drawn with probability 0.999
 * at the best inlier ratio, or after 1000 samples. The samples come from a
 * fixed seed: the result depends on the input alone. The solve then runs
 * as MleSolve on the inliers, with the RANSAC pose as one more start, and
 * the sensors within the threshold at its pose are the inliers again, until
 * they no longer change (four rounds at most). A consensus of fewer than
 * MLE_MIN_POINTS sensors rejects none, so with MLE_MIN_POINTS usable
 * sensors no RANSAC runs. result->result.iterations sums the
 * refinements' steps over the rounds (not RANSAC's own local
 * optimisations). */
ORTHOPOSE_SOLVERS_EXPORT MleStatus MleSolveEx(MleResultEx *result, const MleOptions *options,
                                              const float S_in[2][MLE_MAX_POINTS],
                                              const float X_in[3][MLE_MAX_POINTS], int nPoints);

#ifdef __cplusplus
}
#endif

#endif
