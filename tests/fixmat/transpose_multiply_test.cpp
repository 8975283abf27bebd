// SPDX-License-Identifier: MIT
#include <orthopose/fixmat.h>

#include <gtest/gtest.h>

#include "block.h"

namespace {

TEST(FixmatTranspose, WritesTheTransposedBlockOnly)
{
    // S is a 3-row point set with row length 32, D a 32-row array of 3 columns,
    // the shapes the solver uses; both hold the sentinel outside the block.
    float S[3][32];
    fill(S, kSentinel);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j)
            S[i][j] = float(10 * i + j);

    const struct {
        int r, c;
    } cases[] = {{3, 5}, {1, 5}, {3, 1}, {2, 4}, {0, 5}, {3, 0}};
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::Message() << t.r << " x " << t.c);
        float D[32][3];
        fill(D, kSentinel);
        fixmat_transpose(D, S, t.r, t.c);
        for (int i = 0; i < t.r; ++i)
            for (int j = 0; j < t.c; ++j)
                EXPECT_EQ(D[j][i], float(10 * i + j)) << "D[" << j << "][" << i << "]";
        expect_sentinel_outside(D, t.c, t.r);
    }
}

TEST(FixmatMultiply, ExactProductInsideWiderArrays)
{
    float A[4][7], B[5][6], C[6][9];
    fill(A, kSentinel);
    fill(B, kSentinel);
    fill(C, kSentinel);
    const float a[2][3] = {{1, 2, 3}, {-4, 5, -6}};
    const float b[3][4] = {{7, -8, 9, 0}, {1, 2, -3, 4}, {-5, 6, 7, 8}};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k)
            A[i][k] = a[i][k];
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 4; ++j)
            B[k][j] = b[k][j];

    fixmat_multiply(C, A, B, 2, 3, 4);

    const float expected[2][4] = {{-6, 14, 24, 32}, {7, 6, -93, -28}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(C[i][j], expected[i][j]) << "C[" << i << "][" << j << "]";
    expect_sentinel_outside(C, 2, 4);
    expect_sentinel_outside(A, 2, 3);
    expect_sentinel_outside(B, 3, 4);
}

TEST(FixmatMultiply, InnerDimensionZeroGivesZeros)
{
    float A[2][2], B[2][3], C[3][4];
    fill(A, 1.0f);
    fill(B, 1.0f);
    fill(C, kSentinel);
    fixmat_multiply(C, A, B, 2, 0, 3);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(bits(C[i][j]), bits(0.0f)) << "C[" << i << "][" << j << "]";
    expect_sentinel_outside(C, 2, 3);
}

TEST(FixmatMultiply, RoundsEachTermInAscendingOrder)
{
    // 1 + 1e8 rounds to 1e8, so the ascending sum 1 + 1e8 - 1e8 is 0; summed
    // from the other end it would be 1.
    const float row[1][3] = {{1.0f, 1e8f, -1e8f}};
    const float ones[3][1] = {{1.0f}, {1.0f}, {1.0f}};
    float C[1][1];
    fixmat_multiply(C, row, ones, 1, 3, 1);
    EXPECT_EQ(C[0][0], 0.0f);

    // -p + x*x with p the rounded square of x: exactly 0 when the product is
    // rounded before the addition, the rounding error of x*x when fused.
    const float x = 0.1f;
    const float p = x * x;
    const float a[1][2] = {{-1.0f, x}};
    const float b[2][1] = {{p}, {x}};
    fixmat_multiply(C, a, b, 1, 2, 1);
    EXPECT_EQ(C[0][0], 0.0f);
}

} // namespace
