// SPDX-License-Identifier: MIT
// The station model per sensor, as a solver calls it: both sweeps' angles
// with their Jacobian, in double and float, for both generations, from the
// model as it is and prepared once; and the receivers' correction of one raw
// pair. Points within 60 degrees of the
// station's axis, 1 to 5 m away; calibrations of the size real units carry.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <orthopose/stations/station_model.h>

namespace {

StationModel model(StationGeneration g)
{
    StationModel m;
    StationModelIdeal(&m, g);
    const double sign[2] = {-1, 1};
    for (int s = 0; s < 2; ++s) {
        SweepCalibration &c = m.sweep[s];
        c.phase = g == STATION_LH1 ? 0.03 * sign[s] : 0.004 * s;
        c.tilt = g == STATION_LH1 ? 0.004 * sign[s] : 0.047 * sign[s];
        c.curve = 0.003;
        c.gibmag = g == STATION_LH1 ? 0.01 : -0.004;
        c.gibphase = 1.2 + s;
    }
    return m;
}

std::vector<std::array<double, 3>> points()
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(-1.0, 1.0), distance(1.0, 5.0);
    std::vector<std::array<double, 3>> out(1024);
    for (auto &p : out) {
        const double az = angle(rng), el = 0.8 * angle(rng), d = distance(rng);
        p = {d * std::cos(el) * std::sin(az), d * std::cos(el) * std::cos(az), d * std::sin(el)};
    }
    return out;
}

// Both sweeps with their Jacobian at one point after another; kPrepared
// calls the prepared station's entry point, otherwise the model's.
template <class T, bool kPrepared>
void BM_Angles(benchmark::State &state)
{
    const StationModel m = model(StationGeneration(state.range(0)));
    PreparedStation prepared;
    PreparedStationF prepared_f;
    StationPrepare(&prepared, &m);
    StationPrepareF(&prepared_f, &m);
    std::vector<std::array<T, 3>> ps;
    for (const auto &p : points())
        ps.push_back({T(p[0]), T(p[1]), T(p[2])});
    std::size_t i = 0;
    for (auto _ : state) {
        T angles[2], jacobian[2][3];
        const T *p = ps[i++ % ps.size()].data();
        if constexpr (sizeof(T) == sizeof(double)) {
            if constexpr (kPrepared)
                PreparedAngles(angles, jacobian, &prepared, p);
            else
                StationAngles(angles, jacobian, &m, p);
        } else {
            if constexpr (kPrepared)
                PreparedAnglesF(angles, jacobian, &prepared_f, p);
            else
                StationAnglesF(angles, jacobian, &m, p);
        }
        benchmark::DoNotOptimize(angles);
        benchmark::DoNotOptimize(jacobian);
    }
    state.SetLabel(state.range(0) == STATION_LH1 ? "LH1" : "LH2");
}
BENCHMARK(BM_Angles<double, false>)->Name("BM_StationAngles<double>")->Arg(STATION_LH1)->Arg(STATION_LH2);
BENCHMARK(BM_Angles<float, false>)->Name("BM_StationAngles<float>")->Arg(STATION_LH1)->Arg(STATION_LH2);
BENCHMARK(BM_Angles<double, true>)->Name("BM_PreparedAngles<double>")->Arg(STATION_LH1)->Arg(STATION_LH2);
BENCHMARK(BM_Angles<float, true>)->Name("BM_PreparedAngles<float>")->Arg(STATION_LH1)->Arg(STATION_LH2);

template <class T>
void BM_StationCorrectAngles(benchmark::State &state)
{
    const StationModel m = model(StationGeneration(state.range(0)));
    std::vector<std::array<T, 2>> raws;
    for (const auto &p : points()) {
        double a[2];
        StationAngles(a, nullptr, &m, p.data());
        raws.push_back({T(a[0]), T(a[1])});
    }
    std::size_t i = 0;
    for (auto _ : state) {
        T ideal[2];
        if constexpr (sizeof(T) == sizeof(double))
            benchmark::DoNotOptimize(StationCorrectAngles(ideal, &m, raws[i++ % raws.size()].data()));
        else
            benchmark::DoNotOptimize(StationCorrectAnglesF(ideal, &m, raws[i++ % raws.size()].data()));
        benchmark::DoNotOptimize(ideal);
    }
    state.SetLabel(state.range(0) == STATION_LH1 ? "LH1" : "LH2");
}
BENCHMARK(BM_StationCorrectAngles<double>)->Arg(STATION_LH1)->Arg(STATION_LH2);
BENCHMARK(BM_StationCorrectAngles<float>)->Arg(STATION_LH1)->Arg(STATION_LH2);

} // namespace
