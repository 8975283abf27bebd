// SPDX-License-Identifier: MIT
// Lambda Twist P3P.
//
// The unknowns are the distances lambda_i along the unit rays y_i. Rigidity
// fixes the squared distances a_ij = |x_i - x_j|^2 between the points:
//   lambda_i^2 + lambda_j^2 - 2 b_ij lambda_i lambda_j = a_ij,  b_ij = y_i . y_j,
// three quadrics Lambda^T M_ij Lambda = a_ij in Lambda = (lambda_1, lambda_2,
// lambda_3). Two homogeneous combinations vanish on every solution:
//   D1 = a_23 M_12 - a_12 M_23,   D2 = a_23 M_13 - a_13 M_23,
// and so does every D0 = D1 + gamma D2. For a real root gamma of the cubic
// det(D0) = 0 the form D0 has rank 2, eigenvalues sigma_a, sigma_b and 0
// (eigenvectors e1, e2, e3), and Lambda^T D0 Lambda = 0 is the pair of planes
// (e1 -+ s e2) . Lambda = 0 with s^2 = -sigma_b / sigma_a. On each plane one
// distance is a linear function of the other two, and D1 (or D2) restricted
// to the plane is a binary quadratic form whose null directions give the
// ratio of those two; the distance a_ij of the pair fixes the scale. That is
// up to two solutions per plane, four in all.
//
// Each solution is then polished by Gauss-Newton (Newton's method, the
// system being square) on the three quadrics, and the pose follows from the
// triangles x_1 x_2 x_3 and lambda_1 y_1, lambda_2 y_2, lambda_3 y_3: R
// turns the orthonormal frame of the first's edges x_12 = x_1 - x_2 and x_13
// into that of the second's edges v_12 = lambda_1 y_1 - lambda_2 y_2 and
// v_13 (the paper's R = [v_12, v_13, v_12 x v_13] [x_12, x_13, x_12 x
// x_13]^-1 where the triangles are congruent, and a rotation where rounding
// has left them slightly apart), and t = lambda_1 y_1 - R x_1.
//
// Robustness choices of this implementation: the cubic is solved in gamma or
// in 1/gamma, whichever has the larger leading coefficient; of three real
// roots the one farthest from the other two is used (a root close to another
// is ill-conditioned); eigenvectors come from the largest cross products of
// rows; the distance that is eliminated on a plane is the one with the
// largest coefficient; the binary forms' roots are taken as directions, so
// that neither ratio needs to be finite. The polish takes the quadrics as
// (lambda_i - lambda_j)^2 + h_ij lambda_i lambda_j = a_ij with h_ij = |y_i -
// y_j|^2, exact for close rays where b_ij = 1 - h_ij / 2 has lost the digits
// that matter, and a candidate that it cannot bring to rigidity is dropped:
// on ill-conditioned instances (the station near the cylinder through the
// points' circumcircle, or seeing their plane edge-on) the closed form can
// land on a spurious near-root that fits no rigid pose.
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "pnp.h"

namespace orthopose::pnp {
namespace {


// Inputs with a sine (of the angle at point 0, or between two rays) below
// this are degenerate.
constexpr double kMinSine = 1e-10;

// A binary form's discriminant that is negative by less than this fraction
// of its terms is rounding of a double root.
constexpr double kDiscriminantSlack = 1e-10;

constexpr int kPolishIterations = 5;

// The pairs of points (or rays) in the order of the quadrics.
constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};

// A solution must reproduce the squared distances between the points to
// this relative accuracy after its polish; one that does not is a spurious
// near-root of an ill-conditioned instance, with no rigid pose to match it.
constexpr double kMaxRigidity = 1e-10;

double det3(const double a[3], const double b[3], const double c[3])
{
    double bc[3];
    cross(bc, b, c);
    return dot(a, bc);
}

// The real root of x^3 + b x^2 + c x + d farthest from the others (the only
// one when there is one), polished by Newton's method.
double cubic_root(double b, double c, double d)
{
    // x = y - b/3: y^3 + p y + q = 0.
    const double shift = b / 3.0;
    const double p = c - b * shift;
    const double q = (2.0 * shift * shift - c) * shift + d;
    const double half_q = 0.5 * q, third_p = p / 3.0;
    const double disc = half_q * half_q + third_p * third_p * third_p;
    double y;
    if (disc >= 0.0) {
        // One real root (Cardano), the cube roots taken without
        // cancellation.
        const double u = std::cbrt(-half_q - std::copysign(std::sqrt(disc), half_q));
        y = u == 0.0 ? 0.0 : u - third_p / u;
    } else {
        // Three real roots 2 m cos(phi - 2 pi k / 3), phi in [0, pi/3], in
        // descending order for k = 0, 1, 2; the largest or the smallest is
        // the farthest from the other two.
        // With c = cos(phi) and s = sin(phi) (both >= 0), cos(phi - 2 pi / 3)
        // = (sqrt(3) s - c) / 2 and cos(phi - 4 pi / 3) = -(sqrt(3) s + c) / 2.
        const double m = std::sqrt(-third_p);
        const double phi = std::acos(std::fmax(-1.0, std::fmin(1.0, -half_q / (m * m * m)))) / 3.0;
        const double c = std::cos(phi), s = std::sqrt(std::fmax(0.0, 1.0 - c * c)) * std::numbers::sqrt3;
        const double top = 2.0 * m * c;
        const double middle = m * (s - c);
        const double bottom = -m * (s + c);
        y = top - middle >= middle - bottom ? top : bottom;
    }
    double x = y - shift;
    for (int k = 0; k < 2; ++k) {
        const double f = ((x + b) * x + c) * x + d;
        const double df = (3.0 * x + 2.0 * b) * x + c;
        if (df == 0.0)
            break;
        const double next = x - f / df;
        if (!std::isfinite(next))
            break;
        x = next;
    }
    return x;
}

// The largest of the three cross products of rows of A, normalised, into
// out; false when all vanish.
bool null_vector(double out[3], const double A[3][3])
{
    double c[3][3];
    cross(c[0], A[0], A[1]);
    cross(c[1], A[0], A[2]);
    cross(c[2], A[1], A[2]);
    int best = 0;
    double best_norm2 = dot(c[0], c[0]);
    for (int k = 1; k < 3; ++k) {
        const double norm2 = dot(c[k], c[k]);
        if (norm2 > best_norm2) {
            best = k;
            best_norm2 = norm2;
        }
    }
    if (!(best_norm2 > 0.0) || !std::isfinite(best_norm2))
        return false;
    const double inv = 1.0 / std::sqrt(best_norm2);
    for (int k = 0; k < 3; ++k)
        out[k] = c[best][k] * inv;
    return true;
}

// Eigen-decomposition of the symmetric rank-2 D0 = sigma_a e1 e1^T + sigma_b
// e2 e2^T (e3 its null vector) with |sigma_a| >= |sigma_b|; false when D0 is
// (numerically) of rank below 1.
bool eigen_rank2(double e1[3], double e2[3], double &sigma_a, double &sigma_b,
                 const double D[3][3])
{
    double e3[3];
    if (!null_vector(e3, D))
        return false;
    // sigma_a + sigma_b is the trace and sigma_a sigma_b the sum of the
    // principal 2x2 minors, the third eigenvalue being 0.
    const double trace = D[0][0] + D[1][1] + D[2][2];
    const double minors = D[0][0] * D[1][1] - D[0][1] * D[0][1] + D[0][0] * D[2][2] -
                          D[0][2] * D[0][2] + D[1][1] * D[2][2] - D[1][2] * D[1][2];
    const double disc = std::fmax(trace * trace - 4.0 * minors, 0.0);
    sigma_a = 0.5 * (trace + std::copysign(std::sqrt(disc), trace));
    if (sigma_a == 0.0)
        return false;
    sigma_b = minors / sigma_a;
    double shifted[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            shifted[r][c] = D[r][c] - (r == c ? sigma_a : 0.0);
    if (!null_vector(e1, shifted))
        return false;
    cross(e2, e3, e1);
    return true;
}

double quadratic_form(const double D[3][3], const double u[3], const double v[3])
{
    double Dv[3];
    for (int r = 0; r < 3; ++r)
        Dv[r] = D[r][0] * v[0] + D[r][1] * v[1] + D[r][2] * v[2];
    return dot(u, Dv);
}

// The residuals of the three quadrics at l, in the form (l_i - l_j)^2 +
// h_ij l_i l_j - a_ij with h_ij = |y_i - y_j|^2 = 2 (1 - b_ij), which keeps
// the angle between close rays to full precision where 1 - b_ij would lose
// it; the pairs in the order of kPairs.
void residuals(double r[3], const double l[3], const double a[3][3], const double h[3][3])
{
    const double d01 = l[0] - l[1], d02 = l[0] - l[2], d12 = l[1] - l[2];
    r[0] = d01 * d01 + h[0][1] * l[0] * l[1] - a[0][1];
    r[1] = d02 * d02 + h[0][2] * l[0] * l[2] - a[0][2];
    r[2] = d12 * d12 + h[1][2] * l[1] * l[2] - a[1][2];
}

// Newton's method on the three quadrics from lambda, keeping a step only
// when it lowers the squared residual, until the residuals are at rounding
// level. Returns the largest residual relative to its a_ij.
double polish(double lambda[3], const double a[3][3], const double h[3][3])
{
    double r[3];
    residuals(r, lambda, a, h);
    double cost = dot(r, r);
    const double done = 1e-30 * (a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2]);
    for (int iteration = 0; iteration < kPolishIterations && cost > done; ++iteration) {
        // J = [[p, q, 0], [u, 0, v], [0, w, z]], solved by Cramer's rule for
        // the step -J^-1 r.
        const double l0 = lambda[0], l1 = lambda[1], l2 = lambda[2];
        const double d01 = 2.0 * (l0 - l1), d02 = 2.0 * (l0 - l2), d12 = 2.0 * (l1 - l2);
        const double p = d01 + h[0][1] * l1, q = h[0][1] * l0 - d01;
        const double u = d02 + h[0][2] * l2, v = h[0][2] * l0 - d02;
        const double w = d12 + h[1][2] * l2, z = h[1][2] * l1 - d12;
        const double det = -p * v * w - q * u * z;
        if (!(std::fabs(det) > 0.0))
            break;
        const double inv = 1.0 / det;
        const double trial[3] = {
            l0 + inv * (r[0] * v * w + q * r[1] * z - q * v * r[2]),
            l1 - inv * (p * (r[1] * z - v * r[2]) - r[0] * u * z),
            l2 + inv * (p * r[1] * w + q * u * r[2] - r[0] * u * w),
        };
        double trial_r[3];
        residuals(trial_r, trial, a, h);
        const double trial_cost = dot(trial_r, trial_r);
        if (!(trial_cost < cost))
            break;
        for (int k = 0; k < 3; ++k) {
            lambda[k] = trial[k];
            r[k] = trial_r[k];
        }
        cost = trial_cost;
    }
    return std::fmax(std::fabs(r[0]) / a[0][1],
                     std::fmax(std::fabs(r[1]) / a[0][2], std::fabs(r[2]) / a[1][2]));
}

// The rotation whose columns are the triangle's frame: along the edge u,
// across it in the triangle's plane towards the edge w, and the normal u x w;
// false when the edges are parallel.
bool triangle_frame(double F[3][3], const double u[3], const double w[3])
{
    double n[3], across[3];
    cross(n, u, w);
    cross(across, n, u);
    const double nu = dot(u, u), nn = dot(n, n), na = dot(across, across);
    if (!(nn > 0.0))
        return false;
    const double iu = 1.0 / std::sqrt(nu), in = 1.0 / std::sqrt(nn), ia = 1.0 / std::sqrt(na);
    for (int k = 0; k < 3; ++k) {
        F[k][0] = u[k] * iu;
        F[k][1] = across[k] * ia;
        F[k][2] = n[k] * in;
    }
    return true;
}

bool finite(const RigidPose &pose)
{
    double sum = pose.t[0] + pose.t[1] + pose.t[2];
    for (const auto &row : pose.R)
        sum += row[0] + row[1] + row[2];
    return std::isfinite(sum);
}

} // namespace

int p3p(RigidPose poses[4], const double y[3][3], const double x[3][3])
{
    double d12[3], d13[3], d23[3];
    for (int k = 0; k < 3; ++k) {
        d12[k] = x[0][k] - x[1][k];
        d13[k] = x[0][k] - x[2][k];
        d23[k] = x[1][k] - x[2][k];
    }
    // Squared distances a, ray cosines b, and squared distances h between
    // the rays' tips; a and h as symmetric tables.
    const double a12 = dot(d12, d12), a13 = dot(d13, d13), a23 = dot(d23, d23);
    const double a[3][3] = {{0.0, a12, a13}, {a12, 0.0, a23}, {a13, a23, 0.0}};
    const double b12 = dot(y[0], y[1]), b13 = dot(y[0], y[2]), b23 = dot(y[1], y[2]);
    double h[3][3] = {};
    for (const auto &pair : kPairs) {
        const int i = pair[0], j = pair[1];
        const double d[3] = {y[i][0] - y[j][0], y[i][1] - y[j][1], y[i][2] - y[j][2]};
        h[i][j] = h[j][i] = dot(d, d);
    }

    double normal[3];
    cross(normal, d12, d13);
    const double normal2 = dot(normal, normal);
    if (!(normal2 > kMinSine * kMinSine * a12 * a13))
        return 0;
    for (const auto &pair : kPairs) {
        double c[3];
        cross(c, y[pair[0]], y[pair[1]]);
        if (!(dot(c, c) > kMinSine * kMinSine))
            return 0;
    }

    const double D1[3][3] = {{a23, -a23 * b12, 0.0},
                             {-a23 * b12, a23 - a12, a12 * b23},
                             {0.0, a12 * b23, -a12}};
    const double D2[3][3] = {{a23, 0.0, -a23 * b13},
                             {0.0, -a13, a13 * b23},
                             {-a23 * b13, a13 * b23, a23 - a13}};

    // det(alpha D1 + beta D2) = c3 beta^3 + c2 beta^2 alpha + c1 beta alpha^2
    // + c0 alpha^3, by multilinearity in the columns (= rows).
    const double c3 = det3(D2[0], D2[1], D2[2]);
    const double c2 = det3(D1[0], D2[1], D2[2]) + det3(D2[0], D1[1], D2[2]) +
                      det3(D2[0], D2[1], D1[2]);
    const double c1 = det3(D2[0], D1[1], D1[2]) + det3(D1[0], D2[1], D1[2]) +
                      det3(D1[0], D1[1], D2[2]);
    const double c0 = det3(D1[0], D1[1], D1[2]);
    double alpha, beta;
    if (std::fabs(c3) >= std::fabs(c0)) {
        alpha = 1.0;
        beta = c3 == 0.0 ? 0.0 : cubic_root(c2 / c3, c1 / c3, c0 / c3);
    } else {
        alpha = cubic_root(c1 / c0, c2 / c0, c3 / c0);
        beta = 1.0;
    }
    double D0[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            D0[r][c] = alpha * D1[r][c] + beta * D2[r][c];

    double e1[3], e2[3], sigma_a, sigma_b;
    if (!eigen_rank2(e1, e2, sigma_a, sigma_b, D0))
        return 0;
    const double ratio = -sigma_b / sigma_a;
    const double s = ratio > 0.0 ? std::sqrt(ratio) : 0.0;
    // On the planes, alpha D1 = -beta D2; the larger of the two is used.
    const auto &D = std::fabs(beta) > std::fabs(alpha) ? D1 : D2;

    double object_frame[3][3];
    triangle_frame(object_frame, d12, d13);

    int count = 0;
    for (const double sign : {1.0, -1.0}) {
        if (sign < 0.0 && s == 0.0)
            break;
        double u[3];
        for (int k = 0; k < 3; ++k)
            u[k] = e1[k] - sign * s * e2[k];
        // Eliminate lambda_k, the largest coefficient: Lambda = lambda_i v_i +
        // lambda_j v_j.
        int k = 0;
        for (int m = 1; m < 3; ++m)
            if (std::fabs(u[m]) > std::fabs(u[k]))
                k = m;
        const int i = k == 0 ? 1 : 0, j = k == 2 ? 1 : 2;
        double vi[3] = {}, vj[3] = {};
        vi[i] = 1.0;
        vi[k] = -u[i] / u[k];
        vj[j] = 1.0;
        vj[k] = -u[j] / u[k];
        // Null directions (m, n) of Q00 m^2 + 2 Q01 m n + Q11 n^2.
        const double Q00 = quadratic_form(D, vi, vi);
        const double Q01 = quadratic_form(D, vi, vj);
        const double Q11 = quadratic_form(D, vj, vj);
        double disc = Q01 * Q01 - Q00 * Q11;
        if (disc < 0.0) {
            if (disc < -kDiscriminantSlack * (Q01 * Q01 + std::fabs(Q00 * Q11)))
                continue;
            disc = 0.0;
        }
        const double root = std::sqrt(disc);
        const double q = -(Q01 + std::copysign(root, Q01));
        const double directions[2][2] = {{q, Q00}, {Q11, q}};
        for (int d = 0; d < (root > 0.0 ? 2 : 1); ++d) {
            const double m = directions[d][0], n = directions[d][1];
            if (!(m * n > 0.0))
                continue;
            const double norm = (m - n) * (m - n) + h[i][j] * m * n;
            const double mu = std::copysign(std::sqrt(a[i][j] / norm), m);
            double lambda[3];
            lambda[i] = mu * m;
            lambda[j] = mu * n;
            lambda[k] = -(u[i] * lambda[i] + u[j] * lambda[j]) / u[k];
            if (!(lambda[k] > 0.0))
                continue;
            if (!(polish(lambda, a, h) <= kMaxRigidity) ||
                !(lambda[0] > 0.0 && lambda[1] > 0.0 && lambda[2] > 0.0))
                continue;

            double v12[3], v13[3], station_frame[3][3];
            for (int c = 0; c < 3; ++c) {
                v12[c] = lambda[0] * y[0][c] - lambda[1] * y[1][c];
                v13[c] = lambda[0] * y[0][c] - lambda[2] * y[2][c];
            }
            if (!triangle_frame(station_frame, v12, v13))
                continue;
            RigidPose &pose = poses[count];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    pose.R[r][c] = station_frame[r][0] * object_frame[c][0] +
                                   station_frame[r][1] * object_frame[c][1] +
                                   station_frame[r][2] * object_frame[c][2];
            for (int r = 0; r < 3; ++r)
                pose.t[r] = lambda[0] * y[0][r] - (pose.R[r][0] * x[0][0] + pose.R[r][1] * x[0][1] +
                                                   pose.R[r][2] * x[0][2]);
            if (finite(pose))
                ++count;
        }
    }
    return count;
}

} // namespace orthopose::pnp
