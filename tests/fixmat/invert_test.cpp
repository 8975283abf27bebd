// SPDX-License-Identifier: MIT
#include <orthopose/fixmat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "block.h"

namespace {

// Calls f.template operator()<N>() for every order N in the list.
template <int... N, typename F>
void for_orders(std::integer_sequence<int, N...>, F f)
{
    (f.template operator()<N>(), ...);
}

template <int N>
void expect_bits(const float (&X)[N][N], const float (&expected)[N][N])
{
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            EXPECT_EQ(bits(X[i][j]), bits(expected[i][j]))
                << "X[" << i << "][" << j << "] = " << std::hexfloat << X[i][j] << ", expected "
                << expected[i][j];
}

TEST(FixmatInvert, IdentityInvertsExactly)
{
    for_orders(std::integer_sequence<int, 1, 2, 3, 4, 17, FIXMAT_ORDER>{}, []<int N>() {
        SCOPED_TRACE(testing::Message() << "order " << N);
        float I[FIXMAT_ORDER][FIXMAT_ORDER], X[FIXMAT_ORDER][FIXMAT_ORDER];
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
                I[i][j] = i == j ? 1.0f : 0.0f;
        fixmat_invert<N>(X, I);
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
                ASSERT_EQ(bits(X[i][j]), bits(I[i][j])) << "X[" << i << "][" << j << "]";
    });
}

TEST(FixmatInvert, PermutationsInvertExactlyThroughTheRowExchanges)
{
    // Every permutation of order 4: most start with a zero pivot candidate,
    // and the 3- and 4-cycles tell the row order from its inverse.
    int perm[4] = {0, 1, 2, 3};
    do {
        SCOPED_TRACE(testing::Message() << "row i has its 1 in column perm[i]: " << perm[0]
                                        << perm[1] << perm[2] << perm[3]);
        float A[4][4] = {}, X[4][4];
        for (int i = 0; i < 4; ++i)
            A[i][perm[i]] = 1.0f;
        fixmat_invert<4>(X, A);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(X[i][j], A[j][i]) << "X[" << i << "][" << j << "]";
    } while (std::next_permutation(perm, perm + 4));

    // A zero first pivot and a non-trivial second row.
    const float A[2][2] = {{0, 1}, {2, 3}};
    const float expected[2][2] = {{-1.5f, 0.5f}, {1, 0}};
    float X[2][2];
    fixmat_invert<2>(X, A);
    expect_bits(X, expected);
}

TEST(FixmatInvert, RoundsEveryStepInItsOwnOrder)
{
    // Each of these departures changes at least one bit of this result:
    // dividing by the pivot for the multipliers, multiplying by the
    // reciprocal of U's diagonal in the back substitution, reversing the
    // order of either substitution sum, fusing a multiply and an add,
    // choosing the pivot by signed value, leaving the stored multipliers in
    // place on a row exchange, or reading the identity through the inverse
    // row order.
    const float A[4][4] = {{-7, 9, 1, -2}, {3, 0, -8, 1}, {-4, 1, 9, 0}, {-2, 1, -6, 8}};
    const float expected[4][4] = {
        {-0x1.f98d26p-4f, 0x1.b00a44p+0f, 0x1.5a46ep+0f, -0x1.ef3beap-3f},
        {0x1.4a28e4p-8f, 0x1.66876p+0f, 0x1.20e2fp+0f, -0x1.63f30ep-3f},
        {-0x1.c5f6eep-5f, 0x1.305cd4p-1f, 0x1.2c7e5cp-1f, -0x1.691bb2p-4f},
        {-0x1.2b3434p-4f, 0x1.62a8eap-1f, 0x1.46497cp-1f, 0x1.4a2824p-6f},
    };
    float X[4][4];
    fixmat_invert<4>(X, A);
    expect_bits(X, expected);
}

TEST(FixmatInvert, TiedPivotsGoToTheEarliestRow)
{
    // Pivoting on the later of the tied rows changes several bits of each
    // expected result.
    //
    // First column 3, 3, 3: row 0 stays the pivot.
    {
        const float A[3][3] = {{3, 3, 7}, {3, 8, 5}, {3, -8, -9}};
        const float expected[3][3] = {
            {0x1.ac5706p-4f, 0x1.842ed6p-4f, 0x1.1267bep-3f},
            {-0x1.191918p-3f, 0x1.41414p-3f, -0x1.414146p-6f},
            {0x1.41414p-3f, -0x1.b9b9b8p-4f, -0x1.91919p-5f},
        };
        float X[3][3];
        fixmat_invert<3>(X, A);
        expect_bits(X, expected);
    }
    // First column 4, -5, 5: row 1 is exchanged with row 0, not row 2.
    {
        const float A[3][3] = {{4, -5, 2}, {-5, 6, 9}, {5, -7, -9}};
        const float expected[3][3] = {
            {0x1.90b214p-3f, -0x1.48590cp+0f, -0x1.3d37a6p+0f},
            {-0.0f, -1.0f, -1.0f},
            {0x1.bd37a4p-4f, 0x1.0b2168p-4f, -0x1.642c6ep-6f},
        };
        float X[3][3];
        fixmat_invert<3>(X, A);
        expect_bits(X, expected);
    }
}

template <int N>
void expect_singular_completes(const float (&A)[N][N])
{
    float X[N][N];
    fill(X, kSentinel);
    testing::internal::CaptureStdout();
    fixmat_invert<N>(X, A);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    bool non_finite = false;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            EXPECT_NE(bits(X[i][j]), bits(kSentinel)) << "X[" << i << "][" << j << "] not written";
            non_finite = non_finite || !std::isfinite(X[i][j]);
        }
    EXPECT_TRUE(non_finite);
}

TEST(FixmatInvert, SingularInputCompletesSilentlyWithNonFiniteResult)
{
    {
        SCOPED_TRACE("zero of order 1");
        const float A[1][1] = {{0}};
        expect_singular_completes(A);
    }
    {
        SCOPED_TRACE("zero of order 3");
        const float A[3][3] = {};
        expect_singular_completes(A);
    }
    {
        SCOPED_TRACE("dependent rows, last pivot exactly zero");
        const float A[2][2] = {{1, 2}, {2, 4}};
        expect_singular_completes(A);
    }
    {
        SCOPED_TRACE("zero pivot after a row exchange");
        const float A[3][3] = {{2, 4, 6}, {1, 2, 3}, {1, 0, 1}};
        expect_singular_completes(A);
    }
}

TEST(FixmatInvert, RepeatsBitForBitAndLeavesTheInputUnchanged)
{
    std::mt19937 gen(12);
    std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
    for_orders(std::integer_sequence<int, 3, 7>{}, [&]<int N>() {
        SCOPED_TRACE(testing::Message() << "order " << N);
        float A[N][N], original[N][N], first[N][N], second[N][N];
        for (auto &row : A)
            for (float &e : row)
                e = entry(gen);
        std::memcpy(original, A, sizeof A);
        // Different garbage in the two destinations: the result must not
        // depend on what the output held.
        fill(first, 0.0f);
        fill(second, std::numeric_limits<float>::quiet_NaN());
        fixmat_invert<N>(first, A);
        fixmat_invert<N>(second, A);
        EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
        EXPECT_EQ(std::memcmp(A, original, sizeof A), 0);
    });
}

TEST(FixmatInvert, UsesOnlyTheBlockOfWiderArrays)
{
    const float a[3][3] = {{0.5f, -2, 3}, {4, 1.25f, -6}, {7, 8, 0.1f}};
    float exact_fit[3][3];
    fixmat_invert<3>(exact_fit, a);

    float A[5][7], X[4][9];
    fill(A, kSentinel);
    fill(X, kSentinel);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            A[i][j] = a[i][j];
    fixmat_invert<3>(X, A);

    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(bits(X[i][j]), bits(exact_fit[i][j])) << "X[" << i << "][" << j << "]";
            EXPECT_EQ(bits(A[i][j]), bits(a[i][j])) << "A[" << i << "][" << j << "]";
        }
    expect_sentinel_outside(X, 3, 3);
    expect_sentinel_outside(A, 3, 3);
}

// Max-row-sum norm of the top-left n x n block, in double.
template <std::size_t R, std::size_t C>
double norm_inf(const double (&M)[R][C], int n)
{
    double norm = 0;
    for (int i = 0; i < n; ++i) {
        double row = 0;
        for (int j = 0; j < n; ++j)
            row += std::fabs(M[i][j]);
        norm = std::max(norm, row);
    }
    return norm;
}

TEST(FixmatInvert, ResidualOfRandomMatricesIsAtRoundingLevel)
{
    // Random dense matrices need row exchanges at every step. The residual
    // A * X - I, formed in double, of a backward-stable inversion stays within
    // a small multiple of n * eps * |A| * |X|; a wrong multiplier, exchange or
    // substitution gives a residual of order 1.
    std::mt19937 gen(2024);
    std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
    for_orders(std::integer_sequence<int, 2, 3, 4, 5, 8, 13, 32, FIXMAT_ORDER>{}, [&]<int N>() {
        for (int trial = 0; trial < 20; ++trial) {
            SCOPED_TRACE(testing::Message() << "order " << N << ", trial " << trial);
            float A[N][N], X[N][N];
            for (auto &row : A)
                for (float &e : row)
                    e = entry(gen);
            fixmat_invert<N>(X, A);

            double Ad[N][N], Xd[N][N], R[N][N];
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j) {
                    Ad[i][j] = A[i][j];
                    Xd[i][j] = X[i][j];
                }
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j) {
                    double s = i == j ? -1.0 : 0.0;
                    for (int k = 0; k < N; ++k)
                        s += Ad[i][k] * Xd[k][j];
                    R[i][j] = s;
                }
            const double eps = std::numeric_limits<float>::epsilon();
            const double bound = 4.0 * N * eps * norm_inf(Ad, N) * norm_inf(Xd, N);
            ASSERT_LE(norm_inf(R, N), bound);
        }
    });
}

} // namespace
