// SPDX-License-Identifier: MIT
// MleSolve's closed-form starts and ambiguity, and MleSolveEx: robust
// estimation, the covariance with sigma given and its coverage, the fit
// gate, the options and the extended result.
#include <orthopose/solvers/mle_solve.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/testing/scene_sim.h>

#include "mle_internal.h"
#include "mle_statistics.h"
#include "pnp.h"

namespace {

namespace sim = orthopose::sim;
namespace mle = orthopose::mle;
using Scene = sim::SolverPoints;

constexpr double deg(double degrees) { return degrees * std::numbers::pi / 180.0; }

// What a station sees of the object at pose: the simulator's visibility
// (normals within 70 degrees of the station) within `half_fov` of its axis.
Scene observe(const sim::Layout &object, const sim::Pose &pose, double half_fov, double noise,
              sim::NoiseSource &rng)
{
    sim::SimOptions options;
    options.field_of_view = half_fov;
    options.noise_sigma = noise;
    return sim::PackSeen(object, sim::Simulate(object, pose, options, rng));
}

// Every sensor, whichever way it faces.
Scene observe_all(const sim::Layout &object, const sim::Pose &pose, double noise,
                  sim::NoiseSource &rng)
{
    sim::SimOptions options = sim::kSeeEverything;
    options.noise_sigma = noise;
    return sim::PackSeen(object, sim::Simulate(object, pose, options, rng));
}

// `count` columns of the scene, at random.
Scene pick(const Scene &scene, int count, sim::NoiseSource &rng)
{
    const std::vector<int> order = sim::RandomOrder(scene.n, rng);
    Scene out;
    out.n = count;
    for (int i = 0; i < count; ++i) {
        for (int a = 0; a < 2; ++a)
            out.S_in[a][i] = scene.S_in[a][order[i]];
        for (int k = 0; k < 3; ++k)
            out.X_in[k][i] = scene.X_in[k][order[i]];
    }
    return out;
}

// The scene without the columns whose bit is set.
Scene without(const Scene &scene, std::uint32_t columns)
{
    Scene out;
    for (int i = 0; i < scene.n; ++i) {
        if (columns >> i & 1u)
            continue;
        for (int a = 0; a < 2; ++a)
            out.S_in[a][out.n] = scene.S_in[a][i];
        for (int k = 0; k < 3; ++k)
            out.X_in[k][out.n] = scene.X_in[k][i];
        ++out.n;
    }
    return out;
}

// A reflection: one angle of column i 0.1 rad off, either way.
void make_gross(Scene &scene, int i, sim::NoiseSource &rng)
{
    const int axis = rng.Uniform() < 0.5 ? 0 : 1;
    scene.S_in[axis][i] += rng.Uniform() < 0.5 ? 0.1f : -0.1f;
}

double cost_at(const sim::Pose &pose, const Scene &scene)
{
    const double rms = sim::ReprojectionRms(pose, scene);
    return 2.0 * scene.n * rms * rms;
}

// e^T cov^-1 e for the error e of T from the truth, in the order of cov.
double mahalanobis2(const float T[4][4], const double cov[6][6], const sim::Pose &truth)
{
    const std::array<double, 6> e = sim::PoseError(sim::FromMatrix(T), truth);
    orthopose::linalg::Matrix<6> C;
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            C[a][b] = cov[a][b];
    const orthopose::linalg::Cholesky<6> factor(C);
    if (!factor.PositiveDefinite())
        return INFINITY;
    const orthopose::linalg::Vector<6> x = factor.Solve({e[0], e[1], e[2], e[3], e[4], e[5]});
    double sum = 0.0;
    for (int k = 0; k < 6; ++k)
        sum += e[k] * x[k];
    return sum;
}

// The value that a distribution with the given upper tail exceeds with
// probability 1 - p.
template <class Tail>
double quantile(Tail tail, double p)
{
    double lo = 0.0, hi = 1.0;
    while (tail(hi) > 1.0 - p)
        hi *= 2.0;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (tail(mid) > 1.0 - p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

double chi_square_point(double p, int dof)
{
    return quantile([dof](double x) { return mle::chi_square_upper_tail(x, dof); }, p);
}

double f_point(double p, int dof1, int dof2)
{
    return quantile([=](double f) { return mle::f_upper_tail(f, dof1, dof2); }, p);
}

MleOptions options_with(double sigma, bool robust = false)
{
    MleOptions o;
    MleOptionsInit(&o);
    o.sigma = sigma;
    o.robust = robust;
    return o;
}

bool returns_a_pose(MleStatus s) { return s == MLE_SUCCESS || s == MLE_AMBIGUOUS || s == MLE_POOR_FIT; }

bool near(const float T[4][4], const sim::Pose &truth, double max_deg, double max_metres)
{
    const sim::Pose estimate = sim::FromMatrix(T);
    return sim::RotationErrorDeg(estimate, truth) <= max_deg &&
           sim::PositionError(estimate, truth) <= max_metres;
}

// --- The distributions of the tests ---------------------------------------

// Their upper tails at tabulated quantiles.
TEST(MleStatistics, UpperTailsMatchTabulatedQuantiles)
{
    struct Row {
        int dof1, dof2; // dof2 0: chi-square with dof1
        double point, tail;
    };
    const Row rows[] = {
        {2, 0, 9.2103, 0.01},  {6, 0, 12.5916, 0.05}, {6, 0, 16.8119, 0.01},
        {26, 0, 38.8851, 0.05}, {30, 0, 59.7030, 0.001}, {6, 2, 19.3295, 0.05},
        {6, 10, 5.3858, 0.01},  {6, 20, 2.5990, 0.05},  {6, 60, 3.1187, 0.01},
    };
    for (const Row &r : rows) {
        const double tail = r.dof2 == 0 ? mle::chi_square_upper_tail(r.point, r.dof1)
                                        : mle::f_upper_tail(r.point, r.dof1, r.dof2);
        EXPECT_NEAR(tail, r.tail, 2e-4 * r.tail + 2e-6) << r.dof1 << " " << r.dof2;
    }
    EXPECT_EQ(mle::chi_square_upper_tail(0.0, 6), 1.0);
    EXPECT_EQ(mle::chi_square_upper_tail(1e300, 58), 0.0);
    EXPECT_EQ(mle::f_upper_tail(-1.0, 6, 8), 1.0);
    EXPECT_EQ(mle::f_upper_tail(1e300, 6, 8), 0.0);
}

// --- The closed-form starts ------------------------------------------------

struct NearWide {
    const char *name;
    sim::Layout object;
    double distance; // metres
    double half_fov; // radians
};

// Near and wide, noise-free: the weak-perspective start puts a sensor
// behind the station or leads to a minimum that is not the lowest on some
// of these scenes (with that start alone, a seed of the evaluation gave
// MLE_NO_CONVERGENCE on 3 of 111 scenes of the frame of 8 and 5 of 163 of
// the frame of 10, and 5 successes away from the truth among the frames at
// 1 m). Now every scene is solved at the truth, or reported ambiguous with
// the truth one of its two poses.
TEST(MleClosedFormStart, SolvesNearAndWideScenesAtTheTruth)
{
    const NearWide rows[] = {
        {"1 m frame of 8 at 0.5 m, 120 degrees", sim::FrameLayout(8), 0.5, deg(60.0)},
        {"1 m frame of 10 at 0.5 m, 120 degrees", sim::FrameLayout(10), 0.5, deg(60.0)},
        {"1 m frame of 8 at 1 m, 120 degrees", sim::FrameLayout(8), 1.0, deg(60.0)},
        {"controller at 0.5 m, 120 degrees", sim::ControllerLayout(), 0.5, deg(60.0)},
        {"headset at 0.5 m, 120 degrees", sim::HeadsetLayout(), 0.5, deg(60.0)},
        {"receiver board at 0.5 m, 60 degrees", sim::ReceiverBoardLayout(), 0.5, deg(30.0)},
    };
    for (const NearWide &row : rows) {
        sim::NoiseSource rng(2026);
        int scenes = 0, solved = 0;
        for (int k = 0; k < 3000 && scenes < 300; ++k) {
            const sim::Pose truth = sim::RandomPose(rng, row.distance, row.distance, row.half_fov);
            const Scene scene = observe(row.object, truth, row.half_fov, 0.0, rng);
            if (scene.n < MLE_MIN_POINTS)
                continue;
            ++scenes;
            MleResultEx r;
            const MleStatus status = MleSolveEx(&r, nullptr, scene.S_in, scene.X_in, scene.n);
            ASSERT_TRUE(status == MLE_SUCCESS || status == MLE_AMBIGUOUS) << row.name << " " << k;
            const double metres = 1e-5 * row.distance;
            if (status == MLE_SUCCESS) {
                EXPECT_TRUE(near(r.result.T, truth, 1e-3, metres)) << row.name << " " << k;
                ++solved;
            } else {
                EXPECT_TRUE(near(r.result.T, truth, 1e-3, metres) || near(r.T2, truth, 1e-3, metres))
                    << row.name << " " << k;
            }
        }
        EXPECT_GE(scenes, 100) << row.name;
        EXPECT_GE(solved, scenes * 9 / 10) << row.name;
    }
}

// Four sensors of the 1 m frame, three on one side and one on its post,
// noise-free: the first minimum found is a wrong one, and the noise
// estimated there is so large that the P3P start at the truth looked within
// 5 standard deviations of it and was left unrefined (MLE_SUCCESS 113 mm
// and 13 degrees off, and 31 mm and 3.6 degrees). A start that costs less
// than the best minimum is refined however near it looks.
TEST(MleClosedFormStart, RefinesAStartCheaperThanAWrongMinimum)
{
    struct Row {
        float points[4][5]; // a0, a1, x, y, z
        sim::Pose truth;
    };
    const Row rows[] = {
        {{{0x1.8eac8ap-5, -0x1.d0c436p-2, -0x1p-1, 0x0p+0, -0x1p-1},
          {-0x1.67b89cp-6, -0x1.449df2p-5, -0x1p-1, 0x0p+0, 0x0p+0},
          {-0x1.7ec1a8p-4, 0x1.933fbp-2, -0x1p-1, 0x0p+0, 0x1p-1},
          {-0x1.04a798p-1, -0x1.281f92p-3, 0x0p+0, 0x1.333334p-3, 0x0p+0}},
         {{{{-0.92381732451861909, 0.3499394088182235, -0.15525450420265652},
            {-0.35171086909706928, -0.93595750777435571, -0.016822847553289416},
            {-0.15119859615169878, 0.039063458586886493, 0.98773125430199205}}},
          {-0.4859044211869083, 0.91688922737054757, -0.11892318061089692}}},
        {{{-0x1.726fcap-5, -0x1.4be004p-1, -0x1p-1, 0x0p+0, -0x1p-1},
          {-0x1.805504p-4, -0x1.bf41fp-10, -0x1p-1, 0x0p+0, 0x0p+0},
          {-0x1.216cbcp-3, 0x1.473b9p-1, -0x1p-1, 0x0p+0, 0x1p-1},
          {-0x1.faac5p-1, -0x1.107f64p-4, 0x0p+0, 0x1.333334p-3, 0x0p+0}},
         {{{{-0.74000717933309446, 0.66941058720936764, -0.065412844820318505},
            {-0.67128030546910566, -0.7411422356563836, 0.0095361425934204734},
            {-0.042096627237601075, 0.050967168434861883, 0.99781271875886168}}},
          {-0.43258616764046948, 0.32937200045510728, -0.022182926667604075}}},
    };
    for (const Row &row : rows) {
        float S[2][MLE_MAX_POINTS] = {}, X[3][MLE_MAX_POINTS] = {};
        for (int i = 0; i < 4; ++i) {
            for (int k = 0; k < 2; ++k)
                S[k][i] = row.points[i][k];
            for (int k = 0; k < 3; ++k)
                X[k][i] = row.points[i][2 + k];
        }
        MleResult r;
        ASSERT_EQ(MleSolve(&r, S, X, 4), MLE_SUCCESS);
        EXPECT_TRUE(near(r.T, row.truth, 1e-3, 1e-5)) << &row - rows;
    }
}

// Seven sensors about 70 degrees to one side of the station's axis and one
// 70 degrees to the other: the last ray is more than 90 degrees from the
// rays' mean direction, where weak perspective has no start at all; the
// closed-form starts solve it.
TEST(MleClosedFormStart, SolvesRaysBeyondAHalfSpace)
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
    sim::NoiseSource rng(1);
    const Scene scene = observe_all(sensors, identity, 0.0, rng);
    ASSERT_EQ(scene.n, 8);
    mle::Prepared prepared;
    ASSERT_EQ(mle::prepare(prepared, scene.S_in, scene.X_in, scene.n, ~0u), MLE_SUCCESS);
    mle::Pose weak[2];
    ASSERT_EQ(mle::weak_perspective_starts(weak, prepared.P), 0);
    MleResult r;
    ASSERT_EQ(MleSolve(&r, scene.S_in, scene.X_in, scene.n), MLE_SUCCESS);
    EXPECT_TRUE(near(r.T, identity, 1e-4, 1e-6));
    EXPECT_LT(r.rms, 1e-7);
}

// The starts that the station-model solver takes: on exact scenes near and
// far, the true pose is among them, and each puts every point in front of
// the station, in the order of their costs.
TEST(MleClosedFormStart, CandidateStartsHoldTheTruthInOrderOfCost)
{
    struct Row {
        const char *name;
        sim::Layout object;
        double distance, half_fov;
    };
    const Row rows[] = {
        {"frame, near and wide", sim::FrameLayout(10), 0.5, deg(60.0)},
        {"headset, far", sim::HeadsetLayout(), 4.0, deg(30.0)},
        {"puck, 1 m", sim::PuckLayout(), 1.0, deg(60.0)},
        {"receiver board, 1 m", sim::ReceiverBoardLayout(), 1.0, deg(30.0)},
    };
    for (const Row &row : rows) {
        sim::NoiseSource rng(31);
        int scenes = 0;
        for (int k = 0; k < 2000 && scenes < 100; ++k) {
            const sim::Pose truth = sim::RandomPose(rng, row.distance, row.distance, row.half_fov);
            const Scene scene = observe(row.object, truth, row.half_fov, 0.0, rng);
            mle::Prepared prepared;
            if (scene.n < MLE_MIN_POINTS ||
                mle::prepare(prepared, scene.S_in, scene.X_in, scene.n, ~0u) != MLE_SUCCESS)
                continue;
            ++scenes;
            const mle::Problem &P = prepared.P;
            mle::Start starts[mle::kMaxStarts];
            const int count = mle::candidate_starts(starts, P);
            ASSERT_GE(count, 1) << row.name;
            // The truth in the problem's principal frame.
            using orthopose::linalg::operator*;
            using orthopose::linalg::operator+;
            const mle::Pose principal{truth.R * P.E, truth.R * P.centroid + truth.t};
            double closest = INFINITY;
            for (int i = 0; i < count; ++i) {
                if (i > 0) {
                    EXPECT_LE(starts[i - 1].cost, starts[i].cost) << row.name;
                }
                for (int p = 0; p < P.n; ++p) {
                    const orthopose::linalg::Vec3 q = {P.q[0][p], P.q[1][p], P.q[2][p]};
                    EXPECT_GT((starts[i].pose.R * q + starts[i].pose.c)[1], 0.0) << row.name;
                }
                const double angle = orthopose::linalg::RotationAngle(
                    starts[i].pose.R * orthopose::linalg::Transposed(principal.R));
                const orthopose::linalg::Vec3 dc = starts[i].pose.c + (-1.0) * principal.c;
                closest = std::fmin(closest, std::fmax(angle, orthopose::linalg::Norm(dc) / row.distance));
            }
            EXPECT_LT(closest, 1e-4) << row.name << " " << k;
        }
        EXPECT_GE(scenes, 50) << row.name;
    }
}

// --- Ambiguity ---------------------------------------------------------------

// The minima of a scene found without the solver's choices: refined from
// every pose of P3P on every triple of its points.
struct Minima {
    std::vector<mle::Pose> poses;
    std::vector<double> costs;
};

Minima every_minimum(const mle::Problem &P)
{
    Minima out;
    for (int a = 0; a < P.n; ++a)
        for (int b = a + 1; b < P.n; ++b)
            for (int c = b + 1; c < P.n; ++c) {
                double rays[3][3], points[3][3];
                const int index[3] = {a, b, c};
                for (int k = 0; k < 3; ++k) {
                    const int i = index[k];
                    const orthopose::linalg::Vec3 f =
                        orthopose::linalg::Normalized({P.tan0[i], 1.0, P.tan1[i]});
                    for (int m = 0; m < 3; ++m) {
                        rays[k][m] = f[m];
                        points[k][m] = P.q[m][i];
                    }
                }
                orthopose::pnp::RigidPose poses[4];
                const int found = orthopose::pnp::p3p(poses, rays, points);
                for (int k = 0; k < found; ++k) {
                    mle::Pose pose{poses[k].R, poses[k].t};
                    const mle::Refinement r = mle::refine(pose, P, MLE_MAX_ITERATIONS);
                    if (r.converged) {
                        out.poses.push_back(pose);
                        out.costs.push_back(r.cost);
                    }
                }
            }
    return out;
}

// The station_from_object of a pose in a problem's principal frame.
sim::Pose object_pose(const mle::Pose &pose, const mle::Problem &P)
{
    using orthopose::linalg::operator*;
    using orthopose::linalg::operator-;
    const orthopose::linalg::Mat33 R = pose.R * orthopose::linalg::Transposed(P.E);
    return {R, pose.c - R * P.centroid};
}

// Few sensors with 1e-4 rad of noise, sigma given. Every minimum that P3P on
// any triple of the sensors leads to is found; a second one, more than 5
// standard deviations from the best (by the covariance returned), that fits
// well within the chi-square margin makes the scene ambiguous, and the
// solver must say so with both poses; where every other one costs well
// beyond the margin, the solver must return the best as a success. Scenes
// near the margin may go either way. And no success is a pose away from
// the truth that fits worse than the truth.
TEST(MleAmbiguity, IsReportedWhereASecondPoseFitsAndOnlyThere)
{
    constexpr double kSigma = 1e-4;
    const double margin = chi_square_point(0.99, 6) * kSigma * kSigma;
    struct Row {
        const char *name;
        sim::Layout object;
        int sensors; // taken at random from those seen, whichever way they face
        double near, far;
        int min_ambiguous, min_unique; // of the 300 scenes
    };
    const Row rows[] = {
        {"receiver board, 0.3-1 m", sim::ReceiverBoardLayout(), 4, 0.3, 1.0, 20, 150},
        {"receiver board, 2-7 m", sim::ReceiverBoardLayout(), 4, 2.0, 7.0, 250, 0},
        {"4 headset sensors, 0.5-2 m", sim::HeadsetLayout(), 4, 0.5, 2.0, 0, 250},
        {"5 headset sensors, 0.5-3 m", sim::HeadsetLayout(), 5, 0.5, 3.0, 0, 250},
        {"5 frame sensors, 1-4 m", sim::FrameLayout(10), 5, 1.0, 4.0, 0, 250},
    };
    for (const Row &row : rows) {
        sim::NoiseSource rng(404);
        int ambiguous = 0, unique = 0, missed = 0, false_alarms = 0, wrong_successes = 0;
        for (int k = 0; k < 300; ++k) {
            const sim::Pose truth = sim::RandomPose(rng, row.near, row.far, deg(50.0));
            const Scene scene = pick(observe_all(row.object, truth, kSigma, rng), row.sensors, rng);
            const MleOptions options = options_with(kSigma);
            MleResultEx r;
            const MleStatus status = MleSolveEx(&r, &options, scene.S_in, scene.X_in, scene.n);
            if (status == MLE_POOR_FIT || status == MLE_DEGENERATE)
                continue;
            ASSERT_TRUE(status == MLE_SUCCESS || status == MLE_AMBIGUOUS) << row.name << " " << k;
            if (status == MLE_SUCCESS && r.cost > cost_at(truth, scene) &&
                !near(r.result.T, truth, 0.5, 0.01 * row.far))
                ++wrong_successes;

            mle::Prepared prepared;
            ASSERT_EQ(mle::prepare(prepared, scene.S_in, scene.X_in, scene.n, ~0u), MLE_SUCCESS);
            const Minima minima = every_minimum(prepared.P);
            ASSERT_FALSE(minima.poses.empty());
            const double lowest = *std::min_element(minima.costs.begin(), minima.costs.end());
            // The solver's best is the lowest minimum.
            EXPECT_NEAR(r.cost, lowest, 1e-3 * kSigma * kSigma) << row.name << " " << k;
            double second = INFINITY;
            for (std::size_t i = 0; i < minima.poses.size(); ++i) {
                const sim::Pose pose = object_pose(minima.poses[i], prepared.P);
                float T[4][4];
                const sim::Mat44 m = sim::Matrix44(pose);
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b)
                        T[a][b] = static_cast<float>(m[4 * a + b]);
                if (mahalanobis2(T, r.result.cov, sim::FromMatrix(r.result.T)) > 30.0)
                    second = std::fmin(second, minima.costs[i]);
            }
            const double rise = second - lowest;
            if (rise < 0.5 * margin) {
                ++ambiguous;
                missed += status != MLE_AMBIGUOUS;
                if (status == MLE_AMBIGUOUS) {
                    EXPECT_NEAR(r.cost2, second, 0.5 * margin) << row.name << " " << k;
                }
            } else if (rise > 2.0 * margin) {
                ++unique;
                false_alarms += status != MLE_SUCCESS;
            }
        }
        EXPECT_EQ(missed, 0) << row.name << ": " << ambiguous << " ambiguous scenes";
        EXPECT_EQ(false_alarms, 0) << row.name << ": " << unique << " unique scenes";
        EXPECT_EQ(wrong_successes, 0) << row.name;
        EXPECT_GE(ambiguous, row.min_ambiguous) << row.name;
        EXPECT_GE(unique, row.min_unique) << row.name;
    }
}

// A scene reported ambiguous has its two poses and costs in the extended
// result; otherwise the second pose is the identity and its numbers NaN.
TEST(MleAmbiguity, TheSecondPoseIsAProperTransformOrNone)
{
    sim::NoiseSource rng(5);
    int ambiguous = 0;
    for (int k = 0; k < 400; ++k) {
        const sim::Pose truth = sim::RandomPose(rng, 4.0, 7.0, deg(50.0));
        const Scene scene = observe_all(sim::ReceiverBoardLayout(), truth, 1e-4, rng);
        MleResultEx r;
        const MleStatus status = MleSolveEx(&r, nullptr, scene.S_in, scene.X_in, scene.n);
        if (status != MLE_AMBIGUOUS) {
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    EXPECT_EQ(r.T2[a][b], a == b ? 1.0f : 0.0f);
            EXPECT_TRUE(std::isnan(r.cost2) && std::isnan(r.rms2));
            continue;
        }
        ++ambiguous;
        const sim::Pose second = sim::FromMatrix(r.T2);
        EXPECT_NEAR(orthopose::linalg::Determinant(second.R), 1.0, 1e-6);
        EXPECT_EQ(r.T2[3][3], 1.0f);
        EXPECT_LE(r.cost, r.cost2);
        EXPECT_NEAR(r.rms2, std::sqrt(r.cost2 / (2 * r.result.nUsed)), 1e-12);
        EXPECT_NEAR(cost_at(second, scene), r.cost2, 1e-3 * r.cost2);
        EXPECT_NEAR(cost_at(sim::FromMatrix(r.result.T), scene), r.cost, 1e-3 * r.cost);
    }
    // A flat board of 3 cm seen from 4 to 7 m tilts either way unseen.
    EXPECT_GT(ambiguous, 40);
}

// --- Robust estimation --------------------------------------------------------

struct RobustRow {
    const char *name;
    sim::Layout object;
    int sensors; // 0: every one seen
    double near, far;
};

const RobustRow kRobustRows[] = {
    {"headset, 8 sensors, 0.5-2 m", sim::HeadsetLayout(), 8, 0.5, 2.0},
    {"headset, 16 sensors, 0.5-2 m", sim::HeadsetLayout(), 16, 0.5, 2.0},
    {"headset, 32 sensors, 4-7 m", sim::HeadsetLayout(), 32, 4.0, 7.0},
    {"controller, all sensors, 0.5-2 m", sim::ControllerLayout(), 0, 0.5, 2.0},
    {"puck, all sensors, 1-4 m", sim::PuckLayout(), 0, 1.0, 4.0},
    {"frame of 10, all sensors, 1-3 m", sim::FrameLayout(10), 0, 1.0, 3.0},
    {"plate, all sensors, 1-4 m", sim::PlateLayout(), 0, 1.0, 4.0},
};

// One reflection (one angle 0.1 rad off) among 8 or more sensors with 1e-4
// rad of noise, robust estimation and sigma on: the bad sensor is rejected,
// hardly any good one, and the pose is that of the good sensors alone, within
// its covariance of the truth. Without robust estimation the same scenes
// are far off, and the fit gate says so.
TEST(MleRobust, RejectsAGrossOutlierAndSolvesAtTheTruth)
{
    constexpr double kSigma = 1e-4;
    const double region = chi_square_point(0.9999, 6);
    for (const RobustRow &row : kRobustRows) {
        sim::NoiseSource rng(808);
        int scenes = 0, kept_bad = 0, lost_good = 0, good = 0, outside = 0, plain_off = 0, gated = 0;
        while (scenes < 200) {
            const sim::Pose truth = sim::RandomPose(rng, row.near, row.far, deg(50.0));
            Scene scene = observe_all(row.object, truth, kSigma, rng);
            if (row.sensors > 0)
                scene = pick(scene, row.sensors, rng);
            ++scenes;
            const int bad = std::min(scene.n - 1, static_cast<int>(rng.Uniform() * scene.n));
            make_gross(scene, bad, rng);

            const MleOptions robust = options_with(kSigma, true);
            MleResultEx r;
            const MleStatus status = MleSolveEx(&r, &robust, scene.S_in, scene.X_in, scene.n);
            ASSERT_TRUE(returns_a_pose(status)) << row.name << " " << scenes;
            kept_bad += !(r.rejected >> bad & 1u);
            lost_good += __builtin_popcount(r.rejected & ~(1u << bad));
            good += scene.n - 1;
            EXPECT_EQ(r.used | r.rejected, (scene.n == 32 ? ~0u : (1u << scene.n) - 1)) << row.name;
            EXPECT_EQ(r.used & r.rejected, 0u) << row.name;
            EXPECT_EQ(__builtin_popcount(r.used), r.result.nUsed) << row.name;
            outside += !(mahalanobis2(r.result.T, r.result.cov, truth) <= region);

            // The pose of the good sensors alone, when exactly the bad one
            // was rejected.
            if (r.rejected == 1u << bad) {
                const Scene clean = without(scene, r.rejected);
                const MleOptions plain_sigma = options_with(kSigma);
                MleResultEx c;
                MleSolveEx(&c, &plain_sigma, clean.S_in, clean.X_in, clean.n);
                EXPECT_EQ(c.result.status, status) << row.name << " " << scenes;
                EXPECT_LT(mahalanobis2(r.result.T, c.result.cov, sim::FromMatrix(c.result.T)), 1e-2)
                    << row.name << " " << scenes;
            }

            const MleOptions gate_only = options_with(kSigma);
            MleResultEx p;
            gated += MleSolveEx(&p, &gate_only, scene.S_in, scene.X_in, scene.n) == MLE_POOR_FIT;
            plain_off += !(mahalanobis2(p.result.T, r.result.cov, truth) <= region);
        }
        EXPECT_EQ(kept_bad, 0) << row.name;
        EXPECT_LE(lost_good, good / 100) << row.name;
        EXPECT_LE(outside, scenes / 100) << row.name;
        EXPECT_GE(plain_off, scenes * 9 / 10) << row.name;
        EXPECT_EQ(gated, scenes) << row.name;
    }
}

// Without outliers the first sample that gives a pose explains every sensor
// on nearly every scene (the first sample of the frame's ten sensors is
// three on one side, collinear, which give none), nothing is rejected but
// the rare clean sensor beyond the threshold, and the pose is MleSolve's.
TEST(MleRobust, CleanScenesEndAtTheFirstSample)
{
    constexpr double kSigma = 1e-4;
    for (const RobustRow &row : kRobustRows) {
        sim::NoiseSource rng(909);
        int scenes = 0, one_sample = 0, rejected = 0, sensors = 0;
        for (; scenes < 100; ++scenes) {
            const sim::Pose truth = sim::RandomPose(rng, row.near, row.far, deg(50.0));
            Scene scene = observe_all(row.object, truth, kSigma, rng);
            if (row.sensors > 0)
                scene = pick(scene, row.sensors, rng);
            const MleOptions robust = options_with(kSigma, true);
            MleResultEx r;
            ASSERT_TRUE(returns_a_pose(MleSolveEx(&r, &robust, scene.S_in, scene.X_in, scene.n)));
            one_sample += r.samples <= 2;
            rejected += __builtin_popcount(r.rejected);
            sensors += scene.n;
            if (r.rejected == 0) {
                const MleOptions plain = options_with(kSigma);
                MleResultEx p;
                MleSolveEx(&p, &plain, scene.S_in, scene.X_in, scene.n);
                EXPECT_LT(mahalanobis2(r.result.T, p.result.cov, sim::FromMatrix(p.result.T)), 1e-2)
                    << row.name;
            }
        }
        EXPECT_GE(one_sample, scenes * 9 / 10) << row.name;
        EXPECT_LE(rejected, sensors / 100) << row.name;
    }
}

// With four sensors no sample can leave one out: robust estimation draws
// none (it drew 1000, none of them explaining everything, when one of the
// four was an outlier) and returns what the plain solve does.
TEST(MleRobust, FourSensorsDrawNoSamples)
{
    sim::NoiseSource rng(44);
    for (int k = 0; k < 20; ++k) {
        const sim::Pose truth = sim::RandomPose(rng, 0.5, 2.0, deg(30.0));
        Scene scene = pick(observe_all(sim::HeadsetLayout(), truth, 1e-4, rng), 4, rng);
        if (k % 2)
            scene.S_in[1][2] += 0.05f;
        const MleOptions robust = options_with(0.0, true);
        MleResultEx r, p;
        const MleStatus status = MleSolveEx(&r, &robust, scene.S_in, scene.X_in, scene.n);
        EXPECT_EQ(MleSolveEx(&p, nullptr, scene.S_in, scene.X_in, scene.n), status);
        EXPECT_EQ(r.samples, 0);
        EXPECT_EQ(r.rejected, 0u);
        EXPECT_EQ(std::memcmp(r.result.T, p.result.T, sizeof r.result.T), 0) << k;
    }
}

// Without sigma the threshold is MLE_DEFAULT_INLIER_THRESHOLD, or the one
// given; a threshold near the noise rejects good sensors too, one far below
// it finds no consensus of four and rejects none, and one above the
// outlier's error keeps it.
TEST(MleRobust, TheThresholdDecidesWhatIsAnOutlier)
{
    sim::NoiseSource rng(17);
    const sim::Pose truth = sim::RandomPose(rng, 1.0, 2.0, deg(40.0));
    Scene scene = observe_all(sim::HeadsetLayout(), truth, 1e-4, rng);
    scene = pick(scene, 16, rng);
    scene.S_in[0][3] += 0.1f;
    struct Row {
        double sigma, threshold;
        bool rejects_bad;
        int min_rejected, max_rejected;
    };
    const Row rows[] = {
        {0.0, 0.0, true, 1, 2},    // the default, 2e-3 rad
        {1e-4, 0.0, true, 1, 2},   // 3.72 sigma
        {0.0, 1e-3, true, 1, 2},   // given
        {0.0, 0.2, false, 0, 0},   // beyond the error
        {0.0, 2e-4, true, 1, 8},   // 2 sigma: a few good ones go
        {0.0, 1e-6, false, 0, 0},  // below the noise: no consensus, none go
    };
    for (const Row &row : rows) {
        MleOptions o = options_with(row.sigma, true);
        o.inlierThreshold = row.threshold;
        o.fitLevel = 0.0;
        MleResultEx r;
        MleSolveEx(&r, &o, scene.S_in, scene.X_in, scene.n);
        EXPECT_EQ((r.rejected >> 3 & 1u) != 0, row.rejects_bad) << row.sigma << " " << row.threshold;
        EXPECT_GE(__builtin_popcount(r.rejected), row.min_rejected) << row.sigma << " " << row.threshold;
        EXPECT_LE(__builtin_popcount(r.rejected), row.max_rejected) << row.sigma << " " << row.threshold;
    }
}

// --- Covariance and the fit gate -----------------------------------------

struct CoverageRow {
    const char *name;
    int sensors;
    double distance;
};

// Repeated noise draws of a scene: with sigma given, the truth lies in the
// 95 % ellipsoid of chi-square(6) about 95 % of the time; with the noise
// estimated, in that of 6 F(6, 2n - 6), and less often in chi-square's,
// the fewer the sensors the less. Bands: 4 standard deviations of 2000
// draws (0.019) about 0.95, a little wider for the nonlinearity of few
// sensors near.
TEST(MleCovariance, CoversTheTruthAsItsLawSays)
{
    const CoverageRow rows[] = {
        {"7 headset sensors at 1 m", 7, 1.0},
        {"10 headset sensors at 2 m", 10, 2.0},
        {"16 headset sensors at 3 m", 16, 3.0},
        {"32 headset sensors at 1.5 m", 32, 1.5},
    };
    constexpr double kSigma = 1e-4;
    constexpr int kDraws = 2000;
    for (const CoverageRow &row : rows) {
        sim::NoiseSource rng(1001);
        const sim::Pose truth = sim::RandomPose(rng, row.distance, row.distance, deg(30.0));
        const Scene exact = pick(observe_all(sim::HeadsetLayout(), truth, 0.0, rng), row.sensors, rng);
        const double chi2 = chi_square_point(0.95, 6);
        const double fisher = 6.0 * f_point(0.95, 6, 2 * row.sensors - 6);
        int given = 0, estimated = 0, estimated_as_chi2 = 0;
        for (int draw = 0; draw < kDraws; ++draw) {
            Scene scene = exact;
            for (int i = 0; i < scene.n; ++i) {
                const std::array<double, 2> g = rng.GaussianPair();
                scene.S_in[0][i] = static_cast<float>(scene.S_in[0][i] + kSigma * g[0]);
                scene.S_in[1][i] = static_cast<float>(scene.S_in[1][i] + kSigma * g[1]);
            }
            MleOptions with_sigma = options_with(kSigma);
            with_sigma.fitLevel = 0.0;
            with_sigma.ambiguityLevel = 0.0;
            MleResultEx r;
            ASSERT_EQ(MleSolveEx(&r, &with_sigma, scene.S_in, scene.X_in, scene.n), MLE_SUCCESS);
            EXPECT_EQ(r.sigma, kSigma);
            given += mahalanobis2(r.result.T, r.result.cov, truth) <= chi2;
            MleOptions plain = options_with(0.0);
            plain.ambiguityLevel = 0.0;
            ASSERT_EQ(MleSolveEx(&r, &plain, scene.S_in, scene.X_in, scene.n), MLE_SUCCESS);
            const double m2 = mahalanobis2(r.result.T, r.result.cov, truth);
            estimated += m2 <= fisher;
            estimated_as_chi2 += m2 <= chi2;
            EXPECT_NEAR(r.sigma, std::sqrt(r.cost / (2 * scene.n - 6)), 1e-15);
        }
        EXPECT_NEAR(given / double(kDraws), 0.95, 0.02) << row.name;
        EXPECT_NEAR(estimated / double(kDraws), 0.95, 0.02) << row.name;
        if (row.sensors <= 10) {
            EXPECT_LT(estimated_as_chi2 / double(kDraws), 0.93) << row.name;
        }
    }
}

// The fit gate with sigma given: at the true noise it fails about once in
// a thousand, at a third of it nearly always, and with a reflection among
// the angles always; fitLevel 0 gates nothing; the pose is returned all the
// same, with the probability that set the status.
TEST(MleFitGate, FailsWhereTheCostIsBeyondTheNoise)
{
    constexpr double kNoise = 1e-4;
    struct Row {
        const char *name;
        double sigma;     // given
        double fit_level; // 0: off
        bool reflection;
        double min_rate, max_rate; // of MLE_POOR_FIT
    };
    const Row rows[] = {
        {"the true noise", kNoise, 0.999, false, 0.0, 0.006},
        {"a third of the noise", kNoise / 3, 0.999, false, 0.99, 1.0},
        {"a reflection", kNoise, 0.999, true, 1.0, 1.0},
        {"no gate", kNoise / 3, 0.0, true, 0.0, 0.0},
    };
    for (const Row &row : rows) {
        sim::NoiseSource rng(21);
        int poor = 0;
        constexpr int kScenes = 1000;
        for (int k = 0; k < kScenes; ++k) {
            const sim::Pose truth = sim::RandomPose(rng, 1.0, 5.0, deg(50.0));
            Scene scene = pick(observe_all(sim::HeadsetLayout(), truth, kNoise, rng), 12, rng);
            if (row.reflection)
                make_gross(scene, 0, rng);
            MleOptions o = options_with(row.sigma);
            o.fitLevel = row.fit_level;
            MleResultEx r;
            const MleStatus status = MleSolveEx(&r, &o, scene.S_in, scene.X_in, scene.n);
            ASSERT_TRUE(returns_a_pose(status)) << row.name;
            const double p = mle::chi_square_upper_tail(r.cost / (row.sigma * row.sigma), 2 * scene.n - 6);
            EXPECT_DOUBLE_EQ(r.fitProbability, p) << row.name;
            EXPECT_EQ(status == MLE_POOR_FIT, row.fit_level > 0.0 && p < 1.0 - row.fit_level) << row.name;
            poor += status == MLE_POOR_FIT;
        }
        EXPECT_GE(poor, row.min_rate * kScenes) << row.name;
        EXPECT_LE(poor, row.max_rate * kScenes) << row.name;
    }
}

// --- Options and the extended result -----------------------------------------

bool same_result(const MleResult &a, const MleResult &b)
{
    return std::memcmp(a.T, b.T, sizeof a.T) == 0 && std::memcmp(&a.rms, &b.rms, sizeof a.rms) == 0 &&
           std::memcmp(a.cov, b.cov, sizeof a.cov) == 0 && a.iterations == b.iterations &&
           a.nUsed == b.nUsed && a.status == b.status;
}

// MleSolveEx with no options and with the defaults is MleSolve to the bit,
// on scenes of every kind and on failures; the default options are those
// the header names.
TEST(MleOptions, DefaultsAreMleSolve)
{
    MleOptions defaults;
    std::memset(&defaults, 0x5a, sizeof defaults);
    MleOptionsInit(&defaults);
    EXPECT_EQ(defaults.size, sizeof(MleOptions));
    EXPECT_EQ(defaults.sigma, 0.0);
    EXPECT_EQ(defaults.robust, 0);
    EXPECT_EQ(defaults.inlierThreshold, 0.0);
    EXPECT_EQ(defaults.fitLevel, MLE_DEFAULT_FIT_LEVEL);
    EXPECT_EQ(defaults.ambiguityLevel, MLE_DEFAULT_AMBIGUITY_LEVEL);

    struct Row {
        const char *name;
        sim::Layout object;
        double near, far, noise;
    };
    const Row rows[] = {
        {"headset", sim::HeadsetLayout(), 1.0, 5.0, 1e-4},
        {"plate", sim::PlateLayout(), 1.0, 5.0, 1e-4},
        {"frame near", sim::FrameLayout(8), 0.5, 1.0, 0.0},
        {"board far", sim::ReceiverBoardLayout(), 3.0, 7.0, 1e-4},
    };
    for (const Row &row : rows) {
        sim::NoiseSource rng(3);
        for (int k = 0; k < 200; ++k) {
            const sim::Pose truth = sim::RandomPose(rng, row.near, row.far, deg(50.0));
            Scene scene = observe(row.object, truth, deg(60.0), row.noise, rng);
            if (k % 10 == 0 && scene.n > 0)
                scene.S_in[1][0] = NAN;
            MleResult plain;
            MleResultEx none, given;
            MleSolve(&plain, scene.S_in, scene.X_in, scene.n);
            MleSolveEx(&none, nullptr, scene.S_in, scene.X_in, scene.n);
            MleSolveEx(&given, &defaults, scene.S_in, scene.X_in, scene.n);
            EXPECT_TRUE(same_result(plain, none.result)) << row.name << " " << k;
            EXPECT_TRUE(same_result(plain, given.result)) << row.name << " " << k;
            EXPECT_EQ(none.samples, 0);
            EXPECT_EQ(none.rejected, 0u);
        }
    }
}

// Options that are not valid give MLE_INVALID_OPTIONS and the failure
// outputs, before anything else is checked.
TEST(MleOptions, InvalidOptionsAreRefused)
{
    struct Row {
        const char *name;
        void (*spoil)(MleOptions &);
    };
    const Row rows[] = {
        {"size 0", [](MleOptions &o) { o.size = 0; }},
        {"size of a later version", [](MleOptions &o) { o.size = sizeof(MleOptions) + 8; }},
        {"negative sigma", [](MleOptions &o) { o.sigma = -1e-4; }},
        {"NaN sigma", [](MleOptions &o) { o.sigma = NAN; }},
        {"infinite sigma", [](MleOptions &o) { o.sigma = INFINITY; }},
        {"sigma of a radian and more", [](MleOptions &o) { o.sigma = 1.5; }},
        {"sigma below any float angle's rounding", [](MleOptions &o) { o.sigma = 1e-13; }},
        {"threshold beyond a radian", [](MleOptions &o) { o.inlierThreshold = 2.0; }},
        {"negative threshold", [](MleOptions &o) { o.inlierThreshold = -1.0; }},
        {"NaN threshold", [](MleOptions &o) { o.inlierThreshold = NAN; }},
        {"fit level 1", [](MleOptions &o) { o.fitLevel = 1.0; }},
        {"negative fit level", [](MleOptions &o) { o.fitLevel = -0.5; }},
        {"ambiguity level above 1", [](MleOptions &o) { o.ambiguityLevel = 1.5; }},
        {"NaN ambiguity level", [](MleOptions &o) { o.ambiguityLevel = NAN; }},
    };
    Scene scene = sim::FarScene(16);
    scene.S_in[0][0] = NAN; // the options come first
    for (const Row &row : rows) {
        MleOptions o;
        MleOptionsInit(&o);
        row.spoil(o);
        MleResultEx r;
        std::memset(&r, 0x5a, sizeof r);
        EXPECT_EQ(MleSolveEx(&r, &o, scene.S_in, scene.X_in, scene.n), MLE_INVALID_OPTIONS) << row.name;
        EXPECT_EQ(r.result.status, MLE_INVALID_OPTIONS) << row.name;
        EXPECT_TRUE(std::isnan(r.result.rms) && std::isnan(r.cost) && std::isnan(r.cost2)) << row.name;
        EXPECT_EQ(r.result.T[0][0], 1.0f) << row.name;
        EXPECT_EQ(r.used, 0u) << row.name;
    }
}

// The columns that entered: every usable one, not those whose angles are
// beyond (-pi/2, pi/2) or beyond nPoints; and the cost and sigma of the fit.
TEST(MleResultEx, SaysWhichColumnsEnteredAndHowWellTheyFit)
{
    Scene scene = sim::FarScene(12, 7, 2.0);
    scene.S_in[0][2] = 1.6f;
    scene.S_in[1][7] = -2.0f;
    MleResultEx r;
    ASSERT_EQ(MleSolveEx(&r, nullptr, scene.S_in, scene.X_in, 10), MLE_SUCCESS);
    EXPECT_EQ(r.used, 0x3ffu & ~(1u << 2) & ~(1u << 7));
    EXPECT_EQ(r.rejected, 0u);
    EXPECT_EQ(r.result.nUsed, 8);
    EXPECT_DOUBLE_EQ(r.result.rms, std::sqrt(r.cost / 16));
    EXPECT_DOUBLE_EQ(r.sigma, std::sqrt(r.cost / 10));
    EXPECT_TRUE(std::isnan(r.fitProbability));
}

} // namespace
