// SPDX-License-Identifier: MIT
// Cholesky factorisation A = L L^T of a small symmetric positive definite
// matrix, with a report of how close to singular A came, and the solves and
// the inverse that the factor gives.
#ifndef ORTHOPOSE_LINALG_CHOLESKY_H
#define ORTHOPOSE_LINALG_CHOLESKY_H

#include <cmath>
#include <cstddef>

#include <orthopose/compiler.h>
#include <orthopose/linalg/matrix3.h>

namespace orthopose::linalg {

// Meant for the orders of a pose's parameters: the loops unroll completely
// up to order 8 (a literal, as ORTHOPOSE_UNROLL takes no template
// parameter).
template <std::size_t N>
class Cholesky {
public:
    // Factors A, reading only its lower triangle (the diagonal included).
    // The factorisation stops at the first pivot that is not positive and
    // finite; A is then not numerically positive definite, and Solve and
    // Inverse must not be called.
    explicit Cholesky(const Matrix<N> &A)
    {
        ORTHOPOSE_UNROLL(8)
        for (int j = 0; j < n; ++j) {
            double d = A[j][j];
            ORTHOPOSE_UNROLL(8)
            for (int k = 0; k < j; ++k)
                d -= L_[j][k] * L_[j][k];
            if (!(d > 0.0) || !std::isfinite(d))
                return;
            L_[j][j] = std::sqrt(d);
            inv_diag_[j] = 1.0 / L_[j][j];
            pivot_[j] = d;
            diagonal_[j] = A[j][j];
            ORTHOPOSE_UNROLL(8)
            for (int i = j + 1; i < n; ++i) {
                double s = A[i][j];
                ORTHOPOSE_UNROLL(8)
                for (int k = 0; k < j; ++k)
                    s -= L_[i][k] * L_[j][k];
                L_[i][j] = s * inv_diag_[j];
            }
            ++rank_;
        }
    }

    // Every pivot was positive and finite.
    bool PositiveDefinite() const { return rank_ == n; }

    // The number of leading pivots that were positive and finite: N for a
    // positive definite A, r for a positive semidefinite A of rank r whose
    // first r rows are independent, unless rounding leaves a tiny positive
    // pivot where an exact one would be 0 (SmallestPivotRatio shows that).
    int Rank() const { return rank_; }

    // The smallest, over the pivots factored, of pivot_j / A_jj (pivot_j =
    // L_jj^2): the part of the diagonal entry left once rows 0 to j - 1 are
    // eliminated. 1 for a diagonal A, and 1 when no pivot was factored. No
    // pivot is below the smallest eigenvalue of A, so the ratio is at least
    // 1 / cond_2(A): a small ratio shows A nearly singular even when every
    // pivot passed. A ratio near 1 does not prove the opposite (without
    // pivoting, Cholesky can overlook an ill-conditioned A).
    double SmallestPivotRatio() const
    {
        double smallest = 1.0;
        for (int j = 0; j < rank_; ++j)
            smallest = std::fmin(smallest, pivot_[j] / diagonal_[j]);
        return smallest;
    }

    // A^-1 b. Every division is a multiplication by the reciprocal of L's
    // diagonal, formed once in the factorisation.
    Vector<N> Solve(const Vector<N> &b) const
    {
        Vector<N> y, x;
        ORTHOPOSE_UNROLL(8)
        for (int i = 0; i < n; ++i) {
            double s = b[i];
            ORTHOPOSE_UNROLL(8)
            for (int k = 0; k < i; ++k)
                s -= L_[i][k] * y[k];
            y[i] = s * inv_diag_[i];
        }
        ORTHOPOSE_UNROLL(8)
        for (int i = n - 1; i >= 0; --i) {
            double s = y[i];
            ORTHOPOSE_UNROLL(8)
            for (int k = i + 1; k < n; ++k)
                s -= L_[k][i] * x[k];
            x[i] = s * inv_diag_[i];
        }
        return x;
    }

    // A^-1, solving for the N columns of the identity side by side: first
    // Y = L^-1, then X = L^-T Y. Symmetric to rounding.
    Matrix<N> Inverse() const
    {
        Matrix<N> Y, X;
        for (int i = 0; i < n; ++i) {
            ORTHOPOSE_UNROLL(8)
            for (int c = 0; c < n; ++c) {
                double s = i == c ? 1.0 : 0.0;
                for (int k = 0; k < i; ++k)
                    s -= L_[i][k] * Y[k][c];
                Y[i][c] = s * inv_diag_[i];
            }
        }
        for (int i = n - 1; i >= 0; --i) {
            ORTHOPOSE_UNROLL(8)
            for (int c = 0; c < n; ++c) {
                double s = Y[i][c];
                for (int k = i + 1; k < n; ++k)
                    s -= L_[k][i] * X[k][c];
                X[i][c] = s * inv_diag_[i];
            }
        }
        return X;
    }

private:
    static constexpr int n = static_cast<int>(N);

    Matrix<N> L_;        // lower triangle only; rows from rank_ on unset
    Vector<N> inv_diag_; // 1 / L_jj
    Vector<N> pivot_;    // L_jj^2
    Vector<N> diagonal_; // A_jj
    int rank_ = 0;
};

} // namespace orthopose::linalg

#endif
