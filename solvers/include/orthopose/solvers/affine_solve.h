// SPDX-License-Identifier: MIT
/*
 * AffineSolve: refines an affine station_from_object transform by normalised
 * gradient descent, so that every observed object point, once carried into
 * the base station's frame, lies on its sweep plane.
 *
 *   M       row-major 4x4 transform acting on column vectors, refined in
 *           place. Rows 0 to 2 are the affine map: columns 0 to 2 the 3x3
 *           part, column 3 the translation. Row 3 takes no part in the fit.
 *   O       nPoints homogeneous object points (x, y, z, w); w is normally 1
 *           and enters the products with whatever value it holds.
 *   N, D    nPoints plane normals in the station's frame and plane offsets:
 *           observation i wants dot(N[i], (M O[i]) rows 0 to 2) = D[i].
 *
 * Each of at most nIter iterations takes one step on the 3x3 part and one on
 * the translation, each along its gradient normalised to unit sum of
 * absolute values and of the current length stepRot or stepPos. A part whose
 * summed absolute gradient is 1e-4 or less takes no step, and the iteration
 * stops once both are. Each step length is multiplied by stepDecay after
 * every step that used it; the caller's values are not changed.
 *
 * With constrainRot non-zero, a penalty on the dot products of the 3x3 rows
 * joins the gradient, and after each iteration rows 0 to 2 of the 3x3 part
 * are scaled to unit length (rows of length 1e-4 or less stay as they are),
 * while the first three entries of row 3 are divided by the mean length of
 * rows 0 and 2.
 *
 * Nothing is validated: NaN data stop every step, without a message.
 */
#ifndef ORTHOPOSE_SOLVERS_AFFINE_SOLVE_H
#define ORTHOPOSE_SOLVERS_AFFINE_SOLVE_H

#include <orthopose/solvers_export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Refines M as described above and prints the line "iter x y z error" on
 * entry and "AffineSolve: pos: x y z dist: d" with the final translation and
 * its length on exit. */
ORTHOPOSE_SOLVERS_EXPORT void AffineSolve(float M[4][4], const float O[][4], const float N[][3],
                                          const float *D, int nPoints, int nIter, float stepRot,
                                          float stepPos, float stepDecay, int constrainRot);

/* Refines M exactly as AffineSolve does and prints nothing. It keeps no
 * state between calls and writes only M, so calls on several threads may
 * overlap. */
ORTHOPOSE_SOLVERS_EXPORT void AffineSolveQuiet(float M[4][4], const float O[][4],
                                               const float N[][3], const float *D, int nPoints,
                                               int nIter, float stepRot, float stepPos,
                                               float stepDecay, int constrainRot);

#ifdef __cplusplus
}
#endif

#endif
