// SPDX-License-Identifier: MIT
// Checks of an MleResult that the tests of both maximum-likelihood solvers
// share: a proper transform on success, the documented outputs otherwise.
#ifndef ORTHOPOSE_TESTS_SOLVERS_MLE_RESULT_CHECKS_H
#define ORTHOPOSE_TESTS_SOLVERS_MLE_RESULT_CHECKS_H

#include <gtest/gtest.h>

#include <cmath>

#include <orthopose/solvers/mle_solve.h>

// A proper rigid transform: orthonormal rotation of determinant +1 and the
// bottom row (0, 0, 0, 1).
inline void expect_proper(const MleResult &r)
{
    double RRt[3][3] = {};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int k = 0; k < 3; ++k)
                RRt[a][b] += double(r.T[a][k]) * r.T[b][k];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(RRt[a][b], a == b ? 1.0 : 0.0, 1e-6);
    const auto &T = r.T;
    const double det = double(T[0][0]) * (double(T[1][1]) * T[2][2] - double(T[1][2]) * T[2][1]) -
                       double(T[0][1]) * (double(T[1][0]) * T[2][2] - double(T[1][2]) * T[2][0]) +
                       double(T[0][2]) * (double(T[1][0]) * T[2][1] - double(T[1][1]) * T[2][0]);
    EXPECT_NEAR(det, 1.0, 1e-6);
    EXPECT_EQ(T[3][0], 0.0f);
    EXPECT_EQ(T[3][1], 0.0f);
    EXPECT_EQ(T[3][2], 0.0f);
    EXPECT_EQ(T[3][3], 1.0f);
}

// The documented outputs of a failed solve.
inline void expect_failure_outputs(const MleResult &r)
{
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(r.T[a][b], a == b ? 1.0f : 0.0f);
    EXPECT_TRUE(std::isnan(r.rms));
    for (const auto &row : r.cov)
        for (double v : row)
            EXPECT_TRUE(std::isnan(v));
}

#endif
