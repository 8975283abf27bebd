#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include <orthopose/eval/ortho_adapter.h>
#include <orthopose/eval/pose_error.h>
#include <orthopose/eval/scene_draw.h>

namespace {

using namespace orthopose;
using eval::kDegree;

// The rotation by `angle` about the unit `axis` (Rodrigues), in double.
sim::Mat33 AxisAngle(const sim::Vec3& axis, double angle) {
    const double c = std::cos(angle), s = std::sin(angle), v = 1 - c;
    const auto& [x, y, z] = axis;
    return {{{c + x * x * v, x * y * v - z * s, x * z * v + y * s},
             {y * x * v + z * s, c + y * y * v, y * z * v - x * s},
             {z * x * v - y * s, z * y * v + x * s, c + z * z * v}}};
}

sim::Mat33 Product(const sim::Mat33& a, const sim::Mat33& b) {
    sim::Mat33 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return m;
}

const sim::Pose kTruth{AxisAngle({0.6, 0, 0.8}, 1.1), {0.1, 2.0, -0.3}};

TEST(RotationError, IsTheAngleBetweenTheRotationsAtEveryScale) {
    const sim::Vec3 s = {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
    const struct {
        sim::Vec3 axis;
        double angle; // radians
    } cases[] = {
        {{1, 0, 0}, 0}, {{0, 0, 1}, 1e-9}, {s, 1e-6}, {{0, 1, 0}, 30 * kDegree},
        {s, 90 * kDegree}, {{1, 0, 0}, 179.999 * kDegree}, {{0, 0, 1}, 180 * kDegree},
    };
    for (const auto& c : cases) {
        const sim::Pose estimate{Product(AxisAngle(c.axis, c.angle), kTruth.R), kTruth.t};
        const double degrees = c.angle / kDegree;
        // Relative accuracy holds down to the smallest angles, where an
        // arccosine of the trace would give 0 or 1e-6 degrees.
        EXPECT_NEAR(eval::RotationErrorDeg(estimate, kTruth), degrees, 1e-9 * degrees + 1e-12) << c.angle;
        EXPECT_NEAR(eval::RotationErrorDeg(kTruth, estimate), degrees, 1e-9 * degrees + 1e-12) << c.angle;
    }
}

TEST(PositionError, IsTheDistanceOfTheTranslationsInMillimetres) {
    sim::Pose estimate = kTruth;
    estimate.t = {kTruth.t[0] + 0.003, kTruth.t[1] - 0.004, kTruth.t[2]};
    EXPECT_NEAR(eval::PositionErrorMm(estimate, kTruth), 5.0, 1e-9);
    // The rotation plays no part.
    estimate.R = AxisAngle({0, 1, 0}, 0.5);
    EXPECT_NEAR(eval::PositionErrorMm(estimate, kTruth), 5.0, 1e-9);
}

TEST(ReprojectionRms, AveragesOverEveryPointAndBothAxes) {
    const sim::Pose identity{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}};
    eval::Problem p;
    p.n = 2;
    // Points seen at (0, 0) and (pi/4, 0); measured off by 0.1 on axis 0 of
    // the first and by -0.2 on axis 1 of the second.
    const float X[2][3] = {{0, 1, 0}, {1, 1, 0}};
    const float S[2][2] = {{0.1f, 0}, {static_cast<float>(std::numbers::pi / 4), -0.2f}};
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 3; ++k) p.X_in[k][i] = X[i][k];
        for (int a = 0; a < 2; ++a) p.S_in[a][i] = S[i][a];
    }
    EXPECT_NEAR(eval::ReprojectionRms(identity, p), std::sqrt((0.01 + 0.04) / 4), 1e-7);
}

TEST(ReprojectionRms, OfTheTruePoseIsTheRoundingOfTheAngles) {
    const sim::Layout layout = sim::HeadsetLayout();
    const eval::Scene scene = eval::DrawScene(layout, {2, 0}, {}, 0);
    EXPECT_LT(eval::ReprojectionRms(scene.truth, scene.problem), 1e-7);
    EXPECT_TRUE(std::isnan(eval::ReprojectionRms(eval::NoPose(), scene.problem)));
}

TEST(Failure, IsANonFinitePoseOrAPositionErrorAboveTheLimit) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    sim::Pose nan_rotation = kTruth;
    nan_rotation.R[2][1] = nan;
    sim::Pose inf_translation = kTruth;
    inf_translation.t[0] = inf;
    const struct {
        const char* name;
        sim::Pose pose;
        bool failed;
    } cases[] = {
        {"close", kTruth, false},
        {"NaN in the rotation", nan_rotation, true},
        {"infinite translation", inf_translation, true},
        {"all NaN", eval::NoPose(), true},
    };
    for (const auto& c : cases) {
        const double mm = eval::PositionErrorMm(c.pose, kTruth);
        EXPECT_EQ(eval::IsFailure(c.pose, mm), c.failed) << c.name;
    }
    EXPECT_FALSE(eval::IsFailure(kTruth, eval::kFailureMm));
    EXPECT_TRUE(eval::IsFailure(kTruth, std::nextafter(eval::kFailureMm, inf)));
    EXPECT_TRUE(eval::IsFailure(kTruth, nan));
}

TEST(OrthoSolveAdapter, UndoesTheNegatedRowAndKeepsTheTranslation) {
    const sim::Mat44 form = sim::OrthoSolveForm(kTruth);
    float T[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) T[r][c] = static_cast<float>(form[4 * r + c]);
    const sim::Pose back = eval::FromOrthoSolveForm(T);
    EXPECT_LT(eval::RotationErrorDeg(back, kTruth), 1e-5);
    EXPECT_LT(eval::PositionErrorMm(back, kTruth), 1e-3);
}

TEST(OrthoSolveAdapter, IsCloseHeadOnAndOffByTheOffAxisAngleElsewhere) {
    // OrthoSolve reads the orientation as if the object lay on the station's
    // axis. Straight ahead that is right; a wrong sign in the adapter would
    // be off by tens of degrees there too.
    const sim::Layout layout = sim::HeadsetLayout();
    for (double aim_deg : {0.0, 10.0, 30.0}) {
        sim::Placement placement;
        placement.target = sim::Centroid(layout);
        placement.distance = 2;
        placement.height = 0.6;
        placement.aim0 = aim_deg * kDegree;
        const sim::Pose truth = sim::PlaceStation(placement);
        sim::NoiseSource noise(1);
        const eval::Problem p = eval::PackProblem(layout, sim::Simulate(layout, truth, {}, noise));
        const eval::Estimate e = eval::kOrthoSolveAdapter.solve(p);
        EXPECT_NEAR(eval::RotationErrorDeg(e.pose, truth), aim_deg, 0.1) << aim_deg;
        EXPECT_GE(e.seconds, 0);
    }
}

} // namespace
