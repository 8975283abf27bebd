#include <orthopose/eval/ortho_adapter.h>

namespace orthopose::eval {

sim::Pose FromOrthoSolveForm(const float T[4][4]) {
    sim::Pose pose;
    for (int r = 0; r < 3; ++r) {
        const double sign = r == 1 ? -1.0 : 1.0;
        for (int c = 0; c < 3; ++c) pose.R[r][c] = sign * T[r][c];
        pose.t[r] = T[r][3];
    }
    return pose;
}

namespace {

Estimate SolveOrtho(const Problem& p) {
    float T[4][4];
    float S_out[2][ORTHO_MAX_POINTS];
    const double seconds = TimeCall([&] { OrthoSolveQuiet(T, S_out, p.S_in, p.X_in, p.n, nullptr); });
    return {FromOrthoSolveForm(T), seconds};
}

} // namespace

const SolverAdapter kOrthoSolveAdapter{"OrthoSolve", false, SolveOrtho, "#000000"};

} // namespace orthopose::eval
