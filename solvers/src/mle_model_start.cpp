// SPDX-License-Identifier: MIT
// The starts of MleSolveStation from the rays of the sensors seen on both
// sweeps: for now MleSolve's weak-perspective starts, in one place, so that
// a better start for a set of rays replaces them here.
#include "mle_model.h"

namespace orthopose::mle {

int ray_starts(Pose starts[2], const Problem &rays) { return weak_perspective_starts(starts, rays); }

} // namespace orthopose::mle
