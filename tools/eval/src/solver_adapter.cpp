// SPDX-License-Identifier: MIT
#include <orthopose/eval/solver_adapter.h>

#include <limits>

namespace orthopose::eval {

// Fills rotation and translation with NaN, so JudgeFit's finiteness test sees a failed solve, not
// a plausible pose.
sim::Pose NoPose() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    sim::Pose pose;
    for (sim::Vec3& row : pose.R) row = {nan, nan, nan};
    pose.t = {nan, nan, nan};
    return pose;
}

} // namespace orthopose::eval
