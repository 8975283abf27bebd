// SPDX-License-Identifier: MIT
// Order statistics of per-scene errors, and the summary of one solver over a
// set of scenes.
#ifndef ORTHOPOSE_EVAL_STATISTICS_H
#define ORTHOPOSE_EVAL_STATISTICS_H

#include <vector>

namespace orthopose::eval {

// The q-quantile (q in [0, 1]) by linear interpolation between the order
// statistics at positions q (n - 1) around it. NaN ranks as +infinity, so a
// solver that fails pays for it in the upper quantiles. NaN when empty.
double Quantile(std::vector<double> values, double q);

// One solver on one scene.
struct Outcome {
    double position_mm = 0;
    double rotation_deg = 0;
    double reprojection_rms = 0; // radians
    double seconds = 0;
    bool failed = false;
    // The Cramér-Rao bound of the scene (cramer_rao.h): the expected squared
    // position and rotation errors that no unbiased solver goes below.
    double bound_position_mm2 = 0;
    double bound_rotation_deg2 = 0;
    // How the estimate stands against the truth and the clean angles
    // (robustness.h): the solver gave no pose; its pose is away from the
    // truth; that pose fits the clean angles as well as the truth does; the
    // solver flagged the scene as ambiguous.
    bool no_pose = false;
    bool away = false;
    bool other_fit = false;
    bool ambiguous = false;
    // 1 when a pose the solver returned (its answer or one of its others)
    // is not away from the truth, 0 when none is; -1 for a solver that
    // returned a single pose.
    int truth_among = -1;
    // 1 when the truth lies inside the 95 % region of the solver's
    // covariance, 0 when outside, -1 when not counted.
    int inside = -1;
};

struct Summary {
    int scenes = 0;
    int failures = 0;
    double position_median_mm = 0, position_p95_mm = 0;
    double rotation_median_deg = 0, rotation_p95_deg = 0;
    double reprojection_rms_median = 0; // radians
    double mean_microseconds = 0;
    // Root mean square errors over the scenes that did not fail.
    double position_rms_mm = 0, rotation_rms_deg = 0;
    // The bound of the whole set: the root of the mean squared-error bound
    // over every scene, which bounds the RMS error over the set as each
    // scene's bound bounds its own mean squared error.
    double bound_position_mm = 0, bound_rotation_deg = 0;
    // RMS error divided by the bound, both over the scenes that did not
    // fail (failures count in the failure rate instead): 1 for a solver that
    // reaches the bound. NaN where the bound is 0 (noise-free angles).
    double position_efficiency = 0, rotation_efficiency = 0;
    double failure_rate() const { return scenes ? static_cast<double>(failures) / scenes : 0; }
};

// Quantiles and the bound over every scene, failures included; RMS errors
// and efficiencies over the scenes that did not fail.
Summary Summarise(const std::vector<Outcome>& outcomes);

} // namespace orthopose::eval

#endif
