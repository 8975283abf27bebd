// SPDX-License-Identifier: MIT
// Pose from rays: the station_from_object pose of a rigid object from the
// rays along which a station sees some of its points.
//
// A ray is a unit vector f in the station's frame; the object point p lies
// on it when p' = R p + t = lambda f with lambda > 0. A station with measured
// angles (a0, a1) sees its point along bearing(a0, a1) (the station looks
// along +y; its angles are atan2(x', y') and atan2(z', y')).
//
// Two solvers, both double precision, neither allocating nor printing:
//   p3p    the minimal case, three rays: Lambda Twist (Persson and Nordberg,
//          "Lambda Twist: An Accurate Fast Robust Perspective Three Point
//          (P3P) Solver", ECCV 2018), up to four poses;
//   epnp   the linear start for four rays or more: EPnP (Lepetit, Moreno-
//          Noguer and Fua, "EPnP: An Accurate O(n) Solution to the PnP
//          Problem", IJCV 2009) on rays, with its planar case; one pose.
#ifndef ORTHOPOSE_SOLVERS_SRC_PNP_H
#define ORTHOPOSE_SOLVERS_SRC_PNP_H

#include <cmath>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/linalg/symmetric_eigen.h>

namespace orthopose::pnp {

// station_from_object: an object point p lies at R p + t in the station's
// frame. R is a rotation to the accuracy of the solver that produced it.
struct RigidPose {
    linalg::Mat33 R;
    linalg::Vec3 t;
};

// The minimal solvers work on plain arrays; these forward to the shared
// linear algebra of <orthopose/linalg/...>.
inline double dot(const double a[3], const double b[3])
{
    return linalg::Dot({a[0], a[1], a[2]}, {b[0], b[1], b[2]});
}

// out = a x b; out may not be a or b.
inline void cross(double out[3], const double a[3], const double b[3])
{
    const linalg::Vec3 c = linalg::Cross({a[0], a[1], a[2]}, {b[0], b[1], b[2]});
    for (int k = 0; k < 3; ++k)
        out[k] = c[k];
}

// A = V diag(w) V^T, w descending, the columns of V the unit eigenvectors.
inline void symmetric_eigen3(double w[3], double V[3][3], const double A[3][3])
{
    linalg::Mat33 M;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M[r][c] = A[r][c];
    const linalg::SymmetricEigen e = linalg::SymmetricEigen3(M);
    for (int r = 0; r < 3; ++r) {
        w[r] = e.values[r];
        for (int c = 0; c < 3; ++c)
            V[r][c] = e.vectors[r][c];
    }
}

// The unit ray (tan a0, 1, tan a1) / norm of a point seen at the angles a0
// and a1, both inside (-pi/2, pi/2).
inline void bearing(double f[3], double a0, double a1)
{
    const double u = std::tan(a0), w = std::tan(a1);
    const double inv = 1.0 / std::sqrt(u * u + 1.0 + w * w);
    f[0] = u * inv;
    f[1] = inv;
    f[2] = w * inv;
}

// The poses that put each points[i] on its unit ray rays[i] at a positive
// distance; returns their number, 0 to 4, and fills poses[0 .. count - 1].
// Each pose comes from the three distances along the rays, which are
// polished by Newton's method on the three point-to-point distances until
// these hold to rounding; a candidate that does not reach 1e-10 of them is
// dropped, and R is always a rotation to rounding. On exact input the true
// pose is among them to 1e-12 of the distance typically and to 1e-9 where
// the problem is not ill-conditioned; near the configurations where two
// solutions merge it may be less accurate or missing.
//
// Returns 0 for degenerate input: points (nearly) collinear or coincident
// (the sine of the angle at point 0 below 1e-10), two rays (nearly) the same
// line (sine below 1e-10), or no real solution. Every pose returned is finite.
int p3p(RigidPose poses[4], const double rays[3][3], const double points[3][3]);

// The linear start for n >= 5 rays (unit vectors), n >= 4 on a plate: the
// pose whose principal-frame rotation is the combination of the near-null
// vectors of the rays' linear constraints that best keeps the object's
// control points (its centroid and principal axes) rigid, from four starts
// each refined by Gauss-Newton on that rigidity; projected onto the nearest
// rotation, with the translation that fits it best. The candidate that puts
// the points closest to their rays is returned.
//
// The object is a plate when its smallest principal scatter is below 1e-6
// of its largest. Fails (returns false, pose untouched) for fewer rays,
// points that are collinear by the same measure, rays that are all (nearly)
// one line, or when no candidate puts every point in front along its ray.
// Exact on exact input up to the conditioning of the constraints. With
// noise a start for a refinement: good near and wide, where the rays
// diverge; far and narrow, and on a plate whose mirror pose fits nearly as
// well, it may return the wrong one of two poses.
bool epnp(RigidPose &pose, const double rays[][3], const double points[][3], int n);

} // namespace orthopose::pnp

#endif
