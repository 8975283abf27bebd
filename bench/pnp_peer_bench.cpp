// SPDX-License-Identifier: MIT
// OpenCV's solvePnP methods on the inputs of BM_OrthoSolveQuiet and
// BM_MleSolve (the same far scene of 8, 16 and 32 sensors), fed as
// ortho_pose_eval feeds them: image points (tan a0, -tan a1), identity
// intrinsics, no distortion. Built into ortho_solve_bench when OpenCV is
// found, so one run times them side by side.
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <orthopose/eval/pinhole_frame.h>
#include <orthopose/testing/scene_sim.h>

namespace {

struct PinholeInput {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
};

PinholeInput far_scene_pinhole(int n)
{
    const orthopose::sim::SolverPoints pts = orthopose::sim::FarScene(n);
    PinholeInput in;
    for (int i = 0; i < n; ++i) {
        in.object.emplace_back(pts.X_in[0][i], pts.X_in[1][i], pts.X_in[2][i]);
        const std::array<double, 2> uv = orthopose::eval::ImagePoint(pts.S_in[0][i], pts.S_in[1][i]);
        in.image.emplace_back(uv[0], uv[1]);
    }
    return in;
}

const cv::Matx33d kCameraMatrix = cv::Matx33d::eye();

template <int Method>
void BM_SolvePnP(benchmark::State &state)
{
    const PinholeInput in = far_scene_pinhole(static_cast<int>(state.range(0)));
    cv::Mat rvec, tvec;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::solvePnP(in.object, in.image, kCameraMatrix, cv::noArray(), rvec, tvec,
                                              false, Method));
        benchmark::ClobberMemory();
    }
}

void BM_EPnP_RefineLM(benchmark::State &state)
{
    const PinholeInput in = far_scene_pinhole(static_cast<int>(state.range(0)));
    cv::Mat rvec, tvec;
    for (auto _ : state) {
        cv::solvePnP(in.object, in.image, kCameraMatrix, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_EPNP);
        cv::solvePnPRefineLM(in.object, in.image, kCameraMatrix, cv::noArray(), rvec, tvec);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_SolvePnP<cv::SOLVEPNP_EPNP>)->Name("BM_SolvePnP_EPnP")->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_SolvePnP<cv::SOLVEPNP_SQPNP>)->Name("BM_SolvePnP_SQPnP")->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_SolvePnP<cv::SOLVEPNP_ITERATIVE>)->Name("BM_SolvePnP_Iterative")->Arg(8)->Arg(16)->Arg(32);
BENCHMARK(BM_EPnP_RefineLM)->Arg(8)->Arg(16)->Arg(32);

} // namespace
