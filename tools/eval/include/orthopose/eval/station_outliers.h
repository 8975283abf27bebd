// SPDX-License-Identifier: MIT
// Real stations' gross errors in the evaluation: raw angles contaminated as
// reflections and stale angles contaminate them, and MleSolveStationEx's
// robust estimation as an evaluated solver.
#ifndef ORTHOPOSE_EVAL_STATION_OUTLIERS_H
#define ORTHOPOSE_EVAL_STATION_OUTLIERS_H

#include <orthopose/eval/solver_adapter.h>
#include <orthopose/testing/scene_sim.h>
#include <orthopose/testing/station_sim.h>

namespace orthopose::eval {

// The largest error of a contaminated angle, radians: a contaminated angle
// is off by an error uniform in [-kOutlierError, kOutlierError].
inline constexpr double kOutlierError = 0.1;

// Adds that error to `count` raw angles of distinct measurements drawn
// uniformly (all of them when there are fewer).
void ContaminateRawAngles(sim::StationPoints& raw, int count, sim::NoiseSource& rng);

// For a real station only: MleSolveStationEx with robust estimation (its
// default inlier threshold, the noise not given) on every raw angle
// measured, its pose in frame S; no pose on any status but MLE_SUCCESS.
extern const SolverAdapter kMleSolveStationRobustAdapter;

} // namespace orthopose::eval

#endif
