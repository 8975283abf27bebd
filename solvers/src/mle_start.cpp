// SPDX-License-Identifier: MIT
// The weak-perspective start of the maximum-likelihood solver.
//
// The measured rays are turned into a view frame whose +y axis points at
// the middle of them, so that the object sits on the view axis however far
// off the station's axis it is; there the image coordinates u = x/y and
// w = z/y of the points are close to an affine function of the object points,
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

namespace orthopose::mle {

using namespace linalg;

namespace {

// A principal axis whose scatter is below this fraction of the largest one's
// carries no usable depth: the object is treated as planar.
constexpr double kPlanarScatter = 1e-10;

// The second candidate is refined too when its weak-perspective cost is
// within this factor of the first's.
constexpr double kAmbiguousCostRatio = 10.0;

// station_from_view: the rotation that turns the station's view axis
// (0, 1, 0) onto the unit vector m by the shortest arc (m[1] > -1). This is
// linalg::RotationBetween((0, 1, 0), m) with its zero terms left out, which
// rounds differently: the solver's results are pinned to this form.
Mat33 rotation_onto_axis(const Vec3 &m)
{
    // Rodrigues with v = (0, 1, 0) x m = (m2, 0, -m0) and cos = m1:
    // M = I + [v]x + [v]x^2 / (1 + m1).
    const double k = 1.0 / (1.0 + m[1]);
    const double vx = m[2], vz = -m[0];
    return {{{1.0 - k * vz * vz, -vz, k * vx * vz},
             {vz, 1.0 - k * (vx * vx + vz * vz), -vx},
             {k * vx * vz, vx, 1.0 - k * vx * vx}}};
}

// station_from_view for the view axis through the mean image point (mean
// tan0, 1, mean tan1), which lies among the measured rays.
Mat33 view_frame(const Problem &P)
{
    double t0_sum = 0.0, t1_sum = 0.0;
    for (int i = 0; i < P.n; ++i) {
        t0_sum += P.tan0[i];
        t1_sum += P.tan1[i];
    }
    return rotation_onto_axis(Normalized({t0_sum, static_cast<double>(P.n), t1_sum}));
}

// The sums over the points that the affine fit takes, of the image
// coordinates u = x/y and w = z/y of the rays in the view frame and of their
// products with the principal coordinates q_k.
struct ImageSums {
    double u = 0.0, w = 0.0, uu = 0.0, ww = 0.0;
    double uq[3] = {}, wq[3] = {};
};

// False when a ray lies 90 degrees or more from the view axis, beyond any
// weak-perspective view.
bool image_sums(ImageSums &sums, const Problem &P, const Mat33 &station_from_view, double &spread2)
{
    const Mat33 view_from_station = Transposed(station_from_view);
    for (int i = 0; i < P.n; ++i) {
        const Vec3 v = view_from_station * Vec3{P.tan0[i], 1.0, P.tan1[i]};
        if (!(v[1] > 0.0))
            return false;
        const double inv = 1.0 / v[1];
        const double u = v[0] * inv, w = v[2] * inv;
        spread2 = std::fmax(spread2, u * u + w * w);
        sums.u += u;
        sums.w += w;
        sums.uu += u * u;
        sums.ww += w * w;
        for (int k = 0; k < 3; ++k) {
            sums.uq[k] += u * P.q[k][i];
            sums.wq[k] += w * P.q[k][i];
        }
    }
    return true;
}

// The least-squares affine map (u, w) ~ sum_k A[k] q_k + (u_mean, w_mean):
// A[k] is the column (du/dq_k, dw/dq_k) (the q_k sum to 0), the third 0 for
// a planar object. With orthogonal q_k the fit explains
// sum_k (uq_k^2 + wq_k^2) / scatter_k of the images' spread; ssr is what it
// leaves.
struct AffineFit {
    double A[3][2];
    double u_mean, w_mean;
    double ssr;
};

AffineFit affine_fit(const ImageSums &sums, const Problem &P)
{
    const int n = P.n;
    AffineFit fit;
    fit.u_mean = sums.u / n;
    fit.w_mean = sums.w / n;
    const bool planar = !(P.scatter[2] > kPlanarScatter * P.scatter[0]);
    double ssr = (sums.uu - n * fit.u_mean * fit.u_mean) + (sums.ww - n * fit.w_mean * fit.w_mean);
    for (int k = 0; k < 3; ++k) {
        const double inv = k == 2 && planar ? 0.0 : 1.0 / P.scatter[k];
        fit.A[k][0] = sums.uq[k] * inv;
        fit.A[k][1] = sums.wq[k] * inv;
        ssr -= (sums.uq[k] * fit.A[k][0] + sums.wq[k] * fit.A[k][1]);
    }
    fit.ssr = std::fmax(ssr, 0.0);
    return fit;
}

// The fit's 2x2 block [[a, b], [c, d]] = s [[r00, r01], [r20, r21]],
// completed to rows s r0 = (a, b, x0) and s r2 = (c, d, x2) of equal length
// s and orthogonal: (s^2 - p)(s^2 - q) = r^2 with p = a^2 + b^2,
// q = c^2 + d^2 and r = ac + bd, of which the larger root for s^2 is the
// one with x0^2 = s^2 - p and x2^2 = s^2 - q both non-negative; x0 x2 = -r.
// The signs of x0 and x2 together are the mirror ambiguity.
struct Completion {
    double s, x0, x2;
};

// False when the fit gives no positive, finite scale.
bool complete_rows(Completion &out, const AffineFit &fit)
{
    const double a = fit.A[0][0], b = fit.A[1][0], c = fit.A[0][1], d = fit.A[1][1];
    const double p = a * a + b * b, q = c * c + d * d, r = a * c + b * d;
    const double s2 = 0.5 * ((p + q) + std::sqrt((p - q) * (p - q) + 4.0 * r * r));
    const double s = std::sqrt(s2);
    if (!(s > 0.0) || !std::isfinite(s))
        return false;
    const double e0 = std::fmax(s2 - p, 0.0), e2 = std::fmax(s2 - q, 0.0);
    double x0, x2;
    if (e0 >= e2) {
        x0 = std::sqrt(e0);
        x2 = x0 > 0.0 ? -r / x0 : 0.0;
    } else {
        x2 = std::sqrt(e2);
        x0 = -r / x2;
    }
    out = {s, x0, x2};
    return true;
}

// The rotation whose rows 0 and 2 are those of a and b made orthonormal
// (a normalised, b less its part along a, normalised), row 1 = row 2 x row 0.
Mat33 orthonormal_rows(const Vec3 &a, const Vec3 &b)
{
    const Vec3 r0 = Normalized(a);
    const Vec3 r2 = Normalized(b - Dot(b, r0) * r0);
    return {r0, Cross(r2, r0), r2};
}

bool all_in_front(const Pose &pose, const Problem &P)
{
    for (int i = 0; i < P.n; ++i) {
        const double y = Dot(pose.R[1], {P.q[0][i], P.q[1][i], P.q[2][i]}) + pose.c[1];
        if (!(y > 0.0))
            return false;
    }
    return true;
}

// One completion of the fit, of the sign `sign` of its third column, as a
// pose; its weak-perspective cost differs from the fit's only through the
// third principal coordinate.
struct Candidate {
    Pose pose;
    double cost;
    bool valid; // every point in front of the station
};

Candidate candidate(double sign, const AffineFit &fit, const Completion &rows,
                    const Mat33 &station_from_view, const Problem &P)
{
    const double distance = 1.0 / rows.s;
    const Vec3 centroid_view = {fit.u_mean * distance, distance, fit.w_mean * distance};
    const Vec3 row0 = {fit.A[0][0], fit.A[1][0], sign * rows.x0};
    const Vec3 row2 = {fit.A[0][1], fit.A[1][1], sign * rows.x2};
    Candidate out;
    out.pose.R = station_from_view * orthonormal_rows(row0, row2); // view_from_principal
    out.pose.c = station_from_view * centroid_view;
    const double d0 = sign * rows.x0 - fit.A[2][0], d2 = sign * rows.x2 - fit.A[2][1];
    out.cost = fit.ssr + P.scatter[2] * (d0 * d0 + d2 * d2);
    out.valid = all_in_front(out.pose, P);
    return out;
}

} // namespace

int weak_perspective_starts(Pose starts[2], const Problem &P, double *spread2)
{
    const Mat33 M = view_frame(P);
    ImageSums sums;
    double largest = 0.0;
    const bool in_view = image_sums(sums, P, M, largest);
    if (spread2)
        *spread2 = in_view ? largest : INFINITY;
    if (!in_view)
        return 0;
    const AffineFit fit = affine_fit(sums, P);
    Completion rows;
    if (!complete_rows(rows, fit))
        return 0;

    const Candidate both[2] = {candidate(1.0, fit, rows, M, P), candidate(-1.0, fit, rows, M, P)};
    const Candidate &first = both[1].cost < both[0].cost ? both[1] : both[0];
    const Candidate &second = &first == &both[0] ? both[1] : both[0];
    int count = 0;
    if (first.valid)
        starts[count++] = first.pose;
    if (second.valid && (!first.valid || second.cost <= kAmbiguousCostRatio * first.cost))
        starts[count++] = second.pose;
    return count;
}

} // namespace orthopose::mle
