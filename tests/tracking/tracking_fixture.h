// SPDX-License-Identifier: MIT
// What the tracking tests share: a simulated room with the tracker's view
// of it, the angles of an object standing still, and pose comparisons.
#ifndef ORTHOPOSE_TESTS_TRACKING_TRACKING_FIXTURE_H
#define ORTHOPOSE_TESTS_TRACKING_TRACKING_FIXTURE_H

#include <cmath>
#include <vector>

#include <orthopose/linalg/rotation.h>
#include <orthopose/testing/tracking_sim.h>
#include <orthopose/tracking/room.h>

namespace orthopose::test {

struct SimRoom {
    std::vector<sim::SimStation> stations;
    tracking::Room room;
    sim::Layout layout;
    tracking::Body body;

    SimRoom(StationGeneration generation, int count, bool headset, std::uint64_t seed = 5)
    {
        sim::NoiseSource rng(seed);
        stations = sim::MakeRoom(generation, count, rng);
        room = sim::TrackerRoom(stations);
        layout = headset ? sim::HeadsetLayout() : sim::BoardLayout();
        body = sim::ToBody(layout);
    }

    // Every angle the stations give over one turn of the object standing
    // still at pose, with noise sigma (0: exact).
    std::vector<tracking::Measurement> StillFrame(const tracking::Pose &pose, double sigma = 0,
                                                  std::uint64_t seed = 1) const
    {
        sim::RecordingOptions options;
        options.duration = 1.0 / 50;
        options.noise_sigma = sigma;
        options.dropout = 0;
        options.seed = seed;
        // Each station's turn starts within the first period; one period
        // from the earliest start holds every station's turn once.
        std::vector<sim::SimStation> aligned = stations;
        for (sim::SimStation &s : aligned)
            s.phase = 0;
        return sim::Record(aligned, layout, *sim::StillPath(pose), options).measurements;
    }
};

// A pose in the middle of the room, turned a little.
inline tracking::Pose MiddlePose(double height = 1.0)
{
    tracking::Pose pose;
    pose.R = sim::RotationAbout({0.2, -0.1, 1}, 0.4);
    pose.t = {0.3, -0.2, height};
    return pose;
}

inline double RotationErrorRad(const tracking::Pose &a, const tracking::Pose &b)
{
    using namespace linalg;
    return RotationAngle(Transposed(a.R) * b.R);
}

inline double PositionError(const tracking::Pose &a, const tracking::Pose &b)
{
    using namespace linalg;
    return Norm(a.t - b.t);
}

} // namespace orthopose::test

#endif
