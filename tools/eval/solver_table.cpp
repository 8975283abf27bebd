// SPDX-License-Identifier: MIT
#include "solver_table.h"

#include <string_view>

#include <orthopose/eval/mle_adapter.h>
#include <orthopose/eval/mle_ex_adapters.h>
#include <orthopose/eval/ortho_adapter.h>
#include <orthopose/eval/station_outliers.h>
#ifdef ORTHOPOSE_EVAL_OPENCV
#include <orthopose/eval/opencv_adapters.h>
#endif

namespace orthopose::eval {

std::vector<SolverAdapter> EvaluatedSolvers(bool stations) {
    std::vector<SolverAdapter> solvers{kOrthoSolveAdapter, kMleSolveAdapter};
#ifdef ORTHOPOSE_EVAL_OPENCV
    for (const SolverAdapter& a : OpenCvAdapters()) solvers.push_back(a);
#endif
    if (!stations) return solvers;
    // Must run before the insertion below, so that the station adapters keep their own flag and
    // only those working on corrected angles lose it.
    for (SolverAdapter& a : solvers) a.exact_without_noise = false;
    // Position 2 is just behind OrthoSolve and MleSolve, so the first two entries of the list
    // above must stay where they are. OpenCV's solvers move to the end.
    solvers.insert(solvers.begin() + 2,
                   {kMleIgnoringCalibrationAdapter, kMleSolveStationAdapter, kMleSolveStationRobustAdapter});
    return solvers;
}

std::vector<SolverAdapter> RobustnessSolvers() {
    std::vector<SolverAdapter> solvers{kMleSolveAdapter, kMleSolveExRobustAdapter, kMleSolveExSigmaAdapter,
                                       kMleSolveExRobustSigmaAdapter};
#ifdef ORTHOPOSE_EVAL_OPENCV
    for (const SolverAdapter& a : OpenCvRobustAdapters()) solvers.push_back(a);
    // Picks one solver out of the usual set by its name. string_view compares the text, so the
    // literal must match the adapter's name exactly.
    for (const SolverAdapter& a : OpenCvAdapters())
        if (std::string_view(a.name) == "EPnP + solvePnPRefineLM") solvers.push_back(a);
#endif
    return solvers;
}

} // namespace orthopose::eval
