// SPDX-License-Identifier: MIT
/*
 * linmath: small geometry on caller-owned runs of single-precision floats.
 *
 * Layouts
 *   Vec3   three floats x, y, z. Also a translation, a rotation axis, or three
 *          Euler angles in radians (index 0 about x, 1 about y, 2 about z).
 *   Quat   four floats w, x, y, z: scalar first, identity (1, 0, 0, 0).
 *          A unit q rotates v to the vector part of q (x) (0, v) (x) conj(q),
 *          where (x) is the Hamilton product; the turn by angle t about the
 *          unit axis n (right-handed) is (cos t/2, n sin t/2).
 *          Exceptions: quattomatrix33 reads, and quatfrom2vectors writes, the
 *          same four floats in the order x, y, z, w (index 3 is w);
 *          rotation_between_vecs_to_m3 passes such a quaternion between them.
 *          Every other operation uses w, x, y, z.
 *   Mat33  nine floats, element (r, c) at index 3r + c. Also a value type:
 *          inverseM33 takes and returns it by value, rotate_vec takes it by
 *          value; quattomatrix33 and rotation_between_vecs_to_m3 fill it
 *          through a pointer.
 *   Mat44  sixteen floats, row-major: element (r, c) at index 4r + c. It acts
 *          on column vectors, p -> M (p, 1): rotation in the upper-left 3x3
 *          (indices 0-2, 4-6, 8-10), translation at indices 3, 7, 11, bottom
 *          row (0, 0, 0, 1).
 *
 * An operation that produces a vector, quaternion or matrix writes it through
 * its first argument (inverseM33 alone returns its matrix by value); the
 * others return a float or an int. An output may be the same array as an
 * input, except where its comment says "no overlap": there the output must
 * share no float with any input.
 *
 * Normalisation always takes the reciprocal of the length once and multiplies
 * each component by it. Nothing is validated: a zero length gives infinities
 * or NaNs, never an error. Nothing keeps state or allocates.
 */
#ifndef ORTHOPOSE_LINMATH_H
#define ORTHOPOSE_LINMATH_H

#include <orthopose/linmath_export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef float Vec3[3];
typedef float Quat[4];
typedef float Mat44[16];
typedef struct Mat33 {
    float m[9];
} Mat33;

/* ---- 3-vectors ---------------------------------------------------------- */

/* out = a x b. No overlap. */
ORTHOPOSE_LINMATH_EXPORT void cross3d(Vec3 out, const Vec3 a, const Vec3 b);
ORTHOPOSE_LINMATH_EXPORT void sub3d(Vec3 out, const Vec3 a, const Vec3 b);
ORTHOPOSE_LINMATH_EXPORT void add3d(Vec3 out, const Vec3 a, const Vec3 b);
ORTHOPOSE_LINMATH_EXPORT void scale3d(Vec3 out, const Vec3 a, float s);
/* out = a * (1 / |a|); a zero vector gives three NaNs. */
ORTHOPOSE_LINMATH_EXPORT void normalize3d(Vec3 out, const Vec3 a);
ORTHOPOSE_LINMATH_EXPORT float dot3d(const Vec3 a, const Vec3 b);
/* Orders a against b with tolerance eps, z first, then y, then x: returns 1
 * when a[k] - b[k] > eps, -1 when b[k] - a[k] > eps, for the first component
 * k (2, 1, 0) that decides; both tests are strict. 0 when none decides or
 * either pointer is null. */
ORTHOPOSE_LINMATH_EXPORT int compare3d(const Vec3 a, const Vec3 b, float eps);
ORTHOPOSE_LINMATH_EXPORT void copy3d(Vec3 out, const Vec3 a);
ORTHOPOSE_LINMATH_EXPORT float magnitude3d(const Vec3 a);
/* Angle in [0, pi] between the directions of a and b: pi (as the float
 * 3.14159274) when their unit dot product is below -0.9999999, 0 above
 * 0.9999999, acosf of it otherwise. A zero vector gives NaN. */
ORTHOPOSE_LINMATH_EXPORT float anglebetween3d(const Vec3 a, const Vec3 b);

/* ---- quaternions (w, x, y, z) ------------------------------------------- */

ORTHOPOSE_LINMATH_EXPORT void quatsetnone(Quat out);
ORTHOPOSE_LINMATH_EXPORT void quatcopy(Quat out, const Quat q);
/* Unit quaternion qz (x) qy (x) qx of the Euler angles e: a vector turns
 * about x by e[0], then about y by e[1], then about z by e[2], all about the
 * fixed axes. */
ORTHOPOSE_LINMATH_EXPORT void quatfromeuler(Quat out, const Vec3 e);
/* Euler angles of q, read without normalising q; asinf's argument is not
 * clamped, so out[1] is NaN when it leaves [-1, 1] (by rounding near
 * e[1] = +-pi/2, or for a q that is not unit). No overlap. */
ORTHOPOSE_LINMATH_EXPORT void quattoeuler(Vec3 out, const Quat q);
/* Unit quaternion of the turn by angle (radians) about axis (any length). */
ORTHOPOSE_LINMATH_EXPORT void quatfromaxisangle(Quat out, const Vec3 axis, float angle);
ORTHOPOSE_LINMATH_EXPORT float quatmagnitude(const Quat q);
/* 1 / |q|: the reciprocal of the length, not of the squared length. */
ORTHOPOSE_LINMATH_EXPORT float quatinvsqmagnitude(const Quat q);
ORTHOPOSE_LINMATH_EXPORT void quatnormalize(Quat out, const Quat q);
/* (w, -x, -y, -z); a zero component becomes -0. */
ORTHOPOSE_LINMATH_EXPORT void quatgetconjugate(Quat out, const Quat q);
/* The conjugate divided by |q| (not by |q|^2): a result of length 1. */
ORTHOPOSE_LINMATH_EXPORT void quatgetreciprocal(Quat out, const Quat q);
ORTHOPOSE_LINMATH_EXPORT void quatsub(Quat out, const Quat a, const Quat b);
ORTHOPOSE_LINMATH_EXPORT void quatadd(Quat out, const Quat a, const Quat b);
/* out = a (x) b, the Hamilton product. No overlap. */
ORTHOPOSE_LINMATH_EXPORT void quatrotateabout(Quat out, const Quat a, const Quat b);
ORTHOPOSE_LINMATH_EXPORT void quatscale(Quat out, const Quat q, float s);
ORTHOPOSE_LINMATH_EXPORT float quatinnerproduct(const Quat a, const Quat b);
/* Vector part of (conj(a) (x) b - conj(b) (x) a) / 2. No overlap. */
ORTHOPOSE_LINMATH_EXPORT void quatouterproduct(Vec3 out, const Quat a, const Quat b);
/* (a (x) b + b (x) a) / 2. No overlap. */
ORTHOPOSE_LINMATH_EXPORT void quatevenproduct(Quat out, const Quat a, const Quat b);
/* Vector part of (a (x) b - b (x) a) / 2, the cross product of the vector
 * parts. No overlap. */
ORTHOPOSE_LINMATH_EXPORT void quatoddproduct(Vec3 out, const Quat a, const Quat b);
/* Spherical interpolation from a (t = 0) to b (t = 1). The blend uses a and b
 * as given and is not normalised; nothing picks the shorter arc. An angle
 * below 0.001 between their directions copies a; a sine of it below 0.001
 * gives (a + b) / 2. */
ORTHOPOSE_LINMATH_EXPORT void quatslerp(Quat out, const Quat a, const Quat b, float t);
/* Vector part of q (x) (0, v) (x) conj(q), without normalising q: a non-unit
 * q also scales by |q|^2. out may be v. */
ORTHOPOSE_LINMATH_EXPORT void quatrotatevector(Vec3 out, const Quat q, const Vec3 v);

/* ---- rotation matrices -------------------------------------------------- */

/* All sixteen entries of out: the rotation of q / |q|, no translation. */
ORTHOPOSE_LINMATH_EXPORT void quattomatrix(Mat44 out, const Quat q);
/* Quaternion of the upper-left 3x3 of m (reads indices 0-2, 4-6, 8-10 only),
 * not normalised; the component that the chosen branch computes from the
 * square root is never negative. */
ORTHOPOSE_LINMATH_EXPORT void quatfrommatrix(Quat q, const Mat44 m);
/* out = rotation of q / |q|, where q is in x, y, z, w order. */
ORTHOPOSE_LINMATH_EXPORT void quattomatrix33(Mat33 *out, const float q[4]);
/* The transpose of m, which is its inverse when m is a rotation. */
ORTHOPOSE_LINMATH_EXPORT Mat33 inverseM33(Mat33 m);
/* out = a as a row vector times m (that is, m transposed times a). No
 * overlap. */
ORTHOPOSE_LINMATH_EXPORT void rotate_vec(Vec3 out, const Vec3 a, Mat33 m);
/* Unit quaternion, written in x, y, z, w order, of the shortest-arc turn
 * between the directions of a and b: its vector part is along b x a, so as a
 * rotation of vectors (q v conj(q)) it turns b's direction into a's, and
 * rotate_vec with its matrix turns a into b's. A half-turn about an axis
 * across a when their unit dot product is below -0.999999. */
ORTHOPOSE_LINMATH_EXPORT void quatfrom2vectors(float q[4], const Vec3 a, const Vec3 b);
/* out = quattomatrix33(quatfrom2vectors(a, b)); with it rotate_vec turns a
 * towards b. */
ORTHOPOSE_LINMATH_EXPORT void rotation_between_vecs_to_m3(Mat33 *out, const Vec3 a, const Vec3 b);
/* out may be m itself; otherwise no overlap. */
ORTHOPOSE_LINMATH_EXPORT void matrix44copy(Mat44 out, const Mat44 m);
/* out[4r + c] = m[4c + r]. No overlap. */
ORTHOPOSE_LINMATH_EXPORT void matrix44transpose(Mat44 out, const Mat44 m);

#ifdef __cplusplus
}
#endif

#endif
