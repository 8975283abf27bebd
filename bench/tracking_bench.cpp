// SPDX-License-Identifier: MIT
// The tracker's throughput: angles per second through the per-frame solves
// and the filter together (Track on a recording), on simulated rooms like
// the real recordings' (the board, two LH2 stations) and fuller ones (the
// headset, four stations), with reflections; one frame alone; and, where
// ORTHOPOSE_REAL_DATA names the real recordings, each set's logs with the
// set's own stations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <orthopose/testing/tracking_sim.h>
#include <orthopose/formats/event_log.h>
#include <orthopose/tracking/sources.h>
#include <orthopose/tracking/tracker.h>

namespace {

using namespace orthopose;

// Times the tracker on simulated rooms and, where the build and the environment allow it, on
// recorded logs. Make derives room, body and recording from one set of stations and one layout, so
// the three agree with each other, and the benchmarks hand them to Track or to a FrameSolver.
// Preparation stays outside the timed loops, and the items counted are angles, which makes the
// reported rate angles per second. Sets of real logs are registered by the initialiser of a
// constant, not by the BENCHMARK macro.
struct Recorded {
    tracking::Room room;
    tracking::Body body;
    sim::Recording recording;
};

Recorded Make(StationGeneration generation, int stations, bool headset, double imu_rate)
{
    // The seed is fixed, so equal arguments start from the same random sequence and timings of two
    // runs can be compared.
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
    // The arguments arrive in the order of ArgNames: {2, 4, 1, 100} means LH2, four stations, the
    // headset and 100 Hz. A first value other than 1 selects LH2.
    const Recorded r = Make(state.range(0) == 1 ? STATION_LH1 : STATION_LH2, int(state.range(1)), state.range(2) != 0,
                            double(state.range(3)));
    for (auto _ : state) {
        const tracking::TrackResult result = tracking::Track(r.room, r.body, r.recording.measurements, r.recording.imu);
        benchmark::DoNotOptimize(result.filtered.data());
    }
    // One iteration tracks the whole recording, so 3 iterations over 1000 measurements count as
    // 3000 items.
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
    // A frame is a half-open index range into the measurements. Taking one a third of the way in,
    // such as index 100 of 300, avoids the recording's start.
    const auto [begin, end] = frames[frames.size() / 3];
    // The span only views r's measurements, so r has to outlive it.
    const std::span<const tracking::Measurement> frame(r.recording.measurements.data() + begin, end - begin);
    tracking::FrameSolver solver(r.room, r.body);
    // The prior is this same frame's own solution, so the run with a prior starts from the answer
    // it is about to find.
    const tracking::PoseEstimate prior = solver.Solve(frame);
    const bool with_prior = state.range(0) != 0;
    for (auto _ : state) {
        const tracking::PoseEstimate e = solver.Solve(frame, with_prior ? &prior : nullptr);
        benchmark::DoNotOptimize(e.pose.t.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}
BENCHMARK(BM_FrameSolve)->ArgName("prior")->Arg(1)->Arg(0);

#ifdef ORTHOPOSE_TRACKING_HAS_SYSTEM_CONFIG
// A set of the real recordings: its stations and its logs' angles and
// inertial samples.
struct RealSet {
    tracking::Room room;
    std::vector<std::vector<tracking::Measurement>> angles;
    std::vector<std::vector<tracking::ImuSample>> imu;
    // The sum of the angles over all logs of the set; the item rate relies on it.
    std::size_t count = 0;
};

void BM_TrackRealLogs(benchmark::State &state, const std::shared_ptr<const RealSet> &set)
{
    const tracking::Body body = tracking::ReceiverBoard();
    // One iteration runs through every log, so the time shown is for the set and not for a single
    // log.
    for (auto _ : state)
        for (std::size_t i = 0; i < set->angles.size(); ++i) {
            const tracking::TrackResult result = tracking::Track(set->room, body, set->angles[i], set->imu[i]);
            benchmark::DoNotOptimize(result.filtered.data());
        }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(set->count));
    state.counters["angles"] = double(set->count);
}

// One benchmark per set folder (system-config.yaml, log00, log01, ...).
const bool real_registered = [] {
    const char *dir = std::getenv("ORTHOPOSE_REAL_DATA");
    if (!dir)
        return false;
    namespace fs = std::filesystem;
    std::vector<fs::path> sets;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_directory() && fs::exists(entry.path() / "system-config.yaml"))
            sets.push_back(entry.path());
    // directory_iterator gives no particular order; sorting keeps the benchmarks in the same order
    // on each run.
    std::sort(sets.begin(), sets.end());
    for (const fs::path &path : sets) {
        auto set = std::make_shared<RealSet>();
        set->room = tracking::RoomFromConfig(formats::ReadSystemConfig(path / "system-config.yaml"));
        // Numbering must have no gaps: with log00, log01 and log03 present, the loop stops at
        // log02 and loads two logs.
        for (int k = 0; k < 100; ++k) {
            char name[8];
            std::snprintf(name, sizeof name, "log%02d", k);
            if (!fs::exists(path / name))
                break;
            const formats::EventLog log = formats::ReadEventLog(path / name);
            set->angles.push_back(tracking::MeasurementsFromLog(log));
            // angles and imu grow together, because BM_TrackRealLogs pairs them by index.
            set->imu.push_back(tracking::ImuFromLog(log));
            set->count += set->angles.back().size();
        }
        // The registered benchmark holds its own shared pointer, which keeps the set alive after
        // this loop's variable is gone.
        benchmark::RegisterBenchmark(("BM_TrackRealLogs/" + path.filename().string()).c_str(), BM_TrackRealLogs,
                                     std::shared_ptr<const RealSet>(set))
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();
#endif

} // namespace
