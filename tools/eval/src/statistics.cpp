// SPDX-License-Identifier: MIT
#include <orthopose/eval/statistics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orthopose::eval {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Takes the values by copy because it rewrites and sorts them.
double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return kNaN;
    // NaN has to go before the sort, as it breaks the strict ordering that std::sort requires.
    for (double& v : values)
        if (std::isnan(v)) v = std::numeric_limits<double>::infinity();
    std::sort(values.begin(), values.end());
    // Four values and q = 0.5 give position 1.5, halfway between values[1] and values[2].
    const double position = q * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(position);
    const double fraction = position - static_cast<double>(below);
    // Also covers q = 1 and a single value, where values[below + 1] would lie past the end.
    if (fraction == 0) return values[below];
    const double lo = values[below], hi = values[below + 1];
    // Interpolating between two infinities would compute infinity minus infinity, which is NaN.
    return std::isinf(hi) ? hi : lo + (hi - lo) * fraction;
}

Summary Summarise(const std::vector<Outcome>& outcomes) {
    Summary s;
    s.scenes = static_cast<int>(outcomes.size());
    std::vector<double> position, rotation, rms;
    double seconds = 0;
    // Sums of squared errors and of their bounds: over every scene (bound)
    // and over the scenes that did not fail (ok).
    double bound_position = 0, bound_rotation = 0;
    double ok_position = 0, ok_rotation = 0, ok_bound_position = 0, ok_bound_rotation = 0;
    for (const Outcome& o : outcomes) {
        position.push_back(o.position_mm);
        rotation.push_back(o.rotation_deg);
        rms.push_back(o.reprojection_rms);
        seconds += o.seconds;
        s.failures += o.failed;
        bound_position += o.bound_position_mm2;
        bound_rotation += o.bound_rotation_deg2;
        // A NaN error of a failed scene would turn the ok sums into NaN. The quantile lists above
        // have already taken it in.
        if (o.failed) continue;
        ok_position += o.position_mm * o.position_mm;
        ok_rotation += o.rotation_deg * o.rotation_deg;
        ok_bound_position += o.bound_position_mm2;
        ok_bound_rotation += o.bound_rotation_deg2;
    }
    s.position_median_mm = Quantile(position, 0.5);
    s.position_p95_mm = Quantile(position, 0.95);
    s.rotation_median_deg = Quantile(rotation, 0.5);
    s.rotation_p95_deg = Quantile(rotation, 0.95);
    s.reprojection_rms_median = Quantile(rms, 0.5);
    s.mean_microseconds = s.scenes ? 1e6 * seconds / s.scenes : 0;
    const int ok = s.scenes - s.failures;
    // The RMS errors cover only the scenes that did not fail, while the bounds below cover all of
    // them, so the two are not directly comparable when there are failures.
    s.position_rms_mm = ok ? std::sqrt(ok_position / ok) : kNaN;
    s.rotation_rms_deg = ok ? std::sqrt(ok_rotation / ok) : kNaN;
    s.bound_position_mm = s.scenes ? std::sqrt(bound_position / s.scenes) : kNaN;
    s.bound_rotation_deg = s.scenes ? std::sqrt(bound_rotation / s.scenes) : kNaN;
    // RMS error over RMS bound on the same scenes, so the count cancels: squared errors summing to
    // 25 against bounds summing to 6.25 give 2. A value of 1 means the bound is met, and larger is
    // worse.
    s.position_efficiency = ok_bound_position > 0 ? std::sqrt(ok_position / ok_bound_position) : kNaN;
    s.rotation_efficiency = ok_bound_rotation > 0 ? std::sqrt(ok_rotation / ok_bound_rotation) : kNaN;
    return s;
}

} // namespace orthopose::eval
