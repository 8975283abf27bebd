// The check that solvers exact on noise-free input are exact in this
// evaluation: on scenes without noise their typical error must be rounding
// alone. An adapter that converts a peer's frame wrongly (a sign, a
// transpose, the inverse transform) is off by degrees and centimetres on
// every scene instead. The median is checked, not every scene: the peers do
// fail on a few noise-free scenes of their own accord (local minima, nearly
// affine views), and that is part of what the evaluation reports.
#ifndef ORTHOPOSE_EVAL_EXACTNESS_CHECK_H
#define ORTHOPOSE_EVAL_EXACTNESS_CHECK_H

#include <span>
#include <string>
#include <vector>

#include <orthopose/eval/evaluation.h>

namespace orthopose::eval {

// Generous for the rounding of the single-precision angles and positions
// (which moves the range by some 1e-6 of the distance at 5 m) and for the
// peers' own stopping tolerances, and far below any frame error.
inline constexpr double kExactPositionTolerance = 1e-5; // of the distance
inline constexpr double kExactRotationToleranceDeg = 1e-3;

// The fewest scenes per noise-free setting for which the check is run. The
// peers miss the tolerances of their own accord on up to a third of the
// noise-free scenes (SQPnP at 3 m); a median of n such scenes misses them
// when half of them do, which happens by chance with probability 0.2 at
// n = 10, 0.04 at 25 and 3e-4 at 100.
inline constexpr int kMinExactnessScenes = 100;

struct ExactnessCheck {
    int checked = 0; // noise-free settings times exact solvers
    bool passed = true;
    // Whether the check was run, and if not, why.
    enum class Skip { kNo, kNothingToCheck, kTooFewScenes } skip = Skip::kNo;
    int fewest_scenes = 0; // in a noise-free setting
    // Each median beyond its tolerance, in the order of the results.
    struct Miss {
        std::string solver;
        double distance = 0;
        double position_mm = 0;
        double rotation_deg = 0;
    };
    std::vector<Miss> misses;
    // The worst median: its solver and distance, and its errors.
    std::string solver;
    double distance = 0;
    double position_mm = 0;
    double rotation_deg = 0;
};

// For every noise-free setting and every solver with exact_without_noise:
// the median position error must be within kExactPositionTolerance of the
// distance and the median rotation error within kExactRotationToleranceDeg.
// Not run (and passed) when there is no noise-free setting or no exact
// solver, or when a noise-free setting has fewer than kMinExactnessScenes
// scenes.
ExactnessCheck CheckExactness(const std::vector<SettingResult>& results, std::span<const SolverAdapter> solvers);

// One line for the report: "Conversion check: passed ...", "FAILED ...",
// "skipped: ..." or "not run ...".
std::string DescribeCheck(const ExactnessCheck& check);

// One line per miss of a failed check, naming the solver, the distance, both
// medians and their tolerances; none for a check that passed.
std::vector<std::string> DescribeMisses(const ExactnessCheck& check);

} // namespace orthopose::eval

#endif
