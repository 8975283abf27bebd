// SPDX-License-Identifier: MIT
// The evaluation's study of robustness: its families, the outliers it
// draws, how it judges an estimate against the truth, and how it counts
// the maximum-likelihood statuses.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orthopose/eval/families.h>
#include <orthopose/eval/mle_adapter.h>
#include <orthopose/eval/robustness.h>
#include <orthopose/eval/scene_draw.h>
#include <orthopose/linalg/rotation.h>

namespace {

using namespace orthopose;
using eval::kDegree;

// Follows the study stage by stage: a named family gives a layout, DrawScene turns it into a
// scene, and FitAtTruth fits the scene's clean angles at the true pose. JudgeFit then compares an
// estimate with both and fills an Outcome, and SummariseFit turns the outcomes of one solver into
// percentages. The later stages also get hand-built input, so that each expected number can be
// worked out on paper. In the verdicts truth_among and inside, -1 means that the question does not
// apply.
TEST(Families, NameTheSimulatorsLayouts) {
    const struct {
        const char* name;
        std::size_t sensors;
    } cases[] = {{"headset", 32}, {"controller", 24}, {"puck", 18}, {"frame", 10}, {"frame8", 8}, {"board", 4}};
    // Equal sizes here and the lookup of each distinct name below together show that the two lists
    // hold the same names, so a new family must be added to the cases as well.
    ASSERT_EQ(eval::FamilyNames().size(), std::size(cases));
    for (const auto& c : cases) {
        const eval::Family f = eval::FamilyNamed(c.name);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.layout.size(), c.sensors) << c.name;
        EXPECT_NE(std::find(eval::FamilyNames().begin(), eval::FamilyNames().end(), c.name), eval::FamilyNames().end());
    }
    // Caught by hand rather than with EXPECT_THROW because the message matters too: it must list
    // names that would have been accepted.
    try {
        eval::FamilyNamed("drone");
        ADD_FAILURE() << "an unknown family was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("controller"), std::string::npos) << e.what();
    }
}

// A scene with outliers is the clean scene of its index with one angle of
// each outlier changed by a gross error, the others untouched.
TEST(DrawScene, ContaminatesTheCleanScenesAngles) {
    const sim::Layout layout = sim::ControllerLayout();
    for (int outliers : {1, 2}) {
        for (int index = 0; index < 40; ++index) {
            const eval::Scene clean = eval::DrawScene(layout, {1, 1e-4}, {}, index);
            // Same index, noise and options as the clean scene, so the geometry and the noise
            // agree and the outliers are the only difference.
            const eval::Scene dirty = eval::DrawScene(layout, {1, 1e-4, std::nullopt, outliers}, {}, index);
            ASSERT_EQ(dirty.problem.n, clean.problem.n);
            EXPECT_EQ(dirty.problem.noise_sigma, 1e-4);
            ASSERT_EQ(dirty.outliers.size(), static_cast<std::size_t>(outliers));
            // The order is a requirement, not a detail: the binary_search below gives wrong
            // answers on an unsorted list.
            EXPECT_TRUE(std::is_sorted(dirty.outliers.begin(), dirty.outliers.end()));
            EXPECT_TRUE(clean.outliers.empty());
            for (int i = 0; i < clean.problem.n; ++i) {
                const bool outlier = std::binary_search(dirty.outliers.begin(), dirty.outliers.end(), i);
                int changed = 0;
                for (int axis = 0; axis < 2; ++axis) {
                    const double d = std::fabs(dirty.problem.S_in[axis][i] - clean.problem.S_in[axis][i]);
                    // An exact test against zero works because an untouched angle is the same
                    // number in both scenes, noise included.
                    if (d == 0) continue;
                    ++changed;
                    // The relative slack of 1e-5 covers the rounding of the two stored
                    // single-precision angles whose difference is taken.
                    EXPECT_GE(d, eval::kOutlierMin * (1 - 1e-5));
                    EXPECT_LE(d, eval::kOutlierMax * (1 + 1e-5));
                }
                EXPECT_EQ(changed, outlier ? 1 : 0) << "scene " << index << ", column " << i;
            }
        }
    }
    // Outliers are drawn for the ideal station only; asking for them together with a real
    // station's generation is refused.
    EXPECT_THROW(eval::DrawScene(layout, {1, 0, STATION_LH2, 1}, {}, 0), std::invalid_argument);
}

// Multiplying from the left turns the object's axes about the z axis of the station's frame. The
// translation is kept, so the result differs from the pose in rotation alone.
sim::Pose Turned(const sim::Pose& pose, double degrees) {
    using linalg::operator*;
    return {sim::RotationAbout({0, 0, 1}, degrees * kDegree) * pose.R, pose.t};
}

// Keeps a scene with its fit at the truth, so that one scene can judge many estimates. Each call
// starts from a fresh Outcome and leaves nothing behind for the next.
struct Judged {
    eval::Scene scene;
    eval::TruthFit fit;
    eval::Outcome judge(const eval::Estimate& e) const {
        eval::Outcome o;
        eval::JudgeFit(o, e, scene, fit);
        return o;
    }
};

// Draws scene 3 at 2 m without noise, so the outliers are the only angles that disagree with the
// truth. The fit needs the finished scene and is therefore filled in second.
Judged JudgedScene(int outliers) {
    Judged j{eval::DrawScene(sim::HeadsetLayout(), {2, 0, std::nullopt, outliers}, {}, 3), {}};
    j.fit = eval::FitAtTruth(j.scene);
    return j;
}

TEST(JudgeFit, TellsTheTruthFromAPoseAwayAndFromNone) {
    const Judged j = JudgedScene(1);
    // One sensor holds the outlier, and the whole sensor is left out of the clean angles.
    EXPECT_EQ(j.fit.clean.n, j.scene.problem.n - 1);
    // The clean angles fit the truth to their float rounding.
    EXPECT_LT(j.fit.cost, 1e-12);

    const eval::Outcome truth = j.judge({j.scene.truth, 0});
    EXPECT_FALSE(truth.no_pose || truth.away || truth.other_fit || truth.ambiguous);
    EXPECT_EQ(truth.truth_among, -1);
    // The estimate is not ambiguous and carries no covariance, so neither truth_among nor inside
    // has anything to judge.
    EXPECT_EQ(truth.inside, -1);

    // A tenth of a degree is far beyond rounding: away, and a worse fit.
    const eval::Outcome off = j.judge({Turned(j.scene.truth, 0.1), 0});
    EXPECT_TRUE(off.away);
    EXPECT_FALSE(off.other_fit);
    // A hundredth of a millidegree is within ten standard deviations of
    // 1e-5 rad.
    EXPECT_FALSE(j.judge({Turned(j.scene.truth, 1e-5), 0}).away);

    // A missing pose is counted as such and not also as away, which keeps the two shares separate.
    const eval::Outcome none = j.judge({eval::NoPose(), 0});
    EXPECT_TRUE(none.no_pose);
    EXPECT_FALSE(none.away);

    // The first pose is 5 degrees off but the truth is among the alternatives: away is still set,
    // as it goes by the first pose, while truth_among becomes 1. With the alternative at -5
    // degrees neither pose is the truth, and it becomes 0.
    eval::Estimate two{Turned(j.scene.truth, 5), 0};
    two.ambiguous = true;
    two.others = {j.scene.truth};
    const eval::Outcome flagged = j.judge(two);
    EXPECT_TRUE(flagged.away && flagged.ambiguous);
    EXPECT_EQ(flagged.truth_among, 1);
    two.others = {Turned(j.scene.truth, -5)};
    EXPECT_EQ(j.judge(two).truth_among, 0);
}

// With eight scenes each one weighs 12.5 percent, so every expected share can be read back as a
// number of scenes.
TEST(SummariseFit, CountsFooledAmbiguousAndUnflaggedOtherFits) {
    std::vector<eval::SceneOutcome> scenes(8);
    const auto set = [&](int k, bool no_pose, bool away, bool other_fit, bool ambiguous) {
        eval::Outcome o;
        o.no_pose = no_pose;
        o.away = away;
        o.other_fit = other_fit;
        o.ambiguous = ambiguous;
        scenes[k].solvers = {o};
    };
    set(0, true, false, false, false);  // no pose
    set(1, false, true, false, false);  // fooled
    set(2, false, true, false, true);   // away, flagged
    set(3, false, true, true, false);   // another fit, silent
    set(4, false, true, true, true);    // another fit, flagged
    set(5, false, false, false, true);  // at the truth, flagged
    set(6, false, false, false, false);
    set(7, false, false, false, false);
    const eval::FitSummary s = eval::SummariseFit(scenes, 0);
    EXPECT_EQ(s.scenes, 8);
    EXPECT_DOUBLE_EQ(s.no_pose, 12.5);
    EXPECT_DOUBLE_EQ(s.away, 50);
    // Scene 1 alone: away, not flagged as ambiguous, and not explained by another fit. Scene 3 is
    // just as silent but counts as an unflagged other fit.
    EXPECT_DOUBLE_EQ(s.fooled, 12.5);
    EXPECT_DOUBLE_EQ(s.unflagged_other_fit, 12.5);
    EXPECT_DOUBLE_EQ(s.ambiguous, 37.5);
    // Scenes 0 to 4, that is no pose or away, make 5 of 8. Scene 5 is flagged but lies at the
    // truth, so it is no failure.
    EXPECT_DOUBLE_EQ(s.failures, 62.5);
    // No outcome above sets truth_among or inside, and a share of no scenes is NaN rather than 0.
    EXPECT_TRUE(std::isnan(s.truth_among));
    EXPECT_TRUE(std::isnan(s.inside));
}

TEST(TruthInside, ReadsTheCovarianceByItsLaw) {
    const sim::Pose truth = sim::FarPose();
    sim::Pose estimate = truth;
    estimate.t[0] += 3e-3; // 3 mm off along x
    eval::PoseCovariance c;
    c.used = 10;
    c.noise_known = true;
    // The first three covariance entries are for rotation and the last three for translation in
    // metres. Only x is off, by 3 mm, so the squared distance is (3 / sd_mm)^2, for example 16 at
    // 0.75. The lambda holds c by reference, so later changes to noise_known and used take effect.
    const auto with_sd = [&](double sd_mm) {
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b) c.cov[a][b] = a == b ? std::pow(a < 3 ? 1e-3 : sd_mm * 1e-3, 2) : 0;
        return eval::TruthInside(c, estimate, truth);
    };
    // chi-square(6) at 0.95 is 12.59: 3 standard deviations (9) inside, 4
    // (16) outside.
    EXPECT_EQ(with_sd(1.0), 1);
    EXPECT_EQ(with_sd(0.75), 0);
    // The estimated-noise law is wider: 6 F(6, 14) at 0.95 is 17.1
    c.noise_known = false;
    EXPECT_EQ(with_sd(0.75), 1);
    EXPECT_EQ(with_sd(0.6), 0); // 25 > 17.1
    // With the noise estimated and only 6 used, there is no verdict at all, neither inside nor
    // outside.
    c.used = 6;
    EXPECT_EQ(with_sd(1.0), -1);
}

TEST(MleFromResult, CountsAnAmbiguousSolveByItsFirstPose) {
    MleResultEx ex;
    // Clears the whole struct, so the covariance entries off the diagonal are zero and the test
    // sets only what it needs.
    std::memset(&ex, 0, sizeof ex);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            ex.result.T[r][c] = r == c ? 1.0f : 0.0f;
            ex.T2[r][c] = r == c ? 1.0f : 0.0f;
        }
    // The translation is the fourth column. The two poses differ only in y, 2 against 3, which
    // tells them apart below.
    ex.result.T[1][3] = 2.0f;
    ex.T2[1][3] = 3.0f;
    ex.result.nUsed = 9;
    for (int a = 0; a < 6; ++a) ex.result.cov[a][a] = 1e-6;

    ex.result.status = MLE_AMBIGUOUS;
    eval::Estimate e = eval::FromResult(ex, 1e-6, true);
    EXPECT_TRUE(e.ambiguous);
    EXPECT_EQ(e.pose.t[1], 2.0);
    ASSERT_EQ(e.others.size(), 1u);
    EXPECT_EQ(e.others[0].t[1], 3.0);
    ASSERT_TRUE(e.covariance);
    EXPECT_TRUE(e.covariance->noise_known);
    EXPECT_EQ(e.covariance->used, 9);
    EXPECT_EQ(e.seconds, 1e-6);

    // T2 still holds the second pose from before; on success it must not turn up among the
    // alternatives.
    ex.result.status = MLE_SUCCESS;
    e = eval::FromResult(ex, 0, false);
    EXPECT_FALSE(e.ambiguous);
    EXPECT_TRUE(e.others.empty());
    EXPECT_EQ(e.pose.t[1], 2.0);

    // T and the covariance still hold finite values here, so the status alone must make the pose
    // NaN and drop the covariance.
    for (MleStatus status : {MLE_POOR_FIT, MLE_NO_CONVERGENCE, MLE_DEGENERATE}) {
        ex.result.status = status;
        e = eval::FromResult(ex, 0, true);
        EXPECT_TRUE(std::isnan(e.pose.t[0])) << status;
        EXPECT_FALSE(e.covariance);
    }
}

} // namespace
