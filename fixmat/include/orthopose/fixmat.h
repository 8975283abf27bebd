// SPDX-License-Identifier: MIT
// fixmat: dense single-precision matrices in caller-owned arrays.
//
// Every matrix argument is a reference to the caller's own two-dimensional,
// row-major float array, so its row length comes from the array's type and
// the caller's storage is used in place. The dimensions in use are passed
// separately and only that top-left block is read or written: element (i, j)
// is element j of row i of the caller's array. The output comes first and
// must not share storage with any input of the same call; inputs are never
// modified.
//
// Every sum, product, reciprocal and quotient is rounded to single precision
// in the order given at each operation, so results reproduce bit for bit
// when the code is compiled without floating-point contraction (the CMake
// target carries -ffp-contract=off to its users).
//
// Nothing is validated and nothing is reported: a singular matrix simply
// yields infinities or NaNs. The library keeps no state and never allocates;
// each inversion reserves its fixed-capacity scratch on the stack.
#ifndef ORTHOPOSE_FIXMAT_H
#define ORTHOPOSE_FIXMAT_H

#include <cmath>
#include <cstddef>
#include <cstdio>

#include <orthopose/compiler.h>

// Capacity of the inversion's scratch: the largest order it accepts.
inline constexpr int FIXMAT_ORDER = 50;

// D (c x r) := transpose of S (r x c).
template <std::size_t DR, std::size_t DC, std::size_t SR, std::size_t SC>
inline void fixmat_transpose(float (&D)[DR][DC], const float (&S)[SR][SC], int r, int c)
{
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j)
            D[j][i] = S[i][j];
}

// C (n x p) := A (n x m) * B (m x p). Each element is summed from 0 over
// ascending k; an inner dimension m of 0 gives zeros.
template <std::size_t CR, std::size_t CC, std::size_t AR, std::size_t AC, std::size_t BR,
          std::size_t BC>
inline void fixmat_multiply(float (&C)[CR][CC], const float (&A)[AR][AC], const float (&B)[BR][BC],
                            int n, int m, int p)
{
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < p; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < m; ++k)
                sum = sum + A[i][k] * B[k][j];
            C[i][j] = sum;
        }
    }
}

// X (N x N) := inverse of A (N x N), by LU decomposition with partial
// pivoting. The order N is fixed at compile time so that the loops unroll
// completely for small orders (ORTHOPOSE_UNROLL asks for it up to order 8;
// the optimiser alone would leave the loops rolled).
//
// Scratch, at full capacity whatever N: B, the right-hand sides (the
// identity); L, the unit lower factor; U, the upper factor; P, the row order,
// so that row i of L*U is row P[i] of A. The pivot is the first row of
// largest magnitude (a strictly larger later row displaces it, a NaN never
// does); multipliers use the pivot's reciprocal, substitutions divide.
template <int N, std::size_t XR, std::size_t XC, std::size_t AR, std::size_t AC>
inline void fixmat_invert(float (&X)[XR][XC], const float (&A)[AR][AC])
{
    static_assert(N >= 1 && N <= FIXMAT_ORDER, "fixmat_invert: order outside 1..FIXMAT_ORDER");
    static_assert(std::size_t(N) <= XR && std::size_t(N) <= XC,
                  "fixmat_invert: destination smaller than the order");
    static_assert(std::size_t(N) <= AR && std::size_t(N) <= AC,
                  "fixmat_invert: source smaller than the order");

    float B[FIXMAT_ORDER][FIXMAT_ORDER];
    float L[FIXMAT_ORDER][FIXMAT_ORDER];
    float U[FIXMAT_ORDER][FIXMAT_ORDER];
    int P[FIXMAT_ORDER];

    ORTHOPOSE_UNROLL(8)
    for (int i = 0; i < N; ++i) {
        ORTHOPOSE_UNROLL(8)
        for (int j = 0; j < N; ++j) {
            B[i][j] = i == j ? 1.0f : 0.0f;
            L[i][j] = i == j ? 1.0f : 0.0f;
            U[i][j] = A[i][j];
        }
        P[i] = i;
    }

    ORTHOPOSE_UNROLL(8)
    for (int k = 0; k < N - 1; ++k) {
        int p = k;
        ORTHOPOSE_UNROLL(8)
        for (int i = k + 1; i < N; ++i)
            if (std::fabs(U[i][k]) > std::fabs(U[p][k]))
                p = i;
        if (p != k) {
            int t = P[k];
            P[k] = P[p];
            P[p] = t;
            ORTHOPOSE_UNROLL(8)
            for (int j = 0; j < N; ++j) {
                float u = U[k][j];
                U[k][j] = U[p][j];
                U[p][j] = u;
            }
            ORTHOPOSE_UNROLL(8)
            for (int j = 0; j < k; ++j) {
                float l = L[k][j];
                L[k][j] = L[p][j];
                L[p][j] = l;
            }
        }
        const float r = 1.0f / U[k][k];
        ORTHOPOSE_UNROLL(8)
        for (int i = k + 1; i < N; ++i) {
            L[i][k] = U[i][k] * r;
            U[i][k] = 0.0f;
            ORTHOPOSE_UNROLL(8)
            for (int j = k + 1; j < N; ++j)
                U[i][j] = U[i][j] - L[i][k] * U[k][j];
        }
    }

    // Each column of the identity is solved on its own. The forward result y
    // is kept in X's column and overwritten by x from the bottom up, which
    // only reads entries of x already solved.
    ORTHOPOSE_UNROLL(8)
    for (int j = 0; j < N; ++j) {
        ORTHOPOSE_UNROLL(8)
        for (int i = 0; i < N; ++i) {
            float s = 0.0f;
            ORTHOPOSE_UNROLL(8)
            for (int m = 0; m < i; ++m)
                s = s + L[i][m] * X[m][j];
            X[i][j] = (B[P[i]][j] - s) / L[i][i];
        }
        ORTHOPOSE_UNROLL(8)
        for (int i = N - 1; i >= 0; --i) {
            float s = 0.0f;
            ORTHOPOSE_UNROLL(8)
            for (int m = N - 1; m > i; --m)
                s = s + U[i][m] * X[m][j];
            X[i][j] = (X[i][j] - s) / U[i][i];
        }
    }
}

// Writes the label on a line of its own, then r lines of c values, each
// "%4.3f\t" (a tab after every value, the last included), then an empty line.
template <std::size_t R, std::size_t C>
inline void fixmat_print(const char *label, const float (&A)[R][C], int r, int c)
{
    std::puts(label);
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j)
            std::printf("%4.3f\t", static_cast<double>(A[i][j]));
        std::putchar('\n');
    }
    std::putchar('\n');
}

#endif
