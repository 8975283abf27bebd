// SPDX-License-Identifier: MIT
// The blocks of the robust pose start on a headset-like object seen within
// 60 degrees of the station's axis at 1 to 5 m with 0.1 mrad of noise:
//   BM_P3P             one Lambda Twist call on three of its sensors;
//   BM_EPnP/n          the linear start on n sensors;
//   BM_PoseRansac/n/k  RANSAC with the P3P estimator and its local
//                      optimisation on n sensors, k of them with one angle
//                      0.1 rad off (sigma = the noise); counters: samples
//                      drawn and local optimisations per solve, and the
//                      share of solves that rejected exactly the bad ones;
//   BM_MleSolveRobust/n/k  MleSolveEx with robust estimation on the same
//                      scenes, sigma given: RANSAC, then the solve on the
//                      inliers.
// With OpenCV found, BM_OpenCvSolvePnPRansac/n/k runs cv::solvePnPRansac
// (default method, its threshold at the same angle, 99 % confidence) on the
// same scenes, fed as ortho_pose_eval feeds it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "mle_internal.h"
#include "pnp.h"
#include "pose_ransac.h"
#include "ransac.h"
#include <orthopose/solvers/mle_solve.h>
#include <orthopose/testing/scene_sim.h>

#ifdef ORTHOPOSE_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <orthopose/eval/pinhole_frame.h>
#endif

namespace {

constexpr double kNoise = 1e-4;

namespace sim = orthopose::sim;

constexpr double kDegree = std::numbers::pi / 180;

// n sensors of the headset drawn at random, whichever way they face, with
// the first `outliers` of them given one angle 0.1 rad off.
struct BenchScene {
    sim::SolverPoints scene;
    orthopose::mle::Problem problem; // the sensors about their centroid
};

std::vector<BenchScene> scenes(int n, int outliers)
{
    sim::NoiseSource rng(42);
    const sim::Layout object = sim::HeadsetLayout();
    sim::SimOptions options = sim::kSeeEverything;
    options.noise_sigma = kNoise;
    std::vector<BenchScene> out;
    while (out.size() < 256) {
        const sim::Pose pose = sim::RandomPose(rng, 1.0, 5.0, 60 * kDegree);
        const sim::SolverPoints all = sim::PackSeen(object, sim::Simulate(object, pose, options, rng));
        const std::vector<int> order = sim::RandomOrder(all.n, rng);
        BenchScene b;
        b.scene.n = n;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 2; ++k)
                b.scene.S_in[k][i] = all.S_in[k][order[i]];
            for (int k = 0; k < 3; ++k)
                b.scene.X_in[k][i] = all.X_in[k][order[i]];
            if (i < outliers) {
                const int axis = rng.Uniform() < 0.5 ? 0 : 1;
                b.scene.S_in[axis][i] += rng.Uniform() < 0.5 ? 0.1f : -0.1f;
            }
        }
        orthopose::mle::Problem &P = b.problem;
        P.n = n;
        double centroid[3] = {};
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                centroid[k] += b.scene.X_in[k][i] / n;
        for (int i = 0; i < n; ++i) {
            P.tan0[i] = std::tan(double(b.scene.S_in[0][i]));
            P.tan1[i] = std::tan(double(b.scene.S_in[1][i]));
            for (int k = 0; k < 3; ++k)
                P.q[k][i] = b.scene.X_in[k][i] - centroid[k];
        }
        out.push_back(b);
    }
    return out;
}

struct RayInput {
    double rays[MLE_MAX_POINTS][3];
    double points[MLE_MAX_POINTS][3];
    int n;
};

std::vector<RayInput> ray_inputs(int n)
{
    std::vector<RayInput> out;
    for (const BenchScene &b : scenes(n, 0)) {
        RayInput in;
        in.n = n;
        for (int i = 0; i < n; ++i) {
            orthopose::pnp::bearing(in.rays[i], b.scene.S_in[0][i], b.scene.S_in[1][i]);
            for (int k = 0; k < 3; ++k)
                in.points[i][k] = b.scene.X_in[k][i];
        }
        out.push_back(in);
    }
    return out;
}

void BM_P3P(benchmark::State &state)
{
    const auto set = ray_inputs(3);
    std::size_t k = 0;
    orthopose::pnp::RigidPose poses[4];
    for (auto _ : state) {
        const RayInput &in = set[k++ % set.size()];
        benchmark::DoNotOptimize(orthopose::pnp::p3p(poses, in.rays, in.points));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_P3P);

void BM_EPnP(benchmark::State &state)
{
    const auto set = ray_inputs(static_cast<int>(state.range(0)));
    std::size_t k = 0;
    orthopose::pnp::RigidPose pose;
    for (auto _ : state) {
        const RayInput &in = set[k++ % set.size()];
        benchmark::DoNotOptimize(orthopose::pnp::epnp(pose, in.rays, in.points, in.n));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EPnP)->Arg(8)->Arg(16)->Arg(32);

void BM_PoseRansac(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0)), outliers = static_cast<int>(state.range(1));
    const auto set = scenes(n, outliers);
    std::size_t k = 0;
    double samples = 0.0, refinements = 0.0, exact = 0.0;
    for (auto _ : state) {
        const BenchScene &b = set[k++ % set.size()];
        const orthopose::pnp::PoseEstimator estimator(b.problem, kNoise);
        const auto result = orthopose::ransac::ransac(estimator, orthopose::ransac::Options{});
        benchmark::DoNotOptimize(result);
        samples += result.iterations;
        refinements += result.refinements;
        state.PauseTiming();
        bool inlier[MLE_MAX_POINTS];
        estimator.inliers(inlier, result.model);
        bool right = result.found;
        for (int i = 0; i < outliers; ++i)
            right = right && !inlier[i];
        exact += right && result.score.inliers >= n - outliers - 1;
        state.ResumeTiming();
    }
    const double solves = static_cast<double>(state.iterations());
    state.counters["samples"] = samples / solves;
    state.counters["refinements"] = refinements / solves;
    state.counters["rejected_bad"] = exact / solves;
}
BENCHMARK(BM_PoseRansac)->Args({16, 0})->Args({16, 1})->Args({16, 2})->Args({8, 1})->Args({32, 2});

// The whole robust solve: MleSolveEx with robust estimation and sigma given,
// RANSAC, the solve on the inliers and their re-gating; counters: samples
// drawn per solve, the share of solves that rejected the bad sensors and
// returned a pose, and the share whose fit gate failed (at its level, 1 in
// 1000 of clean fits).
void BM_MleSolveRobust(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0)), outliers = static_cast<int>(state.range(1));
    const auto set = scenes(n, outliers);
    MleOptions options;
    MleOptionsInit(&options);
    options.robust = 1;
    options.sigma = kNoise;
    std::size_t k = 0;
    double samples = 0.0, right = 0.0, poor = 0.0;
    for (auto _ : state) {
        const BenchScene &b = set[k++ % set.size()];
        MleResultEx result;
        benchmark::DoNotOptimize(MleSolveEx(&result, &options, b.scene.S_in, b.scene.X_in, n));
        benchmark::ClobberMemory();
        samples += result.samples;
        const std::uint32_t bad = outliers == 0 ? 0u : (std::uint32_t{1} << outliers) - 1;
        const MleStatus status = result.result.status;
        right += (status == MLE_SUCCESS || status == MLE_AMBIGUOUS || status == MLE_POOR_FIT) &&
                 (result.rejected & bad) == bad;
        poor += status == MLE_POOR_FIT;
    }
    const double solves = static_cast<double>(state.iterations());
    state.counters["samples"] = samples / solves;
    state.counters["rejected_bad"] = right / solves;
    state.counters["poor_fit"] = poor / solves;
}
BENCHMARK(BM_MleSolveRobust)->Args({16, 0})->Args({16, 1})->Args({16, 2})->Args({8, 1})->Args({32, 2});

#ifdef ORTHOPOSE_BENCH_OPENCV
void BM_OpenCvSolvePnPRansac(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0)), outliers = static_cast<int>(state.range(1));
    struct Input {
        std::vector<cv::Point3d> object;
        std::vector<cv::Point2d> image;
    };
    std::vector<Input> set;
    for (const BenchScene &b : scenes(n, outliers)) {
        Input in;
        for (int i = 0; i < n; ++i) {
            in.object.emplace_back(b.scene.X_in[0][i], b.scene.X_in[1][i], b.scene.X_in[2][i]);
            const std::array<double, 2> uv =
                orthopose::eval::ImagePoint(b.scene.S_in[0][i], b.scene.S_in[1][i]);
            in.image.emplace_back(uv[0], uv[1]);
        }
        set.push_back(in);
    }
    const cv::Mat K = cv::Mat::eye(3, 3, CV_64F);
    const float threshold = static_cast<float>(std::sqrt(orthopose::pnp::chi_square_2dof(0.99)) * kNoise);
    std::size_t k = 0;
    cv::Mat rvec, tvec;
    std::vector<int> inliers;
    for (auto _ : state) {
        const Input &in = set[k++ % set.size()];
        benchmark::DoNotOptimize(cv::solvePnPRansac(in.object, in.image, K, cv::noArray(), rvec, tvec,
                                                    false, 100, threshold, 0.99, inliers));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCvSolvePnPRansac)->Args({16, 0})->Args({16, 1})->Args({16, 2})->Args({8, 1})->Args({32, 2});
#endif

} // namespace
