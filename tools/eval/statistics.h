// Order statistics of per-scene errors, and the summary of one solver over a
// set of scenes.
#ifndef ORTHOPOSE_TOOLS_EVAL_STATISTICS_H
#define ORTHOPOSE_TOOLS_EVAL_STATISTICS_H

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
};

struct Summary {
    int scenes = 0;
    int failures = 0;
    double position_median_mm = 0, position_p95_mm = 0;
    double rotation_median_deg = 0, rotation_p95_deg = 0;
    double reprojection_rms_median = 0; // radians
    double mean_microseconds = 0;
    double failure_rate() const { return scenes ? static_cast<double>(failures) / scenes : 0; }
};

// Quantiles over every scene, failures included.
Summary Summarise(const std::vector<Outcome>& outcomes);

} // namespace orthopose::eval

#endif
