// SPDX-License-Identifier: MIT
#include <orthopose/eval/mle_adapter.h>

#include <orthopose/solvers/mle_solve.h>
#include <orthopose/solvers/mle_station.h>

namespace orthopose::eval {
namespace {

static_assert(MLE_MAX_POINTS == ORTHO_MAX_POINTS, "MleSolve reads the arrays OrthoSolve reads");

Estimate FromResult(const MleResult& result, double seconds) {
    if (result.status != MLE_SUCCESS) return {NoPose(), seconds};
    return {sim::FromMatrix(result.T), seconds};
}

Estimate SolveMlePoints(const sim::SolverPoints& p) {
    MleResult result;
    const double seconds = TimeCall([&] { MleSolve(&result, p.S_in, p.X_in, p.n); });
    return FromResult(result, seconds);
}

Estimate SolveMle(const Problem& p) { return SolveMlePoints(p); }

Estimate SolveMleIgnoringCalibration(const Problem& p) {
    if (!p.station) return {NoPose(), 0};
    return SolveMlePoints(p.station->ignored);
}

Estimate SolveMleStation(const Problem& p) {
    if (!p.station) return {NoPose(), 0};
    const StationInput& s = *p.station;
    MleResult result;
    const double seconds = TimeCall([&] {
        MleSolveStation(&result, &s.model, s.raw.measurements.data(), static_cast<int>(s.raw.measurements.size()),
                        s.raw.X_in, MLE_FRAME_S);
    });
    return FromResult(result, seconds);
}

} // namespace

const SolverAdapter kMleSolveAdapter{"MleSolve", true, SolveMle, "#d55e00"};
const SolverAdapter kMleIgnoringCalibrationAdapter{"MleSolve (calibration ignored)", false,
                                                   SolveMleIgnoringCalibration, "#999999"};
const SolverAdapter kMleSolveStationAdapter{"MleSolveStation", true, SolveMleStation, "#56b4e9"};

} // namespace orthopose::eval
