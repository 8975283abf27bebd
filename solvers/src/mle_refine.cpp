// SPDX-License-Identifier: MIT
// The refinement of MleSolve: Levenberg-Marquardt (mle_levenberg_marquardt.h)
// on the angle residuals (mle_residuals.h).
#include "mle_internal.h"
#include "mle_levenberg_marquardt.h"
#include "mle_residuals.h"

namespace orthopose::mle {

Refinement refine(Pose &pose, const Problem &P, int max_iterations)
{
    return levenberg_marquardt(pose, 2 * P.n, max_iterations,
                               [&P](Normal &N, const Pose &at) { return evaluate<Lanes>(N, at, P); });
}

} // namespace orthopose::mle
