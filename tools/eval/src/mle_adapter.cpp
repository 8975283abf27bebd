#include <orthopose/eval/mle_adapter.h>

#include <orthopose/solvers/mle_solve.h>

namespace orthopose::eval {
namespace {

static_assert(MLE_MAX_POINTS == ORTHO_MAX_POINTS, "MleSolve reads the arrays OrthoSolve reads");

Estimate SolveMle(const Problem& p) {
    MleResult result;
    const double seconds = TimeCall([&] { MleSolve(&result, p.S_in, p.X_in, p.n); });
    if (result.status != MLE_SUCCESS) return {NoPose(), seconds};
    sim::Pose pose;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) pose.R[r][c] = result.T[r][c];
        pose.t[r] = result.T[r][3];
    }
    return {pose, seconds};
}

} // namespace

const SolverAdapter kMleSolveAdapter{"MleSolve", true, SolveMle, "#d55e00"};

} // namespace orthopose::eval
