// SPDX-License-Identifier: MIT
// The filter: it settles on an object standing still with a covariance that
// holds the error, its gate leaves an outlier out without touching the
// state, it integrates the gyroscope and the accelerometer as their
// equations say, and it refuses a start it cannot take.
#include <orthopose/tracking/filter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tracking_fixture.h"

namespace {

using namespace orthopose;
using namespace orthopose::linalg;
using orthopose::test::SimRoom;
using tracking::Measurement;
using tracking::PoseEstimate;
using tracking::PoseStatus;
using tracking::UpdateResult;

PoseEstimate StartAt(const tracking::Pose &pose, double position_sigma, double rotation_sigma, double time = 0)
{
    PoseEstimate e;
    e.time = time;
    e.pose = pose;
    e.status = PoseStatus::kOk;
    e.covariance = {};
    for (int k = 0; k < 3; ++k) {
        e.covariance[k][k] = rotation_sigma * rotation_sigma;
        e.covariance[3 + k][3 + k] = position_sigma * position_sigma;
    }
    return e;
}

// Noisy angles of the object standing still, turn after turn.
std::vector<Measurement> StillAngles(const SimRoom &scene, const tracking::Pose &pose, double seconds)
{
    sim::RecordingOptions options;
    options.duration = seconds;
    options.dropout = 0;
    return sim::Record(scene.stations, scene.layout, *sim::StillPath(pose), options).measurements;
}

TEST(Filter, SettlesOnAnObjectStandingStill)
{
    const SimRoom scene(STATION_LH2, 2, true);
    const tracking::Pose truth = test::MiddlePose(1.6);
    tracking::PoseFilter filter(scene.room, scene.body);
    tracking::Pose start = truth;
    start.t = start.t + Vec3{0.004, -0.003, 0.002};
    start.R = RotationFromVector({0.01, 0, -0.01}) * start.R;
    filter.Start(StartAt(start, 0.005, 0.02));
    std::size_t rejected = 0;
    for (const Measurement &m : StillAngles(scene, truth, 2))
        rejected += filter.Update(m) == UpdateResult::kRejected;
    EXPECT_EQ(rejected, 0u);
    const PoseEstimate e = filter.Estimate();
    EXPECT_EQ(e.status, PoseStatus::kOk);
    const Vec3 s = e.PositionSigma();
    for (int k = 0; k < 3; ++k) {
        EXPECT_LT(std::fabs(e.pose.t[k] - truth.t[k]), 3 * s[k]) << "axis " << k;
        EXPECT_LT(s[k], 3e-4);
    }
    EXPECT_LT(test::RotationErrorRad(e.pose, truth), 1e-3);
    EXPECT_LT(Norm(filter.velocity()), 0.01);
    EXPECT_NEAR(e.time, 2, 0.02);
}

TEST(Filter, TheGateLeavesAnOutlierOutAndTheStateAsItWas)
{
    const SimRoom scene(STATION_LH2, 2, true);
    const tracking::Pose truth = test::MiddlePose(1.6);
    tracking::PoseFilter filter(scene.room, scene.body);
    filter.Start(StartAt(truth, 1e-3, 1e-2));
    const std::vector<Measurement> angles = StillAngles(scene, truth, 0.5);
    for (const Measurement &m : angles)
        filter.Update(m);
    Measurement reflected = angles.back();
    reflected.angle += 0.01;
    const PoseEstimate before = filter.Estimate();
    EXPECT_EQ(filter.UpdateNear(reflected), UpdateResult::kRejected);
    EXPECT_GT(filter.last_nis(), 16);
    const PoseEstimate after = filter.Estimate();
    EXPECT_EQ(after.pose.t, before.pose.t);
    EXPECT_EQ(after.pose.R, before.pose.R);
    EXPECT_EQ(after.covariance, before.covariance);
    EXPECT_EQ(filter.UpdateNear(angles.back()), UpdateResult::kAccepted);
}

TEST(Filter, RefusesWhatItCannotTake)
{
    const SimRoom scene(STATION_LH2, 2, false);
    tracking::PoseFilter filter(scene.room, scene.body);
    const Measurement m{0, 0, 0, 0, 0.1};
    EXPECT_FALSE(filter.started());
    EXPECT_EQ(filter.Update(m), UpdateResult::kUnusable) << "not started";
    PoseEstimate failed = StartAt(test::MiddlePose(), 1e-3, 1e-2);
    failed.status = PoseStatus::kTooFew;
    EXPECT_THROW(filter.Start(failed), std::invalid_argument);
    PoseEstimate unknown = StartAt(test::MiddlePose(), 1e-3, 1e-2);
    unknown.covariance[0][0] = std::nan("");
    EXPECT_THROW(filter.Start(unknown), std::invalid_argument);
    EXPECT_FALSE(filter.started());
    filter.Start(StartAt(test::MiddlePose(), 1e-3, 1e-2));
    for (const Measurement &bad : {Measurement{0, 9, 0, 0, 0.1}, Measurement{0, 0, 4, 0, 0.1},
                                   Measurement{0, 0, 0, 3, 0.1}, Measurement{0, 0, 0, 0, std::nan("")}})
        EXPECT_EQ(filter.Update(bad), UpdateResult::kUnusable);
}

TEST(Filter, IntegratesTheGyroscopeAndTheAccelerometer)
{
    // No angles: the inertial samples alone move the state, 100 Hz for a
    // second. The object turns about its own z at 0.5 rad/s and is pushed
    // along its own x at 0.3 m/s^2 (plus the specific force of gravity).
    const SimRoom scene(STATION_LH2, 2, false);
    tracking::FilterOptions options;
    options.initial_gyro_bias_sigma = 1e-9;
    options.initial_accel_bias_sigma = 1e-9;
    tracking::PoseFilter filter(scene.room, scene.body, options);
    const tracking::Pose start{kIdentity3, {0, 0, 1}};
    const double w = 0.5, a = 0.3, g = options.gravity;
    for (int n = 0; n <= 100; ++n) {
        tracking::ImuSample s;
        s.time = 0.01 * n;
        s.has_gyro = s.has_accel = true;
        s.gyro = {0, 0, w};
        // In the object's frame, which turns: the push stays along the
        // world's x, so the object sees it at -w t.
        s.accel = {a * std::cos(w * s.time), -a * std::sin(w * s.time), g};
        filter.AddImu(s);
        if (n == 0)
            filter.Start(StartAt(start, 1e-3, 1e-3));
    }
    filter.Predict(1.0);
    const PoseEstimate e = filter.Estimate();
    const Vec3 turned = RotationVector(e.pose.R);
    EXPECT_NEAR(turned[2], w, 1e-9);
    EXPECT_NEAR(turned[0], 0, 1e-12);
    EXPECT_NEAR(e.pose.t[0], 0.5 * a, 1e-4);
    EXPECT_NEAR(e.pose.t[1], 0, 1e-4);
    EXPECT_NEAR(e.pose.t[2], 1, 1e-9) << "gravity is taken out";
    EXPECT_NEAR(filter.velocity()[0], a, 1e-4);
    EXPECT_NEAR(filter.angular_velocity()[2], w, 1e-9);
}

TEST(Filter, WithoutAGyroscopeTheAngularVelocityIsAState)
{
    // An object turning at a constant rate: the filter learns the rate from
    // the angles alone and follows the orientation.
    class Turning : public sim::Path {
    public:
        tracking::Pose At(double t) const override
        {
            tracking::Pose p = test::MiddlePose(1.6);
            p.R = RotationFromVector({0, 0, 0.8 * t}) * p.R;
            return p;
        }
    };
    const SimRoom scene(STATION_LH2, 4, true);
    const Turning path;
    sim::RecordingOptions options;
    options.duration = 3;
    const std::vector<Measurement> angles = sim::Record(scene.stations, scene.layout, path, options).measurements;
    tracking::PoseFilter filter(scene.room, scene.body);
    filter.Start(StartAt(path.At(0), 1e-3, 1e-2));
    for (const Measurement &m : angles)
        filter.Update(m);
    EXPECT_NEAR(filter.angular_velocity()[2], 0.8, 0.01);
    const PoseEstimate e = filter.Estimate();
    EXPECT_LT(test::RotationErrorRad(e.pose, path.At(e.time)), 1e-3);
}

} // namespace
