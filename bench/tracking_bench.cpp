// SPDX-License-Identifier: MIT
// The tracker's throughput: angles per second through the per-frame solves
// and the filter together (Track on a recording), on simulated rooms like
// the real recordings' (the board, two LH2 stations) and fuller ones (the
// headset, four stations), with reflections; and one frame alone.
#include <benchmark/benchmark.h>

#include <orthopose/testing/tracking_sim.h>
#include <orthopose/tracking/tracker.h>

namespace {

using namespace orthopose;

struct Recorded {
    tracking::Room room;
    tracking::Body body;
    sim::Recording recording;
};

Recorded Make(StationGeneration generation, int stations, bool headset, double imu_rate)
{
    sim::NoiseSource rng(17);
    const std::vector<sim::SimStation> s = sim::MakeRoom(generation, stations, rng);
    const sim::Layout layout = headset ? sim::HeadsetLayout() : sim::BoardLayout();
    sim::RecordingOptions options;
    options.duration = 10;
    options.reflection_rate = 0.02;
    options.occlusions = {{1, 4, 6}};
    options.imu_rate = imu_rate;
    const auto path = headset ? sim::HeadsetPath() : sim::BoardPath();
    return {sim::TrackerRoom(s), sim::ToBody(layout), sim::Record(s, layout, *path, options)};
}

void BM_Track(benchmark::State &state)
{
    const Recorded r = Make(state.range(0) == 1 ? STATION_LH1 : STATION_LH2, int(state.range(1)), state.range(2) != 0,
                            double(state.range(3)));
    for (auto _ : state) {
        const tracking::TrackResult result = tracking::Track(r.room, r.body, r.recording.measurements, r.recording.imu);
        benchmark::DoNotOptimize(result.filtered.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(r.recording.measurements.size()));
    state.counters["angles"] = double(r.recording.measurements.size());
}
// generation, stations, headset, IMU rate (Hz)
BENCHMARK(BM_Track)
    ->ArgNames({"lh", "stations", "headset", "imu"})
    ->Args({2, 2, 0, 0})
    ->Args({2, 2, 0, 100})
    ->Args({1, 2, 0, 0})
    ->Args({2, 2, 1, 0})
    ->Args({2, 4, 1, 0})
    ->Args({2, 4, 1, 100})
    ->Unit(benchmark::kMillisecond);

void BM_FrameSolve(benchmark::State &state)
{
    const Recorded r = Make(STATION_LH2, 4, true, 0);
    const auto frames = tracking::SplitFrames(r.recording.measurements, tracking::DefaultWindow(r.room));
    const auto [begin, end] = frames[frames.size() / 3];
    const std::span<const tracking::Measurement> frame(r.recording.measurements.data() + begin, end - begin);
    tracking::FrameSolver solver(r.room, r.body);
    const tracking::PoseEstimate prior = solver.Solve(frame);
    const bool with_prior = state.range(0) != 0;
    for (auto _ : state) {
        const tracking::PoseEstimate e = solver.Solve(frame, with_prior ? &prior : nullptr);
        benchmark::DoNotOptimize(e.pose.t.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}
BENCHMARK(BM_FrameSolve)->ArgName("prior")->Arg(1)->Arg(0);

} // namespace
