// SPDX-License-Identifier: MIT
// The matrices and quaternions the driver derives from a solved transform.
#include <orthopose/driver/pose_report.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Compares stored bytes instead of values, so 0.0f and -0.0f count as different and a NaN matches
// a NaN with the same bits.
bool same_bits(const float *a, const float *b, std::size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Cofactor expansion along row 0 of the upper-left 3x3; row 3 and column 3 play no part. Entries
// are widened to double before multiplying, which keeps float rounding out of the check itself.
double det3(const float (&m)[4][4])
{
    auto e = [&](int r, int c) { return double(m[r][c]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

// A transform in the form the solver returns: a random rotation, in double,
// with row 1 negated (determinant -1), and a translation.
void solver_form(float (&T)[4][4], std::mt19937 &rng)
{
    std::normal_distribution<double> g;
    // Four independent normal draws, once normalized, form a uniformly distributed unit
    // quaternion, so no rotation axis or angle range is favoured.
    double w = g(rng), x = g(rng), y = g(rng), z = g(rng);
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    const double R[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    };
    for (int r = 0; r < 3; ++r) {
        // Negating one row flips the sign of the determinant, turning the rotation's +1 into -1.
        for (int c = 0; c < 3; ++c)
            T[r][c] = float(r == 1 ? -R[r][c] : R[r][c]);
        T[r][3] = float(g(rng));
    }
    T[3][0] = T[3][1] = T[3][2] = 0.0f;
    T[3][3] = 1.0f;
}

TEST(PoseReport, DerivedMatricesKeepTheirFixedEntriesForAnyTransform)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    // Every entry is arbitrary, the bottom row included, so these checks cannot lean on T being a
    // rigid transform.
    for (int trial = 0; trial < 200; ++trial) {
        float T[4][4];
        for (auto &row : T)
            for (float &v : row)
                v = u(rng);

        const PoseReport r = DerivePoseReport(T);

        for (int row = 0; row < 4; ++row)
            for (int c = 0; c < 4; ++c) {
                // Only the first three entries of the bottom row are forced to zero; [3][3] still
                // comes from T, whatever its value.
                const float rortho = row == 3 && c < 3 ? 0.0f : T[row][c];
                EXPECT_EQ(r.Rortho[row][c], rortho) << "Rortho " << row << "," << c;
            }
        for (int row = 0; row < 3; ++row) {
            // T2 takes T's columns 1 and 2 exchanged and both negated, and drops the translation.
            EXPECT_EQ(r.T2[row][0], T[row][0]);
            EXPECT_EQ(r.T2[row][1], -T[row][2]);
            EXPECT_EQ(r.T2[row][2], -T[row][1]);
            EXPECT_EQ(r.T2[row][3], 0.0f);
        }
        EXPECT_TRUE(r.T2[3][0] == 0.0f && r.T2[3][1] == 0.0f && r.T2[3][2] == 0.0f &&
                    r.T2[3][3] == 1.0f);
        // Exchanging two columns flips the determinant's sign while the two negations cancel,
        // hence -det3(T). The tolerance grows with the determinant because entries reach 3 in
        // magnitude.
        EXPECT_NEAR(det3(r.T2), -det3(T), 1e-4 * (1.0 + std::fabs(det3(T))));
        // The quaternions read only the upper-left 3x3, where Rortho and T agree.
        EXPECT_TRUE(same_bits(r.Rquat, r.Tquat, 4));
        EXPECT_TRUE(same_bits(r.RquatTr, r.TquatTr, 4));
    }
}

TEST(PoseReport, T2OfTheSolverFormIsARotationAndT2quatItsQuaternion)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        float T[4][4];
        solver_form(T, rng);

        const PoseReport r = DerivePoseReport(T);

        // The solver form has determinant -1, so T2 has +1. The test stops here otherwise, since a
        // quaternion can only stand for a proper rotation.
        ASSERT_NEAR(det3(r.T2), 1.0, 1e-5);
        const float *q = r.T2quat;
        const double w = q[0], x = q[1], y = q[2], z = q[3];
        // The matrix formula below yields a rotation only for a unit quaternion, so the norm is
        // checked first.
        EXPECT_NEAR(std::sqrt(w * w + x * x + y * y + z * z), 1.0, 1e-5);
        // The rotation of q, in double, is T2's upper-left 3x3.
        const double M[3][3] = {
            {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
        };
        // Matrices are compared instead of quaternion components because q and -q describe the
        // same rotation; either sign passes.
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(M[row][c], r.T2[row][c], 1e-5) << row << "," << c;
    }
}

} // namespace
