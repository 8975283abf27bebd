// SPDX-License-Identifier: MIT
// The tracking simulator: angles are the stations' models at the sensors where
// the object was when it was swept, occluded stations and hidden sensors
// give none, reflections are marked and lie where a mirror puts them, and
// the IMU of an object at rest measures gravity up.
#include <orthopose/testing/tracking_sim.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <orthopose/linalg/rotation.h>

namespace {

using namespace orthopose;
using namespace orthopose::linalg;

struct Scene {
    std::vector<sim::SimStation> stations;
    sim::Layout layout = sim::HeadsetLayout();
    std::unique_ptr<sim::Path> path = sim::HeadsetPath();

    explicit Scene(StationGeneration g, int count = 2)
    {
        sim::NoiseSource rng(9);
        stations = sim::MakeRoom(g, count, rng);
    }
};

// The angle that station s reports at a world point.
double ModelAngle(const sim::SimStation &s, int sweep, const Vec3 &p)
{
    const Vec3 e = Transposed(s.world_from_E) * (p - s.origin);
    Vec3 p_S;
    StationFromEcosystem(p_S.data(), e.data());
    double a;
    StationSweepAngle(&a, nullptr, &s.model, sweep, p_S.data());
    return a;
}

TEST(TrackingSim, AnglesAreTheModelWhereTheObjectWasWhenSwept)
{
    for (StationGeneration g : {STATION_LH1, STATION_LH2}) {
        SCOPED_TRACE(int(g));
        const Scene scene(g);
        sim::RecordingOptions options;
        options.duration = 1;
        options.noise_sigma = 0;
        const sim::Recording rec = sim::Record(scene.stations, scene.layout, *scene.path, options);
        ASSERT_GT(rec.measurements.size(), 1000u);
        double previous = -1;
        for (const tracking::Measurement &m : rec.measurements) {
            ASSERT_GE(m.time, previous) << "in time order";
            previous = m.time;
            const sim::SimStation &s = scene.stations[std::size_t(m.station)];
            const Vec3 p = scene.path->At(m.time).Apply(scene.layout[std::size_t(m.sensor)].position);
            EXPECT_NEAR(m.angle, ModelAngle(s, m.sweep, p), 1e-9);
            // The sweep crosses the sensor at its angle's time of the turn.
            const double turn = std::fmod(m.time - s.phase, s.period) / s.period;
            EXPECT_NEAR(turn, 0.5 * m.sweep + (m.angle + std::numbers::pi / 2) / (2 * std::numbers::pi), 1e-9);
        }
    }
}

TEST(TrackingSim, OccludedStationsAndHiddenSensorsGiveNothing)
{
    const Scene scene(STATION_LH2, 3);
    sim::RecordingOptions options;
    options.duration = 2;
    options.occlusions = {{1, 0.5, 1.5}};
    const sim::Recording rec = sim::Record(scene.stations, scene.layout, *scene.path, options);
    std::size_t seen_1 = 0;
    for (const tracking::Measurement &m : rec.measurements) {
        EXPECT_FALSE(m.station == 1 && m.time >= 0.5 && m.time < 1.5) << m.time;
        seen_1 += m.station == 1;
        // A sensor facing away from the station is not seen.
        const sim::SimStation &s = scene.stations[std::size_t(m.station)];
        const tracking::Pose pose = scene.path->At(m.time);
        const Vec3 p = pose.Apply(scene.layout[std::size_t(m.sensor)].position);
        EXPECT_GT(Dot(pose.R * scene.layout[std::size_t(m.sensor)].normal, Normalized(s.origin - p)),
                  std::cos(options.max_incidence) - 1e-12);
    }
    EXPECT_GT(seen_1, 100u);
    EXPECT_TRUE(sim::Occluded(options.occlusions, 1, 0.5));
    EXPECT_FALSE(sim::Occluded(options.occlusions, 1, 1.5));
    EXPECT_FALSE(sim::Occluded(options.occlusions, 0, 1.0));
}

TEST(TrackingSim, ReflectionsAreMarkedAndOffTheDirectAngle)
{
    const Scene scene(STATION_LH2);
    sim::RecordingOptions options;
    options.duration = 2;
    options.noise_sigma = 0;
    options.reflection_rate = 0.1;
    const sim::Recording rec = sim::Record(scene.stations, scene.layout, *scene.path, options);
    std::size_t reflected = 0;
    for (std::size_t i = 0; i < rec.measurements.size(); ++i) {
        const tracking::Measurement &m = rec.measurements[i];
        const Vec3 p = scene.path->At(m.time).Apply(scene.layout[std::size_t(m.sensor)].position);
        const double direct = ModelAngle(scene.stations[std::size_t(m.station)], m.sweep, p);
        if (rec.reflected[i]) {
            ++reflected;
            EXPECT_GT(std::fabs(m.angle - direct), 1e-6);
        } else {
            EXPECT_NEAR(m.angle, direct, 1e-9);
        }
    }
    // Only the draws for which the mirror geometry works out (station and
    // sensor on the surface's side, the point in view) become reflections.
    EXPECT_GT(reflected, rec.measurements.size() / 100);
    EXPECT_LT(reflected, rec.measurements.size() / 10);
}

TEST(TrackingSim, TheImuOfAnObjectAtRestMeasuresGravityUp)
{
    const Scene scene(STATION_LH2);
    tracking::Pose pose;
    pose.R = RotationFromVector({0.5, 0, 0});
    pose.t = {0, 0, 1};
    sim::RecordingOptions options;
    options.duration = 0.5;
    options.imu_rate = 200;
    options.gyro_noise = options.accel_noise = 0;
    const sim::Recording rec = sim::Record(scene.stations, scene.layout, *sim::StillPath(pose), options);
    ASSERT_EQ(rec.imu.size(), 100u);
    const Vec3 up = Transposed(pose.R) * Vec3{0, 0, 9.80665};
    for (const tracking::ImuSample &s : rec.imu) {
        EXPECT_LT(Norm(s.accel - up), 1e-9);
        EXPECT_LT(Norm(s.gyro), 1e-12);
    }
    // A path's rates by its differences: the headset walks at 0.5 m/s.
    const sim::PathState state = scene.path->StateAt(3);
    EXPECT_NEAR(std::hypot(state.velocity[0], state.velocity[1]), 2 * std::numbers::pi / 12, 0.01);
}

TEST(TrackingSim, ATrackerRoomOffByAnErrorMovesEachStationByIt)
{
    const Scene scene(STATION_LH2, 4);
    const tracking::Room exact = sim::TrackerRoom(scene.stations);
    const tracking::Room off = sim::TrackerRoom(scene.stations, 0.002, 3);
    for (const sim::SimStation &s : scene.stations) {
        EXPECT_EQ(exact.Find(s.id)->origin, s.origin);
        EXPECT_NEAR(Norm(off.Find(s.id)->origin - s.origin), 0.002, 1e-12);
        EXPECT_NEAR(RotationAngle(Transposed(s.world_from_E) * off.Find(s.id)->world_from_E), 0.002 / 3, 1e-9);
    }
    EXPECT_THROW(sim::MakeRoom(STATION_LH2, 5, *std::make_unique<sim::NoiseSource>(1)), std::invalid_argument);
}

} // namespace
