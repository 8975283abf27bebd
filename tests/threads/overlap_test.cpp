// SPDX-License-Identifier: MIT
// Calls that overlap on several threads: each function that keeps no state
// between calls runs on kThreads threads at once, every thread on an input of
// its own, over and over, and every result must have the bits that the same
// call gives on one thread. Under ThreadSanitizer (the tsan preset) a shared
// write inside any of them is also reported as a race.
#include <orthopose/posers/poser_brax_mle.h>
#include <orthopose/posers/poser_brax_ortho.h>
#include <orthopose/solvers/affine_solve.h>
#include <orthopose/solvers/mle_solve.h>
#include <orthopose/solvers/mle_station.h>
#include <orthopose/solvers/ortho_solve.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <orthopose/testing/scene_sim.h>
#include <orthopose/testing/station_sim.h>
#include <test_support/affine_problem.h>

namespace {

using orthopose::test::AffineProblem;
using orthopose::test::make_affine_problem;

constexpr int kThreads = 8;
constexpr int kRounds = 40;

template <class T>
bool same_bytes(const T &a, const T &b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Runs call(t) kRounds times on each of kThreads threads t at once, all
// released together, and returns how many of the calls gave a result that
// agrees(t, result) rejects.
template <class Result>
int overlapping_disagreements(const std::function<Result(int)> &call,
                              const std::function<bool(int, const Result &)> &agrees)
{
    std::atomic<int> wrong{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round)
                if (!agrees(t, call(t)))
                    ++wrong;
        });
    for (std::thread &th : threads)
        th.join();
    return wrong.load();
}

// The serial results of call for every thread's input, then the overlapping
// calls against them.
template <class Result>
void expect_overlapping_calls_agree(const std::function<Result(int)> &call,
                                    const std::function<bool(const Result &, const Result &)> &same)
{
    std::vector<Result> serial;
    for (int t = 0; t < kThreads; ++t)
        serial.push_back(call(t));
    // Inputs of their own: no two threads share a result, or the test would
    // not see one thread's numbers arrive in another's.
    for (int t = 1; t < kThreads; ++t)
        ASSERT_FALSE(same(serial[0], serial[t])) << "threads 0 and " << t << " have equal results";
    const int wrong = overlapping_disagreements<Result>(
        call, [&](int t, const Result &r) { return same(r, serial[t]); });
    EXPECT_EQ(wrong, 0) << "of " << kThreads * kRounds << " overlapping calls";
}

// make(t) for every thread t.
template <class Make>
auto per_thread(Make make)
{
    std::vector<decltype(make(0))> inputs;
    for (int t = 0; t < kThreads; ++t)
        inputs.push_back(make(t));
    return inputs;
}

// Thread t's scene: the object at its own distance, seen with its own angle
// noise of a few thousandths of a degree (so that the iterative solvers do
// some work).
orthopose::sim::SolverPoints thread_scene(int t)
{
    orthopose::sim::SolverPoints pts = orthopose::sim::FarScene(24, 100 + t, 2.0 + 0.25 * t);
    std::mt19937 gen(7 * t + 1);
    std::uniform_real_distribution<float> noise(-5e-5f, 5e-5f);
    for (int i = 0; i < pts.n; ++i)
        for (int axis = 0; axis < 2; ++axis)
            pts.S_in[axis][i] += noise(gen);
    return pts;
}

// ---- The solvers -----------------------------------------------------------------

struct OrthoResult {
    float T[4][4];
    float S_out[2][ORTHO_MAX_POINTS];
    OrthoSolveTrace trace;
};

TEST(OverlappingCalls, OrthoSolveQuiet)
{
    const auto scenes = per_thread(thread_scene);
    expect_overlapping_calls_agree<OrthoResult>(
        [&](int t) {
            OrthoResult r{};
            OrthoSolveQuiet(r.T, r.S_out, scenes[t].S_in, scenes[t].X_in, scenes[t].n, &r.trace);
            return r;
        },
        [](const OrthoResult &a, const OrthoResult &b) { return same_bytes(a, b); });
}

struct MleOutput {
    float T[4][4];
    double rms;
    double cov[6][6];
    int iterations, nUsed, status;

    bool operator==(const MleOutput &o) const
    {
        return same_bytes(T, o.T) && same_bytes(rms, o.rms) && same_bytes(cov, o.cov) &&
               iterations == o.iterations && nUsed == o.nUsed && status == o.status;
    }
};

MleOutput output_of(const MleResult &r)
{
    MleOutput out;
    std::memcpy(out.T, r.T, sizeof out.T);
    out.rms = r.rms;
    std::memcpy(out.cov, r.cov, sizeof out.cov);
    out.iterations = r.iterations;
    out.nUsed = r.nUsed;
    out.status = r.status;
    return out;
}

TEST(OverlappingCalls, MleSolve)
{
    const auto scenes = per_thread(thread_scene);
    expect_overlapping_calls_agree<MleOutput>(
        [&](int t) {
            MleResult r;
            MleSolve(&r, scenes[t].S_in, scenes[t].X_in, scenes[t].n);
            return output_of(r);
        },
        [](const MleOutput &a, const MleOutput &b) { return a == b; });
}

// A station of each generation in turn with a calibration of real units,
// some sweeps lost.
struct StationScene {
    StationModel model;
    orthopose::sim::StationPoints points;
};

StationScene thread_station_scene(int t)
{
    namespace sim = orthopose::sim;
    sim::NoiseSource rng(300 + t);
    const sim::Layout object = sim::HeadsetLayout();
    sim::SimOptions options = sim::kSeeEverything;
    options.noise_sigma = 3e-5;
    options.axis_dropout = 0.2;
    StationScene scene;
    scene.model = sim::RandomCalibration(t % 2 ? STATION_LH2 : STATION_LH1, rng);
    scene.points = sim::PackStation(
        object, sim::SimulateStation(object, sim::FarPose(1.5 + 0.3 * t), scene.model, options, rng));
    return scene;
}

TEST(OverlappingCalls, MleSolveStation)
{
    const auto scenes = per_thread(thread_station_scene);
    expect_overlapping_calls_agree<MleOutput>(
        [&](int t) {
            const auto &m = scenes[t].points.measurements;
            MleResult r;
            MleSolveStation(&r, &scenes[t].model, m.data(), static_cast<int>(m.size()), scenes[t].points.X_in,
                            t % 3 ? MLE_FRAME_S : MLE_FRAME_E);
            return output_of(r);
        },
        [](const MleOutput &a, const MleOutput &b) { return a == b && a.status == MLE_SUCCESS; });
}

// The extended solve with robust estimation and sigma on every other
// thread, a reflection on one angle: its pose, the second pose, the masks
// and the RANSAC samples.
struct StationExOutput {
    MleOutput result;
    float T2[4][4];
    double cost, cost2;
    std::uint64_t used, rejected;
    int samples;

    bool operator==(const StationExOutput &o) const
    {
        return result == o.result && same_bytes(T2, o.T2) && same_bytes(cost, o.cost) &&
               same_bytes(cost2, o.cost2) && used == o.used && rejected == o.rejected && samples == o.samples;
    }
};

TEST(OverlappingCalls, MleSolveStationEx)
{
    auto scenes = per_thread(thread_station_scene);
    for (StationScene &scene : scenes)
        scene.points.measurements[3].angle += 0.1f;
    expect_overlapping_calls_agree<StationExOutput>(
        [&](int t) {
            const auto &m = scenes[t].points.measurements;
            MleOptions options;
            MleOptionsInit(&options);
            options.robust = 1;
            options.sigma = t % 2 ? 3e-5 : 0.0;
            MleStationResultEx r;
            MleSolveStationEx(&r, &options, &scenes[t].model, m.data(), static_cast<int>(m.size()),
                              scenes[t].points.X_in, t % 3 ? MLE_FRAME_S : MLE_FRAME_E);
            StationExOutput out;
            out.result = output_of(r.ex.result);
            std::memcpy(out.T2, r.ex.T2, sizeof out.T2);
            out.cost = r.ex.cost;
            out.cost2 = r.ex.cost2;
            out.used = r.usedMeasurements;
            out.rejected = r.rejectedMeasurements;
            out.samples = r.ex.samples;
            return out;
        },
        [](const StationExOutput &a, const StationExOutput &b) {
            return a == b && a.result.status == MLE_SUCCESS && a.rejected != 0;
        });
}

struct Matrix {
    float M[4][4];
};

TEST(OverlappingCalls, AffineSolveQuiet)
{
    const auto problems = per_thread([](int t) { return make_affine_problem(300 + t, 24); });
    expect_overlapping_calls_agree<Matrix>(
        [&](int t) {
            const AffineProblem &pr = problems[t];
            Matrix m;
            std::memcpy(m.M, pr.start, sizeof m.M);
            AffineSolveQuiet(m.M, pr.O, pr.N, pr.D, pr.n, 100, 0.02f, 0.05f, 0.98f, t % 2);
            return m;
        },
        [](const Matrix &a, const Matrix &b) { return same_bytes(a, b); });
}

// ---- The posers --------------------------------------------------------------------

// A full scene of thread t: the sensors of thread_scene(t), seen on both
// axes by both stations, each from a distance of its own.
struct HostInput {
    Vec3 sensor_pos[HOST_SENSOR_COUNT];
    SceneMessage msg;
};

HostInput host_input(int t)
{
    HostInput in{};
    in.msg.type = SCENE_MESSAGE_FULL_SCENE;
    const orthopose::sim::SolverPoints object = thread_scene(t);
    for (int station = 0; station < HOST_STATION_COUNT; ++station) {
        const orthopose::sim::Pose pose = orthopose::sim::FarPose(1.5 + 0.3 * t + station);
        for (int i = 0; i < object.n; ++i) {
            const orthopose::sim::Vec3 p = {object.X_in[0][i], object.X_in[1][i], object.X_in[2][i]};
            const std::array<double, 2> angle = orthopose::sim::SweepAngles(orthopose::sim::Apply(pose, p));
            for (int k = 0; k < 3; ++k)
                in.sensor_pos[i][k] = object.X_in[k][i];
            for (int axis = 0; axis < 2; ++axis) {
                in.msg.sweep_hit[i][station][axis] = 1.0f;
                in.msg.sweep_angle[i][station][axis] = static_cast<float>(angle[axis]);
            }
        }
    }
    return in;
}

struct Poses {
    StationPose pose[HOST_STATION_COUNT];
    int status[HOST_STATION_COUNT];
};

TEST(OverlappingCalls, BraxOrthoStationPose)
{
    const auto inputs = per_thread(host_input);
    expect_overlapping_calls_agree<Poses>(
        [&](int t) {
            Poses p{};
            for (int station = 0; station < HOST_STATION_COUNT; ++station)
                BraxOrthoStationPose(&p.pose[station], &inputs[t].msg, inputs[t].sensor_pos,
                                     station);
            return p;
        },
        [](const Poses &a, const Poses &b) { return same_bytes(a.pose, b.pose); });
}

// Different objects, each with the poser's block of its own.
TEST(OverlappingCalls, PoserBraxMleOnDifferentObjects)
{
    // Not const: the object record points at its sensor table without const.
    auto inputs = per_thread(host_input);
    expect_overlapping_calls_agree<Poses>(
        [&](int t) {
            TrackedObject obj;
            std::memset(&obj, 0, sizeof obj);
            obj.sensor_pos = inputs[t].sensor_pos;
            EXPECT_EQ(PoserBraxMle(&obj, &inputs[t].msg), 0);
            Poses p{};
            for (int station = 0; station < HOST_STATION_COUNT; ++station) {
                p.pose[station] = obj.station_pose[station];
                p.status[station] = PoserBraxMleStatus(&obj, station);
            }
            SceneMessage release{};
            release.type = SCENE_MESSAGE_RELEASE;
            PoserBraxMle(&obj, &release);
            EXPECT_EQ(obj.poser_scratch, nullptr);
            return p;
        },
        [](const Poses &a, const Poses &b) {
            return same_bytes(a.pose, b.pose) && same_bytes(a.status, b.status);
        });
}

} // namespace
