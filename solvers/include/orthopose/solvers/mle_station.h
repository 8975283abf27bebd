// SPDX-License-Identifier: MIT
/*
 * MleSolveStation: MleSolve for a real base station. The maximum-likelihood
 * pose of the station from the raw angles that it reports, fitted through
 * its generation's sweep model with its factory calibration
 * (<orthopose/stations/station_model.h>), with the pose's covariance and a
 * status in the MleResult of MleSolve (<orthopose/solvers/mle_solve.h>).
 *
 * Input:
 *   model         the station's generation and the calibration of both sweeps;
 *   measurements  nMeasurements raw angles, each the angle (radians) that
 *                 one sweep of the station reported for one sensor, as the
 *                 station reports it: an LH1 rotor angle, an LH2 plane angle.
 *                 Any subset of the 2 x MLE_MAX_POINTS sweeps of the sensors,
 *                 in any order, each sweep of a sensor at most once;
 *   X_in          sensor positions in the object's frame (metres), rows x, y,
 *                 z: sensor s is column s. Only the columns of the sensors
 *                 measured are read;
 *   frame         the station frame of the result, MLE_FRAME_S or
 *                 MLE_FRAME_E (see below).
 * nMeasurements of 0 or less uses none. Nothing is printed and nothing is
 * allocated; no state is kept between calls, so calls on several threads may
 * overlap.
 *
 * Model: an object point p lies at p' = R p + t in the station's frame S
 * (the station looks along +y, z up, x to the right); sweep k of the station
 * reports the angle that StationSweepAngle gives for p'. With independent
 * Gaussian noise of one standard deviation on every raw angle, the solver
 * returns the R and t that minimise the sum of squared differences between
 * those model angles and the measured ones, with every sensor measured in
 * front of the station (y' > 0). An angle outside (-pi/2, pi/2) (beyond the
 * field of view of the stations in use) is left out. A sensor seen on one
 * sweep only adds its one angle to the fit; result->nUsed counts the sensors
 * with at least one angle in it, and rms and the noise estimated for cov are
 * over the angles in it.
 *
 * Method: each sensor seen on both sweeps gives a ray, the direction of its
 * raw angles through the model without its small terms: for LH1 the raw
 * angles plus the phases, corrected by one step of the receivers'
 * correction (within 1e-3 rad of the direction on real units); for LH2 the
 * two planes with their own slopes and phases, solved for the direction,
 * once more with the gib terms taken off (within 1e-4 rad). The starts are
 * those of MleSolve on these rays (weak perspective, and the closed-form
 * P3P and EPnP starts under MleSolve's rules), each refined by
 * Levenberg-Marquardt on the raw angles through the model, with the model's
 * analytic gradients, under MleSolve's stopping rule, and scored by the raw
 * angles' cost; the choice between the refined minima and the test of
 * ambiguity are MleSolve's, with the degrees of freedom m - 6 of the m raw
 * angles in the fit in place of 2 nUsed - 6. On a station with every
 * calibration value 0 the result is MleSolve's (frame S, with S_in row 0
 * the negated sweep-0 angles of LH1 and row 1 the sweep-1 angles) to
 * rounding.
 *
 * Status, checked in this order:
 *   MLE_INVALID_INPUT     the model's generation is not STATION_LH1 or
 *                         STATION_LH2, frame is not one of the MleStationFrame values,
 *                         a measurement names a sensor outside
 *                         [0, MLE_MAX_POINTS) or a sweep other than 0 or 1,
 *                         or names a sweep of a sensor a second time;
 *   MLE_NON_FINITE_INPUT  a calibration value that the generation's model
 *                         applies, a measured angle or the position of a
 *                         measured sensor is NaN or infinite;
 *   MLE_TOO_FEW_POINTS    fewer than MLE_MIN_POINTS distinct positions among
 *                         the sensors with both angles in the fit (the start
 *                         needs their rays; positions count once as in
 *                         MleSolve);
 *   MLE_DEGENERATE        those sensors are (nearly) collinear, or J^T J at
 *                         the solution is singular or too badly conditioned,
 *                         or the translation is beyond the range of float,
 *                         as in MleSolve;
 *   MLE_NO_CONVERGENCE    no start refined to a minimum with every sensor in
 *                         front of the station;
 *   MLE_AMBIGUOUS         a second pose fits nearly as well, as in MleSolve
 *                         (MleSolveStationEx returns it);
 *   MLE_SUCCESS           otherwise.
 *
 * Result, on MLE_SUCCESS and MLE_AMBIGUOUS: T is the proper rigid transform station_from_object
 * into the frame `frame`, row-major on column vectors, as in MleSolve:
 *   MLE_FRAME_S  the project's station frame S, as MleSolve gives it;
 *   MLE_FRAME_E  the ecosystem's station frame E (X out of the station's
 *                front, Y to its left, Z up), in which drone tools store
 *                station poses: T_E = [M^T R, M^T t] with
 *                M = StationFromEcosystemRotation.
 * cov is MleSolve's covariance (rotation vector, then translation) with both
 * vectors in that same frame; rms is over the angles in the fit. On any
 * other status T is the identity and rms and cov are NaN; iterations and
 * nUsed are filled as far as the solve got.
 */
#ifndef ORTHOPOSE_SOLVERS_MLE_STATION_H
#define ORTHOPOSE_SOLVERS_MLE_STATION_H

#include <orthopose/solvers/mle_solve.h>
#include <orthopose/solvers_export.h>
#include <orthopose/stations/station_model.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One raw angle: sweep `sweep` (0 or 1) of the station crossed sensor
 * `sensor` (column of X_in) at `angle` radians, as the station reports it. */
typedef struct StationMeasurement {
    int sensor;
    int sweep;
    float angle;
} StationMeasurement;

/* The station frame of MleSolveStation's result, passed as an int so that a
 * caller's value outside the enumeration is a status (MLE_INVALID_INPUT),
 * not undefined behaviour. */
typedef enum MleStationFrame {
    MLE_FRAME_S = 0,
    MLE_FRAME_E = 1
} MleStationFrame;

/* Solves and fills every field of *result; returns result->status. */
ORTHOPOSE_SOLVERS_EXPORT MleStatus MleSolveStation(MleResult *result, const StationModel *model,
                                                   const StationMeasurement *measurements,
                                                   int nMeasurements,
                                                   const float X_in[3][MLE_MAX_POINTS],
                                                   int frame);

/* --- The extended solve ------------------------------------------------ */

/* What MleSolveStationEx returns. */
typedef struct MleStationResultEx {
    /* As MleSolveEx fills it (<orthopose/solvers/mle_solve.h>), for the
     * station's model: T, T2 and cov in the frame asked for; cost, rms, rms2
     * and the degrees of freedom over the raw angles in the fit. used and
     * rejected stand for sensors (bit s for column s of X_in): used, a
     * measurement of it entered the fit; rejected, the robust estimation
     * left a usable measurement of it out. */
    MleResultEx ex;
    /* Bit 2 * sensor + sweep stands for that measurement: used, it entered
     * the fit; rejected, it was usable (inside (-pi/2, pi/2)) and the robust
     * estimation left it out as an outlier. A measurement that is neither
     * was not given or not usable. 0 on every status that returns no pose. */
    uint64_t usedMeasurements;
    uint64_t rejectedMeasurements;
} MleStationResultEx;

/* MleSolveStation with MleSolveEx's options (null: the defaults; see
 * MleOptions), for which it returns what MleSolveStation does; fills every
 * field of *result and returns result->ex.result.status.
 *
 * Statuses: those of MleSolveStation, and MLE_INVALID_OPTIONS (checked
 * first) and MLE_POOR_FIT (sigma given) as in MleSolveEx. With sigma the
 * covariance is sigma^2 (J^T J)^-1 at the pose returned, J the Jacobian of
 * the raw angles' residuals through the model, and the fit and the
 * ambiguity are tested against chi-square; without it as MleSolveStation,
 * s2 = cost / (m - 6) over the m raw angles in the fit, with the
 * F(6, m - 6) law of MleSolve.
 *
 * Robust estimation: RANSAC over the sensors with a usable measurement:
 * samples of four sensors seen on both sweeps (P3P on the rays of three,
 * the fourth choosing among its poses), each pose scored on every sensor
 * (MSAC, the squared norm of its raw angles' residuals through the model,
 * truncated at the inlier threshold squared), ending at the first pose that
 * explains every sensor, so that clean scenes cost one sample, or when a
 * sample of inliers has been drawn with probability 0.999, or after 1000
 * samples; the samples come from a fixed seed. The solve then runs on the
 * inliers' measurements with the RANSAC pose as one more start, and the
 * measurements whose own residual is within the threshold at its pose are
 * the inliers again (a sensor may keep one sweep), until they no longer
 * change (four rounds at most). A consensus of fewer than MLE_MIN_POINTS
 * sensors rejects none. ex.samples counts RANSAC's samples,
 * ex.result.iterations the refinements' steps over the rounds. */
ORTHOPOSE_SOLVERS_EXPORT MleStatus MleSolveStationEx(MleStationResultEx *result, const MleOptions *options,
                                                     const StationModel *model,
                                                     const StationMeasurement *measurements,
                                                     int nMeasurements,
                                                     const float X_in[3][MLE_MAX_POINTS], int frame);

#ifdef __cplusplus
}
#endif

#endif
