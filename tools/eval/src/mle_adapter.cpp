#include <orthopose/eval/mle_adapter.h>

#include <orthopose/solvers/mle_solve.h>

namespace orthopose::eval {
namespace {

static_assert(MLE_MAX_POINTS == ORTHO_MAX_POINTS, "MleSolve reads the arrays OrthoSolve reads");

Estimate SolveMle(const Problem& p) {
    MleResult result;
    const double seconds = TimeCall([&] { MleSolve(&result, p.S_in, p.X_in, p.n); });
    if (result.status != MLE_SUCCESS) return {NoPose(), seconds};
    return {sim::FromMatrix(result.T), seconds};
}

} // namespace

const SolverAdapter kMleSolveAdapter{"MleSolve", true, SolveMle, "#d55e00"};

} // namespace orthopose::eval
