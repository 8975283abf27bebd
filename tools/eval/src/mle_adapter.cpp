// SPDX-License-Identifier: MIT
#include <orthopose/eval/mle_adapter.h>

#include <orthopose/solvers/mle_solve.h>
#include <orthopose/solvers/mle_station.h>

namespace orthopose::eval {

// SolveMlePoints hands the arrays of SolverPoints straight to MleSolve, so a different row length
// would make it read the wrong elements.
static_assert(MLE_MAX_POINTS == ORTHO_MAX_POINTS, "MleSolve reads the arrays OrthoSolve reads");

// SUCCESS and AMBIGUOUS return a pose, the first pose of an ambiguous solve
// being the answer; POOR_FIT (the noise given) is one the caller is told
// not to trust, so it counts as none.
Estimate FromResult(const MleResult& result, double seconds, bool noise_known) {
    // This return leaves the covariance unset, so a rejected solve carries neither a pose nor an
    // uncertainty.
    if (result.status != MLE_SUCCESS && result.status != MLE_AMBIGUOUS) return {NoPose(), seconds};
    Estimate estimate{sim::FromMatrix(result.T), seconds};
    estimate.ambiguous = result.status == MLE_AMBIGUOUS;
    PoseCovariance covariance;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) covariance.cov[r][c] = result.cov[r][c];
    // Comes from the caller: false for the solvers here, which are given no noise level, and sigma
    // > 0 for those that run MleSolveEx.
    covariance.noise_known = noise_known;
    covariance.used = result.nUsed;
    estimate.covariance = covariance;
    return estimate;
}

Estimate FromResult(const MleResultEx& result, double seconds, bool noise_known) {
    // The overload above judges the status and takes the first pose; the second, T2, is read only
    // when the solve was ambiguous.
    Estimate estimate = FromResult(result.result, seconds, noise_known);
    if (estimate.ambiguous) estimate.others.push_back(sim::FromMatrix(result.T2));
    return estimate;
}

namespace {

Estimate SolveMlePoints(const sim::SolverPoints& p) {
    MleResult result;
    // Only the solve itself is timed; turning the result into an Estimate falls outside the
    // measurement.
    const double seconds = TimeCall([&] { MleSolve(&result, p.S_in, p.X_in, p.n); });
    return FromResult(result, seconds, false);
}

Estimate SolveMle(const Problem& p) { return SolveMlePoints(p); }

Estimate SolveMleIgnoringCalibration(const Problem& p) {
    // Without a station there are no uncorrected points to read, so this counts as no pose in no
    // time, and the optional is not dereferenced.
    if (!p.station) return {NoPose(), 0};
    return SolveMlePoints(p.station->ignored);
}

Estimate SolveMleStation(const Problem& p) {
    if (!p.station) return {NoPose(), 0};
    const StationInput& s = *p.station;
    MleResult result;
    const double seconds = TimeCall([&] {
        // Takes the raw measurements with their own count, not p.n, since the station's input is a
        // list of measurements rather than a set of points.
        MleSolveStation(&result, &s.model, s.raw.measurements.data(), static_cast<int>(s.raw.measurements.size()),
                        s.raw.X_in, MLE_FRAME_S);
    });
    return FromResult(result, seconds, false);
}

} // namespace

const SolverAdapter kMleSolveAdapter{"MleSolve", true, SolveMle, "#d55e00"};
const SolverAdapter kMleIgnoringCalibrationAdapter{"MleSolve (calibration ignored)", false,
                                                   SolveMleIgnoringCalibration, "#999999"};
const SolverAdapter kMleSolveStationAdapter{"MleSolveStation", true, SolveMleStation, "#56b4e9"};

} // namespace orthopose::eval
