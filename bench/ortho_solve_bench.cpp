// SPDX-License-Identifier: MIT
#include <orthopose/solvers/ortho_solve.h>

#include <benchmark/benchmark.h>

#include <orthopose/solvers/mle_solve.h>

#include <orthopose/testing/scene_sim.h>

namespace {

// One solve of a headset-sized object 2.5 m from the station, without
// printing; the argument is the number of sensors.
void BM_OrthoSolveQuiet(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const orthopose::sim::SolverPoints pts = orthopose::sim::FarScene(n);
    float T[4][4];
    float S_out[2][ORTHO_MAX_POINTS];
    for (auto _ : state) {
        OrthoSolveQuiet(T, S_out, pts.S_in, pts.X_in, n, nullptr);
        benchmark::DoNotOptimize(T);
        benchmark::DoNotOptimize(S_out);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_OrthoSolveQuiet)->Arg(8)->Arg(16)->Arg(32);

// MleSolve on the same scene, so that its time stands beside OrthoSolve's
// and, where OpenCV is found, beside solvePnP's in one run.
void BM_MleSolve(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const orthopose::sim::SolverPoints pts = orthopose::sim::FarScene(n);
    MleResult result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MleSolve(&result, pts.S_in, pts.X_in, n));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_MleSolve)->Arg(8)->Arg(16)->Arg(32);

} // namespace
