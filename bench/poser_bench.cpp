// Cost of what the poser does for one base station, without its printing:
// packing the scene message, solving, and turning the transform into a pose.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include <orthopose/posers/poser_brax_ortho.h>

namespace {

// 32 sensors on a sphere of radius 0.1, both stations 3 units away.
struct Scene {
    Vec3 sensors[HOST_SENSOR_COUNT];
    SceneMessage msg;
    Scene()
    {
        std::memset(&msg, 0, sizeof msg);
        msg.type = SCENE_MESSAGE_FULL_SCENE;
        for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
            const double z = 1.0 - (i + 0.5) / HOST_SENSOR_COUNT, r = std::sqrt(1.0 - z * z);
            const double p[3] = {0.1 * r * std::cos(2.4 * i), 0.1 * r * std::sin(2.4 * i), 0.1 * z};
            for (int k = 0; k < 3; ++k)
                sensors[i][k] = float(p[k]);
            for (int b = 0; b < HOST_STATION_COUNT; ++b) {
                const double y = p[1] + 3.0 + b;
                msg.sweep_hit[i][b][0] = msg.sweep_hit[i][b][1] = 1.0f;
                msg.sweep_angle[i][b][0] = float(std::atan2(p[0] + 0.1, y));
                msg.sweep_angle[i][b][1] = float(std::atan2(p[2] - 0.1, y));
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
