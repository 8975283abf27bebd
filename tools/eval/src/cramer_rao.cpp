#include <orthopose/eval/cramer_rao.h>

#include <cmath>
#include <limits>

#include <orthopose/testing/vector_ops.h>

namespace orthopose::eval {
namespace {

using sim::operator+;
using sim::operator*;

using Matrix6 = std::array<std::array<double, 6>, 6>;

// A pivot this far below its diagonal entry counts as zero: the information
// matrix is then singular to double precision.
constexpr double kSingularPivot = 1e-14;

// The diagonal of A^-1 for a symmetric positive definite A, by Cholesky
// factorisation A = L L^T: (A^-1)_jj is the squared length of column j of
// L^-1. False when A is not positive definite to double precision.
bool InverseDiagonal(std::array<double, 6>& out, const Matrix6& A) {
    Matrix6 L{};
    for (int j = 0; j < 6; ++j) {
        double d = A[j][j];
        for (int k = 0; k < j; ++k) d -= L[j][k] * L[j][k];
        if (!(d > kSingularPivot * A[j][j])) return false;
        L[j][j] = std::sqrt(d);
        for (int i = j + 1; i < 6; ++i) {
            double s = A[i][j];
            for (int k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
            L[i][j] = s / L[j][j];
        }
    }
    Matrix6 Linv{}; // lower triangular, by forward substitution per column
    for (int c = 0; c < 6; ++c)
        for (int i = c; i < 6; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (int k = c; k < i; ++k) s -= L[i][k] * Linv[k][c];
            Linv[i][c] = s / L[i][i];
        }
    // A^-1 = L^-T L^-1, so (A^-1)_jj = sum_i Linv[i][j]^2.
    for (int j = 0; j < 6; ++j) {
        out[j] = 0;
        for (int i = j; i < 6; ++i) out[j] += Linv[i][j] * Linv[i][j];
    }
    return true;
}

} // namespace

std::vector<std::array<double, 6>> AngleJacobian(const sim::Pose& pose, const Problem& problem) {
    std::vector<std::array<double, 6>> J;
    for (int i = 0; i < problem.n; ++i) {
        const sim::Vec3 lever = pose.R * sim::Vec3{problem.X_in[0][i], problem.X_in[1][i], problem.X_in[2][i]};
        const sim::Vec3 p = lever + pose.t;
        // A perturbation moves the point by d x lever + dt. The gradients of
        // atan2(x', y') and atan2(z', y') in the point:
        const double s0 = 1 / (p[0] * p[0] + p[1] * p[1]), s1 = 1 / (p[2] * p[2] + p[1] * p[1]);
        const sim::Vec3 gradients[2] = {{p[1] * s0, -p[0] * s0, 0}, {0, -p[2] * s1, p[1] * s1}};
        for (const sim::Vec3& g : gradients) {
            // g . (d x lever) = d . (lever x g).
            const sim::Vec3 turn = sim::Cross(lever, g);
            J.push_back({turn[0], turn[1], turn[2], g[0], g[1], g[2]});
        }
    }
    return J;
}

SceneBound CramerRaoBound(const sim::Pose& truth, const Problem& problem, double sigma) {
    if (sigma == 0) return {};
    Matrix6 JtJ{};
    for (const std::array<double, 6>& row : AngleJacobian(truth, problem))
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b) JtJ[a][b] += row[a] * row[b];
    std::array<double, 6> diagonal;
    if (!InverseDiagonal(diagonal, JtJ)) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return {inf, inf};
    }
    const double variance = sigma * sigma;
    return {variance * (diagonal[0] + diagonal[1] + diagonal[2]),
            variance * (diagonal[3] + diagonal[4] + diagonal[5])};
}

} // namespace orthopose::eval
