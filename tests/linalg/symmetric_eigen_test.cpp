// SPDX-License-Identifier: MIT
// The symmetric 3x3 eigenproblem on random matrices and on the hard ones:
// two equal eigenvalues, all three equal, zero, negative and unsorted ones.
#include <orthopose/linalg/symmetric_eigen.h>

#include "support.h"

namespace {

using namespace linalg_test;

Mat33 diagonal(const Vec3 &d) { return {{{d[0], 0, 0}, {0, d[1], 0}, {0, 0, d[2]}}}; }

// A = V diag(w) V^T with w descending and V a rotation, to tol relative to
// the largest eigenvalue. The rotations stop at off-diagonal elements below
// 1e-12 of the sum of their diagonal pair, up to twice the largest
// eigenvalue, which bounds the error of the reconstruction.
::testing::AssertionResult decomposes(const Mat33 &A, const SymmetricEigen &e, double tol)
{
    if (!(e.values[0] >= e.values[1] && e.values[1] >= e.values[2]))
        return ::testing::AssertionFailure() << "not descending: " << e.values[0] << ", " << e.values[1] << ", "
                                             << e.values[2];
    if (auto r = is_rotation(e.vectors, 1e-14); !r)
        return r;
    const double scale = std::fmax(std::fmax(std::fabs(e.values[0]), std::fabs(e.values[2])), 1e-300);
    return near(e.vectors * diagonal(e.values) * Transposed(e.vectors), A, tol * scale);
}

TEST(SymmetricEigen3, DecomposesRandomSymmetricMatrices)
{
    Random random(7);
    for (int i = 0; i < 2000; ++i) {
        const Mat33 V = random.rotation();
        const Vec3 w = random.vector(10.0);
        const Mat33 A = V * diagonal(w) * Transposed(V);
        const SymmetricEigen e = SymmetricEigen3(A);
        ASSERT_TRUE(decomposes(A, e, 2e-12)) << "case " << i;
    }
}

TEST(SymmetricEigen3, HandlesRepeatedEigenvalues)
{
    const Vec3 spectra[] = {
        {3, 3, 1}, {1, 3, 3}, {3, 1, 3},        // two equal
        {2, 2, 2}, {-5, -5, -5},                 // all three equal
        {0, 0, 0}, {1, 0, 0}, {0, 0, -1},        // zeros
        {1e-12, 1e-12, 1}, {1, 1 + 1e-15, 0.5}, // equal to rounding
    };
    Random random(11);
    for (const Vec3 &w : spectra)
        for (int i = 0; i < 200; ++i) {
            const Mat33 V = i == 0 ? kIdentity3 : random.rotation();
            const Mat33 A = V * diagonal(w) * Transposed(V);
            const SymmetricEigen e = SymmetricEigen3(A);
            ASSERT_TRUE(decomposes(A, e, 2e-12)) << w[0] << ", " << w[1] << ", " << w[2] << " case " << i;
            Vec3 sorted = w;
            std::sort(sorted.begin(), sorted.end(), std::greater<>());
            ASSERT_TRUE(near(e.values, sorted, 1e-12 * std::fmax(1.0, std::fabs(sorted[0]))));
        }
}

TEST(SymmetricEigen3, LeavesAMultipleOfTheIdentityAsItIs)
{
    const SymmetricEigen e = SymmetricEigen3(diagonal({2, 2, 2}));
    EXPECT_EQ(e.values, (Vec3{2, 2, 2}));
    EXPECT_EQ(e.vectors, kIdentity3);
}

TEST(SymmetricEigen3, SortsADiagonalMatrixIntoAProperRotation)
{
    // Sorting (1, 3, 2) swaps columns 0 and 1 and then 1 and 2: an even
    // permutation, a rotation as it stands. (2, 1, 3) needs one swap, a
    // mirror, which the last column's sign undoes.
    for (const Vec3 &d : {Vec3{1, 3, 2}, Vec3{2, 1, 3}, Vec3{-1, 0, 1}}) {
        const SymmetricEigen e = SymmetricEigen3(diagonal(d));
        EXPECT_TRUE(decomposes(diagonal(d), e, 0)) << d[0] << ", " << d[1] << ", " << d[2];
    }
}

} // namespace
