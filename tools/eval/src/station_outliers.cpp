// SPDX-License-Identifier: MIT
#include <orthopose/eval/station_outliers.h>

#include <cstddef>
#include <utility>

#include <orthopose/solvers/mle_station.h>

namespace orthopose::eval {

// Adds an error drawn evenly from -kOutlierError to +kOutlierError to `count` distinct
// measurements, in place. A count above their number hits each of them once.
void ContaminateRawAngles(sim::StationPoints& raw, int count, sim::NoiseSource& rng) {
    auto& m = raw.measurements;
    // The first `count` of a Fisher-Yates shuffle of the measurements' order.
    std::vector<std::size_t> order(m.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (std::size_t i = 0; i < order.size() && i < static_cast<std::size_t>(count); ++i) {
        // Picks from the places not yet used: with 10 measurements, i = 3 and a draw of 0.5, j is
        // 3 + 3 = 6.
        const auto j = i + static_cast<std::size_t>(rng.Uniform() * static_cast<double>(order.size() - i));
        // The clamp keeps the index in range should the product round up to the full length.
        std::swap(order[i], order[j < order.size() ? j : order.size() - 1]);
        m[order[i]].angle += static_cast<float>(kOutlierError * (2 * rng.Uniform() - 1));
    }
}

namespace {

// A problem without station data gives no pose and zero time.
Estimate SolveMleStationRobust(const Problem& p) {
    if (!p.station) return {NoPose(), 0};
    const StationInput& s = *p.station;
    MleOptions options;
    MleOptionsInit(&options);
    options.robust = 1;
    MleStationResultEx result;
    // Only the solver call is timed, not the setting of options or the conversion of the result. A
    // failed solve still reports its time.
    const double seconds = TimeCall([&] {
        MleSolveStationEx(&result, &options, &s.model, s.raw.measurements.data(),
                          static_cast<int>(s.raw.measurements.size()), s.raw.X_in, MLE_FRAME_S);
    });
    if (result.ex.result.status != MLE_SUCCESS) return {NoPose(), seconds};
    return {sim::FromMatrix(result.ex.result.T), seconds};
}

} // namespace

const SolverAdapter kMleSolveStationRobustAdapter{"MleSolveStationEx (robust)", true, SolveMleStationRobust,
                                                  "#0072b2"};

} // namespace orthopose::eval
