// SPDX-License-Identifier: MIT
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <orthopose/solvers/mle_solve.h>
#include <orthopose/eval/cramer_rao.h>
#include <orthopose/eval/scene_draw.h>

namespace {

using namespace orthopose;
using eval::kDegree;

const sim::Layout kHeadset = sim::HeadsetLayout();

// exp([v]x) by Rodrigues' formula.
sim::Mat33 RotationOf(const sim::Vec3& v) {
    const double angle = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (angle == 0) return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const double x = v[0] / angle, y = v[1] / angle, z = v[2] / angle;
    const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    return {{{c + k * x * x, k * x * y - s * z, k * x * z + s * y},
             {k * x * y + s * z, c + k * y * y, k * y * z - s * x},
             {k * x * z - s * y, k * y * z + s * x, c + k * z * z}}};
}

// The pose moved by (d, dt): R = exp([d]x) R_pose, t = t_pose + dt.
sim::Pose Perturbed(const sim::Pose& pose, const std::array<double, 6>& step) {
    const sim::Mat33 D = RotationOf({step[0], step[1], step[2]});
    sim::Pose out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) out.R[r][c] += D[r][k] * pose.R[k][c];
        out.t[r] = pose.t[r] + step[3 + r];
    }
    return out;
}

// The central difference, along perturbation k of the pose (1e-6 rad, or
// 1e-6 of the distance), of every angle that angles(pose) lists.
template <class Angles>
std::vector<double> CentralDifference(const sim::Pose& pose, int k, double distance, Angles&& angles) {
    const double h = k < 3 ? 1e-6 : 1e-6 * distance;
    std::array<double, 6> step{};
    step[k] = h;
    const std::vector<double> plus = angles(Perturbed(pose, step));
    step[k] = -h;
    const std::vector<double> minus = angles(Perturbed(pose, step));
    std::vector<double> out;
    for (std::size_t i = 0; i < plus.size(); ++i) out.push_back((plus[i] - minus[i]) / (2 * h));
    return out;
}

// Angle a of point i under `pose`, from the simulator's measurement model.
double Angle(const sim::Pose& pose, const eval::Problem& p, int i, int axis) {
    return sim::SweepAngles(sim::Apply(pose, {p.X_in[0][i], p.X_in[1][i], p.X_in[2][i]}))[axis];
}

// Each column of the Jacobian is the central difference of the simulator's
// angles along that perturbation, at poses near and far, on and off axis.
TEST(AngleJacobian, MatchesCentralDifferencesOfTheMeasuredAngles) {
    for (const double distance : {1.0, 5.0})
        for (const int index : {0, 7, 42}) {
            const eval::Scene scene = eval::DrawScene(kHeadset, {distance, 0}, {}, index);
            const auto J = eval::AngleJacobian(scene.truth, scene.problem);
            ASSERT_EQ(J.size(), 2u * scene.problem.n);
            const auto angles = [&](const sim::Pose& pose) {
                std::vector<double> out;
                for (int i = 0; i < scene.problem.n; ++i)
                    for (int axis = 0; axis < 2; ++axis) out.push_back(Angle(pose, scene.problem, i, axis));
                return out;
            };
            for (int k = 0; k < 6; ++k) {
                const std::vector<double> numeric = CentralDifference(scene.truth, k, distance, angles);
                for (std::size_t row = 0; row < J.size(); ++row)
                    ASSERT_NEAR(J[row][k], numeric[row], 1e-7 * (std::fabs(numeric[row]) + 1 / distance))
                        << distance << " m, scene " << index << ", point " << row / 2 << ", axis " << row % 2
                        << ", column " << k;
            }
        }
}

// Over repeated noise draws of one scene, MleSolve (asymptotically
// efficient, its Jacobian written apart) scatters as the bound says: the
// mean squared position and rotation errors match the traces of the bound.
TEST(CramerRaoBound, IsTheErrorScatterOfAnEfficientSolver) {
    const double sigma = 1e-4;
    const eval::Scene scene = eval::DrawScene(kHeadset, {3, 0}, {}, 3);
    ASSERT_GE(scene.problem.n, 10) << "a scene with no second pose that fits nearly as well";
    const eval::SceneBound bound = eval::CramerRaoBound(scene.truth, scene.problem, sigma);
    const sim::SimOptions options{eval::DrawOptions{}.max_incidence, eval::DrawOptions{}.field_of_view, sigma, 0};
    const int draws = 2000;
    double position = 0, rotation = 0;
    for (int k = 0; k < draws; ++k) {
        sim::NoiseSource noise(1000 + k);
        const eval::Problem p = sim::PackSeen(kHeadset, sim::Simulate(kHeadset, scene.truth, options, noise));
        ASSERT_EQ(p.n, scene.problem.n);
        MleResult r;
        ASSERT_EQ(MleSolve(&r, p.S_in, p.X_in, p.n), MLE_SUCCESS);
        const sim::Pose estimate = sim::FromMatrix(r.T);
        position += std::pow(sim::PositionError(estimate, scene.truth), 2);
        rotation += std::pow(sim::RotationErrorDeg(estimate, scene.truth) * kDegree, 2);
    }
    EXPECT_NEAR(position / draws / bound.position_m2, 1, 0.1);
    EXPECT_NEAR(rotation / draws / bound.rotation_rad2, 1, 0.1);
}

TEST(CramerRaoBound, VanishesWithoutNoiseAndIsInfiniteWhereAnglesLeaveThePoseOpen) {
    const eval::Scene scene = eval::DrawScene(kHeadset, {2, 0}, {}, 5);
    const eval::SceneBound none = eval::CramerRaoBound(scene.truth, scene.problem, 0);
    EXPECT_EQ(none.position_m2, 0);
    EXPECT_EQ(none.rotation_rad2, 0);

    // Sensors on one line: a turn about it changes no angle.
    eval::Problem line;
    line.n = 8;
    for (int i = 0; i < line.n; ++i) line.X_in[0][i] = 0.02f * i - 0.07f;
    const eval::SceneBound open = eval::CramerRaoBound(scene.truth, line, 1e-4);
    EXPECT_EQ(open.position_m2, std::numeric_limits<double>::infinity());
    EXPECT_EQ(open.rotation_rad2, std::numeric_limits<double>::infinity());
}

// Information adds up: every further sensor tightens the bound or leaves it.
TEST(CramerRaoBound, NeverLoosensWithAnotherSensor) {
    const eval::Scene scene = eval::DrawScene(kHeadset, {3, 1e-4}, {}, 11);
    ASSERT_GE(scene.problem.n, 8);
    eval::Problem some = scene.problem;
    some.n = 6;
    eval::SceneBound previous = eval::CramerRaoBound(scene.truth, some, 1e-4);
    for (some.n = 7; some.n <= scene.problem.n; ++some.n) {
        const eval::SceneBound next = eval::CramerRaoBound(scene.truth, some, 1e-4);
        EXPECT_LE(next.position_m2, previous.position_m2 * (1 + 1e-12)) << some.n << " sensors";
        EXPECT_LE(next.rotation_rad2, previous.rotation_rad2 * (1 + 1e-12)) << some.n << " sensors";
        previous = next;
    }
}

// ---- Real stations -----------------------------------------------------------

// Each column of the raw-angle Jacobian is the central difference of the
// station's model angles (StationSweepAngle) along that perturbation, for
// both generations, with sensors seen on one sweep.
TEST(RawAngleJacobian, MatchesCentralDifferencesOfTheModelsAngles) {
    eval::DrawOptions options;
    options.axis_dropout = 0.3;
    for (const StationGeneration g : {STATION_LH1, STATION_LH2})
        for (const double distance : {1.0, 5.0}) {
            const eval::Scene scene = eval::DrawScene(kHeadset, {distance, 0, g}, options, 3);
            ASSERT_TRUE(scene.problem.station);
            const eval::StationInput& station = *scene.problem.station;
            const auto J = eval::RawAngleJacobian(scene.truth, station.model, station.raw);
            ASSERT_EQ(J.size(), station.raw.measurements.size());
            const auto angles = [&](const sim::Pose& pose) {
                std::vector<double> out;
                for (const StationMeasurement& m : station.raw.measurements) {
                    const sim::Vec3 x = {station.raw.X_in[0][m.sensor], station.raw.X_in[1][m.sensor],
                                         station.raw.X_in[2][m.sensor]};
                    double angle;
                    StationSweepAngle(&angle, nullptr, &station.model, m.sweep, sim::Apply(pose, x).data());
                    out.push_back(angle);
                }
                return out;
            };
            for (int k = 0; k < 6; ++k) {
                const std::vector<double> numeric = CentralDifference(scene.truth, k, distance, angles);
                for (std::size_t i = 0; i < J.size(); ++i)
                    ASSERT_NEAR(J[i][k], numeric[i], 1e-7 * (std::fabs(numeric[i]) + 1 / distance))
                        << (g == STATION_LH1 ? "LH1 " : "LH2 ") << distance << " m, angle " << i << ", column " << k;
            }
        }
}

// An ideal LH1 station's raw angles are the ideal ones, axis 0 negated: its
// raw-angle bound is the ideal bound of the same sensors.
TEST(CramerRaoBound, OfAnIdealLh1StationIsTheIdealBound) {
    const eval::Scene scene = eval::DrawScene(kHeadset, {3, 1e-4, STATION_LH1}, {}, 8);
    eval::Problem ideal_lh1 = scene.problem;
    StationModelIdeal(&ideal_lh1.station->model, STATION_LH1);
    sim::NoiseSource unused(1);
    const eval::Problem ideal = sim::PackSeen(kHeadset, sim::Simulate(kHeadset, scene.truth, {}, unused));
    ASSERT_EQ(ideal.n, static_cast<int>(ideal_lh1.station->raw.measurements.size()) / 2);
    const eval::SceneBound a = eval::CramerRaoBound(scene.truth, ideal_lh1, 1e-4);
    const eval::SceneBound b = eval::CramerRaoBound(scene.truth, ideal, 1e-4);
    EXPECT_NEAR(a.position_m2, b.position_m2, 1e-9 * b.position_m2);
    EXPECT_NEAR(a.rotation_rad2, b.rotation_rad2, 1e-9 * b.rotation_rad2);
}

} // namespace
