// SPDX-License-Identifier: MIT
// The one interface every evaluated solver is called through: a scene as the
// solver sees it, and the pose it returns. Adding a solver to the evaluation
// means writing one function of this shape and listing it in solver_table.cpp.
#ifndef ORTHOPOSE_EVAL_SOLVER_ADAPTER_H
#define ORTHOPOSE_EVAL_SOLVER_ADAPTER_H

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include <orthopose/solvers/ortho_solve.h>
#include <orthopose/stations/station_model.h>
#include <orthopose/testing/scene_sim.h>
#include <orthopose/testing/station_sim.h>

namespace orthopose::eval {

// What a real station measured, for the solvers that read it as it is.
struct StationInput {
    StationModel model;
    // Every raw angle seen, one sweep of a sensor or both (sim::PackStation).
    sim::StationPoints raw;
    // The sensors seen on both sweeps with their raw angles taken as ideal:
    // the calibration ignored (sim::PackIdealPairs, uncorrected).
    sim::SolverPoints ignored;
};

// The sensors seen on both axes, packed as OrthoSolve takes them
// (sim::PackSeen): every solver of an ideal station reads these same
// numbers. For a real station (`station` set) they are its angles corrected
// as the receivers do it (sim::PackIdealPairs), which the solvers of ideal
// stations read, and `station` holds what it measured.
struct Problem : sim::SolverPoints {
    Problem() = default;
    Problem(const sim::SolverPoints& points) : sim::SolverPoints(points) {}
    std::optional<StationInput> station;
    // The standard deviation of the angle noise the scene was drawn with,
    // for the solvers that are told it (0: none).
    double noise_sigma = 0;
};

// A pose's covariance in the order and convention of MleResult::cov (the
// rotation vector d with R_true = exp([d]x) R, then t_true - t), and the law
// its Mahalanobis error follows: chi-square(6) with the noise known, 6 F(6,
// 2 used - 6) with the noise estimated from the 2 used residuals.
struct PoseCovariance {
    std::array<std::array<double, 6>, 6> cov{};
    bool noise_known = false;
    int used = 0;
};

// A solver's answer: the proper station_from_object pose (rotation with
// determinant +1; NaN everywhere when the solver gave none) and the wall time
// of the solver's own calls, without the packing of its input.
struct Estimate {
    Estimate() = default;
    Estimate(const sim::Pose& pose, double seconds) : pose(pose), seconds(seconds) {}
    sim::Pose pose;
    double seconds = 0;
    // The solver says that another pose fits as well (MLE_AMBIGUOUS); pose
    // is still its answer.
    bool ambiguous = false;
    // The other poses the solver returned beside its answer: the second
    // pose of an ambiguous solve, or every other solution of a solver that
    // returns all it found.
    std::vector<sim::Pose> others;
    // The solver's covariance of the pose, where it gives one.
    std::optional<PoseCovariance> covariance;
};

struct SolverAdapter {
    const char* name; // a table cell and a CSV field as it stands: no '|' or ','
    // The solver recovers the pose exactly from exact angles, so its error on
    // noise-free scenes is rounding alone; the evaluation checks that, which
    // catches a wrong frame conversion in the adapter.
    bool exact_without_noise;
    Estimate (*solve)(const Problem& problem);
    // The solver's colour in the plot, "#rrggbb", the same in every plot;
    // null takes the next one of the plot's own palette.
    const char* colour = nullptr;
};

// A pose of NaNs, for a solver that reports failure.
sim::Pose NoPose();

// Runs call() once and returns its wall time in seconds.
template <class Call>
double TimeCall(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

} // namespace orthopose::eval

#endif
