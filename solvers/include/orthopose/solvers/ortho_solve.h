// SPDX-License-Identifier: MIT
/*
 * OrthoSolve: the pose of one base station from the sweep angles at which it
 * saw up to ORTHO_MAX_POINTS sensors of a rigid object.
 *
 * Point arrays: point n is column n of every row.
 *   S_in   measured angles in radians, row 0 axis 0, row 1 axis 1;
 *   X_in   sensor positions in the object's frame, rows x, y, z;
 *   S_out  angles that the solved pose predicts for the same points.
 *
 * The base station looks along its +y axis and sees a point (x', y', z') of
 * its own frame at the axis-0 angle atan2(x', y') and the axis-1 angle
 * atan2(z', y'). The returned station_from_object transform T (row-major,
 * acting on column vectors) maps an object point p to T (p, 1) in that frame.
 * Its upper-left 3x3 is orthonormal with row 1 negated, so its determinant
 * is -1; every entry of T is written and its content on entry is not read.
 *
 * The solver fits angles as an affine function of position, so it needs at
 * least four points that are not coplanar. It validates nothing: degenerate
 * input runs through and leaves NaNs or meaningless numbers. nPoints above
 * ORTHO_MAX_POINTS uses the first ORTHO_MAX_POINTS points; nPoints of 0 or
 * less uses none. Only columns 0 to nPoints - 1 of S_out are written, and
 * S_in and X_in are never modified.
 */
#ifndef ORTHOPOSE_SOLVERS_ORTHO_SOLVE_H
#define ORTHOPOSE_SOLVERS_ORTHO_SOLVE_H

#include <orthopose/solvers_export.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORTHO_MAX_POINTS 32

/* The intermediate values that OrthoSolve prints, in printing order. */
typedef struct OrthoSolveTrace {
    float ydist;       /* distance from the station to the points' centroid */
    float T_fit[4][4]; /* T with the fitted rows, before orthonormalisation */
    float qm;          /* length of the quaternion of the orthonormal rotation */
    float T2[4][4];    /* rotation rebuilt from the normalised quaternion */
    float euler[3];    /* Euler angles of the normalised quaternion */
} OrthoSolveTrace;

/* Solves and prints the five diagnostic items ("ydist", "T", "QM:", "T2",
 * "rot ... len ...") to standard output. */
ORTHOPOSE_SOLVERS_EXPORT void OrthoSolve(float T[4][4], float S_out[2][ORTHO_MAX_POINTS],
                                         const float S_in[2][ORTHO_MAX_POINTS],
                                         const float X_in[3][ORTHO_MAX_POINTS], int nPoints);

/* Solves as OrthoSolve does and prints nothing; T and S_out are bit for bit
 * the same. When trace is not null it receives the values OrthoSolve prints.
 * It keeps no state between calls and writes only T, the columns of S_out
 * in use and *trace, so calls on several threads may overlap. */
ORTHOPOSE_SOLVERS_EXPORT void OrthoSolveQuiet(float T[4][4], float S_out[2][ORTHO_MAX_POINTS],
                                              const float S_in[2][ORTHO_MAX_POINTS],
                                              const float X_in[3][ORTHO_MAX_POINTS], int nPoints,
                                              OrthoSolveTrace *trace);

/* Prints a trace in exactly the form OrthoSolve prints it. */
ORTHOPOSE_SOLVERS_EXPORT void OrthoSolvePrintTrace(const OrthoSolveTrace *trace);

#ifdef __cplusplus
}
#endif

#endif
