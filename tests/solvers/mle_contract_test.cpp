// SPDX-License-Identifier: MIT
// MleSolve's contract where a host's input is hostile: repeated or zeroed
// sensor positions, and scenes whose last step would cross the station.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include <orthopose/solvers/mle_solve.h>
#include <orthopose/testing/scene_sim.h>

namespace {

using orthopose::sim::SolverPoints;

// Column i of `from` copied to column n of `to`.
void copy_column(SolverPoints &to, const SolverPoints &from, int i)
{
    for (int a = 0; a < 2; ++a)
        to.S_in[a][to.n] = from.S_in[a][i];
    for (int k = 0; k < 3; ++k)
        to.X_in[k][to.n] = from.X_in[k][i];
    ++to.n;
}

struct RepeatCase {
    const char *name;
    int distinct;     // sensors of the far scene taken once each
    int repeats;      // further copies of sensor 0
    float offset;     // added to the copies' x, in metres
    MleStatus status;
};

// Repeated positions are one sensor however often they come: three distinct
// sensors with copies are as few as three, and copies a rounding apart are
// copies too; four distinct sensors with copies solve, as a pose or as an
// ambiguous pair.
TEST(MleHostileInput, RepeatedPositionsCountOnce)
{
    const RepeatCase cases[] = {
        {"three_and_one_copy", 3, 1, 0.0f, MLE_TOO_FEW_POINTS},
        {"three_and_five_copies", 3, 5, 0.0f, MLE_TOO_FEW_POINTS},
        {"three_and_a_copy_a_rounding_apart", 3, 1, 1e-7f, MLE_TOO_FEW_POINTS},
        {"four_and_four_copies", 4, 4, 0.0f, MLE_SUCCESS},
        // The fourth sensor has sensor 0's angles, which no pose fits: two
        // poses fit about equally badly.
        {"three_and_a_sensor_a_centimetre_away", 3, 1, 0.01f, MLE_AMBIGUOUS},
    };
    const SolverPoints scene = orthopose::sim::FarScene(16, 7, 1.0);
    for (const RepeatCase &c : cases) {
        SCOPED_TRACE(c.name);
        SolverPoints p;
        for (int i = 0; i < c.distinct; ++i)
            copy_column(p, scene, i);
        for (int r = 0; r < c.repeats; ++r) {
            copy_column(p, scene, 0);
            p.X_in[0][p.n - 1] += c.offset;
        }
        MleResult result;
        EXPECT_EQ(MleSolve(&result, p.S_in, p.X_in, p.n), c.status);
    }
}

// A host whose position table lost most of its entries (zeroed by a bad
// file) must not get a confident pose: either no success, or one whose
// covariance owns up to the misfit.
TEST(MleHostileInput, ZeroedPositionsGiveNoConfidentPose)
{
    const SolverPoints scene = orthopose::sim::FarScene(32, 7, 2.0);
    SolverPoints p = scene;
    for (int i = 4; i < p.n; ++i)
        for (int k = 0; k < 3; ++k)
            p.X_in[k][i] = 0.0f;
    MleResult result;
    if (MleSolve(&result, p.S_in, p.X_in, p.n) == MLE_SUCCESS) {
        const double sigma_mm =
            1e3 * std::sqrt(result.cov[3][3] + result.cov[4][4] + result.cov[5][5]);
        EXPECT_GT(sigma_mm, 10.0) << "rms " << result.rms;
    }
}

// Columns x, y, z, angle 0, angle 1 of a scene that the fuzz target for
// MleSolve found: many copies, gross angle errors, points near the edge of
// the view. Its converging step used to put a used sensor behind the
// station while the status said success.
const float kCrossingScene[32][5] = {
    {0x1.1f0ae2p-3, 0x1.55def2p-3, 0x1.1bd13cp-5, -0x1.4166aep+0, -0x1.2e3e62p+0},
    {0x1.9cd34p-10, 0x0p+0, 0x0p+0, -0x1.603d7ep+0, -0x1.619afap+0},
    {0x1.9cd34p-5, -0x1.d06da8p-5, -0x1.7c92cp-3, -0x1.6bb71cp+0, -0x1.637f8ep+0},
    {0x1.359e7p-8, -0x1.020408p-5, 0x1.8feca6p-5, -0x1.59bbaep+0, -0x1.657e9cp+0},
    {-0x1.42850ap-5, -0x1.28b7d6p-4, 0x1.155dfp-3, -0x1.57835p+0, -0x1.739b1ap+0},
    {0x1.28b7d6p-5, 0x1.b6a074p-6, -0x1.52a54ap-3, -0x1.568cep-2, -0x1.a1639ap-1},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.0f0234p+0, -0x1.0f0234p+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.0f01dp+0, -0x1.ab2b2ap+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.0f001ap+0, -0x1.d5a268p-2},
    {0x0p+0, 0x0p+0, -0x1.965ff4p-3, -0x1.9028cp+0, -0x1.687d9cp+0},
    {-0x1.d6e0f6p-4, 0x1.d06da8p-6, 0x1.9cd34p-10, -0x1.e34286p-1, -0x1.35282ap-2},
    {0x0p+0, 0x0p+0, 0x0p+0, -0x1.b4577p-1, -0x1.b451fp-1},
    {0x0p+0, 0x1.9cd34p-9, -0x1.4f6ba4p-6, -0x1.b9222cp-1, -0x1.65211p+0},
    {-0x1.9cd34p-6, 0x1.359e7p-6, 0x1.359e7p-8, -0x1.6a003p+0, -0x1.65e3d2p+0},
    {-0x1.9cd34p-6, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.7e2682p+0, -0x1.87fdecp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.965ff4p-3, -0x1.d6e0f6p-4, -0x1.9b13eep+0, -0x1.a39a16p+0},
    {0x1.d06da8p-6, 0x1.9cd34p-10, 0x0p+0, -0x1.63ec6ep+0, -0x1.6530b6p+0},
    {0x0p+0, 0x0p+0, 0x0p+0, -0x1.69838ep+0, -0x1.69838ep+0},
    {0x1.9cd34p-9, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.7c8f26p+0, -0x1.83dee8p+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
    {-0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.52a54ap-3, -0x1.9e5e5cp+0, -0x1.9e5e5cp+0},
};

TEST(MleHostileInput, EveryUsedSensorStaysInFrontOnSuccess)
{
    SolverPoints p;
    for (const auto &row : kCrossingScene) {
        for (int k = 0; k < 3; ++k)
            p.X_in[k][p.n] = row[k];
        p.S_in[0][p.n] = row[3];
        p.S_in[1][p.n] = row[4];
        ++p.n;
    }
    MleResult result;
    if (MleSolve(&result, p.S_in, p.X_in, p.n) != MLE_SUCCESS)
        return;
    const float(&T)[4][4] = result.T;
    for (int i = 0; i < p.n; ++i) {
        if (!(std::fabs(p.S_in[0][i]) < M_PI / 2 && std::fabs(p.S_in[1][i]) < M_PI / 2))
            continue; // left out of the fit
        const double y = T[1][0] * double(p.X_in[0][i]) + T[1][1] * double(p.X_in[1][i]) +
                         T[1][2] * double(p.X_in[2][i]) + T[1][3];
        EXPECT_GT(y, 0.0) << "sensor " << i;
    }
}

} // namespace
