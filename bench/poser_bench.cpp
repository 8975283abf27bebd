// SPDX-License-Identifier: MIT
// Cost of what the poser does for one base station, without its printing:
// packing the scene message, solving, and turning the transform into a pose.
#include <benchmark/benchmark.h>

#include <cstring>

#include <orthopose/posers/poser_brax_ortho.h>
#include <orthopose/testing/scene_sim.h>

namespace {

// The simulator's headset, both stations 3 and 4 m away; each hits every
// sensor, the most the poser packs.
struct Scene {
    Vec3 sensors[HOST_SENSOR_COUNT];
    SceneMessage msg;
    Scene()
    {
        namespace sim = orthopose::sim;
        const sim::Layout headset = sim::HeadsetLayout();
        std::memset(&msg, 0, sizeof msg);
        msg.type = SCENE_MESSAGE_FULL_SCENE;
        for (int i = 0; i < HOST_SENSOR_COUNT; ++i)
            for (int k = 0; k < 3; ++k)
                sensors[i][k] = float(headset[i].position[k]);
        for (int b = 0; b < HOST_STATION_COUNT; ++b) {
            const sim::Pose pose = sim::PlaceStation(
                {.target = sim::Centroid(headset), .distance = 3.0 + b, .height = 1.5, .azimuth = 0.4 - 0.8 * b});
            sim::NoiseSource noise(b);
            const sim::Observation seen = sim::Simulate(headset, pose, sim::kSeeEverything, noise);
            for (int i = 0; i < HOST_SENSOR_COUNT; ++i)
                for (int axis = 0; axis < 2; ++axis) {
                    msg.sweep_hit[i][b][axis] = 1.0f;
                    msg.sweep_angle[i][b][axis] = float(seen[i].angle[axis]);
                }
        }
    }
};

void BM_StationPose(benchmark::State &state)
{
    const Scene scene;
    StationPose pose;
    for (auto _ : state) {
        BraxOrthoStationPose(&pose, &scene.msg, scene.sensors, 0);
        benchmark::DoNotOptimize(pose);
    }
}
BENCHMARK(BM_StationPose);

} // namespace
