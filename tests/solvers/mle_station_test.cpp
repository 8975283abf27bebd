// SPDX-License-Identifier: MIT
// MleSolveStation: exact raw angles of both generations give the true pose,
// noisy ones the minimum of the raw-angle cost that the test finds by its
// own Gauss-Newton iteration through the model's public entry points,
// sensors seen on one sweep count, an ideal LH1 station gives MleSolve's
// result, frame E is frame S turned, and every status with its outputs.
// MleSolveStationEx: its defaults are MleSolveStation, reflections are
// rejected and flagged, a given sigma sets the covariance, a far receiver
// board is ambiguous, and its statuses.
#include <orthopose/solvers/mle_station.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/rotation.h>

#include "mle_model.h"
#include "mle_result_checks.h"
#include <orthopose/testing/scene_sim.h>
#include <orthopose/testing/station_sim.h>

namespace {

namespace sim = orthopose::sim;

constexpr double deg(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The sensors that face the station, within its field of view.
constexpr sim::SimOptions kFacing{deg(75.0), deg(70.0)};

constexpr StationGeneration kGenerations[] = {STATION_LH1, STATION_LH2};

const char *name_of(StationGeneration g) { return g == STATION_LH1 ? "LH1" : "LH2"; }

struct StationScene {
    StationModel model;
    sim::Layout layout;
    sim::Pose truth;
    sim::Observation observation;
    sim::StationPoints points;
};

// A station of generation g with a calibration of real units, the headset
// 1 to 5 m away anywhere in its field of view, the raw angles of the sensors
// facing it with `noise` and each sweep lost with probability `dropout`.
StationScene random_scene(StationGeneration g, sim::NoiseSource &rng, double noise, double dropout,
                          const sim::Layout &layout = sim::HeadsetLayout())
{
    StationScene s;
    s.model = sim::RandomCalibration(g, rng);
    s.layout = layout;
    s.truth = sim::RandomPose(rng, 1.0, 5.0, deg(55.0));
    sim::SimOptions options = kFacing;
    options.noise_sigma = noise;
    options.axis_dropout = dropout;
    s.observation = sim::SimulateStation(layout, s.truth, s.model, options, rng);
    s.points = sim::PackStation(layout, s.observation);
    return s;
}

int both_sweeps(const sim::Observation &observation)
{
    return static_cast<int>(std::count_if(observation.begin(), observation.end(),
                                          [](const sim::Reading &r) { return r.seen[0] && r.seen[1]; }));
}

// random_scene drawn again until at least `both` sensors are seen on both
// sweeps.
StationScene seen_scene(StationGeneration g, std::uint64_t seed, double noise, double dropout, int both)
{
    sim::NoiseSource rng(seed);
    for (;;) {
        StationScene s = random_scene(g, rng, noise, dropout);
        if (both_sweeps(s.observation) >= both)
            return s;
    }
}

MleStatus solve(MleResult &r, const StationModel &model, const sim::StationPoints &p,
                int frame = MLE_FRAME_S)
{
    return MleSolveStation(&r, &model, p.measurements.data(), static_cast<int>(p.measurements.size()), p.X_in,
                           frame);
}

// ---- The raw-angle cost, through the model's public entry points ---------

// Each measured angle less the model's angle at the pose.
std::vector<double> residuals(const sim::Pose &pose, const StationModel &model, const sim::StationPoints &p)
{
    std::vector<double> r;
    for (const StationMeasurement &m : p.measurements) {
        const sim::Vec3 point = sim::Apply(pose, {p.X_in[0][m.sensor], p.X_in[1][m.sensor], p.X_in[2][m.sensor]});
        double angle;
        StationSweepAngle(&angle, nullptr, &model, m.sweep, point.data());
        r.push_back(angle - m.angle);
    }
    return r;
}

// R <- exp([d]x) R, t <- t + dt.
sim::Pose moved(const sim::Pose &pose, const double step[6])
{
    using namespace orthopose::linalg;
    return {RotationFromVector({step[0], step[1], step[2]}) * pose.R, pose.t + Vec3{step[3], step[4], step[5]}};
}

// The minimum of the raw-angle cost from `pose`: Gauss-Newton with a
// central-difference Jacobian, until a step moves the pose by less than
// 1e-13 (radians, metres relative to the distance). Also gives J^T J there.
sim::Pose minimum(sim::Pose pose, const StationModel &model, const sim::StationPoints &p, double JtJ[6][6])
{
    const double distance = std::sqrt(pose.t[0] * pose.t[0] + pose.t[1] * pose.t[1] + pose.t[2] * pose.t[2]);
    for (int iteration = 0; iteration < 30; ++iteration) {
        const std::vector<double> r = residuals(pose, model, p);
        std::vector<std::array<double, 6>> J(r.size());
        for (int a = 0; a < 6; ++a) {
            const double h = a < 3 ? 1e-6 : 1e-6 * distance;
            double plus[6] = {}, minus[6] = {};
            plus[a] = h;
            minus[a] = -h;
            const std::vector<double> rp = residuals(moved(pose, plus), model, p);
            const std::vector<double> rm = residuals(moved(pose, minus), model, p);
            for (std::size_t i = 0; i < r.size(); ++i)
                J[i][a] = (rp[i] - rm[i]) / (2 * h);
        }
        orthopose::linalg::Matrix<6> A{};
        orthopose::linalg::Vector<6> minus_g{};
        for (std::size_t i = 0; i < r.size(); ++i)
            for (int a = 0; a < 6; ++a) {
                for (int b = 0; b < 6; ++b)
                    A[a][b] += J[i][a] * J[i][b];
                minus_g[a] -= J[i][a] * r[i];
            }
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b)
                JtJ[a][b] = A[a][b];
        const orthopose::linalg::Vector<6> solved = orthopose::linalg::Cholesky<6>(A).Solve(minus_g);
        double step[6], length = 0.0;
        for (int a = 0; a < 6; ++a) {
            step[a] = solved[a];
            length = std::max(length, std::fabs(step[a]) / (a < 3 ? 1.0 : distance));
        }
        pose = moved(pose, step);
        if (length < 1e-13)
            break;
    }
    return pose;
}

double position_error(const sim::Pose &truth, const MleResult &r)
{
    return sim::PositionError(sim::FromMatrix(r.T), truth);
}

double rotation_error_deg(const sim::Pose &truth, const MleResult &r)
{
    return sim::RotationErrorDeg(sim::FromMatrix(r.T), truth);
}

// ---- Exact angles ------------------------------------------------------------

// Exact raw angles of random calibrations give the true pose to the rounding
// of the float input, also with sensors seen on one sweep only.
TEST(MleSolveStation, ExactRawAnglesGiveTheTruePose)
{
    for (const StationGeneration g : kGenerations) {
        sim::NoiseSource rng(31 + g);
        int solved = 0, with_one_sweep = 0;
        while (solved < 300) {
            const StationScene s = random_scene(g, rng, 0.0, solved % 2 ? 0.25 : 0.0);
            if (both_sweeps(s.observation) < 6)
                continue;
            ++solved;
            MleResult r;
            ASSERT_EQ(solve(r, s.model, s.points), MLE_SUCCESS) << name_of(g) << " scene " << solved;
            expect_proper(r);
            with_one_sweep += r.nUsed > both_sweeps(s.observation);
            ASSERT_LT(position_error(s.truth, r), 5e-5) << name_of(g) << " scene " << solved;
            ASSERT_LT(rotation_error_deg(s.truth, r), 2e-3) << name_of(g) << " scene " << solved;
            ASSERT_LT(r.rms, 1e-6) << name_of(g) << " scene " << solved;
        }
        EXPECT_GT(with_one_sweep, 100) << name_of(g);
    }
}

// ---- Noisy angles --------------------------------------------------------------

// With noise the solution is the minimum of the raw-angle cost over every
// angle measured, one sweep or two: within a tenth of a standard deviation
// (the stopping rule) of the minimum that the test finds on its own; the rms
// is that of the cost at the pose returned, over every angle; and the
// covariance is the estimated noise over J^T J there.
TEST(MleSolveStation, NoisyAnglesGiveTheMinimumOfTheRawAngleCost)
{
    for (const StationGeneration g : kGenerations) {
        sim::NoiseSource rng(41 + g);
        int solved = 0;
        while (solved < 40) {
            const StationScene s = random_scene(g, rng, sim::RealisticNoise(g), 0.3);
            if (both_sweeps(s.observation) < 5)
                continue;
            ++solved;
            MleResult r;
            ASSERT_EQ(solve(r, s.model, s.points), MLE_SUCCESS) << name_of(g) << " scene " << solved;
            const sim::Pose found = sim::FromMatrix(r.T);
            double JtJ[6][6];
            const sim::Pose best = minimum(found, s.model, s.points, JtJ);
            const std::array<double, 6> off = sim::PoseError(found, best);
            for (int a = 0; a < 6; ++a)
                EXPECT_LT(std::fabs(off[a]), 0.1 * std::sqrt(r.cov[a][a]) + (a < 3 ? 1e-7 : 1e-7 * 5.0))
                    << name_of(g) << " scene " << solved << " parameter " << a;

            const std::vector<double> e = residuals(found, s.model, s.points);
            double ssr = 0.0;
            for (double v : e)
                ssr += v * v;
            const int m = static_cast<int>(s.points.measurements.size());
            EXPECT_NEAR(r.rms, std::sqrt(ssr / m), 1e-3 * r.rms) << name_of(g) << " scene " << solved;
            // cov = s2 (J^T J)^-1: cov J^T J / s2 is the identity.
            const double s2 = ssr / (m - 6);
            for (int a = 0; a < 6; ++a)
                for (int b = 0; b < 6; ++b) {
                    double product = 0.0;
                    for (int k = 0; k < 6; ++k)
                        product += r.cov[a][k] * JtJ[k][b];
                    EXPECT_NEAR(product / s2, a == b ? 1.0 : 0.0, 1e-3)
                        << name_of(g) << " scene " << solved << " entry " << a << "," << b;
                }
        }
    }
}

// Sensors seen on one sweep enter the fit: four sensors on both sweeps and
// the rest on one give a pose with the covariance of all of them, smaller
// than with the four alone, and each of those angles moves the solution.
TEST(MleSolveStation, SensorsSeenOnOneSweepCount)
{
    for (const StationGeneration g : kGenerations) {
        const StationScene s = seen_scene(g, 51 + g, sim::RealisticNoise(g), 0.0, 12);
        // Every sensor seen has both sweeps, sweep 0 first: the first four
        // keep both, the others one each, alternately.
        ASSERT_EQ(s.points.measurements.size(), 2u * both_sweeps(s.observation));
        sim::StationPoints few = s.points, four = s.points;
        few.measurements.clear();
        four.measurements.clear();
        for (std::size_t i = 0; i < s.points.measurements.size(); ++i) {
            const StationMeasurement &m = s.points.measurements[i];
            const int ordinal = static_cast<int>(i / 2);
            if (ordinal < 4)
                four.measurements.push_back(m);
            if (ordinal < 4 || m.sweep == ordinal % 2)
                few.measurements.push_back(m);
        }
        const int sensors = both_sweeps(s.observation);
        MleResult with_singles, alone;
        ASSERT_EQ(solve(with_singles, s.model, few), MLE_SUCCESS) << name_of(g);
        // Four sensors may leave a second pose that the data do not rule
        // out; the better one is returned either way.
        const MleStatus four_status = solve(alone, s.model, four);
        ASSERT_TRUE(four_status == MLE_SUCCESS || four_status == MLE_AMBIGUOUS) << name_of(g);
        EXPECT_EQ(with_singles.nUsed, sensors) << name_of(g);
        EXPECT_EQ(alone.nUsed, 4) << name_of(g);
        double trace_with = 0.0, trace_alone = 0.0;
        for (int a = 3; a < 6; ++a) {
            trace_with += with_singles.cov[a][a];
            trace_alone += alone.cov[a][a];
        }
        EXPECT_LT(trace_with, 0.5 * trace_alone) << name_of(g);

        // A single-sweep angle moved by a standard deviation moves the pose.
        sim::StationPoints nudged = few;
        nudged.measurements.back().angle += static_cast<float>(sim::RealisticNoise(g));
        MleResult moved_result;
        ASSERT_EQ(solve(moved_result, s.model, nudged), MLE_SUCCESS) << name_of(g);
        EXPECT_NE(std::memcmp(moved_result.T, with_singles.T, sizeof with_singles.T), 0) << name_of(g);
    }
}

// On a station with no calibration MleSolveStation is MleSolve: MleSolve of
// the angles (-raw0, raw1) gives the same pose, rms, covariance, iterations
// and sensors to rounding, with noise and without.
TEST(MleSolveStation, IdealLh1StationGivesMleSolvesResult)
{
    StationModel ideal;
    StationModelIdeal(&ideal, STATION_LH1);
    sim::NoiseSource rng(61);
    int compared = 0;
    for (const double noise : {0.0, 1e-4}) {
        for (int k = 0; k < 200; ++k) {
            const sim::Pose truth = sim::RandomPose(rng, 1.0, 5.0, deg(55.0));
            const sim::Layout layout = k % 3 ? sim::HeadsetLayout() : sim::PlateLayout();
            sim::SimOptions options = kFacing;
            options.noise_sigma = noise;
            const sim::Observation o = sim::SimulateStation(layout, truth, ideal, options, rng);
            const sim::StationPoints points = sim::PackStation(layout, o);
            const sim::SolverPoints pairs = sim::PackIdealPairs(points, ideal, false);
            if (pairs.n < 6)
                continue;
            MleResult station, mle;
            // MleSolveStation has neither the closed-form starts nor the test
            // of ambiguity yet: scenes where MleSolve uses them are left out.
            const MleStatus mle_status = MleSolve(&mle, pairs.S_in, pairs.X_in, pairs.n);
            if (mle_status == MLE_AMBIGUOUS || pairs.n <= 7)
                continue;
            ++compared;
            ASSERT_EQ(solve(station, ideal, points), MLE_SUCCESS) << k;
            ASSERT_EQ(mle_status, MLE_SUCCESS) << k;
            EXPECT_EQ(station.nUsed, mle.nUsed) << k;
            EXPECT_EQ(station.iterations, mle.iterations) << k;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    EXPECT_NEAR(station.T[a][b], mle.T[a][b], 1e-6 * std::max(1.0f, std::fabs(mle.T[a][b])))
                        << k << " T " << a << "," << b;
            EXPECT_NEAR(station.rms, mle.rms, 1e-6 * mle.rms + 1e-15) << k;
            for (int a = 0; a < 6; ++a)
                for (int b = 0; b < 6; ++b)
                    EXPECT_NEAR(station.cov[a][b], mle.cov[a][b],
                                1e-6 * std::sqrt(mle.cov[a][a] * mle.cov[b][b]) + 1e-30)
                        << k << " cov " << a << "," << b;
        }
    }
    EXPECT_GT(compared, 150);
}

// ---- Frames and order --------------------------------------------------------

// Frame E is frame S turned: T_E = M^T T_S and cov_E = B cov_S B^T with
// B = diag(M^T, M^T), exactly; a sensor maps through T_E to the point of E
// that the station's frame S puts it at.
TEST(MleSolveStation, FrameEIsFrameSTurned)
{
    const auto &M = StationFromEcosystemRotation;
    for (const StationGeneration g : kGenerations) {
        const StationScene s = seen_scene(g, 71 + g, sim::RealisticNoise(g), 0.1, 6);
        MleResult in_S, in_E;
        ASSERT_EQ(solve(in_S, s.model, s.points, MLE_FRAME_S), MLE_SUCCESS);
        ASSERT_EQ(solve(in_E, s.model, s.points, MLE_FRAME_E), MLE_SUCCESS);
        expect_proper(in_E);
        EXPECT_EQ(in_E.rms, in_S.rms);
        EXPECT_EQ(in_E.iterations, in_S.iterations);
        EXPECT_EQ(in_E.nUsed, in_S.nUsed);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                double turned = 0.0;
                for (int k = 0; k < 3; ++k)
                    turned += M[k][r] * in_S.T[k][c];
                EXPECT_EQ(in_E.T[r][c], static_cast<float>(turned)) << name_of(g) << " T " << r << "," << c;
            }
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b) {
                double turned = 0.0;
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l)
                        turned += M[k][a % 3] * in_S.cov[3 * (a / 3) + k][3 * (b / 3) + l] * M[l][b % 3];
                EXPECT_EQ(in_E.cov[a][b], turned) << name_of(g) << " cov " << a << "," << b;
            }
        const double p[3] = {0.05, -0.02, 0.07};
        double p_S[3], p_E[3], from_S[3];
        for (int r = 0; r < 3; ++r) {
            p_S[r] = in_S.T[r][3];
            p_E[r] = in_E.T[r][3];
            for (int c = 0; c < 3; ++c) {
                p_S[r] += in_S.T[r][c] * p[c];
                p_E[r] += in_E.T[r][c] * p[c];
            }
        }
        EcosystemFromStation(from_S, p_S);
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(p_E[r], from_S[r], 1e-6) << name_of(g);
    }
}

// The measurements may come in any order: the result is the same to the bit.
TEST(MleSolveStation, MeasurementOrderDoesNotMatter)
{
    const StationScene s = seen_scene(STATION_LH2, 81, sim::kLh2Noise, 0.2, 6);
    MleResult in_order, reversed;
    ASSERT_EQ(solve(in_order, s.model, s.points), MLE_SUCCESS);
    sim::StationPoints other = s.points;
    std::reverse(other.measurements.begin(), other.measurements.end());
    ASSERT_EQ(solve(reversed, s.model, other), MLE_SUCCESS);
    EXPECT_EQ(std::memcmp(in_order.T, reversed.T, sizeof in_order.T), 0);
    EXPECT_EQ(std::memcmp(in_order.cov, reversed.cov, sizeof in_order.cov), 0);
    EXPECT_EQ(in_order.rms, reversed.rms);
}

// An angle outside (-pi/2, pi/2) is left out; the others give the pose they
// give alone, and a sensor with one angle left out keeps the other.
TEST(MleSolveStation, AnglesBeyondTheFieldOfViewAreLeftOut)
{
    const StationScene s = seen_scene(STATION_LH1, 91, sim::kLh1Noise, 0.0, 6);
    MleResult alone;
    ASSERT_EQ(solve(alone, s.model, s.points), MLE_SUCCESS);
    sim::StationPoints padded = s.points;
    int spare = 0;
    while (std::any_of(padded.measurements.begin(), padded.measurements.end(),
                       [&](const StationMeasurement &m) { return m.sensor == spare; }))
        ++spare;
    ASSERT_LT(spare, MLE_MAX_POINTS);
    padded.measurements.push_back({spare, 0, 1.6f});
    padded.measurements.push_back({spare, 1, -3.0f});
    MleResult r;
    ASSERT_EQ(solve(r, s.model, padded), MLE_SUCCESS);
    EXPECT_EQ(r.nUsed, alone.nUsed);
    EXPECT_EQ(std::memcmp(r.T, alone.T, sizeof r.T), 0);
}

// ---- Status ----------------------------------------------------------------------

struct StationFailure {
    const char *name;
    void (*spoil)(StationScene &s, int &frame);
    MleStatus status;
    int nUsed; // -1: every sensor measured
};

StationScene base_scene() { return seen_scene(STATION_LH2, 101, sim::kLh2Noise, 0.0, 8); }

std::vector<StationMeasurement> &of(StationScene &s) { return s.points.measurements; }

// Keeps both sweeps of the first `both` sensors measured and sweep 0 of the
// others (every sensor of the base scene has both, sweep 0 first).
void keep_both_of_first(StationScene &s, int both)
{
    std::vector<StationMeasurement> kept;
    for (std::size_t i = 0; i < of(s).size(); ++i)
        if (static_cast<int>(i / 2) < both || of(s)[i].sweep == 0)
            kept.push_back(of(s)[i]);
    of(s) = kept;
}

// Eight sensors along a line, seen by an LH1 station.
StationScene collinear_scene()
{
    StationScene s;
    StationModelIdeal(&s.model, STATION_LH1);
    s.model.sweep[0].tilt = 0.003;
    for (int i = 0; i < 8; ++i)
        s.layout.push_back(sim::MakeSensor({-0.1 + 0.03 * i, 0.0, 0.0}, {0.0, 1.0, 0.0}));
    s.truth = {sim::RotationAbout({0.2, 0.1, 1.0}, 0.3), {0.1, 2.0, 0.2}};
    sim::NoiseSource rng(7);
    s.observation = sim::SimulateStation(s.layout, s.truth, s.model, sim::kSeeEverything, rng);
    s.points = sim::PackStation(s.layout, s.observation);
    return s;
}

// Seven sensors about 70 degrees to one side of an ideal LH1 station and one
// 70 degrees to the other: that ray lies beyond 90 degrees of the rays' mean
// direction, where the weak-perspective start has no model and the
// closed-form starts solve it.
StationScene rays_beyond_a_half_space()
{
    StationScene s;
    StationModelIdeal(&s.model, STATION_LH1);
    const double directions[][2] = {{70, 0}, {72, 5}, {68, -5}, {71, -3}, {69, 4}, {73, 1}, {67, 2}, {-70, 3}};
    for (const auto &d : directions) {
        const double a = deg(d[0]), b = deg(d[1]), r = 0.5 + 0.05 * s.layout.size();
        s.layout.push_back(sim::MakeSensor({r * std::sin(a), r * std::cos(a) * std::cos(b), r * std::cos(a) * std::sin(b)},
                                           {0.0, 0.0, 1.0}));
    }
    s.truth = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}};
    sim::NoiseSource rng(7);
    s.observation = sim::SimulateStation(s.layout, s.truth, s.model, sim::kSeeEverything, rng);
    s.points = sim::PackStation(s.layout, s.observation);
    return s;
}

// The headset scaled by `scale`, `distance` metres away.
StationScene scaled_headset(double scale, double distance)
{
    StationScene s;
    sim::NoiseSource rng(5);
    s.model = sim::RandomCalibration(STATION_LH1, rng);
    for (const sim::Sensor &sensor : sim::HeadsetLayout()) {
        const sim::Vec3 &p = sensor.position;
        s.layout.push_back(sim::MakeSensor({scale * p[0], scale * p[1], scale * p[2]}, sensor.normal));
    }
    s.truth = {sim::RotationAbout({0.3, -0.8, 0.5}, 0.9), {0.1 * distance, distance, -0.05 * distance}};
    s.observation = sim::SimulateStation(s.layout, s.truth, s.model, sim::kSeeEverything, rng);
    s.points = sim::PackStation(s.layout, s.observation);
    return s;
}

const StationFailure kStationFailures[] = {
    {"unknown_generation", [](StationScene &s, int &) { s.model.generation = StationGeneration(3); },
     MLE_INVALID_INPUT, 0},
    {"unknown_frame", [](StationScene &, int &frame) { frame = 2; },
     MLE_INVALID_INPUT, 0},
    {"negative_sensor", [](StationScene &s, int &) { of(s)[3].sensor = -1; }, MLE_INVALID_INPUT, 0},
    {"sensor_beyond_capacity", [](StationScene &s, int &) { of(s)[3].sensor = MLE_MAX_POINTS; },
     MLE_INVALID_INPUT, 0},
    {"third_sweep", [](StationScene &s, int &) { of(s)[2].sweep = 2; }, MLE_INVALID_INPUT, 0},
    {"sweep_twice", [](StationScene &s, int &) { of(s).push_back(of(s)[4]); }, MLE_INVALID_INPUT, 0},
    {"invalid_before_non_finite",
     [](StationScene &s, int &) {
         of(s)[0].angle = NAN;
         of(s)[5].sweep = -1;
     },
     MLE_INVALID_INPUT, 0},
    {"nan_angle", [](StationScene &s, int &) { of(s)[5].angle = NAN; }, MLE_NON_FINITE_INPUT, 0},
    {"infinite_position",
     [](StationScene &s, int &) { s.points.X_in[1][of(s)[7].sensor] = INFINITY; },
     MLE_NON_FINITE_INPUT, 0},
    {"nan_tilt", [](StationScene &s, int &) { s.model.sweep[1].tilt = NAN; }, MLE_NON_FINITE_INPUT, 0},
    {"nan_gibphase", [](StationScene &s, int &) { s.model.sweep[0].gibphase = NAN; },
     MLE_NON_FINITE_INPUT, 0},
    {"nan_before_too_few",
     [](StationScene &s, int &) {
         of(s).resize(3);
         of(s)[1].angle = INFINITY;
     },
     MLE_NON_FINITE_INPUT, 0},
    {"no_measurements", [](StationScene &s, int &) { of(s).clear(); }, MLE_TOO_FEW_POINTS, 0},
    {"three_on_both_sweeps", [](StationScene &s, int &) { keep_both_of_first(s, 3); },
     MLE_TOO_FEW_POINTS, -1},
    {"four_with_one_left_out",
     [](StationScene &s, int &) {
         keep_both_of_first(s, 4);
         of(s)[1].angle = 1.6f;
     },
     MLE_TOO_FEW_POINTS, -1},
    {"coincident",
     [](StationScene &s, int &) {
         for (auto &row : s.points.X_in)
             for (float &v : row)
                 v = 0.01f;
     },
     MLE_TOO_FEW_POINTS, -1},
    {"collinear", [](StationScene &s, int &) { s = collinear_scene(); }, MLE_DEGENERATE, 8},
    {"too_far_for_its_size", [](StationScene &s, int &) { s = scaled_headset(1.0, 5e4); },
     MLE_DEGENERATE, 32},
    {"translation_beyond_float", [](StationScene &s, int &) { s = scaled_headset(1e36, 1.5e39); },
     MLE_DEGENERATE, 32},
};

void PrintTo(const StationFailure &c, std::ostream *os) { *os << c.name; }

TEST(MleSolveStation, RaysBeyondAHalfSpaceGiveTheTruePose)
{
    StationScene s = rays_beyond_a_half_space();
    MleResult r;
    ASSERT_EQ(MleSolveStation(&r, &s.model, of(s).data(), static_cast<int>(of(s).size()), s.points.X_in,
                              MLE_FRAME_S),
              MLE_SUCCESS);
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(r.T[a][b], s.truth.R[a][b], 1e-5);
        EXPECT_NEAR(r.T[a][3], s.truth.t[a], 1e-5);
    }
}

class StationFailureTest : public ::testing::TestWithParam<StationFailure> {};

TEST_P(StationFailureTest, IsReportedWithDefinedOutputs)
{
    const StationFailure &c = GetParam();
    StationScene s = base_scene();
    int frame = MLE_FRAME_S;
    c.spoil(s, frame);
    int measured = 0;
    for (int sensor = 0; sensor < MLE_MAX_POINTS; ++sensor)
        measured += std::any_of(of(s).begin(), of(s).end(),
                                [sensor](const StationMeasurement &m) { return m.sensor == sensor; });
    MleResult r;
    std::memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(MleSolveStation(&r, &s.model, of(s).data(), static_cast<int>(of(s).size()), s.points.X_in, frame),
              c.status);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.nUsed, c.nUsed < 0 ? measured : c.nUsed);
    expect_failure_outputs(r);
}

INSTANTIATE_TEST_SUITE_P(Status, StationFailureTest, ::testing::ValuesIn(kStationFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// What the model does not apply, and the positions of sensors not measured,
// are not read: NaN there changes nothing.
TEST(MleSolveStation, ValuesNotReadMayBeAnything)
{
    StationScene s = base_scene();
    MleResult clean, spoiled;
    ASSERT_EQ(solve(clean, s.model, s.points), MLE_SUCCESS);
    for (SweepCalibration &c : s.model.sweep)
        c.curve = c.ogeemag = c.ogeephase = NAN; // LH2 applies none of them
    for (int sensor = 0; sensor < MLE_MAX_POINTS; ++sensor)
        if (std::none_of(of(s).begin(), of(s).end(), [sensor](const StationMeasurement &m) { return m.sensor == sensor; }))
            s.points.X_in[0][sensor] = NAN;
    ASSERT_EQ(solve(spoiled, s.model, s.points), MLE_SUCCESS);
    EXPECT_EQ(std::memcmp(clean.T, spoiled.T, sizeof clean.T), 0);
}

// A refinement that has not met the stopping rule within its cap has not
// converged; the same scene converges with the default cap.
TEST(MleSolveStation, IterationCapReportsNoConvergence)
{
    const StationScene s = seen_scene(STATION_LH1, 111, sim::kLh1Noise, 0.2, 6);
    const auto &m = s.points.measurements;
    MleResult r;
    EXPECT_EQ(orthopose::mle::solve_station(&r, &s.model, m.data(), static_cast<int>(m.size()), s.points.X_in,
                                            MLE_FRAME_S, 1),
              MLE_NO_CONVERGENCE);
    EXPECT_EQ(r.status, MLE_NO_CONVERGENCE);
    EXPECT_GE(r.iterations, 1);
    expect_failure_outputs(r);
    ASSERT_EQ(orthopose::mle::solve_station(&r, &s.model, m.data(), static_cast<int>(m.size()), s.points.X_in,
                                            MLE_FRAME_S, MLE_MAX_ITERATIONS),
              MLE_SUCCESS);
    EXPECT_GT(r.iterations, 1);
}

} // namespace

// ---- MleSolveStationEx ------------------------------------------------------

namespace {

MleStatus solve_ex(MleStationResultEx &r, const MleOptions *options, const StationModel &model,
                   const sim::StationPoints &p, int frame = MLE_FRAME_S)
{
    return MleSolveStationEx(&r, options, &model, p.measurements.data(), static_cast<int>(p.measurements.size()),
                             p.X_in, frame);
}

MleOptions robust_options(double sigma = 0.0)
{
    MleOptions o;
    MleOptionsInit(&o);
    o.robust = 1;
    o.sigma = sigma;
    return o;
}

bool same_result(const MleResult &a, const MleResult &b)
{
    return std::memcmp(a.T, b.T, sizeof a.T) == 0 && std::memcmp(&a.rms, &b.rms, sizeof a.rms) == 0 &&
           std::memcmp(a.cov, b.cov, sizeof a.cov) == 0 && a.iterations == b.iterations && a.nUsed == b.nUsed &&
           a.status == b.status;
}

std::uint64_t measurement_bit(const StationMeasurement &m) { return std::uint64_t{1} << (2 * m.sensor + m.sweep); }

// Clean scenes of both generations, both frames, some sensors on one sweep:
// with null and with default options the result is MleSolveStation's to
// the bit; every measurement used, none rejected. The robust estimation on
// them stops at its first sample and returns the same minimum.
TEST(MleSolveStationEx, CleanScenesGiveMleSolveStationsResult)
{
    MleOptions defaults;
    MleOptionsInit(&defaults);
    const MleOptions robust = robust_options();
    for (const StationGeneration g : kGenerations)
        for (int k = 0; k < 6; ++k) {
            const StationScene s = seen_scene(g, 300 + 10 * g + k, sim::RealisticNoise(g), k % 2 ? 0.2 : 0.0, 8);
            const int frame = k % 3 == 2 ? MLE_FRAME_E : MLE_FRAME_S;
            MleResult plain;
            const MleStatus status = solve(plain, s.model, s.points, frame);
            ASSERT_EQ(status, MLE_SUCCESS) << name_of(g) << " scene " << k;
            std::uint64_t all = 0;
            for (const StationMeasurement &m : s.points.measurements)
                all |= measurement_bit(m);
            for (const MleOptions *options : {static_cast<const MleOptions *>(nullptr), static_cast<const MleOptions *>(&defaults)}) {
                MleStationResultEx r;
                ASSERT_EQ(solve_ex(r, options, s.model, s.points, frame), status);
                EXPECT_TRUE(same_result(r.ex.result, plain)) << name_of(g) << " scene " << k;
                EXPECT_EQ(r.usedMeasurements, all);
                EXPECT_EQ(r.rejectedMeasurements, 0u);
                EXPECT_EQ(r.ex.samples, 0);
            }
            MleStationResultEx r;
            ASSERT_EQ(solve_ex(r, &robust, s.model, s.points, frame), MLE_SUCCESS) << name_of(g) << " scene " << k;
            EXPECT_EQ(r.ex.samples, 1) << name_of(g) << " scene " << k;
            EXPECT_EQ(r.usedMeasurements, all);
            EXPECT_EQ(r.rejectedMeasurements, 0u);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 4; ++b)
                    EXPECT_NEAR(r.ex.result.T[a][b], plain.T[a][b], 1e-6 * std::max(1.0f, std::fabs(plain.T[a][b])));
        }
}

// Reflections: one or two raw angles 0.1 rad off among 8 or more sensors,
// on either sweep, in both generations. The plain solve is pulled far off;
// the robust one rejects exactly those angles (the other sweep of their
// sensors stays), flags them, and lands within a few standard deviations of
// the solve without them.
struct Reflection {
    const char *name;
    StationGeneration generation;
    int spoiled[2]; // measurement indices, -1 for none
    double error[2];
};

const Reflection kReflections[] = {
    {"lh1_one_sweep0", STATION_LH1, {0, -1}, {0.1, 0}},
    {"lh1_two", STATION_LH1, {3, 8}, {-0.1, 0.1}},
    {"lh2_one_sweep1", STATION_LH2, {1, -1}, {-0.1, 0}},
    {"lh2_two_same_sensor", STATION_LH2, {4, 5}, {0.1, 0.1}},
    {"lh2_two", STATION_LH2, {2, 11}, {0.1, -0.1}},
};

void PrintTo(const Reflection &c, std::ostream *os) { *os << c.name; }

class ReflectionTest : public ::testing::TestWithParam<Reflection> {};

TEST_P(ReflectionTest, IsRejectedAndFlagged)
{
    const Reflection &c = GetParam();
    const StationScene s = seen_scene(c.generation, 400 + c.generation, sim::RealisticNoise(c.generation), 0.0, 10);
    sim::StationPoints spoiled = s.points, without;
    without.measurements.clear();
    std::copy(&s.points.X_in[0][0], &s.points.X_in[0][0] + 3 * MLE_MAX_POINTS, &without.X_in[0][0]);
    std::uint64_t reflected = 0;
    for (int k = 0; k < 2; ++k)
        if (c.spoiled[k] >= 0) {
            StationMeasurement &m = spoiled.measurements[static_cast<std::size_t>(c.spoiled[k])];
            m.angle += static_cast<float>(c.error[k]);
            reflected |= measurement_bit(m);
        }
    for (const StationMeasurement &m : s.points.measurements)
        if (!(reflected & measurement_bit(m)))
            without.measurements.push_back(m);

    MleResult reference, plain;
    ASSERT_EQ(solve(reference, s.model, without), MLE_SUCCESS);
    solve(plain, s.model, spoiled);
    const double reference_sd = std::sqrt(reference.cov[3][3] + reference.cov[4][4] + reference.cov[5][5]);
    double plain_off = 0.0;
    for (int a = 0; a < 3; ++a)
        plain_off += std::pow(double(plain.T[a][3]) - reference.T[a][3], 2);
    EXPECT_GT(std::sqrt(plain_off), 20 * reference_sd) << "the reflection spoils the plain solve";

    for (const double sigma : {0.0, sim::RealisticNoise(c.generation)}) {
        const MleOptions options = robust_options(sigma);
        MleStationResultEx r;
        ASSERT_EQ(solve_ex(r, &options, s.model, spoiled), MLE_SUCCESS) << "sigma " << sigma;
        EXPECT_EQ(r.rejectedMeasurements, reflected) << "sigma " << sigma;
        EXPECT_EQ(r.usedMeasurements & reflected, 0u);
        EXPECT_GE(r.ex.samples, 1);
        double off = 0.0;
        for (int a = 0; a < 3; ++a)
            off += std::pow(double(r.ex.result.T[a][3]) - reference.T[a][3], 2);
        EXPECT_LT(std::sqrt(off), 0.05 * reference_sd + 1e-6) << "sigma " << sigma;
        EXPECT_EQ(r.ex.result.nUsed, reference.nUsed);
    }
}

INSTANTIATE_TEST_SUITE_P(Station, ReflectionTest, ::testing::ValuesIn(kReflections),
                         [](const ::testing::TestParamInfo<Reflection> &info) { return std::string(info.param.name); });

// With sigma given the covariance is sigma^2 (J^T J)^-1 at the pose: the
// estimated-noise covariance scaled by sigma^2 / s2, s2 = cost / (m - 6)
// over the m raw angles; the fit's probability is reported and a cost far
// beyond the noise is MLE_POOR_FIT.
TEST(MleSolveStationEx, GivenSigmaSetsTheCovariance)
{
    for (const StationGeneration g : kGenerations) {
        const StationScene s = seen_scene(g, 500 + g, sim::RealisticNoise(g), 0.15, 8);
        const int m = static_cast<int>(s.points.measurements.size());
        MleStationResultEx estimated, given;
        ASSERT_EQ(solve_ex(estimated, nullptr, s.model, s.points), MLE_SUCCESS);
        MleOptions options;
        MleOptionsInit(&options);
        options.sigma = sim::RealisticNoise(g);
        ASSERT_EQ(solve_ex(given, &options, s.model, s.points), MLE_SUCCESS) << name_of(g);
        EXPECT_EQ(std::memcmp(given.ex.result.T, estimated.ex.result.T, sizeof given.ex.result.T), 0);
        const double s2 = estimated.ex.cost / (m - 6);
        EXPECT_NEAR(estimated.ex.sigma, std::sqrt(s2), 1e-12 * std::sqrt(s2));
        EXPECT_EQ(given.ex.sigma, options.sigma);
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b)
                EXPECT_NEAR(given.ex.result.cov[a][b], estimated.ex.result.cov[a][b] * options.sigma * options.sigma / s2,
                            1e-9 * std::sqrt(given.ex.result.cov[a][a] * given.ex.result.cov[b][b]))
                    << name_of(g);
        EXPECT_GT(given.ex.fitProbability, 0.0);
        EXPECT_LE(given.ex.fitProbability, 1.0);
        EXPECT_TRUE(std::isnan(estimated.ex.fitProbability));

        options.sigma = sim::RealisticNoise(g) / 50; // the angles are far noisier than this
        MleStationResultEx poor;
        EXPECT_EQ(solve_ex(poor, &options, s.model, s.points), MLE_POOR_FIT) << name_of(g);
        expect_proper(poor.ex.result);
    }
}

// The drones' 4-sensor receiver board, flat and 3 cm across, 3 m from the
// station: tilted towards or away from it the board looks the same, and the
// solver says so in most scenes, with the other pose and its cost.
TEST(MleSolveStationEx, FewSensorsFarAwayAreAmbiguous)
{
    for (const StationGeneration g : kGenerations) {
        sim::NoiseSource rng(600 + g);
        int ambiguous = 0;
        constexpr int kScenes = 10;
        for (int k = 0; k < kScenes; ++k) {
            StationScene s;
            s.model = sim::RandomCalibration(g, rng);
            s.layout = sim::ReceiverBoardLayout();
            s.truth = sim::RandomPose(rng, 3.0, 3.0, deg(30.0));
            sim::SimOptions options = sim::kSeeEverything;
            options.noise_sigma = sim::RealisticNoise(g);
            s.observation = sim::SimulateStation(s.layout, s.truth, s.model, options, rng);
            s.points = sim::PackStation(s.layout, s.observation);
            MleOptions o;
            MleOptionsInit(&o);
            o.sigma = sim::RealisticNoise(g);
            MleStationResultEx r;
            const MleStatus status = solve_ex(r, &o, s.model, s.points);
            ASSERT_TRUE(status == MLE_SUCCESS || status == MLE_AMBIGUOUS) << name_of(g) << " scene " << k;
            if (status != MLE_AMBIGUOUS)
                continue;
            ++ambiguous;
            EXPECT_GE(r.ex.cost2, r.ex.cost);
            EXPECT_FALSE(std::isnan(r.ex.rms2));
            EXPECT_NE(std::memcmp(r.ex.T2, r.ex.result.T, sizeof r.ex.T2), 0);
            MleResult second = r.ex.result;
            std::memcpy(second.T, r.ex.T2, sizeof second.T);
            expect_proper(second);
        }
        EXPECT_GE(ambiguous, 8) << name_of(g);
    }
}

// Invalid options come first, then the input's statuses as MleSolveStation
// has them; every output is the documented one.
struct ExInvalid {
    const char *name;
    void (*spoil)(MleOptions &, StationScene &);
    MleStatus status;
};

const ExInvalid kExInvalid[] = {
    {"size", [](MleOptions &o, StationScene &) { o.size = sizeof(MleOptions) + 8; }, MLE_INVALID_OPTIONS},
    {"negative_sigma", [](MleOptions &o, StationScene &) { o.sigma = -1e-5; }, MLE_INVALID_OPTIONS},
    {"tiny_sigma", [](MleOptions &o, StationScene &) { o.sigma = 1e-13; }, MLE_INVALID_OPTIONS},
    {"threshold_beyond_a_radian", [](MleOptions &o, StationScene &) { o.inlierThreshold = 1.5; },
     MLE_INVALID_OPTIONS},
    {"fit_level_one", [](MleOptions &o, StationScene &) { o.fitLevel = 1.0; }, MLE_INVALID_OPTIONS},
    {"nan_ambiguity_level", [](MleOptions &o, StationScene &) { o.ambiguityLevel = NAN; }, MLE_INVALID_OPTIONS},
    {"options_before_input",
     [](MleOptions &o, StationScene &s) {
         o.sigma = -1.0;
         s.model.generation = StationGeneration(3);
     },
     MLE_INVALID_OPTIONS},
    {"generation", [](MleOptions &, StationScene &s) { s.model.generation = StationGeneration(0); },
     MLE_INVALID_INPUT},
    {"sensor", [](MleOptions &, StationScene &s) { of(s)[3].sensor = MLE_MAX_POINTS; }, MLE_INVALID_INPUT},
    {"nan_angle", [](MleOptions &, StationScene &s) { of(s)[2].angle = NAN; }, MLE_NON_FINITE_INPUT},
    {"too_few", [](MleOptions &, StationScene &s) { keep_both_of_first(s, 3); }, MLE_TOO_FEW_POINTS},
    {"robust_too_few", [](MleOptions &o, StationScene &s) {
         o.robust = 1;
         keep_both_of_first(s, 3);
     },
     MLE_TOO_FEW_POINTS},
};

void PrintTo(const ExInvalid &c, std::ostream *os) { *os << c.name; }

class ExInvalidTest : public ::testing::TestWithParam<ExInvalid> {};

TEST_P(ExInvalidTest, IsReportedWithDefinedOutputs)
{
    const ExInvalid &c = GetParam();
    StationScene s = base_scene();
    MleOptions options;
    MleOptionsInit(&options);
    c.spoil(options, s);
    MleStationResultEx r;
    std::memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(solve_ex(r, &options, s.model, s.points), c.status);
    EXPECT_EQ(r.ex.result.status, c.status);
    expect_failure_outputs(r.ex.result);
    EXPECT_TRUE(std::isnan(r.ex.cost) && std::isnan(r.ex.sigma) && std::isnan(r.ex.cost2));
    EXPECT_EQ(r.usedMeasurements, 0u);
    EXPECT_EQ(r.rejectedMeasurements, 0u);
    EXPECT_EQ(r.ex.used, 0u);
    EXPECT_EQ(r.ex.rejected, 0u);
}

INSTANTIATE_TEST_SUITE_P(Status, ExInvalidTest, ::testing::ValuesIn(kExInvalid),
                         [](const ::testing::TestParamInfo<ExInvalid> &info) { return std::string(info.param.name); });

} // namespace
