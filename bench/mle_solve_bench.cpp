// MleSolve on a headset-like object seen with 1e-4 rad of noise anywhere
// within 60 degrees of the station's axis: the time of one solve for 8, 16
// and 32 sensors from 1 to 5 m, and the median errors at 1, 2, 3 and 5 m
// with the sensors that face the station (about 14).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <orthopose/solvers/mle_solve.h>
#include <orthopose/testing/mle_scene.h>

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

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// One pass over 1000 scenes at a fixed distance; the counters are the median
// position error (mm), rotation error (degrees) and sensor count.
void BM_MleAccuracy(benchmark::State &state)
{
    std::mt19937_64 rng(7);
    const auto object = mle_test::headset();
    const double distance = static_cast<double>(state.range(0));
    std::vector<mle_test::Scene> set;
    std::vector<mle_test::Rigid> truth;
    while (set.size() < 1000) {
        const mle_test::Rigid pose =
            mle_test::random_pose(rng, distance, distance, mle_test::deg(60.0));
        const mle_test::Scene scene = mle_test::observe(pose, object, 1e-4, &rng);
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
            MleSolve(&r, set[k].S, set[k].X, set[k].n);
            position.push_back(r.status == MLE_SUCCESS ? 1e3 * mle_test::position_error(truth[k], r.T)
                                                       : INFINITY);
            rotation.push_back(r.status == MLE_SUCCESS ? mle_test::rotation_error_deg(truth[k], r.T)
                                                       : INFINITY);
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
