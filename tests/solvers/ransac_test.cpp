// SPDX-License-Identifier: MIT
// The RANSAC loop on a toy estimator (its sampling, adaptive stopping, early
// exit, cap, local optimisation and determinism), and the pose estimator in
// it: gross outliers among the angles of 8 to 32 sensors are found and the
// pose recovered, and clean scenes end after the first sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "mle_internal.h"
#include "pose_ransac.h"
#include "ransac.h"
#include <orthopose/testing/scene_sim.h>

namespace {

namespace sim = orthopose::sim;
using orthopose::ransac::iterations_needed;
using orthopose::ransac::Options;
using orthopose::ransac::Score;

// One number measured many times, some measurements gross: a model is the
// value of one measurement, an inlier is within 0.5 of it.
struct ValueEstimator {
    using Model = double;
    static constexpr int kSampleSize = 1;
    static constexpr int kMaxModels = 1;

    std::vector<double> values;
    bool refines = false;
    mutable int fits = 0;
    mutable int refinements = 0;

    int size() const { return static_cast<int>(values.size()); }
    int fit(const int (&sample)[1], Model (&models)[1]) const
    {
        ++fits;
        models[0] = values[sample[0]];
        return 1;
    }
    Score score(const Model &m) const
    {
        Score s;
        s.cost = 0.0;
        for (const double v : values) {
            const double r2 = (v - m) * (v - m);
            s.inliers += r2 <= 0.25;
            s.cost += std::fmin(r2, 0.25);
        }
        return s;
    }
    // The mean of the inliers.
    bool refine(Model &m) const
    {
        ++refinements;
        if (!refines)
            return false;
        double sum = 0.0;
        int count = 0;
        for (const double v : values)
            if ((v - m) * (v - m) <= 0.25) {
                sum += v;
                ++count;
            }
        m = sum / count;
        return true;
    }
};

// Inliers uniform in 10 +- 0.2, outliers in [15, 60), in a random order.
ValueEstimator values(int inliers, int outliers, std::uint64_t seed)
{
    sim::NoiseSource rng(seed);
    std::vector<double> drawn;
    for (int i = 0; i < inliers; ++i)
        drawn.push_back(10.0 + 0.4 * rng.Uniform() - 0.2);
    for (int i = 0; i < outliers; ++i)
        drawn.push_back(15.0 + 45.0 * rng.Uniform());
    ValueEstimator e;
    for (const int i : sim::RandomOrder(inliers + outliers, rng))
        e.values.push_back(drawn[i]);
    return e;
}

TEST(Ransac, IterationsNeededFollowTheConfidenceBound)
{
    struct Row {
        int inliers, n, sample;
        double confidence;
        int expected;
    };
    // ceil(log(1 - p) / log(1 - w^s)).
    const Row rows[] = {
        {10, 10, 4, 0.99, 0},        // every measurement explained
        {9, 10, 4, 0.99, 5},         // w^s = 0.6561
        {15, 16, 4, 0.999, 5},       // 0.7725
        {8, 16, 4, 0.99, 72},        // 0.0625
        {8, 16, 3, 0.99, 35},        // 0.125
        {3, 16, 4, 0.99, 1000},      // no sample can be all inliers: the cap
        {5, 1000, 4, 0.99, 1000},    // beyond the cap
    };
    for (const Row &r : rows)
        EXPECT_EQ(iterations_needed(r.inliers, r.n, r.sample, r.confidence, 1000), r.expected)
            << r.inliers << " of " << r.n << ", sample " << r.sample;
}

// The generator's first outputs from seed 0, the well-known values of its
// published algorithm: the samples do not depend on the platform.
TEST(Ransac, SplitMix64MatchesItsReferenceSequence)
{
    orthopose::ransac::SplitMix64 rng(0);
    EXPECT_EQ(rng(), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(rng(), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(rng(), 0x06c45d188009454fULL);
}

TEST(Ransac, SamplesAreDistinctIndicesCoveringTheRange)
{
    orthopose::ransac::SplitMix64 rng(1);
    int seen[7] = {};
    for (int draw = 0; draw < 7000; ++draw) {
        int sample[4];
        orthopose::ransac::draw_sample(sample, rng, 7);
        for (int i = 0; i < 4; ++i) {
            ASSERT_GE(sample[i], 0);
            ASSERT_LT(sample[i], 7);
            ++seen[sample[i]];
            for (int j = 0; j < i; ++j)
                ASSERT_NE(sample[i], sample[j]);
        }
    }
    // Each index is in 4/7 of the samples: 4000 of 7000, within 5 sigma.
    for (const int count : seen)
        EXPECT_NEAR(count, 4000, 5.0 * std::sqrt(7000.0 * 4.0 / 7.0 * 3.0 / 7.0));
}

TEST(Ransac, FindsTheInliersAndStopsWhenConfident)
{
    const ValueEstimator e = values(12, 8, 3);
    Options options;
    options.confidence = 0.999;
    const auto result = orthopose::ransac::ransac(e, options);
    ASSERT_TRUE(result.found);
    EXPECT_EQ(result.score.inliers, 12);
    EXPECT_NEAR(result.model, 10.0, 0.2);
    // w = 0.6, s = 1: log(0.001) / log(0.4) = 7.5, so 8 samples, or as
    // many as it took to find the best one.
    EXPECT_GE(result.iterations, 8);
    EXPECT_LE(result.iterations, 20);
    EXPECT_EQ(e.fits, result.iterations);
}

TEST(Ransac, ExitsAtTheFirstModelThatExplainsEverything)
{
    const ValueEstimator e = values(20, 0, 4);
    const auto result = orthopose::ransac::ransac(e, Options{});
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.score.inliers, 20);
    EXPECT_EQ(result.iterations, 1);
}

TEST(Ransac, StopsAtTheCapWhenNothingAgrees)
{
    ValueEstimator e;
    for (int i = 0; i < 10; ++i)
        e.values.push_back(10.0 * i);
    Options options;
    options.max_iterations = 37;
    const auto result = orthopose::ransac::ransac(e, options);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.score.inliers, 1);
    EXPECT_EQ(result.iterations, 37);
}

TEST(Ransac, TooFewMeasurementsFindNothing)
{
    ValueEstimator e;
    const auto result = orthopose::ransac::ransac(e, Options{});
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.iterations, 0);
    EXPECT_EQ(result.score.inliers, 0);
}

// Each new best model is refined, and the refined one kept when it scores
// better; switched off, nothing is refined.
TEST(Ransac, RefinesEachNewBestModel)
{
    ValueEstimator e = values(30, 10, 5);
    e.refines = true;
    const auto refined = orthopose::ransac::ransac(e, Options{});
    EXPECT_GE(e.refinements, 1);
    EXPECT_EQ(refined.refinements, e.refinements);
    double mean = 0.0;
    int count = 0;
    for (const double v : e.values)
        if (std::fabs(v - 10.0) < 1.0) {
            mean += v;
            ++count;
        }
    EXPECT_NEAR(refined.model, mean / count, 1e-12);

    e.refinements = 0;
    Options off;
    off.local_optimisation = false;
    const auto plain = orthopose::ransac::ransac(e, off);
    EXPECT_EQ(e.refinements, 0);
    EXPECT_EQ(plain.refinements, 0);
    EXPECT_GE(plain.score.cost, refined.score.cost);
}

TEST(Ransac, IsDeterministicForASeedAndVariesWithIt)
{
    const ValueEstimator e = values(10, 30, 6);
    Options a;
    a.seed = 11;
    const auto first = orthopose::ransac::ransac(e, a);
    const auto again = orthopose::ransac::ransac(e, a);
    EXPECT_EQ(first.iterations, again.iterations);
    EXPECT_EQ(first.model, again.model);
    int differ = 0;
    for (std::uint64_t seed = 12; seed < 22; ++seed) {
        Options b;
        b.seed = seed;
        differ += orthopose::ransac::ransac(e, b).model != first.model;
    }
    EXPECT_GT(differ, 0);
}

// --- The pose estimator ------------------------------------------------

using orthopose::mle::Problem;
using orthopose::pnp::PoseEstimator;
using orthopose::pnp::RigidPose;

// A scene's sensors about their centroid as the problem's points (the
// estimator and the refinement take any frame), the first `outliers` of
// them made gross, and the true pose in that frame.
struct PoseCase {
    Problem problem;
    RigidPose truth;
};

constexpr double deg(double degrees) { return degrees * std::numbers::pi / 180.0; }

PoseCase pose_case(sim::NoiseSource &rng, const sim::Layout &object, int n, int outliers,
                   double noise, double near, double far)
{
    sim::SimOptions options = sim::kSeeEverything;
    options.noise_sigma = noise;
    for (;;) {
        const sim::Pose pose = sim::RandomPose(rng, near, far, deg(50.0));
        // Every sensor, facing the station or not: the geometry is what counts.
        const sim::SolverPoints scene = sim::PackSeen(object, sim::Simulate(object, pose, options, rng));
        if (scene.n < n)
            continue;
        // n of the sensors, at random.
        const std::vector<int> order = sim::RandomOrder(scene.n, rng);
        PoseCase c;
        Problem &P = c.problem;
        P.n = n;
        double centroid[3] = {};
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                centroid[k] += scene.X_in[k][order[i]] / n;
        for (int i = 0; i < n; ++i) {
            double a[2] = {scene.S_in[0][order[i]], scene.S_in[1][order[i]]};
            if (i < outliers) {
                // A reflection: one angle 0.1 rad off, either way.
                const int axis = rng.Uniform() < 0.5 ? 0 : 1;
                a[axis] += rng.Uniform() < 0.5 ? 0.1 : -0.1;
            }
            P.tan0[i] = std::tan(a[0]);
            P.tan1[i] = std::tan(a[1]);
            for (int k = 0; k < 3; ++k)
                P.q[k][i] = scene.X_in[k][order[i]] - centroid[k];
        }
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k)
                c.truth.R[r][k] = pose.R[r][k];
            c.truth.t[r] = pose.t[r] + pose.R[r][0] * centroid[0] + pose.R[r][1] * centroid[1] +
                           pose.R[r][2] * centroid[2];
        }
        return c;
    }
}

// The minimum of the clean sensors' squared angle residuals (the
// refinement on the sensors from `first` on, from the truth).
RigidPose clean_minimum(const Problem &P, int first, const RigidPose &truth)
{
    Problem clean;
    clean.n = P.n - first;
    for (int i = first; i < P.n; ++i) {
        for (int k = 0; k < 3; ++k)
            clean.q[k][i - first] = P.q[k][i];
        clean.tan0[i - first] = P.tan0[i];
        clean.tan1[i - first] = P.tan1[i];
    }
    orthopose::mle::Pose pose = orthopose::pnp::refinement_pose(truth);
    orthopose::mle::refine(pose, clean, MLE_MAX_ITERATIONS);
    return orthopose::pnp::rigid_pose(pose);
}

struct PoseRow {
    const char *name;
    bool plate;
    int sensors, outliers;
    double near, far;
};

const PoseRow kPoseRows[] = {
    {"headset, 8 sensors, 1 outlier, near", false, 8, 1, 0.5, 1.0},
    {"headset, 8 sensors, 2 outliers", false, 8, 2, 1.0, 3.0},
    {"headset, 16 sensors, 1 outlier", false, 16, 1, 1.0, 5.0},
    {"headset, 16 sensors, 2 outliers, far", false, 16, 2, 4.0, 7.0},
    {"headset, 32 sensors, 2 outliers", false, 32, 2, 0.5, 4.0},
    {"plate, 8 sensors, 1 outlier", true, 8, 1, 0.5, 2.0},
    {"plate, 25 sensors, 2 outliers", true, 25, 2, 1.0, 4.0},
};

// With 0.1 mrad of noise and sigma set to it, the outliers are rejected and
// nearly every other sensor kept (each clean one would fall outside the
// 99 % threshold at the true pose with probability 1/100), at a pose that
// scores at least as well as the minimum of the clean sensors' residuals:
// RANSAC's own criterion finds nothing better to want. (With few sensors a
// clean one can cost more than the threshold at that minimum and so be
// left out with reason.)
TEST(PoseRansac, RejectsGrossOutliersAndScoresAsWellAsTheCleanMinimum)
{
    constexpr double kNoise = 1e-4;
    sim::NoiseSource rng(99);
    for (const PoseRow &row : kPoseRows) {
        const sim::Layout object = row.plate ? sim::PlateLayout() : sim::HeadsetLayout();
        int missed_outliers = 0, lost_inliers = 0, worse = 0;
        constexpr int kScenes = 200;
        for (int scene = 0; scene < kScenes; ++scene) {
            const PoseCase c = pose_case(rng, object, row.sensors, row.outliers, kNoise, row.near, row.far);
            const PoseEstimator estimator(c.problem, kNoise);
            const auto result = orthopose::ransac::ransac(estimator, Options{});
            ASSERT_TRUE(result.found) << row.name;
            bool inlier[MLE_MAX_POINTS];
            EXPECT_EQ(estimator.inliers(inlier, result.model), result.score.inliers);
            for (int i = 0; i < row.sensors; ++i) {
                const bool outlier = i < row.outliers; // the first ones were made gross
                missed_outliers += outlier && inlier[i];
                lost_inliers += !outlier && !inlier[i];
            }
            const RigidPose best = clean_minimum(c.problem, row.outliers, c.truth);
            worse += !(result.score.cost <= estimator.score(best).cost + 0.1 * kNoise * kNoise);
        }
        EXPECT_EQ(missed_outliers, 0) << row.name;
        EXPECT_LE(lost_inliers, kScenes * (row.sensors - row.outliers) / 100) << row.name;
        EXPECT_EQ(worse, 0) << row.name;
    }
}

// Counts the samples that gave a model.
struct CountingEstimator {
    using Model = PoseEstimator::Model;
    static constexpr int kSampleSize = PoseEstimator::kSampleSize;
    static constexpr int kMaxModels = PoseEstimator::kMaxModels;
    const PoseEstimator &estimator;
    mutable int hypotheses = 0;

    int size() const { return estimator.size(); }
    int fit(const int (&sample)[kSampleSize], Model (&models)[kMaxModels]) const
    {
        const int count = estimator.fit(sample, models);
        hypotheses += count > 0;
        return count;
    }
    Score score(const Model &pose) const { return estimator.score(pose); }
    bool refine(Model &pose) const { return estimator.refine(pose); }
};

// Noise-free, the first sample with a pose (three sensors in a row of the
// plate's grid or the headset's front give none) explains every sensor.
TEST(PoseRansac, EndsAtTheFirstHypothesisWithoutOutliers)
{
    sim::NoiseSource rng(100);
    for (const PoseRow &row : kPoseRows) {
        const sim::Layout object = row.plate ? sim::PlateLayout() : sim::HeadsetLayout();
        for (int scene = 0; scene < 50; ++scene) {
            const PoseCase c = pose_case(rng, object, row.sensors, 0, 0.0, row.near, row.far);
            const PoseEstimator estimator(c.problem, 1e-4);
            const CountingEstimator counting{estimator};
            const auto result = orthopose::ransac::ransac(counting, Options{});
            ASSERT_TRUE(result.found) << row.name;
            EXPECT_EQ(result.score.inliers, row.sensors) << row.name;
            EXPECT_EQ(counting.hypotheses, 1) << row.name;
        }
    }
}

// The threshold is the 99 % point of chi-square with 2 degrees of freedom
// times sigma^2, and a sensor behind the station is an outlier.
TEST(PoseRansac, ScoresAnglesAgainstTheThresholdWithTheSensorInFront)
{
    EXPECT_NEAR(orthopose::pnp::chi_square_2dof(0.99), 9.2103403719761836, 1e-12);
    Problem P;
    P.n = 2;
    const double q[2][3] = {{0.0, 0.0, 0.0}, {0.1, 0.0, 0.0}};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k)
            P.q[k][i] = q[i][k];
    RigidPose pose = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0.0, 2.0, 0.0}};
    // Point 0 seen 2.9 sigma off on axis 0 (inside 3.03 sigma), point 1
    // 3.1 sigma off on axis 1 (outside).
    const double sigma = 1e-3;
    P.tan0[0] = std::tan(2.9 * sigma);
    P.tan1[0] = 0.0;
    P.tan0[1] = 0.1 / 2.0;
    P.tan1[1] = std::tan(3.1 * sigma);
    const PoseEstimator estimator(P, sigma);
    bool inlier[2];
    EXPECT_EQ(estimator.inliers(inlier, pose), 1);
    EXPECT_TRUE(inlier[0]);
    EXPECT_FALSE(inlier[1]);
    EXPECT_NEAR(estimator.squared_residual(pose, 0), 2.9 * 2.9 * sigma * sigma, 1e-15);
    const Score s = estimator.score(pose);
    EXPECT_NEAR(s.cost, (2.9 * 2.9 + 9.2103403719761836) * sigma * sigma, 1e-15);
    // The same pose turned to face away: both behind.
    pose.t[1] = -2.0;
    EXPECT_EQ(estimator.inliers(inlier, pose), 0);
    EXPECT_TRUE(std::isinf(estimator.squared_residual(pose, 0)));
}

} // namespace
