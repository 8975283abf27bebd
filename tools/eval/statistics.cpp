/*
 * Condenses the per-scene results of a solver into medians, 95th percentiles, a failure count and
 * a mean time. Summarise collects the errors of all scenes, failed ones too, and passes each list
 * to Quantile, which sorts a copy of its own. An empty set gives NaN quantiles but a mean time of
 * 0.
 */
#include "tools/eval/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orthopose::eval {

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    for (double& v : values)
        if (std::isnan(v)) v = std::numeric_limits<double>::infinity();
    std::sort(values.begin(), values.end());
    const double position = q * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(position);
    const double fraction = position - static_cast<double>(below);
    // Returns before values[below + 1] is read, which for q = 1 would be past the end.
    if (fraction == 0) return values[below];
    const double lo = values[below], hi = values[below + 1];
    // With lo infinite too, the difference would be NaN.
    return std::isinf(hi) ? hi : lo + (hi - lo) * fraction;
}

Summary Summarise(const std::vector<Outcome>& outcomes) {
    Summary s;
    s.scenes = static_cast<int>(outcomes.size());
    std::vector<double> position, rotation, rms;
    double seconds = 0;
    for (const Outcome& o : outcomes) {
        position.push_back(o.position_mm);
        rotation.push_back(o.rotation_deg);
        rms.push_back(o.reprojection_rms);
        seconds += o.seconds;
        s.failures += o.failed;
    }
    s.position_median_mm = Quantile(position, 0.5);
    s.position_p95_mm = Quantile(position, 0.95);
    s.rotation_median_deg = Quantile(rotation, 0.5);
    s.rotation_p95_deg = Quantile(rotation, 0.95);
    s.reprojection_rms_median = Quantile(rms, 0.5);
    s.mean_microseconds = s.scenes ? 1e6 * seconds / s.scenes : 0;
    return s;
}

} // namespace orthopose::eval
