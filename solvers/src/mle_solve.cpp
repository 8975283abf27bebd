// MleSolve: input checks and the problem in the principal frame; the choice
// between the refined starts and the covariance and status at the solution
// are mle_solution.cpp's.
#include <orthopose/solvers/mle_solve.h>

#include <cmath>
#include <numbers>

#include "mle_internal.h"

namespace orthopose::mle {

using namespace linalg;

namespace {

bool finite_input(const float S_in[2][MLE_MAX_POINTS], const float X_in[3][MLE_MAX_POINTS],
                  int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(S_in[0][i]) || !std::isfinite(S_in[1][i]) ||
            !std::isfinite(X_in[0][i]) || !std::isfinite(X_in[1][i]) ||
            !std::isfinite(X_in[2][i]))
            return false;
    return true;
}

// Fills everything but the principal frame, with the points' positions in
// p; returns the number of points.
int gather(Problem &P, double p[3][MLE_MAX_POINTS], const float S_in[2][MLE_MAX_POINTS],
           const float X_in[3][MLE_MAX_POINTS], int n)
{
    constexpr double half_pi = 0.5 * std::numbers::pi;
    int used = 0;
    for (int i = 0; i < n; ++i) {
        const double a0 = S_in[0][i], a1 = S_in[1][i];
        if (!(std::fabs(a0) < half_pi) || !(std::fabs(a1) < half_pi))
            continue;
        P.tan0[used] = std::tan(a0);
        P.tan1[used] = std::tan(a1);
        for (int k = 0; k < 3; ++k)
            p[k][used] = X_in[k][i];
        ++used;
    }
    P.n = used;
    return used;
}

} // namespace

MleStatus solve(MleResult *result, const float S_in[2][MLE_MAX_POINTS],
                const float X_in[3][MLE_MAX_POINTS], int nPoints, int max_iterations)
{
    set_failure(result);
    result->iterations = 0;
    result->nUsed = 0;
    const int n = nPoints < 0 ? 0 : nPoints > MLE_MAX_POINTS ? MLE_MAX_POINTS : nPoints;
    if (!finite_input(S_in, X_in, n))
        return result->status = MLE_NON_FINITE_INPUT;

    Problem P;
    double p[3][MLE_MAX_POINTS];
    result->nUsed = gather(P, p, S_in, X_in, n);
    if (P.n < MLE_MIN_POINTS || distinct_positions(p, P.n) < MLE_MIN_POINTS)
        return result->status = MLE_TOO_FEW_POINTS;
    principal_frame(P, p);
    if (collinear(P))
        return result->status = MLE_DEGENERATE;

    Pose starts[2];
    Refinement refined[2];
    const int count = weak_perspective_starts(starts, P);
    const int best = refine_starts(starts, refined, count, result->iterations,
                                   [&](Pose &start) { return refine(start, P, max_iterations); });
    if (best < 0)
        return result->status = MLE_NO_CONVERGENCE;
    return finish(result, starts[best], refined[best], P, 2 * P.n);
}

} // namespace orthopose::mle

extern "C" MleStatus MleSolve(MleResult *result, const float S_in[2][MLE_MAX_POINTS],
                              const float X_in[3][MLE_MAX_POINTS], int nPoints)
{
    return orthopose::mle::solve(result, S_in, X_in, nPoints, MLE_MAX_ITERATIONS);
}
