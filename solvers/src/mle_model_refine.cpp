// SPDX-License-Identifier: MIT
// The refinement of MleSolveStation: Levenberg-Marquardt
// (mle_levenberg_marquardt.h) on the raw angles through the station's model
// (mle_model.h).
#include "mle_levenberg_marquardt.h"
#include "mle_model.h"

namespace orthopose::mle {

Refinement refine_model(Pose &pose, ModelProblem &M, int max_iterations)
{
    return levenberg_marquardt(pose, M.residuals, max_iterations,
                               [&M](Normal &N, const Pose &at) { return evaluate_model<Lanes>(N, at, M); });
}

} // namespace orthopose::mle
