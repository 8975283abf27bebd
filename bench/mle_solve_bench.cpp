// SPDX-License-Identifier: MIT
// MleSolve on the simulator's headset seen with 1e-4 rad of noise anywhere
// within 60 degrees of the station's axis: the time of one solve for 8, 16
// and 32 sensors from 1 to 5 m, and the median errors at 1, 2, 3 and 5 m
// with the sensors that face the station (about 15). MleSolveStation on the
// same sensors with the same noise, seen by real stations of both
// generations (each scene's calibration drawn from the ranges of real
// units), both sweeps of every sensor: its time per solve beside
// MleSolve's; and MleSolveStationEx's robust solve of them, clean and with
// a reflection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include <orthopose/solvers/mle_solve.h>
#include <orthopose/solvers/mle_station.h>
#include <orthopose/testing/scene_sim.h>
#include <orthopose/testing/station_sim.h>

namespace {

namespace sim = orthopose::sim;

constexpr double kDegree = std::numbers::pi / 180;

// A scene as MleSolve reads it, and the raw angles of the same sensors with
// the same noise as a real station of the generation asked for reports them.
struct Scene {
    sim::SolverPoints ideal;
    StationModel model;
    sim::StationPoints raw;
};

// Each scene keeps `points` sensors drawn at random from all 32, whichever
// way they face, so that every count has the same kind of spread. The
// station's angles draw the same noise from a copy of the scenes' random
// numbers, and its calibrations come from numbers of their own, so that the
// ideal scenes are the same for every generation.
std::vector<Scene> scenes(int points, StationGeneration generation = STATION_LH1)
{
    sim::NoiseSource rng(42), calibrations(43);
    const sim::Layout object = sim::HeadsetLayout();
    sim::SimOptions options = sim::kSeeEverything;
    options.noise_sigma = 1e-4;
    std::vector<Scene> out;
    while (out.size() < 256) {
        const sim::Pose pose = sim::RandomPose(rng, 1.0, 5.0, 60 * kDegree);
        Scene scene;
        scene.model = sim::RandomCalibration(generation, calibrations);
        sim::NoiseSource same = rng;
        const sim::SolverPoints all = sim::PackSeen(object, sim::Simulate(object, pose, options, rng));
        const sim::Observation raw = sim::SimulateStation(object, pose, scene.model, options, same);
        // The first `points` of a Fisher-Yates shuffle.
        int order[sim::kMaxSensors];
        for (int i = 0; i < all.n; ++i)
            order[i] = i;
        for (int i = 0; i < points; ++i)
            std::swap(order[i], order[i + static_cast<int>(rng.Uniform() * (all.n - i))]);
        scene.ideal.n = points;
        for (int i = 0; i < points; ++i) {
            for (int k = 0; k < 2; ++k) {
                scene.ideal.S_in[k][i] = all.S_in[k][order[i]];
                scene.raw.measurements.push_back({i, k, static_cast<float>(raw[order[i]].angle[k])});
            }
            for (int k = 0; k < 3; ++k)
                scene.ideal.X_in[k][i] = scene.raw.X_in[k][i] = all.X_in[k][order[i]];
        }
        out.push_back(scene);
    }
    return out;
}

void BM_MleSolve(benchmark::State &state)
{
    const auto set = scenes(static_cast<int>(state.range(0)));
    std::size_t k = 0;
    MleResult result;
    double iterations = 0;
    for (auto _ : state) {
        const sim::SolverPoints &scene = set[k++ % set.size()].ideal;
        benchmark::DoNotOptimize(MleSolve(&result, scene.S_in, scene.X_in, scene.n));
        benchmark::ClobberMemory();
        iterations += result.iterations;
    }
    state.counters["iterations"] = benchmark::Counter(iterations, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MleSolve)->Arg(8)->Arg(16)->Arg(32);

// Arguments: the generation, the sensor count.
void BM_MleSolveStation(benchmark::State &state)
{
    const auto set = scenes(static_cast<int>(state.range(1)), StationGeneration(state.range(0)));
    std::size_t k = 0;
    MleResult result;
    double iterations = 0;
    for (auto _ : state) {
        const Scene &scene = set[k++ % set.size()];
        const auto &m = scene.raw.measurements;
        benchmark::DoNotOptimize(MleSolveStation(&result, &scene.model, m.data(), static_cast<int>(m.size()),
                                                 scene.raw.X_in, MLE_FRAME_S));
        benchmark::ClobberMemory();
        iterations += result.iterations;
    }
    state.counters["iterations"] = benchmark::Counter(iterations, benchmark::Counter::kAvgIterations);
    state.SetLabel(state.range(0) == STATION_LH1 ? "LH1" : "LH2");
}
BENCHMARK(BM_MleSolveStation)->ArgsProduct({{STATION_LH1, STATION_LH2}, {8, 16, 32}});

// MleSolveStationEx with robust estimation and the scenes' noise given as
// sigma on the same scenes, clean or with one raw angle of
// each scene a reflection 0.1 rad off. Arguments: the generation, the
// sensor count, the reflections (0 or 1); the counters are the RANSAC
// samples per solve and the share of solves that rejected the reflection.
void BM_MleSolveStationEx(benchmark::State &state)
{
    const auto generation = StationGeneration(state.range(0));
    auto set = scenes(static_cast<int>(state.range(1)), generation);
    const bool reflection = state.range(2) != 0;
    if (reflection)
        for (std::size_t k = 0; k < set.size(); ++k)
            set[k].raw.measurements[k % set[k].raw.measurements.size()].angle += 0.1f;
    MleOptions options;
    MleOptionsInit(&options);
    options.robust = 1;
    options.sigma = 1e-4;
    std::size_t k = 0;
    MleStationResultEx result;
    double samples = 0, rejected = 0;
    for (auto _ : state) {
        const Scene &scene = set[k++ % set.size()];
        const auto &m = scene.raw.measurements;
        benchmark::DoNotOptimize(MleSolveStationEx(&result, &options, &scene.model, m.data(),
                                                   static_cast<int>(m.size()), scene.raw.X_in, MLE_FRAME_S));
        benchmark::ClobberMemory();
        samples += result.ex.samples;
        rejected += result.rejectedMeasurements != 0;
    }
    state.counters["samples"] = benchmark::Counter(samples, benchmark::Counter::kAvgIterations);
    state.counters["rejecting"] = benchmark::Counter(rejected, benchmark::Counter::kAvgIterations);
    state.SetLabel(generation == STATION_LH1 ? "LH1" : "LH2");
}
BENCHMARK(BM_MleSolveStationEx)->ArgsProduct({{STATION_LH1, STATION_LH2}, {8, 16, 32}, {0, 1}});

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// One pass over 1000 scenes at a fixed distance; the counters are the median
// position error (mm), rotation error (degrees) and sensor count.
void BM_MleAccuracy(benchmark::State &state)
{
    sim::NoiseSource rng(7);
    const sim::Layout object = sim::HeadsetLayout();
    // The sensors whose normal is within 75 degrees of the direction to the
    // station, wherever they lie in front of it.
    const sim::SimOptions options{75 * kDegree, std::numbers::pi, 1e-4};
    const double distance = static_cast<double>(state.range(0));
    std::vector<sim::SolverPoints> set;
    std::vector<sim::Pose> truth;
    while (set.size() < 1000) {
        const sim::Pose pose = sim::RandomPose(rng, distance, distance, 60 * kDegree);
        const sim::SolverPoints scene = sim::PackSeen(object, sim::Simulate(object, pose, options, rng));
        if (scene.n < 6)
            continue;
        set.push_back(scene);
        truth.push_back(pose);
    }
    std::vector<double> position, rotation, sensors;
    for (auto _ : state) {
        position.clear();
        rotation.clear();
        sensors.clear();
        for (std::size_t k = 0; k < set.size(); ++k) {
            MleResult r;
            MleSolve(&r, set[k].S_in, set[k].X_in, set[k].n);
            const sim::Pose estimate = sim::FromMatrix(r.T);
            const bool solved = r.status == MLE_SUCCESS;
            position.push_back(solved ? 1e3 * sim::PositionError(estimate, truth[k]) : INFINITY);
            rotation.push_back(solved ? sim::RotationErrorDeg(estimate, truth[k]) : INFINITY);
            sensors.push_back(set[k].n);
        }
    }
    state.counters["pos_mm"] = median(position);
    state.counters["rot_deg"] = median(rotation);
    state.counters["sensors"] = median(sensors);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.size()));
}
BENCHMARK(BM_MleAccuracy)->Arg(1)->Arg(2)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

} // namespace
