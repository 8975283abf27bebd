// Small fixed-size double-precision linear algebra for the maximum-likelihood
// solver: 3-vectors, 3x3 rotations, the symmetric 3x3 eigenproblem and
// Cholesky factorisation of a symmetric positive definite 6x6 matrix. All
// matrices are row-major double[N][N]; nothing allocates.
#ifndef ORTHOPOSE_SOLVERS_SRC_MLE_LINALG_H
#define ORTHOPOSE_SOLVERS_SRC_MLE_LINALG_H

#include <cmath>

namespace orthopose::mle {

inline void cross(double out[3], const double a[3], const double b[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// out = A B; out must not be A or B.
inline void multiply3(double out[3][3], const double A[3][3], const double B[3][3])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = A[r][0] * B[0][c] + A[r][1] * B[1][c] + A[r][2] * B[2][c];
}

// The rotation exp([v]x) of the rotation vector v (Rodrigues' formula), with
// the series of its coefficients below 1e-4 rad, where they are exact to
// double precision.
inline void rotation_from_vector(double out[3][3], const double v[3])
{
    const double theta2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    double a; // sin(theta) / theta
    double b; // (1 - cos(theta)) / theta^2
    if (theta2 < 1e-8) {
        a = 1.0 - theta2 / 6.0;
        b = 0.5 - theta2 / 24.0;
    } else {
        const double theta = std::sqrt(theta2);
        a = std::sin(theta) / theta;
        b = (1.0 - std::cos(theta)) / theta2;
    }
    out[0][0] = 1.0 - b * (v[1] * v[1] + v[2] * v[2]);
    out[1][1] = 1.0 - b * (v[0] * v[0] + v[2] * v[2]);
    out[2][2] = 1.0 - b * (v[0] * v[0] + v[1] * v[1]);
    out[0][1] = b * v[0] * v[1] - a * v[2];
    out[1][0] = b * v[0] * v[1] + a * v[2];
    out[0][2] = b * v[0] * v[2] + a * v[1];
    out[2][0] = b * v[0] * v[2] - a * v[1];
    out[1][2] = b * v[1] * v[2] - a * v[0];
    out[2][1] = b * v[1] * v[2] + a * v[0];
}

// Eigen-decomposition of the symmetric A by cyclic Jacobi rotations:
// A = V diag(w) V^T with w in descending order and V a proper rotation
// (columns are the unit eigenvectors). The rotations stop when every
// off-diagonal element is below 1e-12 of its diagonal pair; V stays
// orthonormal to rounding however early they stop.
inline void symmetric_eigen3(double w[3], double V[3][3], const double A_in[3][3])
{
    double A[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            A[r][c] = A_in[r][c];
            V[r][c] = r == c ? 1.0 : 0.0;
        }
    static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int sweep = 0; sweep < 32; ++sweep) {
        bool rotated = false;
        for (const auto &pair : kPairs) {
            const int p = pair[0], q = pair[1];
            const double apq = A[p][q];
            if (std::fabs(apq) <= 1e-12 * (std::fabs(A[p][p]) + std::fabs(A[q][q]))) {
                A[p][q] = A[q][p] = 0.0;
                continue;
            }
            rotated = true;
            const double theta = (A[q][q] - A[p][p]) / (2.0 * apq);
            const double t = std::copysign(1.0, theta) /
                             (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
            const double c = 1.0 / std::sqrt(t * t + 1.0);
            const double s = t * c;
            for (int k = 0; k < 3; ++k) {
                const double akp = A[k][p], akq = A[k][q];
                A[k][p] = c * akp - s * akq;
                A[k][q] = s * akp + c * akq;
            }
            for (int k = 0; k < 3; ++k) {
                const double apk = A[p][k], aqk = A[q][k];
                A[p][k] = c * apk - s * aqk;
                A[q][k] = s * apk + c * aqk;
            }
            A[p][q] = A[q][p] = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double vkp = V[k][p], vkq = V[k][q];
                V[k][p] = c * vkp - s * vkq;
                V[k][q] = s * vkp + c * vkq;
            }
        }
        if (!rotated)
            break;
    }
    for (int k = 0; k < 3; ++k)
        w[k] = A[k][k];
    // Sort descending by swapping columns; each swap flips the handedness,
    // which the final check restores.
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (w[j] > w[i]) {
                const double tw = w[i];
                w[i] = w[j];
                w[j] = tw;
                for (int k = 0; k < 3; ++k) {
                    const double tv = V[k][i];
                    V[k][i] = V[k][j];
                    V[k][j] = tv;
                }
            }
    const double det = V[0][0] * (V[1][1] * V[2][2] - V[1][2] * V[2][1]) -
                       V[0][1] * (V[1][0] * V[2][2] - V[1][2] * V[2][0]) +
                       V[0][2] * (V[1][0] * V[2][1] - V[1][1] * V[2][0]);
    if (det < 0.0)
        for (int k = 0; k < 3; ++k)
            V[k][2] = -V[k][2];
}

// Cholesky factorisation A = L L^T of a symmetric positive definite 6x6 A,
// of which factor() reads only the lower triangle. It keeps the reciprocals
// of L's diagonal so that solving multiplies instead of dividing.
struct Cholesky6 {
    double L[6][6];
    double inv_diag[6];

    // False when a pivot is not positive and finite, that is when A is not
    // numerically positive definite.
    bool factor(const double A[6][6])
    {
#pragma GCC unroll 6
        for (int j = 0; j < 6; ++j) {
            double d = A[j][j];
#pragma GCC unroll 6
            for (int k = 0; k < j; ++k)
                d -= L[j][k] * L[j][k];
            if (!(d > 0.0) || !std::isfinite(d))
                return false;
            L[j][j] = std::sqrt(d);
            inv_diag[j] = 1.0 / L[j][j];
#pragma GCC unroll 6
            for (int i = j + 1; i < 6; ++i) {
                double s = A[i][j];
#pragma GCC unroll 6
                for (int k = 0; k < j; ++k)
                    s -= L[i][k] * L[j][k];
                L[i][j] = s * inv_diag[j];
            }
        }
        return true;
    }

    // X = A^-1, solving for the six columns of the identity side by side.
    void inverse(double X[6][6]) const
    {
        double Y[6][6]; // L^-1
        for (int i = 0; i < 6; ++i) {
#pragma GCC unroll 6
            for (int c = 0; c < 6; ++c) {
                double s = i == c ? 1.0 : 0.0;
                for (int k = 0; k < i; ++k)
                    s -= L[i][k] * Y[k][c];
                Y[i][c] = s * inv_diag[i];
            }
        }
        for (int i = 5; i >= 0; --i) {
#pragma GCC unroll 6
            for (int c = 0; c < 6; ++c) {
                double s = Y[i][c];
                for (int k = i + 1; k < 6; ++k)
                    s -= L[k][i] * X[k][c];
                X[i][c] = s * inv_diag[i];
            }
        }
    }

    // x = A^-1 b; x may be b.
    void solve(double x[6], const double b[6]) const
    {
        double y[6];
#pragma GCC unroll 6
        for (int i = 0; i < 6; ++i) {
            double s = b[i];
#pragma GCC unroll 6
            for (int k = 0; k < i; ++k)
                s -= L[i][k] * y[k];
            y[i] = s * inv_diag[i];
        }
#pragma GCC unroll 6
        for (int i = 5; i >= 0; --i) {
            double s = y[i];
#pragma GCC unroll 6
            for (int k = i + 1; k < 6; ++k)
                s -= L[k][i] * x[k];
            x[i] = s * inv_diag[i];
        }
    }
};

} // namespace orthopose::mle

#endif
