// SPDX-License-Identifier: MIT
// MleSolve: input checks, the problem in the principal frame, the choice
// between the refined starts, and the covariance and status at the solution.
#include <orthopose/solvers/mle_solve.h>

#include <cmath>
#include <limits>
#include <numbers>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/symmetric_eigen.h>

#include "mle_internal.h"

namespace orthopose::mle {

using namespace linalg;

namespace {

// Sensors whose second principal scatter is below this fraction of the first
// (a spread across the line under a thousandth of the spread along it) are
// taken as collinear: a turn about their line would change the angles by
// less than a thousandth of what the same turn about another axis does.
constexpr double kCollinearScatter = 1e-6;

// Sensor positions closer than this fraction of the object's extent are one
// sensor.
constexpr double kCoincident = 1e-4;

// The information matrix, scaled to a unit diagonal, is taken as singular
// when its 1-norm condition number exceeds this: the least determined
// combination of pose parameters would then be known more than 1e5 times
// worse than the best determined one, relative to their scales.
constexpr double kMaxCondition = 1e10;

void set_failure(MleResult *result)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            result->T[r][c] = r == c ? 1.0f : 0.0f;
    result->rms = nan;
    for (auto &row : result->cov)
        for (double &v : row)
            v = nan;
}

bool finite_input(const float S_in[2][MLE_MAX_POINTS], const float X_in[3][MLE_MAX_POINTS],
                  int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(S_in[0][i]) || !std::isfinite(S_in[1][i]) ||
            !std::isfinite(X_in[0][i]) || !std::isfinite(X_in[1][i]) ||
            !std::isfinite(X_in[2][i]))
            return false;
    return true;
}

// Fills everything but the principal frame, with the points' positions in
// p; returns the number of points.
int gather(Problem &P, double p[3][MLE_MAX_POINTS], const float S_in[2][MLE_MAX_POINTS],
           const float X_in[3][MLE_MAX_POINTS], int n)
{
    constexpr double half_pi = 0.5 * std::numbers::pi;
    int used = 0;
    for (int i = 0; i < n; ++i) {
        const double a0 = S_in[0][i], a1 = S_in[1][i];
        if (!(std::fabs(a0) < half_pi) || !(std::fabs(a1) < half_pi))
            continue;
        P.tan0[used] = std::tan(a0);
        P.tan1[used] = std::tan(a1);
        for (int k = 0; k < 3; ++k)
            p[k][used] = X_in[k][i];
        ++used;
    }
    P.n = used;
    return used;
}

// Centroid, principal frame and principal coordinates of the points p.
// The number of distinct sensor positions among the n gathered: a position
// within kCoincident of the object's extent (the largest side of the points'
// bounding box) of an earlier one in every coordinate is that sensor again,
// as when a host repeats or zeroes positions.
int distinct_positions(const double p[3][MLE_MAX_POINTS], int n)
{
    double extent = 0.0;
    for (int k = 0; k < 3; ++k) {
        double lo = p[k][0], hi = p[k][0];
        for (int i = 1; i < n; ++i) {
            lo = std::fmin(lo, p[k][i]);
            hi = std::fmax(hi, p[k][i]);
        }
        extent = std::fmax(extent, hi - lo);
    }
    const double tolerance = kCoincident * extent;
    int distinct = 0;
    for (int i = 0; i < n; ++i) {
        bool repeat = false;
        for (int j = 0; j < i && !repeat; ++j)
            repeat = std::fabs(p[0][i] - p[0][j]) <= tolerance &&
                     std::fabs(p[1][i] - p[1][j]) <= tolerance &&
                     std::fabs(p[2][i] - p[2][j]) <= tolerance;
        distinct += !repeat;
    }
    return distinct;
}

void principal_frame(Problem &P, double p[3][MLE_MAX_POINTS])
{
    const int n = P.n;
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int i = 0; i < n; ++i) {
        sx += p[0][i];
        sy += p[1][i];
        sz += p[2][i];
    }
    const double cx = sx / n, cy = sy / n, cz = sz / n;
    P.centroid = {cx, cy, cz};
    double xx = 0.0, xy = 0.0, xz = 0.0, yy = 0.0, yz = 0.0, zz = 0.0;
    for (int i = 0; i < n; ++i) {
        const double dx = p[0][i] - cx, dy = p[1][i] - cy, dz = p[2][i] - cz;
        p[0][i] = dx;
        p[1][i] = dy;
        p[2][i] = dz;
        xx += dx * dx;
        xy += dx * dy;
        xz += dx * dz;
        yy += dy * dy;
        yz += dy * dz;
        zz += dz * dz;
    }
    const SymmetricEigen principal = SymmetricEigen3({{{xx, xy, xz}, {xy, yy, yz}, {xz, yz, zz}}});
    P.scatter = principal.values;
    P.E = principal.vectors;
    const Mat33 ET = Transposed(P.E);
    for (int i = 0; i < n; ++i) {
        const Vec3 q = ET * Vec3{p[0][i], p[1][i], p[2][i]};
        for (int k = 0; k < 3; ++k)
            P.q[k][i] = q[k];
    }
}

// (J^T J)^-1 into Hinv; false when J^T J is singular or worse conditioned
// than kMaxCondition after scaling to a unit diagonal.
bool invert_information(Matrix<6> &Hinv, const Matrix<6> &H)
{
    Vector<6> scale;
    Matrix<6> Hs;
    for (int a = 0; a < 6; ++a) {
        if (!(H[a][a] > 0.0))
            return false;
        scale[a] = 1.0 / std::sqrt(H[a][a]);
    }
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            Hs[a][b] = H[a][b] * scale[a] * scale[b];
    const Cholesky<6> factor(Hs);
    if (!factor.PositiveDefinite())
        return false;
    const Matrix<6> Hs_inv = factor.Inverse();
    double norm = 0.0, inverse_norm = 0.0;
    for (int b = 0; b < 6; ++b) {
        double sum = 0.0, inverse_sum = 0.0;
        for (int a = 0; a < 6; ++a) {
            sum += std::fabs(Hs[a][b]);
            inverse_sum += std::fabs(Hs_inv[a][b]);
            Hinv[a][b] = Hs_inv[a][b] * scale[a] * scale[b];
        }
        norm = std::fmax(norm, sum);
        inverse_norm = std::fmax(inverse_norm, inverse_sum);
    }
    return norm * inverse_norm <= kMaxCondition;
}

// station_from_object of a pose in the principal frame: R = R_principal E^T
// and t = c - w with w = R centroid, the lever arm of the centroid.
struct StationFromObject {
    Mat33 R;
    Vec3 t;
    Vec3 w;
};

StationFromObject station_from_object(const Pose &pose, const Problem &P)
{
    StationFromObject out;
    out.R = pose.R * Transposed(P.E);
    out.w = out.R * P.centroid;
    out.t = pose.c - out.w;
    return out;
}

// The covariance of (d, t) from Hinv, the inverse information of the
// refinement's (d, c), and the noise variance s2. The refinement's
// translation is the centroid c, and t = c - R centroid moves by
// dt = dc + [w]x d under the rotation step d, w = R centroid:
// cov = s2 A Hinv A^T with A = [[I, 0], [[w]x, I]]. With B = A Hinv, the
// rows 3-5 of B are [w]x (rows 0-2 of Hinv) + rows 3-5 of Hinv, and the
// columns 3-5 of B A^T are (columns 0-2 of B) [w]x^T + columns 3-5 of B.
void pose_covariance(double cov[6][6], const Matrix<6> &Hinv, const Vec3 &w, double s2)
{
    const Mat33 W = Skew(w);
    Matrix<6> B;
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 3; ++r) {
            B[r][c] = Hinv[r][c];
            B[3 + r][c] = W[r][0] * Hinv[0][c] + W[r][1] * Hinv[1][c] + W[r][2] * Hinv[2][c] +
                          Hinv[3 + r][c];
        }
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 3; ++c) {
            cov[r][c] = s2 * B[r][c];
            cov[r][3 + c] =
                s2 * (B[r][0] * W[c][0] + B[r][1] * W[c][1] + B[r][2] * W[c][2] + B[r][3 + c]);
        }
}

} // namespace

MleStatus solve(MleResult *result, const float S_in[2][MLE_MAX_POINTS],
                const float X_in[3][MLE_MAX_POINTS], int nPoints, int max_iterations)
{
    set_failure(result);
    result->iterations = 0;
    result->nUsed = 0;
    const int n = nPoints < 0 ? 0 : nPoints > MLE_MAX_POINTS ? MLE_MAX_POINTS : nPoints;
    if (!finite_input(S_in, X_in, n))
        return result->status = MLE_NON_FINITE_INPUT;

    Problem P;
    double p[3][MLE_MAX_POINTS];
    result->nUsed = gather(P, p, S_in, X_in, n);
    if (P.n < MLE_MIN_POINTS || distinct_positions(p, P.n) < MLE_MIN_POINTS)
        return result->status = MLE_TOO_FEW_POINTS;
    principal_frame(P, p);
    if (!(P.scatter[1] > kCollinearScatter * P.scatter[0]))
        return result->status = MLE_DEGENERATE;

    Pose starts[2];
    const int count = weak_perspective_starts(starts, P);
    int best = -1;
    Refinement refined[2];
    for (int k = 0; k < count; ++k) {
        refined[k] = refine(starts[k], P, max_iterations);
        result->iterations += refined[k].iterations;
        if (refined[k].converged && (best < 0 || refined[k].cost < refined[best].cost))
            best = k;
    }
    if (best < 0)
        return result->status = MLE_NO_CONVERGENCE;

    Matrix<6> Hinv;
    if (!invert_information(Hinv, refined[best].H))
        return result->status = MLE_DEGENERATE;

    const StationFromObject pose = station_from_object(starts[best], P);
    // A translation beyond the range of float has no place in T.
    for (int r = 0; r < 3; ++r)
        if (!(std::fabs(pose.t[r]) <= std::numeric_limits<float>::max()))
            return result->status = MLE_DEGENERATE;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            result->T[r][c] = static_cast<float>(pose.R[r][c]);
        result->T[r][3] = static_cast<float>(pose.t[r]);
    }
    pose_covariance(result->cov, Hinv, pose.w, refined[best].cost / (2 * P.n - 6));
    result->rms = std::sqrt(refined[best].cost / (2 * P.n));
    return result->status = MLE_SUCCESS;
}

} // namespace orthopose::mle

extern "C" MleStatus MleSolve(MleResult *result, const float S_in[2][MLE_MAX_POINTS],
                              const float X_in[3][MLE_MAX_POINTS], int nPoints)
{
    return orthopose::mle::solve(result, S_in, X_in, nPoints, MLE_MAX_ITERATIONS);
}
