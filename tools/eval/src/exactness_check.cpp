#include <orthopose/eval/exactness_check.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orthopose::eval {

ExactnessCheck CheckExactness(const std::vector<SettingResult>& results, std::span<const SolverAdapter> solvers) {
    ExactnessCheck check;
    double worst = -1;
    for (const SettingResult& r : results) {
        if (r.setting.noise_sigma != 0) continue;
        for (std::size_t k = 0; k < solvers.size(); ++k) {
            if (!solvers[k].exact_without_noise) continue;
            const Summary s = SummariseSolver(r.scenes, static_cast<int>(k));
            ++check.checked;
            // Each median as a fraction of its tolerance; NaN is the worst.
            const double position = s.position_median_mm / (1000 * r.setting.distance * kExactPositionTolerance);
            const double rotation = s.rotation_median_deg / kExactRotationToleranceDeg;
            const double rank = std::isnan(position) || std::isnan(rotation) ? std::numeric_limits<double>::infinity()
                                                                             : std::max(position, rotation);
            if (rank > worst) {
                worst = rank;
                check.solver = solvers[k].name;
                check.distance = r.setting.distance;
                check.position_mm = s.position_median_mm;
                check.rotation_deg = s.rotation_median_deg;
            }
        }
    }
    check.passed = worst <= 1;
    return check;
}

std::string DescribeCheck(const ExactnessCheck& check) {
    if (check.checked == 0) return "Conversion check: not run (no noise-free setting, or no exact solver).";
    char line[512];
    std::snprintf(line, sizeof line,
                  "Conversion check: %s on %d noise-free medians of exact solvers; the worst, %s at %g m, "
                  "is %.3g mm and %.3g° off (tolerance %g of the distance and %g°).",
                  check.passed ? "passed" : "FAILED", check.checked, check.solver.c_str(), check.distance,
                  check.position_mm, check.rotation_deg, kExactPositionTolerance, kExactRotationToleranceDeg);
    return line;
}

} // namespace orthopose::eval
