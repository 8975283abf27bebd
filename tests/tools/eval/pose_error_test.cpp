// SPDX-License-Identifier: MIT
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <orthopose/eval/ortho_adapter.h>
#include <orthopose/eval/pose_error.h>
#include <orthopose/eval/scene_draw.h>

namespace {

using namespace orthopose;
using eval::kDegree;

// Tests when a pose counts as a failure and how far the OrthoSolve adapter's rotation lies from
// the truth. The first test spoils copies of kTruth and hands IsFailure each pose with its
// position error in millimetres. The second places a station, simulates and packs what it sees
// into a Problem, and compares the solved pose with the one that produced the angles.
const sim::Pose kTruth{sim::RotationAbout({0.6, 0, 0.8}, 1.1), {0.1, 2.0, -0.3}};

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
        const double mm = 1000 * sim::PositionError(c.pose, kTruth);
        EXPECT_EQ(eval::IsFailure(c.pose, mm), c.failed) << c.name;
    }
    // An error equal to the limit still passes; nextafter gives the smallest double above it, so
    // the two lines pin a strict comparison.
    EXPECT_FALSE(eval::IsFailure(kTruth, eval::kFailureMm));
    EXPECT_TRUE(eval::IsFailure(kTruth, std::nextafter(eval::kFailureMm, inf)));
    // The pose is finite here and only the error is NaN. A plain "mm > limit" is false for NaN and
    // would let it pass.
    EXPECT_TRUE(eval::IsFailure(kTruth, nan));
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
        const eval::Problem p = sim::PackSeen(layout, sim::Simulate(layout, truth, {}, noise));
        const eval::Estimate e = eval::kOrthoSolveAdapter.solve(p);
        // The error must match the aim angle from both sides: at 30 degrees, 29.9 to 30.1 passes
        // and a perfect rotation does not.
        EXPECT_NEAR(sim::RotationErrorDeg(e.pose, truth), aim_deg, 0.1) << aim_deg;
        EXPECT_GE(e.seconds, 0);
    }
}

} // namespace
