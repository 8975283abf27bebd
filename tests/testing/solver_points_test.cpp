// SPDX-License-Identifier: MIT
// The simulator's side of a solver call: the packed arrays, the solvers' 4x4
// read back, and the errors of an answer.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include <orthopose/testing/scene_sim.h>

namespace {

using namespace orthopose::sim;
constexpr double kDeg = std::numbers::pi / 180;

const Pose kIdentity{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}};
const Pose kTruth{RotationAbout({0.6, 0, 0.8}, 1.1), {0.1, 2.0, -0.3}};

Mat33 Product(const Mat33& a, const Mat33& b) {
    Mat33 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return m;
}

// ---- Packing ----------------------------------------------------------------

TEST(PackSeen, KeepsSensorsSeenOnBothAxesInLayoutOrder) {
    const Layout headset = HeadsetLayout();
    Observation obs(headset.size());
    obs[3] = {{true, true}, {0.25, -0.5}};
    obs[4] = {{true, false}, {0.1, 0.2}};
    obs[7] = {{false, true}, {0.3, 0.4}};
    obs[9] = {{true, true}, {-0.125, 0.75}};
    const SolverPoints p = PackSeen(headset, obs);
    ASSERT_EQ(p.n, 2);
    EXPECT_EQ(p.S_in[0][0], 0.25f);
    EXPECT_EQ(p.S_in[1][0], -0.5f);
    EXPECT_EQ(p.S_in[0][1], -0.125f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(p.X_in[k][0], static_cast<float>(headset[3].position[k]));
        EXPECT_EQ(p.X_in[k][1], static_cast<float>(headset[9].position[k]));
    }
    for (int i = p.n; i < kMaxSensors; ++i) EXPECT_EQ(p.S_in[0][i], 0.0f) << i;
}

TEST(PackSeen, SeeingEverythingPacksTheWholeLayoutWithItsTrueAngles) {
    // Sensors behind the station and facing away are packed too, at the
    // angles their positions give.
    const Layout headset = HeadsetLayout();
    const Pose behind{kTruth.R, {0.02, -0.01, 0.03}}; // the station inside the visor
    NoiseSource noise(1);
    const SolverPoints p = PackSeen(headset, Simulate(headset, behind, kSeeEverything, noise));
    ASSERT_EQ(p.n, kMaxSensors);
    int behind_station = 0;
    for (int i = 0; i < p.n; ++i) {
        const Vec3 q = Apply(behind, headset[i].position);
        behind_station += q[1] < 0;
        const auto a = SweepAngles(q);
        EXPECT_EQ(p.S_in[0][i], static_cast<float>(a[0])) << i;
        EXPECT_EQ(p.S_in[1][i], static_cast<float>(a[1])) << i;
    }
    EXPECT_GT(behind_station, 4);
}

// ---- Reading a solver's 4x4 back -------------------------------------------------

TEST(FromMatrix, ReadsBothFormsBackToTheRoundingOfFloat) {
    const Mat44 proper = Matrix44(kTruth), ortho = OrthoSolveForm(kTruth);
    float P[4][4], O[4][4];
    for (int k = 0; k < 16; ++k) {
        P[k / 4][k % 4] = static_cast<float>(proper[k]);
        O[k / 4][k % 4] = static_cast<float>(ortho[k]);
    }
    for (const Pose& back : {FromMatrix(P), FromOrthoSolveForm(O)}) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.R[r][c], kTruth.R[r][c], 1e-7) << r << c;
            EXPECT_EQ(back.t[r], static_cast<float>(kTruth.t[r])) << r;
        }
    }
}

// ---- Errors -------------------------------------------------------------------------

TEST(RotationErrorDeg, IsTheAngleBetweenTheRotationsAtEveryScale) {
    const Vec3 diagonal{1, 1, 1};
    const struct {
        Vec3 axis;
        double angle; // radians
    } cases[] = {
        {{1, 0, 0}, 0},          {{0, 0, 1}, 1e-9},          {diagonal, 1e-6},         {{0, 1, 0}, 30 * kDeg},
        {diagonal, 90 * kDeg}, {{1, 0, 0}, 179.999 * kDeg}, {{0, 0, 1}, 180 * kDeg},
    };
    for (const auto& c : cases) {
        const Pose estimate{Product(RotationAbout(c.axis, c.angle), kTruth.R), kTruth.t};
        const double degrees = c.angle / kDeg;
        // Relative accuracy holds down to the smallest angles, where an
        // arccosine of the trace would give 0 or 1e-6 degrees.
        EXPECT_NEAR(RotationErrorDeg(estimate, kTruth), degrees, 1e-9 * degrees + 1e-12) << c.angle;
        EXPECT_NEAR(RotationErrorDeg(kTruth, estimate), degrees, 1e-9 * degrees + 1e-12) << c.angle;
    }
}

TEST(PositionError, IsTheDistanceOfTheTranslations) {
    Pose estimate = kTruth;
    estimate.t = {kTruth.t[0] + 0.003, kTruth.t[1] - 0.004, kTruth.t[2]};
    EXPECT_NEAR(PositionError(estimate, kTruth), 0.005, 1e-12);
    // The rotation plays no part.
    estimate.R = RotationAbout({0, 1, 0}, 0.5);
    EXPECT_NEAR(PositionError(estimate, kTruth), 0.005, 1e-12);
}

// The rotation vector d has R_true = exp([d]x) R_est: turning the estimate
// by d gives the truth back, and |d| is the rotation error.
TEST(PoseError, IsTheTurnAndShiftThatCarryTheEstimateToTheTruth) {
    const struct {
        Vec3 axis;
        double angle;
    } cases[] = {{{0, 0, 1}, 1e-7}, {{1, -2, 0.5}, 0.3}, {{0, 1, 0}, -2.0}, {{1, 1, 0}, 3.1}};
    for (const auto& c : cases) {
        const Pose estimate{Product(RotationAbout(c.axis, c.angle), kTruth.R), {0.2, 1.5, 0.1}};
        const std::array<double, 6> e = PoseError(estimate, kTruth);
        const Vec3 d{e[0], e[1], e[2]};
        const double angle = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        EXPECT_NEAR(angle, std::abs(c.angle), 1e-9 * std::abs(c.angle)) << c.angle;
        EXPECT_NEAR(angle / kDeg, RotationErrorDeg(estimate, kTruth), 1e-9) << c.angle;
        const Pose back{Product(RotationAbout(d, angle), estimate.R), estimate.t};
        EXPECT_LT(RotationErrorDeg(back, kTruth), 1e-9) << c.angle;
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(e[3 + k], kTruth.t[k] - estimate.t[k]) << k;
    }
    const std::array<double, 6> none = PoseError(kTruth, kTruth);
    for (double v : none) EXPECT_EQ(v, 0.0);
}

TEST(ReprojectionRms, AveragesOverEveryPointAndBothAxes) {
    SolverPoints p;
    p.n = 2;
    // Points seen at (0, 0) and (pi/4, 0); measured off by 0.1 on axis 0 of
    // the first and by -0.2 on axis 1 of the second.
    const float X[2][3] = {{0, 1, 0}, {1, 1, 0}};
    const float S[2][2] = {{0.1f, 0}, {static_cast<float>(std::numbers::pi / 4), -0.2f}};
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 3; ++k) p.X_in[k][i] = X[i][k];
        for (int a = 0; a < 2; ++a) p.S_in[a][i] = S[i][a];
    }
    EXPECT_NEAR(ReprojectionRms(kIdentity, p), std::sqrt((0.01 + 0.04) / 4), 1e-7);
    // Differences are wrapped: an angle measured a full turn off is exact.
    p.S_in[0][0] = static_cast<float>(2 * std::numbers::pi + 0.1);
    EXPECT_NEAR(ReprojectionRms(kIdentity, p), std::sqrt((0.01 + 0.04) / 4), 1e-6);
    EXPECT_TRUE(std::isnan(ReprojectionRms(kIdentity, SolverPoints{})));
}

TEST(ReprojectionRms, OfTheTruePoseIsTheRoundingOfTheAngles) {
    const Layout headset = HeadsetLayout();
    const Pose truth = PlaceStation({.target = Centroid(headset), .distance = 2, .height = 0.5, .azimuth = 0.3});
    NoiseSource noise(1);
    const SolverPoints p = PackSeen(headset, Simulate(headset, truth, {}, noise));
    ASSERT_GE(p.n, 6);
    EXPECT_LT(ReprojectionRms(truth, p), 1e-7);
    Pose off = truth;
    off.t[0] += 0.01;
    EXPECT_GT(ReprojectionRms(off, p), 1e-3);
}

} // namespace
