// SPDX-License-Identifier: MIT
// The whole room calibration (views, consensus, world frame, the joint
// solve and the covariances) on a simulated room of 16 stations and 2000
// moving samples with the wizard's origin, x-axis and four floor samples:
// the time of one calibration on one core. The simulation and the samples
// are made once, outside the timing.
#include <benchmark/benchmark.h>

#include <orthopose/room/calibrate_room.h>
#include <orthopose/testing/room_sim.h>

namespace {

using namespace orthopose;

void BM_CalibrateRoom(benchmark::State &state)
{
    sim::RoomSimOptions o;
    o.stations = static_cast<int>(state.range(0));
    o.samples = static_cast<int>(state.range(1));
    o.seed = 1;
    const room::RoomInput input = sim::RoomInputOf(sim::SimulateRoom(o));
    int used = 0;
    for (auto _ : state) {
        const room::RoomResult result = room::CalibrateRoom(input);
        used = result.samples_used;
        benchmark::DoNotOptimize(result.stations.data());
    }
    state.counters["samples_used"] = used;
}
BENCHMARK(BM_CalibrateRoom)->Args({16, 2000})->Args({4, 500})->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
