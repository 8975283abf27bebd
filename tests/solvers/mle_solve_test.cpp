#include <orthopose/solvers/mle_solve.h>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mle_internal.h"
#include "mle_result_checks.h"
#include <orthopose/testing/scene_sim.h>

namespace {

namespace sim = orthopose::sim;
using Scene = sim::SolverPoints;

constexpr double deg(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The sensors whose normal is within 75 degrees of the direction to the
// station, wherever they lie in front of it.
constexpr sim::SimOptions kFacing{deg(75.0), std::numbers::pi};

// What the station at pose sees of the object, with Gaussian angle noise of
// standard deviation `noise` drawn from rng.
Scene observe(const sim::Pose &pose, const sim::Layout &object, const sim::SimOptions &options = kFacing,
              double noise = 0.0, sim::NoiseSource *rng = nullptr)
{
    sim::NoiseSource unused(0);
    sim::SimOptions with_noise = options;
    with_noise.noise_sigma = noise;
    return sim::PackSeen(object, sim::Simulate(object, pose, with_noise, rng ? *rng : unused));
}

double position_error(const sim::Pose &truth, const float T[4][4])
{
    return sim::PositionError(sim::FromMatrix(T), truth);
}

double rotation_error_deg(const sim::Pose &truth, const float T[4][4])
{
    return sim::RotationErrorDeg(sim::FromMatrix(T), truth);
}

// Field by field, so that padding does not count.
bool same_result(const MleResult &a, const MleResult &b)
{
    return std::memcmp(a.T, b.T, sizeof a.T) == 0 && std::memcmp(&a.rms, &b.rms, sizeof a.rms) == 0 &&
           std::memcmp(a.cov, b.cov, sizeof a.cov) == 0 && a.iterations == b.iterations &&
           a.nUsed == b.nUsed && a.status == b.status;
}

// The station `distance` metres from the object's centroid, which it sees
// `off_axis` degrees off its axis toward `around` (0: +x, 90: +z), rolled by
// `roll` about its line of sight; seen from the object it stands `elevation`
// degrees above the object's front and `azimuth` degrees around its up axis.
struct PoseCase {
    const char *name;
    double distance, off_axis, around, roll, elevation, azimuth; // metres, degrees
    // Levenberg-Marquardt steps that the exact headset and plate scenes take
    // at most, summed over the starts refined (both mirror starts of the
    // plate). On exact angles Gauss-Newton converges quadratically, and the
    // refinement stops at the step after which the steps still to come are
    // too short to matter; waiting for a step that is short itself would take
    // one more on most of these scenes.
    int headset_iterations, plate_iterations;
};

sim::Pose place(const PoseCase &c, const sim::Layout &object)
{
    const std::array<double, 2> aim = sim::SweepAngles(sim::ConeDirection(deg(c.off_axis), deg(c.around)));
    return sim::PlaceStation({.target = sim::Centroid(object),
                              .distance = c.distance,
                              .height = c.distance * std::sin(deg(c.elevation)),
                              .azimuth = deg(c.azimuth),
                              .roll = deg(c.roll),
                              .aim0 = aim[0],
                              .aim1 = aim[1]});
}

sim::Pose place(double distance, double off_axis, double around, double roll, double elevation,
                double azimuth, const sim::Layout &object = sim::HeadsetLayout())
{
    return place({"", distance, off_axis, around, roll, elevation, azimuth, 0, 0}, object);
}

// Across the 60-degree field of view, near and far, rolled and turned.
constexpr PoseCase kPoses[] = {
    {"on_axis_near", 1.0, 0, 0, 0, 0, 0, 8, 4},
    {"on_axis_far", 5.0, 0, 0, 0, 0, 0, 8, 2},
    {"edge_plus_x_near", 1.0, 60, 0, 0, 10, 20, 3, 13},
    {"edge_minus_z_far", 5.0, 60, 270, 0, -15, 5, 2, 4},
    {"edge_diagonal", 3.0, 58, 45, 30, 20, -25, 3, 4},
    {"edge_minus_x_rolled_90", 2.0, 55, 180, 90, 0, 30, 3, 4},
    {"upside_down_off_axis", 4.0, 50, 120, 180, 25, 0, 3, 4},
    {"rolled_135_turned", 2.5, 30, 300, -135, 40, 35, 3, 4},
    {"steep_tilt", 1.5, 20, 200, 60, 55, -20, 3, 5},
    {"turned_away_far_edge", 5.0, 59, 80, -45, -30, 50, 2, 4},
};

class ExactPose : public ::testing::TestWithParam<PoseCase> {
protected:
    // Exact angles give the pose to the rounding of the float input.
    static void expect_recovered(const PoseCase &c, const sim::Layout &object, int max_iterations)
    {
        const sim::Pose truth = place(c, object);
        const Scene scene = observe(truth, object);
        ASSERT_GE(scene.n, 6);
        MleResult r;
        ASSERT_EQ(MleSolve(&r, scene.S_in, scene.X_in, scene.n), MLE_SUCCESS);
        EXPECT_EQ(r.status, MLE_SUCCESS);
        EXPECT_EQ(r.nUsed, scene.n);
        expect_proper(r);
        EXPECT_LT(position_error(truth, r.T), 1e-5);
        EXPECT_LT(rotation_error_deg(truth, r.T), 5e-4);
        EXPECT_LT(r.rms, 1e-6);
        EXPECT_LE(r.iterations, max_iterations);
    }
};

TEST_P(ExactPose, HeadsetPoseIsRecoveredToRounding)
{
    expect_recovered(GetParam(), sim::HeadsetLayout(), GetParam().headset_iterations);
}

// A flat plate has two weak-perspective mirror poses; exact data must pick
// the true one, also where the plate is tilted well away from the station.
TEST_P(ExactPose, PlanarPoseIsRecoveredToRounding)
{
    expect_recovered(GetParam(), sim::PlateLayout(), GetParam().plate_iterations);
}

INSTANTIATE_TEST_SUITE_P(FieldOfView, ExactPose, ::testing::ValuesIn(kPoses),
                         [](const auto &info) { return std::string(info.param.name); });

// Random poses over the whole field of view and 1 to 5 m, for both objects.
TEST(MleSolve, ExactRandomScenesAreSolved)
{
    sim::NoiseSource rng(2024);
    for (const bool planar : {false, true}) {
        const sim::Layout object = planar ? sim::PlateLayout() : sim::HeadsetLayout();
        int solved = 0;
        while (solved < 1000) {
            const sim::Pose truth = sim::RandomPose(rng, 1.0, 5.0, deg(60.0));
            const Scene scene = observe(truth, object);
            if (scene.n < 6)
                continue;
            ++solved;
            MleResult r;
            ASSERT_EQ(MleSolve(&r, scene.S_in, scene.X_in, scene.n), MLE_SUCCESS) << "scene " << solved;
            expect_proper(r);
            ASSERT_LT(position_error(truth, r.T), 5e-5) << "scene " << solved;
            ASSERT_LT(rotation_error_deg(truth, r.T), 2e-3) << "scene " << solved;
        }
    }
}

// The plate warped by 0.1 mm, its sensors alternately in front of and behind
// its plane: nearly planar, so that the weak-perspective cost tells the two
// mirror starts apart by little more than the noise and often ranks the
// wrong one first. Only refining the second start as well finds the better
// minimum there.
sim::Layout warped_plate()
{
    sim::Layout sensors = sim::PlateLayout();
    for (std::size_t i = 0; i < sensors.size(); ++i)
        sensors[i].position[1] = static_cast<float>(i % 2 ? 1e-4 : -1e-4);
    return sensors;
}

// With noise the maximum-likelihood pose fits the data at least as well as
// the true pose does (else the solver stopped in a wrong minimum), and the
// reported rms is that of the returned pose.
TEST(MleSolve, NoisySolutionFitsAtLeastAsWellAsTheTruth)
{
    sim::NoiseSource rng(77);
    const std::pair<const char *, sim::Layout> objects[] = {
        {"headset", sim::HeadsetLayout()}, {"plate", sim::PlateLayout()}, {"warped plate", warped_plate()}};
    for (const auto &[name, object] : objects) {
        int solved = 0;
        while (solved < 1000) {
            const sim::Pose truth = sim::RandomPose(rng, 1.0, 5.0, deg(60.0));
            const Scene scene = observe(truth, object, kFacing, 1e-4, &rng);
            if (scene.n < 6)
                continue;
            ++solved;
            MleResult r;
            ASSERT_EQ(MleSolve(&r, scene.S_in, scene.X_in, scene.n), MLE_SUCCESS) << name << " " << solved;
            expect_proper(r);
            const double truth_rms = sim::ReprojectionRms(truth, scene);
            ASSERT_LE(r.rms, truth_rms * (1.0 + 1e-9)) << name << " " << solved;
            ASSERT_NEAR(sim::ReprojectionRms(sim::FromMatrix(r.T), scene), r.rms, 1e-3 * r.rms)
                << name << " " << solved;
        }
    }
}

// The covariance against the scatter of the errors over repeated noise
// draws of one scene: per axis, and as a whole through the mean of the
// squared Mahalanobis errors. The object's origin lies 1.4 m from its
// sensors, so that the rotation's uncertainty moves it more than the
// sensors' own position is uncertain.
TEST(MleSolve, CovarianceMatchesErrorScatter)
{
    const double sigma = 1e-4;
    const int draws = 2000;
    const sim::Layout object = sim::Shifted(sim::HeadsetLayout(), {1.0, -0.8, 0.6});
    const sim::Pose truth = place(3.0, 35.0, 60.0, 20.0, 25.0, -30.0, object);
    sim::NoiseSource rng(5);
    double scatter[6] = {}, predicted[6] = {}, mahalanobis = 0.0;
    int dof = 0;
    for (int k = 0; k < draws; ++k) {
        const Scene scene = observe(truth, object, kFacing, sigma, &rng);
        MleResult r;
        ASSERT_EQ(MleSolve(&r, scene.S_in, scene.X_in, scene.n), MLE_SUCCESS);
        dof = 2 * scene.n - 6;
        const std::array<double, 6> e = sim::PoseError(sim::FromMatrix(r.T), truth);
        for (int a = 0; a < 6; ++a) {
            scatter[a] += e[a] * e[a];
            predicted[a] += r.cov[a][a];
        }
        // e^T cov^-1 e by Gauss-Jordan on a copy.
        double M[6][7];
        for (int a = 0; a < 6; ++a) {
            for (int b = 0; b < 6; ++b)
                M[a][b] = r.cov[a][b];
            M[a][6] = e[a];
        }
        for (int c = 0; c < 6; ++c)
            for (int a = 0; a < 6; ++a)
                if (a != c) {
                    const double f = M[a][c] / M[c][c];
                    for (int b = c; b < 7; ++b)
                        M[a][b] -= f * M[c][b];
                }
        for (int a = 0; a < 6; ++a)
            mahalanobis += e[a] * M[a][6] / M[a][a];
    }
    for (int a = 0; a < 6; ++a)
        EXPECT_NEAR(scatter[a] / predicted[a], 1.0, 0.2) << "axis " << a;
    // The estimated noise variance s2 has dof degrees of freedom, which
    // raises the mean by dof / (dof - 2) over the 6 of known noise.
    EXPECT_NEAR(mahalanobis / draws, 6.0 * dof / (dof - 2.0), 0.6);
}

// nPoints above the capacity uses the first 32 points; the arrays are exactly
// 32 columns wide, so a read past them shows under AddressSanitizer.
TEST(MleSolve, MorePointsThanCapacityUseTheFirst32)
{
    sim::NoiseSource rng(3);
    const sim::Pose truth = place(2.0, 20.0, 30.0, 0.0, 10.0, 15.0);
    const Scene scene = observe(truth, sim::HeadsetLayout(), sim::kSeeEverything, 1e-4, &rng);
    ASSERT_EQ(scene.n, MLE_MAX_POINTS);
    auto S = std::make_unique<float[][MLE_MAX_POINTS]>(2);
    auto X = std::make_unique<float[][MLE_MAX_POINTS]>(3);
    std::memcpy(S.get(), scene.S_in, sizeof scene.S_in);
    std::memcpy(X.get(), scene.X_in, sizeof scene.X_in);
    MleResult at_capacity;
    ASSERT_EQ(MleSolve(&at_capacity, S.get(), X.get(), MLE_MAX_POINTS), MLE_SUCCESS);
    EXPECT_EQ(at_capacity.nUsed, MLE_MAX_POINTS);
    for (const int n : {MLE_MAX_POINTS + 1, 1000, INT_MAX}) {
        MleResult r;
        ASSERT_EQ(MleSolve(&r, S.get(), X.get(), n), MLE_SUCCESS);
        EXPECT_TRUE(same_result(r, at_capacity)) << "nPoints " << n;
    }
}

// A point whose measured angles put it at or behind the station's side
// plane is left out, and the others give the pose they give alone.
TEST(MleSolve, PointsThatCannotBeInFrontAreLeftOut)
{
    const Scene scene = observe(place(2.0, 40.0, 10.0, 15.0, 0.0, 0.0), sim::HeadsetLayout());
    MleResult alone;
    ASSERT_EQ(MleSolve(&alone, scene.S_in, scene.X_in, scene.n), MLE_SUCCESS);

    Scene padded = scene;
    const float bad[][2] = {{2.0f, 0.1f}, {0.1f, -1.6f}, {3.1f, 3.1f}};
    for (const auto &angles : bad) {
        padded.S_in[0][padded.n] = angles[0];
        padded.S_in[1][padded.n] = angles[1];
        padded.X_in[0][padded.n] = 0.05f;
        ++padded.n;
    }
    MleResult r;
    ASSERT_EQ(MleSolve(&r, padded.S_in, padded.X_in, padded.n), MLE_SUCCESS);
    EXPECT_EQ(r.nUsed, scene.n);
    EXPECT_EQ(std::memcmp(r.T, alone.T, sizeof r.T), 0);
}

TEST(MleSolve, PrintsNothing)
{
    const Scene scene = observe(place(2.0, 17.0, 0.0, 0.0, 0.0, 0.0), sim::HeadsetLayout());
    MleResult r;
    ::testing::internal::CaptureStdout();
    MleSolve(&r, scene.S_in, scene.X_in, scene.n);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Every way a solve can fail, each with the documented outputs.
constexpr int kSceneCount = INT_MIN;

struct FailureCase {
    const char *name;
    Scene (*make)();
    int nPoints; // kSceneCount: the scene's own count
    MleStatus status;
    int nUsed; // or kSceneCount
};

Scene headset_scene()
{
    return observe(place(2.0, 20.0, 40.0, 0.0, 0.0, 0.0), sim::HeadsetLayout());
}

// Eight sensors facing the station, along the x axis to within `offset`.
Scene sensors_on_line(double offset)
{
    sim::Layout line;
    for (int i = 0; i < 8; ++i)
        line.push_back(sim::MakeSensor({-0.1 + 0.03 * i, i % 3 ? 0.0 : offset, i % 2 ? offset : -offset},
                                       {0.0, 1.0, 0.0}));
    return observe(place(2.0, 20.0, 17.0, 11.0, 6.0, 11.0, line), line);
}

// Seven sensors about 70 degrees to one side of the station's axis and one
// 70 degrees to the other: the last ray is more than 90 degrees from the
// rays' mean direction, where the start has no model.
Scene rays_beyond_a_half_space()
{
    const double directions[][2] = {{70, 0}, {72, 5}, {68, -5}, {71, -3},
                                    {69, 4}, {73, 1}, {67, 2},  {-70, 3}};
    sim::Layout sensors;
    for (const auto &d : directions) {
        const double a = deg(d[0]), b = deg(d[1]), r = 0.5 + 0.05 * sensors.size();
        sensors.push_back(sim::MakeSensor(
            {r * std::sin(a), r * std::cos(a) * std::cos(b), r * std::cos(a) * std::sin(b)}, {0.0, 0.0, 1.0}));
    }
    const sim::Pose identity{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}};
    return observe(identity, sensors, sim::kSeeEverything);
}

constexpr FailureCase kFailures[] = {
    {"no_points", headset_scene, 0, MLE_TOO_FEW_POINTS, 0},
    {"negative_count", headset_scene, -5, MLE_TOO_FEW_POINTS, 0},
    {"three_points", headset_scene, 3, MLE_TOO_FEW_POINTS, 3},
    {"three_usable_of_six",
     [] {
         Scene s = headset_scene();
         s.S_in[0][0] = 1.6f;
         s.S_in[1][2] = -2.0f;
         s.S_in[0][4] = 3.0f;
         return s;
     },
     6, MLE_TOO_FEW_POINTS, 3},
    {"nan_angle",
     [] {
         Scene s = headset_scene();
         s.S_in[1][2] = NAN;
         return s;
     },
     kSceneCount, MLE_NON_FINITE_INPUT, 0},
    {"infinite_position",
     [] {
         Scene s = headset_scene();
         s.X_in[2][s.n - 1] = -INFINITY;
         return s;
     },
     kSceneCount, MLE_NON_FINITE_INPUT, 0},
    {"nan_before_too_few",
     [] {
         Scene s = headset_scene();
         s.S_in[0][1] = NAN;
         return s;
     },
     2, MLE_NON_FINITE_INPUT, 0},
    {"collinear", [] { return sensors_on_line(0.0); }, kSceneCount, MLE_DEGENERATE, 8},
    {"nearly_collinear", [] { return sensors_on_line(1e-5); }, kSceneCount, MLE_DEGENERATE, 8},
    {"coincident",
     [] {
         Scene s = headset_scene();
         for (int i = 0; i < s.n; ++i)
             for (int k = 0; k < 3; ++k)
                 s.X_in[k][i] = 0.01f;
         return s;
     },
     kSceneCount, MLE_TOO_FEW_POINTS, kSceneCount}, // one distinct position
    {"too_far_for_its_size",
     [] {
         return observe(place(5e4, 10.0, 17.0, 11.0, 17.0, 23.0), sim::HeadsetLayout());
     },
     kSceneCount, MLE_DEGENERATE, kSceneCount},
    {"rays_beyond_a_half_space", rays_beyond_a_half_space, kSceneCount, MLE_NO_CONVERGENCE, 8},
    {"translation_beyond_float",
     [] {
         // A headset blown up 1e36 times, as far as one at 1.5 km is for its
         // size: the pose is determined, but its distance exceeds FLT_MAX.
         sim::Layout object;
         for (const sim::Sensor &sensor : sim::HeadsetLayout()) {
             const sim::Vec3 &p = sensor.position;
             object.push_back(sim::MakeSensor({1e36 * p[0], 1e36 * p[1], 1e36 * p[2]}, sensor.normal));
         }
         return observe(place(1.5e39, 20.0, 17.0, 11.0, 17.0, 23.0, object), object);
     },
     kSceneCount, MLE_DEGENERATE, kSceneCount},
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }
void PrintTo(const PoseCase &c, std::ostream *os) { *os << c.name; }

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, IsReportedWithDefinedOutputs)
{
    const FailureCase &c = GetParam();
    const Scene scene = c.make();
    const int n = c.nPoints == kSceneCount ? scene.n : c.nPoints;
    MleResult r;
    std::memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(MleSolve(&r, scene.S_in, scene.X_in, n), c.status);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.nUsed, c.nUsed == kSceneCount ? scene.n : c.nUsed);
    expect_failure_outputs(r);
}

INSTANTIATE_TEST_SUITE_P(Status, Failure, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// Non-finite values outside the read columns do not matter.
TEST(MleSolve, UnreadColumnsAreIgnored)
{
    Scene scene = headset_scene();
    for (int i = scene.n; i < MLE_MAX_POINTS; ++i) {
        scene.S_in[0][i] = NAN;
        scene.X_in[1][i] = INFINITY;
    }
    MleResult r;
    EXPECT_EQ(MleSolve(&r, scene.S_in, scene.X_in, scene.n), MLE_SUCCESS);
}

// Arbitrary input never breaks the contract: a success is a finite proper
// transform with a finite symmetric covariance, anything else the
// documented failure outputs.
TEST(MleSolve, ArbitraryInputKeepsTheContract)
{
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> count(-2, 40), pick(0, 9);
    const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e-38f, 1e30f, 1.5707964f};
    int successes = 0;
    for (int k = 0; k < 5000; ++k) {
        Scene s;
        const float angle_scale = std::ldexp(1.0f, static_cast<int>(rng() % 8) - 6);
        const float size = std::ldexp(1.0f, static_cast<int>(rng() % 30) - 20);
        for (int i = 0; i < MLE_MAX_POINTS; ++i) {
            for (int a = 0; a < 2; ++a)
                s.S_in[a][i] = pick(rng) == 0 ? specials[rng() % 8] : angle_scale * unit(rng);
            for (int c = 0; c < 3; ++c)
                s.X_in[c][i] = pick(rng) == 0 && k % 4 == 0 ? specials[rng() % 8] : size * unit(rng);
        }
        MleResult r;
        const MleStatus status = MleSolve(&r, s.S_in, s.X_in, count(rng));
        ASSERT_EQ(r.status, status);
        if (status != MLE_SUCCESS) {
            expect_failure_outputs(r);
            continue;
        }
        ++successes;
        expect_proper(r);
        for (const auto &row : r.T)
            for (float v : row)
                ASSERT_TRUE(std::isfinite(v));
        ASSERT_TRUE(std::isfinite(r.rms));
        for (int a = 0; a < 6; ++a) {
            ASSERT_GE(r.cov[a][a], 0.0);
            for (int b = 0; b < 6; ++b) {
                ASSERT_TRUE(std::isfinite(r.cov[a][b]));
                ASSERT_NEAR(r.cov[a][b], r.cov[b][a], 1e-9 * (r.cov[a][a] + r.cov[b][b]));
            }
        }
    }
    EXPECT_GT(successes, 0);
}

// A refinement that has not met the stopping rule within its cap has not
// converged; the same scene converges with the default cap.
TEST(MleSolve, IterationCapReportsNoConvergence)
{
    sim::NoiseSource rng(11);
    const Scene scene = observe(place(1.0, 58.0, 135.0, 70.0, 30.0, 40.0), sim::HeadsetLayout(), kFacing, 1e-4, &rng);
    MleResult r;
    EXPECT_EQ(orthopose::mle::solve(&r, scene.S_in, scene.X_in, scene.n, 1), MLE_NO_CONVERGENCE);
    EXPECT_EQ(r.status, MLE_NO_CONVERGENCE);
    EXPECT_GE(r.iterations, 1);
    EXPECT_EQ(r.nUsed, scene.n);
    expect_failure_outputs(r);

    ASSERT_EQ(orthopose::mle::solve(&r, scene.S_in, scene.X_in, scene.n, MLE_MAX_ITERATIONS),
              MLE_SUCCESS);
    EXPECT_GT(r.iterations, 1);
}

} // namespace
