// SPDX-License-Identifier: MIT
// Runs every solver on the scenes of one setting and keeps each outcome.
#ifndef ORTHOPOSE_EVAL_EVALUATION_H
#define ORTHOPOSE_EVAL_EVALUATION_H

#include <span>
#include <string>
#include <vector>

#include <orthopose/eval/cramer_rao.h>
#include <orthopose/eval/scene_draw.h>
#include <orthopose/eval/solver_adapter.h>
#include <orthopose/eval/statistics.h>

namespace orthopose::eval {

struct SceneOutcome {
    double off_axis = 0; // radians
    int points = 0;      // sensors seen
    std::vector<Outcome> solvers; // in the order of the solver list
};

// One solver's estimate judged against the scene's truth, with the scene's
// Cramér-Rao bound carried along.
Outcome Judge(const Estimate& estimate, const Scene& scene, const SceneBound& bound);

// Draws scenes 0 to scenes - 1 of the setting and solves each with every
// solver, each solver on the same Problem, and computes each scene's
// Cramér-Rao bound at the setting's noise. The work is shared among
// `threads` threads; outcome i is scene i whatever the thread count, and only
// the times depend on it. An error while drawing is rethrown here.
std::vector<SceneOutcome> EvaluateSetting(const sim::Layout& layout, const Setting& setting,
                                          const DrawOptions& options, int scenes,
                                          std::span<const SolverAdapter> solvers, int threads);

struct SettingResult {
    Setting setting;
    std::vector<SceneOutcome> scenes;
};

// Scenes whose centroid lies in [lo, hi) radians off the station's axis.
struct OffAxisBand {
    double lo = 0, hi = 0;
    std::string label; // degrees, e.g. "20-40"
};

// Bands of 20 degrees from the axis out to the field of view (the last one
// narrower where the field of view is not a multiple of 20 degrees). The
// last band is open above, for centroids that rounding puts just outside.
std::vector<OffAxisBand> OffAxisBands(double field_of_view);

// The summary of solver `solver` over the scenes within `band`.
Summary SummariseSolver(const std::vector<SceneOutcome>& scenes, int solver, const OffAxisBand& band);
Summary SummariseSolver(const std::vector<SceneOutcome>& scenes, int solver);

double MeanPoints(const std::vector<SceneOutcome>& scenes);

} // namespace orthopose::eval

#endif
