// SPDX-License-Identifier: MIT
#include <orthopose/eval/pose_error.h>

#include <cmath>

namespace orthopose::eval {

// The rotation is tested by itself because the position error tells nothing about it: a pose at
// the right place with a NaN in R still fails.
bool IsFailure(const sim::Pose& estimate, double position_error_mm) {
    for (const sim::Vec3& row : estimate.R)
        for (double v : row)
            if (!std::isfinite(v)) return true;
    return !(position_error_mm <= kFailureMm); // also catches a NaN translation
}

// With a station, every pose is scored on the raw angles through its model, including those solved
// from corrected angles.
double ReprojectionRms(const sim::Pose& estimate, const Problem& problem) {
    if (problem.station)
        return sim::StationReprojectionRms(estimate, problem.station->model, problem.station->raw);
    return sim::ReprojectionRms(estimate, problem);
}

} // namespace orthopose::eval
