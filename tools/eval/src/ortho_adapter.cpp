/*
 * Wraps OrthoSolveQuiet as a solver adapter: times the bare call on the problem's points and
 * converts its matrix to a pose.
 */
#include <orthopose/eval/ortho_adapter.h>

namespace orthopose::eval {

namespace {

Estimate SolveOrtho(const Problem& p) {
    float T[4][4];
    float S_out[2][ORTHO_MAX_POINTS];
    const double seconds = TimeCall([&] { OrthoSolveQuiet(T, S_out, p.S_in, p.X_in, p.n, nullptr); });
    return {sim::FromOrthoSolveForm(T), seconds};
}

} // namespace

const SolverAdapter kOrthoSolveAdapter{"OrthoSolve", false, SolveOrtho, "#000000"};

} // namespace orthopose::eval
