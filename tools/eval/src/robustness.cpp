// SPDX-License-Identifier: MIT
#include <orthopose/eval/robustness.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <orthopose/eval/cramer_rao.h>
#include <orthopose/eval/report.h>
#include <orthopose/linalg/cholesky.h>

#include "mle_statistics.h"

namespace orthopose::eval {
namespace {

// Stands for a share with nothing to count; WriteFitTable prints it as "-" instead of a misleading
// 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The 0.95 quantile of chi-square with 6 degrees of freedom, one per pose parameter. It is a fixed
// number, while the F branch of TruthInside reads kCoverageLevel, so the two have to be changed
// together.
constexpr double kChiSquare6At95 = 12.591587243743977;

bool Finite(const sim::Pose& pose) {
    for (const sim::Vec3& row : pose.R)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return std::all_of(pose.t.begin(), pose.t.end(), [](double v) { return std::isfinite(v); });
}

// The quadratic form e' A e. With an information matrix as A it is the squared Mahalanobis length
// of the error e, so thresholds on it are squared as well.
double Quadratic(const std::array<std::array<double, 6>, 6>& A, const std::array<double, 6>& e) {
    double sum = 0;
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) sum += e[a] * A[a][b] * e[b];
    return sum;
}

// The factor 100.0 comes first so that the division is not done in integers: Percent(1, 8) is
// 12.5. An empty denominator gives NaN.
double Percent(int count, int of) { return of ? 100.0 * count / of : kNaN; }

} // namespace

// Builds the yardstick the judging functions share: the angles without gross error, the
// information they carry about the pose at the truth, and what the truth itself costs on them.
TruthFit FitAtTruth(const Scene& scene) {
    TruthFit fit;
    const Problem& p = scene.problem;
    for (int i = 0; i < p.n; ++i) {
        // The binary search needs scene.outliers in ascending order, which Contaminate in
        // scene_draw.cpp sees to by sorting.
        if (std::binary_search(scene.outliers.begin(), scene.outliers.end(), i)) continue;
        // k is the next free column, so the kept sensors stay packed: with sensor 2 an outlier,
        // sensors 0, 1 and 3 go to columns 0, 1 and 2.
        const int k = fit.clean.n++;
        for (int a = 0; a < 2; ++a) fit.clean.S_in[a][k] = p.S_in[a][i];
        for (int a = 0; a < 3; ++a) fit.clean.X_in[a][k] = p.X_in[a][i];
    }
    // Without the floor a noise of zero would make the information below infinite and count the
    // smallest numerical error as away.
    fit.sigma2 = std::pow(std::max(p.noise_sigma, kAwayFloorSigma), 2);
    // Sums J' J / sigma^2 row by row, each angle adding the outer product of its Jacobian row, in
    // the pose parameters that sim::PoseError also uses.
    for (const std::array<double, 6>& row : AngleJacobian(scene.truth, Problem(fit.clean)))
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b) fit.information[a][b] += row[a] * row[b] / fit.sigma2;
    // Comes last because CleanCost reads the clean angles filled in above.
    fit.cost = CleanCost(scene.truth, fit);
    return fit;
}

// Turns the RMS back into a sum of squares over the 2n angles: 10 sensors at 0.001 rad give 2 * 10
// * 1e-6 = 2e-5. The result is in squared radians, not in noise variances, so a margin added to it
// has to be scaled by sigma2.
double CleanCost(const sim::Pose& pose, const TruthFit& fit) {
    if (fit.clean.n == 0) return 0;
    const double rms = sim::ReprojectionRms(pose, fit.clean);
    return 2.0 * fit.clean.n * rms * rms;
}

bool AwayFromTruth(const sim::Pose& pose, const sim::Pose& truth, const TruthFit& fit) {
    // Written as "not within" instead of "beyond" so that a NaN distance, for which every
    // comparison is false, counts as away.
    return !(Quadratic(fit.information, sim::PoseError(pose, truth)) <= kAwayMahalanobis);
}

// Three-valued: 1 when the truth lies inside the 95 % region, 0 when outside, -1 when it cannot be
// judged. SummariseFit leaves the -1 cases out of the denominator.
int TruthInside(const PoseCovariance& covariance, const sim::Pose& estimate, const sim::Pose& truth) {
    if (covariance.used < kCoverageMinPoints) return -1;
    linalg::Matrix<6> cov;
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) cov[a][b] = covariance.cov[a][b];
    const linalg::Cholesky<6> factor(cov);
    // Without a positive definite covariance there is no ellipsoid to test against, so the solve
    // is not judged instead of being counted as a miss.
    if (!factor.PositiveDefinite()) return -1;
    const std::array<double, 6> e = sim::PoseError(estimate, truth);
    // Solving cov x = e and taking e' x gives e' cov^-1 e without forming the inverse.
    const linalg::Vector<6> x = factor.Solve(e);
    double m = 0;
    for (int a = 0; a < 6; ++a) m += e[a] * x[a];
    if (covariance.noise_known) return m <= kChiSquare6At95;
    // With the noise estimated from the residuals, m / 6 is held against F(6, 2n - 6): two angles
    // per sensor less six pose parameters, so 10 sensors leave 14. An upper tail of at least 0.05
    // means inside at the 95 % level. The second count is positive only above 3 sensors, which
    // kCoverageMinPoints has to guarantee.
    return mle::f_upper_tail(m / 6, 6, 2 * covariance.used - 6) >= 1 - kCoverageLevel;
}

// Expects a fresh outcome: what is not decided here keeps the value it came with, and SummariseFit
// reads a negative truth_among or inside as not judged.
void JudgeFit(Outcome& outcome, const Estimate& estimate, const Scene& scene, const TruthFit& fit) {
    outcome.no_pose = !Finite(estimate.pose);
    // Returning here keeps no_pose and away exclusive, which lets SummariseFit add the two into
    // failures without counting a scene twice.
    if (outcome.no_pose) return;
    outcome.ambiguous = estimate.ambiguous;
    outcome.away = AwayFromTruth(estimate.pose, scene.truth, fit);
    // Set only for poses that are away: a second minimum that explains the clean angles about as
    // well as the truth. The margin counts noise variances, hence the factor sigma2.
    outcome.other_fit =
        outcome.away && CleanCost(estimate.pose, fit) <= fit.cost + kOtherFitMargin * fit.sigma2;
    if (!estimate.others.empty()) {
        // The main pose counts as one of the candidates, so the others matter only when it is
        // away.
        bool among = !outcome.away;
        for (const sim::Pose& other : estimate.others)
            among = among || (Finite(other) && !AwayFromTruth(other, scene.truth, fit));
        outcome.truth_among = among;
    }
    if (estimate.covariance) outcome.inside = TruthInside(*estimate.covariance, estimate.pose, scene.truth);
}

// Reduces one solver's column over all scenes; solver is the index into each scene's solvers.
FitSummary SummariseFit(const std::vector<SceneOutcome>& scenes, int solver) {
    FitSummary s;
    int no_pose = 0, away = 0, fooled = 0, unflagged = 0, ambiguous = 0, several = 0, among = 0, counted = 0,
        inside = 0;
    std::vector<double> position, rotation;
    double seconds = 0;
    for (const SceneOutcome& scene : scenes) {
        const Outcome& o = scene.solvers[static_cast<std::size_t>(solver)];
        no_pose += o.no_pose;
        away += o.away;
        // Splits the away scenes without an ambiguity flag: those fitting worse than the truth
        // count as fooled, those fitting as well count as unflagged. A flagged scene is in
        // neither, so the two shares need not add up to away.
        fooled += o.away && !o.other_fit && !o.ambiguous;
        unflagged += o.other_fit && !o.ambiguous;
        ambiguous += o.ambiguous;
        several += o.truth_among >= 0;
        among += o.truth_among == 1;
        counted += o.inside >= 0;
        inside += o.inside == 1;
        position.push_back(o.position_mm);
        rotation.push_back(o.rotation_deg);
        seconds += o.seconds;
    }
    s.scenes = static_cast<int>(scenes.size());
    s.no_pose = Percent(no_pose, s.scenes);
    s.away = Percent(away, s.scenes);
    s.fooled = Percent(fooled, s.scenes);
    s.unflagged_other_fit = Percent(unflagged, s.scenes);
    s.ambiguous = Percent(ambiguous, s.scenes);
    s.failures = Percent(no_pose + away, s.scenes);
    // These two shares are taken over the solves that could be judged, not over all scenes, and
    // are NaN when there were none.
    s.truth_among = Percent(among, several);
    s.inside = Percent(inside, counted);
    // Quantile ranks NaN as infinity, so with NaN errors in 3 of 5 scenes the median is infinite.
    s.position_median_mm = Quantile(position, 0.5);
    s.rotation_median_deg = Quantile(rotation, 0.5);
    s.mean_microseconds = s.scenes ? 1e6 * seconds / s.scenes : 0;
    return s;
}

// Writes a Markdown table with one row per setting and solver. The solvers must be in the order in
// which the scenes were solved, because k indexes both solvers and SceneOutcome::solvers.
void WriteFitTable(std::FILE* out, const std::vector<SettingResult>& results, std::span<const SolverAdapter> solvers) {
    std::fprintf(out,
                 "\nAgainst the truth (%% of scenes). Away: more than %g standard deviations from the truth in "
                 "the Cramér-Rao metric of the clean angles (those without a gross error) at the noise or "
                 "%g rad, whichever is larger. Fooled: away, fitting the clean angles worse than the truth "
                 "(by more than the 0.99 point of chi-square(6) in noise variances), not flagged ambiguous. "
                 "Other fit, not flagged: away, fitting as well as the truth, not flagged. Failures: no "
                 "pose or away. Truth among: of the solves that returned several poses, those with one not "
                 "away. Inside 95 %%: the truth within the 0.95 region of the solver's covariance by its law "
                 "(chi-square(6) with the noise given, 6 F(6, 2n - 6) with it estimated), over the solves "
                 "with at least %d sensors used.\n\n",
                 std::sqrt(kAwayMahalanobis), kAwayFloorSigma, kCoverageMinPoints);
    // Header, separator and row format each have 15 columns and must be changed together.
    std::fputs("| distance (m) | noise (rad) | outliers | solver | no pose | away | fooled | other fit, not "
               "flagged | ambiguous | failures | truth among | inside 95 % | position median (mm) | rotation "
               "median (°) | µs per solve |\n",
               out);
    std::fputs("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n", out);
    for (const SettingResult& r : results)
        for (std::size_t k = 0; k < solvers.size(); ++k) {
            const FitSummary s = SummariseFit(r.scenes, static_cast<int>(k));
            // Returns a std::string by value; the temporaries live until the fprintf call has
            // ended, so the c_str() pointers passed to it stay valid.
            const auto cell = [](double v) { return std::isnan(v) ? std::string("-") : FormatNumber(v); };
            std::fprintf(out, "| %g | %g | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                         r.setting.distance, r.setting.noise_sigma, r.setting.outliers, solvers[k].name,
                         cell(s.no_pose).c_str(), cell(s.away).c_str(), cell(s.fooled).c_str(),
                         cell(s.unflagged_other_fit).c_str(), cell(s.ambiguous).c_str(), cell(s.failures).c_str(),
                         cell(s.truth_among).c_str(), cell(s.inside).c_str(),
                         FormatNumber(s.position_median_mm).c_str(), FormatNumber(s.rotation_median_deg).c_str(),
                         FormatNumber(s.mean_microseconds).c_str());
        }
}

} // namespace orthopose::eval
