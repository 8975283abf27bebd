// SPDX-License-Identifier: MIT
// The pieces of the solve that MleSolve and MleSolveStation share: the
// distinct sensors, the principal frame, and the pose, covariance and status
// of the refined start that won.
#include <cmath>
#include <limits>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/symmetric_eigen.h>

#include "mle_internal.h"

namespace orthopose::mle {

using namespace linalg;


// The information matrix, scaled to a unit diagonal, is taken as singular
// when its 1-norm condition number exceeds this: the least determined
// combination of pose parameters would then be known more than 1e5 times
// worse than the best determined one, relative to their scales.
constexpr double kMaxCondition = 1e10;

// Sensors whose second principal scatter is below this fraction of the first
// (a spread across the line under a thousandth of the spread along it) are
// taken as collinear: a turn about their line would change the angles by
// less than a thousandth of what the same turn about another axis does.
constexpr double kCollinearScatter = 1e-6;

// Sensor positions closer than this fraction of the object's extent are one
// sensor.
constexpr double kCoincident = 1e-4;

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

// Centroid, principal frame and principal coordinates of the points p.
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

bool collinear(const Problem &P) { return !(P.scatter[1] > kCollinearScatter * P.scatter[0]); }

MleStatus finish(MleResult *result, const Pose &best, const Refinement &refined, const Problem &P,
                 int residuals)
{
    Matrix<6> Hinv;
    if (!invert_information(Hinv, refined.H))
        return result->status = MLE_DEGENERATE;

    const StationFromObject pose = station_from_object(best, P);
    // A translation beyond the range of float has no place in T.
    for (int r = 0; r < 3; ++r)
        if (!(std::fabs(pose.t[r]) <= std::numeric_limits<float>::max()))
            return result->status = MLE_DEGENERATE;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            result->T[r][c] = static_cast<float>(pose.R[r][c]);
        result->T[r][3] = static_cast<float>(pose.t[r]);
    }
    pose_covariance(result->cov, Hinv, pose.w, refined.cost / (residuals - 6));
    result->rms = std::sqrt(refined.cost / residuals);
    return result->status = MLE_SUCCESS;
}

} // namespace orthopose::mle
