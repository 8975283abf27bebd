/*
 * Tests on the noise-free settings whether the solvers marked exact recover the pose to within a
 * tolerance, and puts the outcome in words. CheckExactness first decides whether there is anything
 * to check and enough scenes to do it, then ranks each exact solver's medians against the
 * tolerances and records the misses and the single worst case. DescribeCheck and DescribeMisses
 * only format that record, so they need no results. The solvers must come in the order in which
 * the scenes were evaluated, as the same index picks the adapter and its outcomes.
 */
#include <orthopose/eval/exactness_check.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orthopose::eval {

ExactnessCheck CheckExactness(const std::vector<SettingResult>& results, std::span<const SolverAdapter> solvers) {
    ExactnessCheck check;
    const bool any_exact = std::any_of(solvers.begin(), solvers.end(),
                                       [](const SolverAdapter& s) { return s.exact_without_noise; });
    // The largest size_t stands for "no noise-free setting seen"; the first such setting replaces
    // it through std::min.
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (const SettingResult& r : results)
        if (r.setting.noise_sigma == 0) fewest = std::min(fewest, r.scenes.size());
    if (!any_exact || fewest == std::numeric_limits<std::size_t>::max()) {
        check.skip = ExactnessCheck::Skip::kNothingToCheck;
        return check;
    }
    // Narrowed only after the sentinel has been ruled out above, so that value never reaches the
    // int.
    check.fewest_scenes = static_cast<int>(fewest);
    if (check.fewest_scenes < kMinExactnessScenes) {
        check.skip = ExactnessCheck::Skip::kTooFewScenes;
        return check;
    }

    // Lies below every rank, so the first median checked becomes the worst even when its error is
    // exactly 0.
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
            // std::max(x, NaN) returns x and would hide a NaN rotation, so NaN becomes infinity
            // first. Fractions of 0.4 and 1.5 give rank 1.5: a miss through the rotation alone.
            const double rank = std::isnan(position) || std::isnan(rotation) ? std::numeric_limits<double>::infinity()
                                                                             : std::max(position, rotation);
            // A median exactly at its tolerance passes.
            if (!(rank <= 1))
                check.misses.push_back({solvers[k].name, r.setting.distance, s.position_median_mm,
                                        s.rotation_median_deg});
            // Tracked for passing medians too, so that DescribeCheck can name a worst case either
            // way. On a tie the earlier setting, then the earlier solver, stays.
            if (rank > worst) {
                worst = rank;
                check.solver = solvers[k].name;
                check.distance = r.setting.distance;
                check.position_mm = s.position_median_mm;
                check.rotation_deg = s.rotation_median_deg;
            }
        }
    }
    check.passed = check.misses.empty();
    return check;
}

std::string DescribeCheck(const ExactnessCheck& check) {
    switch (check.skip) {
    case ExactnessCheck::Skip::kNothingToCheck:
        return "Conversion check: not run (no noise-free setting, or no exact solver).";
    case ExactnessCheck::Skip::kTooFewScenes:
        return "Conversion check: skipped: " + std::to_string(check.fewest_scenes) +
               " scenes per noise-free setting are too few for a median to be rounding alone; it takes " +
               std::to_string(kMinExactnessScenes) + ", as the peers miss the tolerance on up to a third of them.";
    case ExactnessCheck::Skip::kNo:
        break;
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "Conversion check: %s on %d noise-free medians of exact solvers; the worst, %s at %g m, "
                  "is %.3g mm and %.3g° off (tolerance %g of the distance and %g°).",
                  check.passed ? "passed" : "FAILED", check.checked, check.solver.c_str(), check.distance,
                  check.position_mm, check.rotation_deg, kExactPositionTolerance, kExactRotationToleranceDeg);
    return line;
}

std::vector<std::string> DescribeMisses(const ExactnessCheck& check) {
    std::vector<std::string> lines;
    for (const ExactnessCheck::Miss& m : check.misses) {
        char line[512];
        // Repeats the position tolerance of CheckExactness, which grows with the distance, in
        // millimetres; the two must change together.
        std::snprintf(line, sizeof line,
                      "%s at %g m without noise: median position error %.3g mm (tolerance %.3g mm), median "
                      "rotation error %.3g° (tolerance %g°)",
                      m.solver.c_str(), m.distance, m.position_mm, 1000 * m.distance * kExactPositionTolerance,
                      m.rotation_deg, kExactRotationToleranceDeg);
        lines.push_back(line);
    }
    return lines;
}

} // namespace orthopose::eval
