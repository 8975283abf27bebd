/*
 * Runs solvers over drawn scenes and checks what is then computed from their errors, from the
 * outcome of a single scene to the verdict on a whole evaluation. The EvaluateSetting tests do the
 * real work on worker threads, with a stub solver beside a real one so that one error can be
 * worked out by hand. The band, summary and exactness tests instead build their outcomes
 * themselves, with errors chosen so that the expected median follows from a short list. The
 * exactness tests go on to the text made from the check, both its summary line and the list of
 * misses.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orthopose/eval/evaluation.h>
#include <orthopose/eval/exactness_check.h>
#include <orthopose/eval/ortho_adapter.h>
#include <orthopose/eval/pose_error.h>

namespace {

using namespace orthopose;
using eval::kDegree;

// Stands for a solver error that is not a number, to show that such a median fails the check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A solver that answers the same pose whatever it is asked.
eval::Estimate FixedAnswer(const eval::Problem&) { return {{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 2, 0}}, 0}; }

// Scene i must land in slot i whichever thread evaluates it, so the two runs are compared slot by
// slot. The errors are compared for exact equality, which also rules out NaN, since NaN equals
// nothing.
TEST(EvaluateSetting, OutcomesDoNotDependOnTheThreadCount) {
    const sim::Layout layout = sim::HeadsetLayout();
    const eval::SolverAdapter solvers[] = {eval::kOrthoSolveAdapter, {"fixed", false, FixedAnswer}};
    const auto one = eval::EvaluateSetting(layout, {3, 1e-4}, {}, 60, solvers, 1);
    const auto four = eval::EvaluateSetting(layout, {3, 1e-4}, {}, 60, solvers, 4);
    ASSERT_EQ(one.size(), 60u);
    ASSERT_EQ(four.size(), 60u);
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].off_axis, four[i].off_axis);
        EXPECT_EQ(one[i].points, four[i].points);
        ASSERT_EQ(four[i].solvers.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(one[i].solvers[k].position_mm, four[i].solvers[k].position_mm);
            EXPECT_EQ(one[i].solvers[k].rotation_deg, four[i].solvers[k].rotation_deg);
            EXPECT_EQ(one[i].solvers[k].failed, four[i].solvers[k].failed);
        }
        // Each solver is judged on the same scene: the fixed answer's error
        // is the distance of the truth's translation from (0, 2, 0).
        const eval::Scene scene = eval::DrawScene(layout, {3, 1e-4}, {}, static_cast<int>(i));
        // FixedAnswer ignores its problem, so an empty one will do; the factor 1000 turns metres
        // into millimetres.
        EXPECT_NEAR(four[i].solvers[1].position_mm, 1000 * sim::PositionError(FixedAnswer({}).pose, scene.truth), 1e-9);
    }
}

TEST(EvaluateSetting, RethrowsAnErrorFromAWorkerThread) {
    const sim::Layout headset = sim::HeadsetLayout();
    // Cutting the layout to five sensors is what makes the evaluation throw. An exception that
    // leaves a thread's function ends the program, so it has to be carried over to the calling
    // thread for EXPECT_THROW to see it.
    const sim::Layout five(headset.begin(), headset.begin() + 5);
    const eval::SolverAdapter solvers[] = {eval::kOrthoSolveAdapter};
    EXPECT_THROW(eval::EvaluateSetting(five, {2, 0}, {}, 8, solvers, 3), std::runtime_error);
}

TEST(OffAxisBands, CoverTheFieldOfViewInTwentyDegreeSteps) {
    const auto sixty = eval::OffAxisBands(60 * kDegree);
    ASSERT_EQ(sixty.size(), 3u);
    EXPECT_EQ(sixty[0].label, "0-20");
    EXPECT_EQ(sixty[2].label, "40-60");
    EXPECT_DOUBLE_EQ(sixty[1].lo, 20 * kDegree);
    EXPECT_DOUBLE_EQ(sixty[1].hi, 40 * kDegree);
    EXPECT_TRUE(std::isinf(sixty[2].hi)) << "a centroid rounded past the edge still counts";
    // A field of view that is no multiple of 20 degrees gets a shorter last band, labelled with
    // the true edge.
    const auto fifty = eval::OffAxisBands(50 * kDegree);
    ASSERT_EQ(fifty.size(), 3u);
    EXPECT_EQ(fifty[2].label, "40-50");
}

TEST(SummariseSolver, PicksTheScenesOfABand) {
    std::vector<eval::SceneOutcome> scenes;
    // The position error of each scene is its own off-axis angle in degrees, so a median tells
    // which scenes were picked: 5 and 15 in the first band give 10.
    for (double deg : {5.0, 15.0, 25.0, 45.0, 60.0})
        scenes.push_back({deg * kDegree, 10, {{deg, 0, 0, 0, false}}});
    const auto bands = eval::OffAxisBands(60 * kDegree);
    EXPECT_EQ(eval::SummariseSolver(scenes, 0, bands[0]).position_median_mm, 10);
    EXPECT_EQ(eval::SummariseSolver(scenes, 0, bands[1]).scenes, 1);
    // The scenes at 45 and 60 degrees give (45 + 60) / 2 = 52.5; the one right on the edge counts
    // because the last band has no upper end.
    EXPECT_EQ(eval::SummariseSolver(scenes, 0, bands[2]).position_median_mm, 52.5);
    EXPECT_EQ(eval::SummariseSolver(scenes, 0).scenes, 5);
}

// ---- The conversion check ------------------------------------------------

// A setting of `scenes` scenes (at least the check's minimum) that repeat the
// given errors in turn, so that their medians are those of the lists.
eval::SettingResult Setting(double distance, double noise, std::vector<double> position_mm,
                            std::vector<double> rotation_deg, int scenes = eval::kMinExactnessScenes + 1) {
    eval::SettingResult r{{distance, noise}, {}};
    for (int i = 0; i < scenes; ++i) {
        // One index serves both lists, so rotation_deg needs at least as many entries as
        // position_mm, which must not be empty because the index is a remainder by its size.
        const std::size_t k = static_cast<std::size_t>(i) % position_mm.size();
        r.scenes.push_back({0, 10, {{position_mm[k], rotation_deg[k], 0, 0, false}}});
    }
    return r;
}

TEST(ExactnessCheck, JudgesTheMedianOfEachNoiseFreeSetting) {
    // The flag after the name decides whether the check judges a solver: the same errors that fail
    // under `exact` must pass under `inexact`.
    const eval::SolverAdapter exact[] = {{"peer", true, FixedAnswer}};
    const eval::SolverAdapter inexact[] = {{"ortho", false, FixedAnswer}};
    // At 5 m the position tolerance is 0.05 mm; the rotation one 1e-3 deg.
    const struct {
        const char* name;
        // The position tolerance is 0.01 mm per metre, so a median of 0.02 mm fails at 1 m though
        // it would pass at 5 m. One wild scene in three leaves the median at 2e-3. A NaN median
        // must fail even though any ordered comparison with NaN is false.
        std::vector<eval::SettingResult> results;
        bool passed;
    } cases[] = {
        {"rounding level", {Setting(5, 0, {1e-3, 2e-3, 3e-3}, {1e-5, 1e-5, 1e-5})}, true},
        {"a few wild scenes", {Setting(5, 0, {1e-3, 2e-3, 900}, {1e-5, 1e-5, 170})}, true},
        {"position off", {Setting(5, 0, {0.04, 0.06, 0.07}, {1e-5, 1e-5, 1e-5})}, false},
        {"rotation off", {Setting(5, 0, {1e-3, 1e-3, 1e-3}, {1e-5, 2e-3, 3e-3})}, false},
        {"NaN medians", {Setting(5, 0, {kNaN, kNaN, 1e-3}, {kNaN, kNaN, 1e-5})}, false},
        {"tolerance scales with distance", {Setting(1, 0, {0.02, 0.02, 0.02}, {1e-5, 1e-5, 1e-5})}, false},
        {"noisy settings do not count", {Setting(5, 1e-4, {9, 9, 9}, {1, 1, 1})}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval::CheckExactness(c.results, exact).passed, c.passed) << c.name;
        EXPECT_TRUE(eval::CheckExactness(c.results, inexact).passed) << c.name << ": not an exact solver";
    }
}

TEST(ExactnessCheck, NamesTheWorstMedianAndEveryMiss) {
    const eval::SolverAdapter solvers[] = {{"good", true, FixedAnswer}, {"bad", true, FixedAnswer}};
    const auto two_solvers = [](double distance, double bad_mm, double bad_deg) {
        eval::SettingResult r{{distance, 0}, {}};
        // All scenes of a setting carry the same errors, so each median is that value, and the
        // count is the smallest that the check accepts.
        for (int i = 0; i < eval::kMinExactnessScenes; ++i)
            r.scenes.push_back({0, 10, {{1e-4, 1e-6, 0, 0, false}, {bad_mm, bad_deg, 0, 0, false}}});
        return r;
    };
    // At 1 m "bad" is off in rotation only, at 2 m in both, at 3 m by rounding.
    const eval::ExactnessCheck check =
        eval::CheckExactness({two_solvers(1, 1e-4, 0.5), two_solvers(2, 3, 0.75), two_solvers(3, 1e-4, 1e-6)}, solvers);
    EXPECT_FALSE(check.passed);
    EXPECT_EQ(check.skip, eval::ExactnessCheck::Skip::kNo);
    // Three noise-free settings times two exact solvers.
    EXPECT_EQ(check.checked, 6);
    EXPECT_EQ(check.solver, "bad");
    // At 2 m the rotation is 750 times its tolerance and the position 150 times; at 1 m the
    // rotation is 500 times over and the position within bounds.
    EXPECT_EQ(check.distance, 2);
    EXPECT_EQ(check.position_mm, 3);
    EXPECT_EQ(eval::DescribeCheck(check).rfind("Conversion check: FAILED", 0), 0u) << eval::DescribeCheck(check);

    const std::vector<std::string> misses = eval::DescribeMisses(check);
    // The setting at 3 m is no miss, and "good" has none. A miss quotes both medians, even where
    // just one is off, as at 1 m.
    ASSERT_EQ(misses.size(), 2u);
    EXPECT_EQ(misses[0], "bad at 1 m without noise: median position error 0.0001 mm (tolerance 0.01 mm), median "
                         "rotation error 0.5° (tolerance 0.001°)");
    EXPECT_EQ(misses[1], "bad at 2 m without noise: median position error 3 mm (tolerance 0.02 mm), median "
                         "rotation error 0.75° (tolerance 0.001°)");
}

TEST(ExactnessCheck, SaysWhyItDidNotRun) {
    const eval::SolverAdapter solvers[] = {{"peer", true, FixedAnswer}};
    // The single setting is noisy, which leaves nothing to judge; a check that did not run counts
    // as passed.
    const eval::ExactnessCheck none = eval::CheckExactness({Setting(2, 1e-4, {1}, {1})}, solvers);
    EXPECT_EQ(none.skip, eval::ExactnessCheck::Skip::kNothingToCheck);
    EXPECT_EQ(none.checked, 0);
    EXPECT_TRUE(none.passed);
    EXPECT_EQ(eval::DescribeCheck(none).rfind("Conversion check: not run", 0), 0u);

    // One scene too few in one of the noise-free settings: not run, even
    // where its errors are far beyond the tolerance.
    const int fewest = eval::kMinExactnessScenes - 1;
    const eval::ExactnessCheck few = eval::CheckExactness(
        {Setting(1, 0, {1e-4}, {1e-6}), Setting(2, 0, {900}, {170}, fewest), Setting(2, 1e-4, {1}, {1}, 3)}, solvers);
    EXPECT_EQ(few.skip, eval::ExactnessCheck::Skip::kTooFewScenes);
    // The first setting has enough scenes, yet one short noise-free setting skips the whole check.
    // The count reported is that of the short setting, not the 3 scenes of the noisy one.
    EXPECT_EQ(few.fewest_scenes, fewest);
    EXPECT_TRUE(few.passed);
    EXPECT_TRUE(eval::DescribeMisses(few).empty());
    const std::string line = eval::DescribeCheck(few);
    // rfind with position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(line.rfind("Conversion check: skipped: " + std::to_string(fewest) + " scenes", 0), 0u) << line;
    EXPECT_NE(line.find(std::to_string(eval::kMinExactnessScenes)), std::string::npos) << line;

    // At the minimum it runs.
    EXPECT_EQ(eval::CheckExactness({Setting(2, 0, {900}, {170}, eval::kMinExactnessScenes)}, solvers).skip,
              eval::ExactnessCheck::Skip::kNo);
}

} // namespace
