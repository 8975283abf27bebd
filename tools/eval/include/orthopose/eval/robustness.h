// SPDX-License-Identifier: MIT
// Whether a solver was fooled: how each estimate stands against the truth
// and against the angles that are not outliers, and the table of those
// counts.
//
// A pose is away from the truth when its error e (sim::PoseError) has
// e^T F e > kAwayMahalanobis, F = J^T J / s^2 the Fisher information of the
// clean angles (every angle but the outliers') at the truth, s the scene's
// noise or kAwayFloorSigma, whichever is larger: more than 10 standard
// deviations off, where s is at least 1e-5 rad (a third of the noise of
// real receivers), so that the rounding of float angles and the stopping
// tolerances of OpenCV's solvers, which leave errors of a few 1e-6 rad on
// noise-free angles, stay well inside: what is away is a wrong pose. A
// pose away from the truth fits as well as the truth when its cost on the
// clean angles (the sum of their squared residuals) is at most the truth's
// plus kOtherFitMargin s^2 (the 0.99 point of chi-square(6)): a scene where
// that happens has a second pose that the data do not rule out, and one
// where it does not happen has the truth as its only fit near the returned
// pose. An estimate away from the truth that fits worse than it, and that
// the solver did not flag as ambiguous, is "fooled".
//
// A solver's covariance holds the truth when e^T cov^-1 e is within the
// 0.95 point of its law (PoseCovariance): counted on estimates of at least
// kCoverageMinPoints used sensors.
#ifndef ORTHOPOSE_EVAL_ROBUSTNESS_H
#define ORTHOPOSE_EVAL_ROBUSTNESS_H

#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include <orthopose/eval/evaluation.h>
#include <orthopose/eval/scene_draw.h>
#include <orthopose/eval/statistics.h>

namespace orthopose::eval {

inline constexpr double kAwayMahalanobis = 100;
inline constexpr double kAwayFloorSigma = 1e-5;
inline constexpr double kOtherFitMargin = 16.811893829; // chi-square(6) at 0.99
inline constexpr int kCoverageMinPoints = 7;
inline constexpr double kCoverageLevel = 0.95;

// What the judging of every estimate of a scene needs: the clean angles,
// their information at the truth, and their cost there.
struct TruthFit {
    sim::SolverPoints clean;
    std::array<std::array<double, 6>, 6> information{}; // J^T J / s^2
    double sigma2 = 0;                                   // s^2
    double cost = 0;                                     // at the truth
};

TruthFit FitAtTruth(const Scene& scene);

// The cost of the pose on the clean angles.
double CleanCost(const sim::Pose& pose, const TruthFit& fit);

// Whether the pose is away from the truth (see above).
bool AwayFromTruth(const sim::Pose& pose, const sim::Pose& truth, const TruthFit& fit);

// Whether the truth lies inside the 95 % region of the covariance: 1 or 0,
// -1 when it is not counted (fewer than kCoverageMinPoints sensors used, or a
// covariance that is not positive definite).
int TruthInside(const PoseCovariance& covariance, const sim::Pose& estimate, const sim::Pose& truth);

// Fills the fields of `outcome` that judge the fit (statistics.h) for the
// estimate of a solver on the scene.
void JudgeFit(Outcome& outcome, const Estimate& estimate, const Scene& scene, const TruthFit& fit);

// The counts of one solver over a set of scenes, in per cent of the scenes
// (truth_among of the estimates that hold several poses, inside of those
// counted; NaN where there are none).
struct FitSummary {
    int scenes = 0;
    double no_pose = 0, away = 0, fooled = 0, unflagged_other_fit = 0, ambiguous = 0;
    double failures = 0; // no pose or away
    double truth_among = 0, inside = 0;
    double position_median_mm = 0, rotation_median_deg = 0, mean_microseconds = 0;
};

FitSummary SummariseFit(const std::vector<SceneOutcome>& scenes, int solver);

// The table of fit counts: a row per setting and solver, beginning with the
// setting's distance, noise and outliers, and what its columns mean.
void WriteFitTable(std::FILE* out, const std::vector<SettingResult>& results, std::span<const SolverAdapter> solvers);

} // namespace orthopose::eval

#endif
