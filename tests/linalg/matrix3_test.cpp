// SPDX-License-Identifier: MIT
// 3-vectors and 3x3 matrices: every component of every operation against a
// hand-computed result on inputs whose entries are all different, and the
// sign of the determinant under every permutation of the rows.
#include "support.h"

namespace {

using namespace linalg_test;

// Small integers keep every sum and product below exact in double, so the tests can compare with
// EXPECT_EQ; only results that divide or take random input need a tolerance.
const Vec3 a = {2, 3, 5};
const Vec3 b = {7, 11, 13};
const Mat33 M = {{{1, 2, 3}, {5, 7, 11}, {13, 17, 19}}};
const Mat33 N = {{{23, 29, 31}, {37, 41, 43}, {47, 53, 59}}};

TEST(Matrix3, VectorOperationsGiveEveryComponent)
{
    EXPECT_EQ(a + b, (Vec3{9, 14, 18}));
    EXPECT_EQ(a - b, (Vec3{-5, -8, -8}));
    EXPECT_EQ(3.0 * a, (Vec3{6, 9, 15}));
    EXPECT_EQ(Dot(a, b), 14 + 33 + 65);
    EXPECT_EQ(Cross(a, b), (Vec3{3 * 13 - 5 * 11, 5 * 7 - 2 * 13, 2 * 11 - 3 * 7}));
    // Swapping the factors negates the product: a x b is (-16, 9, 1).
    EXPECT_EQ(Cross(b, a), (Vec3{16, -9, -1}));
    EXPECT_EQ(Norm({3, 4, 12}), 13);
    // The norm is 5, but 0.6 and 0.8 have no exact double, hence the tolerance.
    EXPECT_TRUE(near(Normalized({3, 0, -4}), {0.6, 0, -0.8}, 2e-16));
    // A zero vector has no direction: the result is NaN, not a zero vector, and callers must
    // expect that.
    EXPECT_TRUE(std::isnan(Normalized({0, 0, 0})[0]));
}

TEST(Matrix3, CrossProductIsPerpendicularAndRightHanded)
{
    EXPECT_EQ(Cross({1, 0, 0}, {0, 1, 0}), (Vec3{0, 0, 1}));
    EXPECT_EQ(Cross({0, 1, 0}, {0, 0, 1}), (Vec3{1, 0, 0}));
    EXPECT_EQ(Cross({0, 0, 1}, {1, 0, 0}), (Vec3{0, 1, 0}));
    // Exactly zero in integers: 2 * -16 + 3 * 9 + 5 * 1 = 0.
    EXPECT_EQ(Dot(Cross(a, b), a), 0);
    EXPECT_EQ(Dot(Cross(a, b), b), 0);
    // Skew(a) is the matrix whose product with a vector is the cross product a x that vector,
    // which fixes the signs of its entries.
    EXPECT_EQ(Skew(a) * b, Cross(a, b));
    EXPECT_EQ(Skew(a) * a, (Vec3{0, 0, 0}));
    EXPECT_EQ(Transposed(Skew(a)), Skew(-1.0 * a));
}

TEST(Matrix3, ProductsAndTransposeGiveEveryEntry)
{
    EXPECT_EQ(M * a, (Vec3{2 + 6 + 15, 10 + 21 + 55, 26 + 51 + 95}));
    const Mat33 MN = {{{1 * 23 + 2 * 37 + 3 * 47, 1 * 29 + 2 * 41 + 3 * 53, 1 * 31 + 2 * 43 + 3 * 59},
                       {5 * 23 + 7 * 37 + 11 * 47, 5 * 29 + 7 * 41 + 11 * 53, 5 * 31 + 7 * 43 + 11 * 59},
                       {13 * 23 + 17 * 37 + 19 * 47, 13 * 29 + 17 * 41 + 19 * 53,
                        13 * 31 + 17 * 43 + 19 * 59}}};
    EXPECT_EQ(M * N, MN);
    EXPECT_EQ(Transposed(M), (Mat33{{{1, 5, 13}, {2, 7, 17}, {3, 11, 19}}}));
    // Transposing reverses the order of the factors; M and N do not commute, so keeping the order
    // would fail.
    EXPECT_EQ(Transposed(M * N), Transposed(N) * Transposed(M));
    EXPECT_EQ(kIdentity3 * M, M);
    EXPECT_EQ(M * kIdentity3, M);
}

TEST(Matrix3, DeterminantSignFollowsThePermutationOfTheRows)
{
    // det M = 1 (7 19 - 11 17) - 2 (5 19 - 11 13) + 3 (5 17 - 7 13) = 24.
    const double det = Determinant(M);
    EXPECT_EQ(det, 24);
    const struct {
        int rows[3];
        double sign;
    } permutations[] = {{{0, 1, 2}, 1},  {{1, 2, 0}, 1},  {{2, 0, 1}, 1},
                        {{1, 0, 2}, -1}, {{0, 2, 1}, -1}, {{2, 1, 0}, -1}};
    // The first three orders are cyclic, worth two swaps each, and keep the sign; the other three
    // are a single swap and flip it.
    for (const auto &p : permutations) {
        const Mat33 P = {M[p.rows[0]], M[p.rows[1]], M[p.rows[2]]};
        EXPECT_EQ(Determinant(P), p.sign * det) << p.rows[0] << p.rows[1] << p.rows[2];
    }
    EXPECT_EQ(Determinant(kIdentity3), 1);
    EXPECT_EQ(Determinant({{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}), -1); // a mirror
    EXPECT_EQ(Determinant({{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}), 8);
    EXPECT_EQ(Determinant({M[0], M[1], M[0] + M[1]}), 0); // dependent rows
    Random random(3);
    for (int i = 0; i < 100; ++i) {
        const Mat33 R = random.rotation();
        ASSERT_NEAR(Determinant(R), 1, 1e-14);
        // Exchanging two rows turns a rotation into an improper matrix, so the sign is also
        // checked on entries that are not integers.
        ASSERT_NEAR(Determinant({R[1], R[0], R[2]}), -1, 1e-14);
    }
}

} // namespace
