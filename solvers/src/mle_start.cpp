// The weak-perspective start of the maximum-likelihood solver.
//
// The measured rays are turned into a view frame whose +y axis points at
// the middle of them, so that the object sits on the view axis however far
// off the station's axis it is; there the image coordinates u = x/y and
// w = z/y of
// the points are close to an affine function of the object points,
// (u, w) ~ s (r0 . q, r2 . q) + (u_c, w_c), with r0 and r2 the first and
// last rows of the view_from_object rotation and s the reciprocal of the
// object's distance. The principal coordinates of the problem are mutually
// orthogonal, so the least-squares fit of that affine map splits into one
// regression per coordinate.
//
// The fitted columns for the two largest principal axes fix s, r0 and r2 up
// to the sign of their third components (the mirror ambiguity of weak
// perspective: the object's plane tilted towards or away from the station).
// Both completions are candidates; the third principal coordinate, where the
// object has depth, tells them apart when it can.
#include <cmath>

#include "mle_internal.h"
#include "mle_linalg.h"

namespace orthopose::mle {
namespace {

// A principal axis whose scatter is below this fraction of the largest one's
// carries no usable depth: the object is treated as planar.
constexpr double kPlanarScatter = 1e-10;

// The second candidate is refined too when its weak-perspective cost is
// within this factor of the first's.
constexpr double kAmbiguousCostRatio = 10.0;

// station_from_view: the rotation that turns the station's view axis
// (0, 1, 0) onto the unit vector m by the shortest arc (m[1] > -1).
void rotation_onto_axis(double M[3][3], const double m[3])
{
    // Rodrigues with v = (0, 1, 0) x m = (m2, 0, -m0) and cos = m1:
    // M = I + [v]x + [v]x^2 / (1 + m1).
    const double k = 1.0 / (1.0 + m[1]);
    const double vx = m[2], vz = -m[0];
    M[0][0] = 1.0 - k * vz * vz;
    M[0][1] = -vz;
    M[0][2] = k * vx * vz;
    M[1][0] = vz;
    M[1][1] = 1.0 - k * (vx * vx + vz * vz);
    M[1][2] = -vx;
    M[2][0] = k * vx * vz;
    M[2][1] = vx;
    M[2][2] = 1.0 - k * vx * vx;
}

// The rotation whose rows 0 and 2 are those of a and b made orthonormal
// (a normalised, b less its part along a, normalised), row 1 = row 2 x row 0.
void orthonormal_rows(double V[3][3], const double a[3], const double b[3])
{
    const double ia = 1.0 / std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int j = 0; j < 3; ++j)
        V[0][j] = a[j] * ia;
    const double along = b[0] * V[0][0] + b[1] * V[0][1] + b[2] * V[0][2];
    double c[3];
    for (int j = 0; j < 3; ++j)
        c[j] = b[j] - along * V[0][j];
    const double ic = 1.0 / std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    for (int j = 0; j < 3; ++j)
        V[2][j] = c[j] * ic;
    cross(V[1], V[2], V[0]);
}

bool all_in_front(const Pose &pose, const Problem &P)
{
    for (int i = 0; i < P.n; ++i) {
        const double y = pose.R[1][0] * P.q[0][i] + pose.R[1][1] * P.q[1][i] +
                         pose.R[1][2] * P.q[2][i] + pose.c[1];
        if (!(y > 0.0))
            return false;
    }
    return true;
}

} // namespace

int weak_perspective_starts(Pose starts[2], const Problem &P)
{
    const int n = P.n;

    // The view axis: the direction of the mean image point (mean tan0, 1,
    // mean tan1), which lies among the measured rays.
    double t0_sum = 0.0, t1_sum = 0.0;
    for (int i = 0; i < n; ++i) {
        t0_sum += P.tan0[i];
        t1_sum += P.tan1[i];
    }
    double m[3] = {t0_sum, static_cast<double>(n), t1_sum};
    const double inv_m = 1.0 / std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    for (double &mk : m)
        mk *= inv_m;
    double M[3][3];
    rotation_onto_axis(M, m);

    // The image coordinates u = x/y, w = z/y of the rays in the view frame,
    // v = M^T (tan0, 1, tan1), summed for the fit. A ray 90 degrees or more
    // from the view axis is beyond any weak-perspective view.
    double u_sum = 0.0, w_sum = 0.0, uu = 0.0, ww = 0.0, uq[3] = {}, wq[3] = {};
    for (int i = 0; i < n; ++i) {
        const double t0 = P.tan0[i], t1 = P.tan1[i];
        const double vx = M[0][0] * t0 + M[1][0] + M[2][0] * t1;
        const double vy = M[0][1] * t0 + M[1][1] + M[2][1] * t1;
        const double vz = M[0][2] * t0 + M[1][2] + M[2][2] * t1;
        if (!(vy > 0.0))
            return 0;
        const double inv = 1.0 / vy;
        const double u = vx * inv, w = vz * inv;
        u_sum += u;
        w_sum += w;
        uu += u * u;
        ww += w * w;
        for (int k = 0; k < 3; ++k) {
            uq[k] += u * P.q[k][i];
            wq[k] += w * P.q[k][i];
        }
    }
    const double u_mean = u_sum / n, w_mean = w_sum / n;

    // Affine fit: A[k] is the column (du/dq_k, dw/dq_k) (the q_k sum to 0);
    // the third stays 0 for a planar object. With orthogonal q_k the fit
    // explains sum_k (uq_k^2 + wq_k^2) / scatter_k of the images' spread.
    const bool planar = !(P.scatter[2] > kPlanarScatter * P.scatter[0]);
    double A[3][2];
    double fit_ssr = (uu - n * u_mean * u_mean) + (ww - n * w_mean * w_mean);
    for (int k = 0; k < 3; ++k) {
        const double inv = k == 2 && planar ? 0.0 : 1.0 / P.scatter[k];
        A[k][0] = uq[k] * inv;
        A[k][1] = wq[k] * inv;
        fit_ssr -= (uq[k] * A[k][0] + wq[k] * A[k][1]);
    }
    fit_ssr = std::fmax(fit_ssr, 0.0);

    // Complete the 2x2 block [[a, b], [c, d]] = s [[r00, r01], [r20, r21]]
    // to rows s r0 = (a, b, x0) and s r2 = (c, d, x2) of equal length s and
    // orthogonal: (s^2 - p)(s^2 - q) = r^2 with p = a^2 + b^2, q = c^2 + d^2
    // and r = ac + bd, of which the larger root for s^2 is the one with
    // x0^2 = s^2 - p and x2^2 = s^2 - q both non-negative; x0 x2 = -r.
    const double a = A[0][0], b = A[1][0], c = A[0][1], d = A[1][1];
    const double p = a * a + b * b, q = c * c + d * d, r = a * c + b * d;
    const double s2 = 0.5 * ((p + q) + std::sqrt((p - q) * (p - q) + 4.0 * r * r));
    const double s = std::sqrt(s2);
    if (!(s > 0.0) || !std::isfinite(s))
        return 0;
    const double e0 = std::fmax(s2 - p, 0.0), e2 = std::fmax(s2 - q, 0.0);
    double x0, x2;
    if (e0 >= e2) {
        x0 = std::sqrt(e0);
        x2 = x0 > 0.0 ? -r / x0 : 0.0;
    } else {
        x2 = std::sqrt(e2);
        x0 = -r / x2;
    }

    // Both signs of the completed column; each one's weak-perspective cost
    // differs from the fit's only through the third principal coordinate.
    Pose candidate[2];
    double cost[2];
    bool valid[2];
    const double distance = 1.0 / s;
    const double centroid_view[3] = {u_mean * distance, distance, w_mean * distance};
    for (int k = 0; k < 2; ++k) {
        const double sign = k == 0 ? 1.0 : -1.0;
        const double row0[3] = {a, b, sign * x0};
        const double row2[3] = {c, d, sign * x2};
        double V[3][3]; // view_from_principal
        orthonormal_rows(V, row0, row2);
        multiply3(candidate[k].R, M, V);
        for (int j = 0; j < 3; ++j)
            candidate[k].c[j] = M[j][0] * centroid_view[0] + M[j][1] * centroid_view[1] +
                                M[j][2] * centroid_view[2];
        const double d0 = sign * x0 - A[2][0], d2 = sign * x2 - A[2][1];
        cost[k] = fit_ssr + P.scatter[2] * (d0 * d0 + d2 * d2);
        valid[k] = all_in_front(candidate[k], P);
    }

    const int first = cost[1] < cost[0] ? 1 : 0;
    const int second = 1 - first;
    int count = 0;
    if (valid[first])
        starts[count++] = candidate[first];
    if (valid[second] && (!valid[first] || cost[second] <= kAmbiguousCostRatio * cost[first]))
        starts[count++] = candidate[second];
    return count;
}

} // namespace orthopose::mle
