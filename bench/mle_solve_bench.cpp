// Time of one MleSolve for 8, 16 and 32 sensors of a headset-like object seen
// with 1e-4 rad of noise from 1 to 5 m, anywhere within 60 degrees of the
// station's axis, cycling through a fixed set of random scenes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "posers/mle_solve.h"
#include "tests/mle/scene.h"

namespace {

// Each scene keeps `points` sensors drawn at random from all 32, whichever
// way they face, so that every count has the same kind of spread.
std::vector<mle_test::Scene> scenes(int points)
{
    std::mt19937_64 rng(42);
    const auto object = mle_test::headset();
    std::vector<mle_test::Scene> out;
    while (out.size() < 256) {
        const mle_test::Rigid pose = mle_test::random_pose(rng, 1.0, 5.0, mle_test::deg(60.0));
        const mle_test::Scene all = mle_test::observe(pose, object, 1e-4, &rng, -1.0);
        int order[MLE_MAX_POINTS];
        for (int i = 0; i < all.n; ++i)
            order[i] = i;
        std::shuffle(order, order + all.n, rng);
        mle_test::Scene scene;
        scene.n = points;
        for (int i = 0; i < points; ++i) {
            for (int k = 0; k < 2; ++k)
                scene.S[k][i] = all.S[k][order[i]];
            for (int k = 0; k < 3; ++k)
                scene.X[k][i] = all.X[k][order[i]];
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
    for (auto _ : state) {
        const mle_test::Scene &scene = set[k++ % set.size()];
        benchmark::DoNotOptimize(MleSolve(&result, scene.S, scene.X, scene.n));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MleSolve)->Arg(8)->Arg(16)->Arg(32);

} // namespace
