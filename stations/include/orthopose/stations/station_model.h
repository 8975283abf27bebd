// SPDX-License-Identifier: MIT
/*
 * Station models: the angles that a real base station reports for a point,
 * through its generation's sweep model and its factory calibration, their
 * derivatives with respect to the point, and the correction from raw angles
 * to ideal ones that the receivers apply.
 *
 * Frames
 *   E  the ecosystem's station frame, in which the factory calibration is
 *      defined and drone tools store station poses: X out of the station's
 *      front, Y to its left (seen from behind it), Z up.
 *   S  this project's station frame, in which the solvers work: the station
 *      looks along +y, z up, x to the right.
 *   A point is x' = -Y, y' = X, z' = Z: S from E is the proper rotation
 *   StationFromEcosystemRotation below. Gradients and other directions map
 *   between the frames like points.
 *
 * Models, for a point (x, y, z) of frame E, with a = atan2(y, x),
 * b = atan2(z, x), r = sqrt(x^2 + y^2) and clip(u) = min(1, max(-1, u)):
 *   LH1, one rotor per sweep:
 *     f1(x, y, z; c) = a - asin(clip(z tan(c.tilt) / r)) - c.phase
 *                      + c.gibmag sin(a + c.gibphase) - c.curve b^2
 *     sweep 0 (horizontal rotor) reports f1(X, Y, Z; c0),
 *     sweep 1 (vertical rotor)   reports f1(X, Z, -Y; c1).
 *   LH2, one rotor sweeping two planes tilted by t:
 *     f2(x, y, z, t; c) = a + asin(clip(z tan(t - c.tilt) / r)) - c.phase
 *                         + c.gibmag cos(a + c.gibphase)
 *     sweep 0 reports f2(X, Y, Z, -pi/6; c0), sweep 1 f2(X, Y, Z, +pi/6; c1).
 *     `curve`, `ogeemag` and `ogeephase` are carried but not applied: the
 *     receivers in use do not apply them either.
 * The ideal angles are the same models with every calibration value 0: for
 * LH1 the pair h = atan2(Y, X), v = atan2(Z, X), which in frame S is
 * (-atan2(x', y'), atan2(z', y')); for LH2 two plane angles.
 *
 * Domain: every point with X != 0 (y' != 0); the angles mean something for
 * points in front of the station, X > 0. On the plane X = 0 the results may
 * be NaN.
 *
 * Derivatives: the gradient is that of the model as written, clip included.
 * Where the clip holds the asin argument at +-1 (|u| >= 1: the plane cannot
 * reach the point's elevation, beyond the edge of the field of view) the asin
 * term is constant and contributes nothing to the gradient; just inside the
 * clip the term's derivative is the exact one, which grows as
 * 1 / sqrt(1 - u^2) without bound as |u| approaches 1.
 *
 * Precision: every function that computes exists in double and, with the
 * suffix F, in float; the float ones compute in float throughout (the
 * calibration is rounded to float first). Invalid arguments (a generation other than
 * STATION_LH1 or STATION_LH2, a sweep other than 0 or 1) give NaN. Nothing
 * is printed, allocated or kept between calls. Outputs come first; an output
 * array must not overlap an input.
 */
#ifndef ORTHOPOSE_STATIONS_STATION_MODEL_H
#define ORTHOPOSE_STATIONS_STATION_MODEL_H

#include <orthopose/stations_export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The values are the ecosystem's systemType. */
typedef enum StationGeneration {
    STATION_LH1 = 1,
    STATION_LH2 = 2
} StationGeneration;

/* The factory calibration of one sweep, as the station broadcasts it: angles
 * in radians, magnitudes unitless. */
typedef struct SweepCalibration {
    double phase;
    double tilt;
    double curve;
    double gibmag;
    double gibphase;
    double ogeemag;
    double ogeephase;
} SweepCalibration;

typedef struct StationModel {
    StationGeneration generation;
    SweepCalibration sweep[2];
} StationModel;

/* The correction stops once both components of its step are below this
 * (radians), or after STATION_CORRECTION_MAX_STEPS steps. */
#define STATION_CORRECTION_TOLERANCE 5e-4
#define STATION_CORRECTION_MAX_STEPS 5

/* ---- Frames -------------------------------------------------------------- */

/* p_S = StationFromEcosystemRotation p_E (row-major, on column vectors). The
 * one place where the two frames are related; its transpose maps back. */
extern ORTHOPOSE_STATIONS_EXPORT const double StationFromEcosystemRotation[3][3];

ORTHOPOSE_STATIONS_EXPORT void StationFromEcosystem(double p_S[3], const double p_E[3]);
ORTHOPOSE_STATIONS_EXPORT void EcosystemFromStation(double p_E[3], const double p_S[3]);
ORTHOPOSE_STATIONS_EXPORT void StationFromEcosystemF(float p_S[3], const float p_E[3]);
ORTHOPOSE_STATIONS_EXPORT void EcosystemFromStationF(float p_E[3], const float p_S[3]);

/* ---- Models --------------------------------------------------------------- */

/* A station of the given generation with every calibration value 0: its
 * angles are the ideal ones. */
ORTHOPOSE_STATIONS_EXPORT void StationModelIdeal(StationModel *model, StationGeneration generation);

/* The angle that sweep `sweep` of the station reports for the point p_S of
 * frame S, and (when gradient is not NULL) its gradient with respect to p_S,
 * in radians per unit of p_S. */
ORTHOPOSE_STATIONS_EXPORT void StationSweepAngle(double *angle, double gradient[3], const StationModel *model, int sweep,
                       const double p_S[3]);
ORTHOPOSE_STATIONS_EXPORT void StationSweepAngleF(float *angle, float gradient[3], const StationModel *model, int sweep,
                        const float p_S[3]);

/* Both sweeps at once: angles[k] and (when jacobian is not NULL) row k of the
 * Jacobian are sweep k's angle and gradient, as StationSweepAngle gives them. */
ORTHOPOSE_STATIONS_EXPORT void StationAngles(double angles[2], double jacobian[2][3], const StationModel *model,
                   const double p_S[3]);
ORTHOPOSE_STATIONS_EXPORT void StationAnglesF(float angles[2], float jacobian[2][3], const StationModel *model,
                    const float p_S[3]);

/* ---- Prepared models --------------------------------------------------------- */

/* What a station's model keeps from one call to the next: per sweep the
 * slope k of the asin argument z k / r (tan(tilt) for LH1, tan(t - tilt) for
 * LH2), the cosine and sine of gibphase, and the values used as they are.
 * A solver that evaluates one station many times prepares it once: the
 * functions above prepare on every call. Fill with StationPrepare; the
 * results are those of the StationModel it was prepared from. */
typedef struct PreparedSweep {
    double k, phase, curve, gibmag, cos_gibphase, sin_gibphase;
} PreparedSweep;

typedef struct PreparedStation {
    StationGeneration generation;
    PreparedSweep sweep[2];
} PreparedStation;

typedef struct PreparedSweepF {
    float k, phase, curve, gibmag, cos_gibphase, sin_gibphase;
} PreparedSweepF;

typedef struct PreparedStationF {
    StationGeneration generation;
    PreparedSweepF sweep[2];
} PreparedStationF;

ORTHOPOSE_STATIONS_EXPORT void StationPrepare(PreparedStation *prepared, const StationModel *model);
ORTHOPOSE_STATIONS_EXPORT void StationPrepareF(PreparedStationF *prepared, const StationModel *model);

/* StationSweepAngle and StationAngles of a prepared station. */
ORTHOPOSE_STATIONS_EXPORT void PreparedSweepAngle(double *angle, double gradient[3], const PreparedStation *station, int sweep,
                        const double p_S[3]);
ORTHOPOSE_STATIONS_EXPORT void PreparedSweepAngleF(float *angle, float gradient[3], const PreparedStationF *station, int sweep,
                         const float p_S[3]);
ORTHOPOSE_STATIONS_EXPORT void PreparedAngles(double angles[2], double jacobian[2][3], const PreparedStation *station,
                    const double p_S[3]);
ORTHOPOSE_STATIONS_EXPORT void PreparedAnglesF(float angles[2], float jacobian[2][3], const PreparedStationF *station,
                     const float p_S[3]);

/* ---- LH2 plane angles and the LH1-like pair -------------------------------- */

/* The ideal plane angles (p0, p1) of an LH2 station as the pair (h, v) that
 * an ideal LH1 station would report for the same direction:
 *   h = (p0 + p1) / 2,  v = atan2(sin(p1 - p0), tan(pi/6) (cos p0 + cos p1)). */
ORTHOPOSE_STATIONS_EXPORT void Lh2PlanesToPair(double pair[2], const double planes[2]);
ORTHOPOSE_STATIONS_EXPORT void Lh2PlanesToPairF(float pair[2], const float planes[2]);

/* The inverse: p0,1 = h -/+ asin(clip(q tan(pi/6))), q = tan v / sqrt(1 + tan^2 h),
 * the ideal LH2 model at the direction (1, tan h, tan v) of frame E. Beyond
 * |q tan(pi/6)| = 1 the planes do not reach the direction and the clipped
 * angles are returned, as the model gives them. */
ORTHOPOSE_STATIONS_EXPORT void Lh2PairToPlanes(double planes[2], const double pair[2]);
ORTHOPOSE_STATIONS_EXPORT void Lh2PairToPlanesF(float planes[2], const float pair[2]);

/* The direction of frame S along which the ideal model of the generation
 * reports the angles `ideal` (an LH1 pair, or LH2 plane angles), scaled to
 * y' = 1: the direction of frame E
 *   LH1  (1, tan h, tan v),
 *   LH2  (1, tan((p0 + p1) / 2), sin(p1 - p0) / (tan(pi/6) (cos p0 + cos p1))).
 * An invalid generation gives NaN. */
ORTHOPOSE_STATIONS_EXPORT void StationIdealDirection(double dir_S[3], StationGeneration generation, const double ideal[2]);
ORTHOPOSE_STATIONS_EXPORT void StationIdealDirectionF(float dir_S[3], StationGeneration generation, const float ideal[2]);

/* ---- Correction ------------------------------------------------------------ */

/* The ideal angles of one sensor from the raw angles of both sweeps of the
 * station, as the receivers compute them: e = raw, then repeatedly
 * d = raw - F(e), e = e + d, stopping once both components of that d are
 * below STATION_CORRECTION_TOLERANCE, or after STATION_CORRECTION_MAX_STEPS
 * steps. F is both sweeps' models at StationIdealDirection(e).
 * The result is an LH1 pair (h, v) or a pair of LH2 plane angles, as the
 * ideal model of the generation reports them. Returns 1 when the stop came
 * from the tolerance, 0 when it came from the step limit (or an input was not
 * finite). */
ORTHOPOSE_STATIONS_EXPORT int StationCorrectAngles(double ideal[2], const StationModel *model, const double raw[2]);
ORTHOPOSE_STATIONS_EXPORT int StationCorrectAnglesF(float ideal[2], const StationModel *model, const float raw[2]);

#ifdef __cplusplus
}
#endif

#endif
