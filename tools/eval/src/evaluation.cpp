// SPDX-License-Identifier: MIT
#include <orthopose/eval/evaluation.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

#include <orthopose/eval/pose_error.h>
#include <orthopose/eval/robustness.h>

namespace orthopose::eval {

// Turns one solver's estimate into errors against the scene's true pose, in millimetres and
// degrees.
Outcome Judge(const Estimate& estimate, const Scene& scene, const SceneBound& bound) {
    Outcome o;
    o.position_mm = 1000 * sim::PositionError(estimate.pose, scene.truth);
    o.rotation_deg = sim::RotationErrorDeg(estimate.pose, scene.truth);
    o.reprojection_rms = ReprojectionRms(estimate.pose, scene.problem);
    o.seconds = estimate.seconds;
    o.failed = IsFailure(estimate.pose, o.position_mm);
    // The bounds are variances, so the unit factors are squared: 1e-6 square metres become 1
    // square millimetre.
    constexpr double mm2 = 1e6, deg2 = 1 / (kDegree * kDegree);
    o.bound_position_mm2 = mm2 * bound.position_m2;
    o.bound_rotation_deg2 = deg2 * bound.rotation_rad2;
    return o;
}

// Threads share the scenes through a counter, and each writes only the slot of the scene it took.
// The vector has its full size from the start, so nothing moves and no lock is needed.
std::vector<SceneOutcome> EvaluateSetting(const sim::Layout& layout, const Setting& setting,
                                          const DrawOptions& options, int scenes,
                                          std::span<const SolverAdapter> solvers, int threads) {
    std::vector<SceneOutcome> out(static_cast<std::size_t>(scenes));
    std::atomic<int> next{0};
    std::exception_ptr error;
    std::atomic<bool> failed{false};
    const auto work = [&] {
        try {
            while (!failed) {
                // The increment is atomic, so no two threads get the same scene. The counter may
                // run past the end, which the next line catches.
                const int i = next++;
                if (i >= scenes) break;
                const Scene scene = DrawScene(layout, setting, options, i);
                SceneOutcome& o = out[static_cast<std::size_t>(i)];
                o.off_axis = scene.off_axis;
                o.points = scene.problem.n;
                const SceneBound bound = CramerRaoBound(scene.truth, scene.problem, setting.noise_sigma);
                const TruthFit fit = FitAtTruth(scene);
                for (const SolverAdapter& solver : solvers) {
                    const Estimate estimate = solver.solve(scene.problem);
                    // Outcomes are added in the order of the solvers, which lets SummariseSolver
                    // find one by its index.
                    o.solvers.push_back(Judge(estimate, scene, bound));
                    JudgeFit(o.solvers.back(), estimate, scene, fit);
                }
            }
        } catch (...) {
            // Only the thread that flips the flag first stores its exception; the others stop
            // before their next scene.
            if (!failed.exchange(true)) error = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too: 8 threads for 3 scenes start 2 more.
    for (int t = 1; t < std::min(threads, scenes); ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    // Read only after all joins, so no thread can still be writing it.
    if (error) std::rethrow_exception(error);
    return out;
}

std::vector<OffAxisBand> OffAxisBands(double field_of_view) {
    const auto degrees = [](double a) { return std::to_string(std::lround(a / kDegree)); };
    std::vector<OffAxisBand> bands;
    // Bands are 20 degrees wide and the last is cut at the edge: 50 degrees gives 0-20, 20-40 and
    // 40-50.
    for (int k = 0; k * 20 * kDegree < field_of_view; ++k) {
        const double lo = k * 20 * kDegree, hi = std::min((k + 1) * 20 * kDegree, field_of_view);
        bands.push_back({lo, hi, degrees(lo) + "-" + degrees(hi)});
    }
    // Opens the last band after its label is made, so a scene on the edge itself is still counted.
    if (!bands.empty()) bands.back().hi = std::numeric_limits<double>::infinity();
    return bands;
}

Summary SummariseSolver(const std::vector<SceneOutcome>& scenes, int solver, const OffAxisBand& band) {
    std::vector<Outcome> picked;
    for (const SceneOutcome& s : scenes)
        if (s.off_axis >= band.lo && s.off_axis < band.hi) picked.push_back(s.solvers[solver]);
    return Summarise(picked);
}

Summary SummariseSolver(const std::vector<SceneOutcome>& scenes, int solver) {
    return SummariseSolver(scenes, solver, {0, std::numeric_limits<double>::infinity(), "all"});
}

double MeanPoints(const std::vector<SceneOutcome>& scenes) {
    double sum = 0;
    for (const SceneOutcome& s : scenes) sum += s.points;
    // An empty list gives 0 instead of a division by zero.
    return scenes.empty() ? 0 : sum / static_cast<double>(scenes.size());
}

} // namespace orthopose::eval
