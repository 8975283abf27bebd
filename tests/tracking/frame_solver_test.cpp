// SPDX-License-Identifier: MIT
// The per-frame solve: exact angles give the pose from a prior and from the
// stations' own proposals; outliers are left out and only they; the status
// follows the angles; the covariance matches the scatter; frames split where
// a station begins its next turn; motion within a frame is taken back out.
#include <orthopose/tracking/frame_solver.h>

#include <orthopose/linalg/cholesky.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tracking_fixture.h"

namespace {

using namespace orthopose;
using namespace orthopose::linalg;
using orthopose::test::SimRoom;
using tracking::Measurement;
using tracking::PoseEstimate;
using tracking::PoseStatus;

// Simulates a room with stations and a body, turns a known pose or path into sweep angles, and
// compares what the solver returns with that truth. StillFrame gives the angles of an object at
// rest and sim::Record those of a moving one; some tests then spoil, cut or extend the frame
// before passing it to Solve, with an optional prior and motion. Tests share no state, but several
// reuse one solver for many solves, so a result must not depend on the frame before. Splitting
// angles into frames is checked separately, on handmade times and ids.
tracking::Pose Offset(const tracking::Pose &pose, double metres, double radians)
{
    // The rotation vector has length 7/6 of radians and the shift 1.5 times metres, so
    // Offset(truth, 0.01, 0.03) starts 15 mm and 0.035 rad away. The turn multiplies from the
    // left, so it is about the room's axes, and the position is shifted separately.
    return {RotationFromVector({radians, -radians / 2, radians / 3}) * pose.R, pose.t + Vec3{metres, -metres, metres / 2}};
}

TEST(FrameSolver, ExactAnglesGiveThePoseFromAPriorAndWithout)
{
    struct Case {
        const char *name;
        StationGeneration generation;
        int stations;
        bool headset;
    };
    const Case cases[] = {
        {"LH2 board, 2 stations", STATION_LH2, 2, false}, {"LH2 headset, 1 station", STATION_LH2, 1, true},
        {"LH2 headset, 4 stations", STATION_LH2, 4, true}, {"LH1 board, 2 stations", STATION_LH1, 2, false},
        {"LH1 headset, 2 stations", STATION_LH1, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SimRoom scene(c.generation, c.stations, c.headset);
        const tracking::Pose truth = test::MiddlePose(c.headset ? 1.6 : 1.0);
        const std::vector<Measurement> frame = scene.StillFrame(truth);
        ASSERT_GE(frame.size(), 8u);
        tracking::FrameSolver solver(scene.room, scene.body);
        PoseEstimate prior;
        prior.pose = Offset(truth, 0.01, 0.03);
        // The casts give both list elements one type; a plain nullptr beside &prior would leave
        // the list's type undeducible.
        for (const PoseEstimate *start : {static_cast<const PoseEstimate *>(&prior), static_cast<const PoseEstimate *>(nullptr)}) {
            SCOPED_TRACE(start ? "from a prior" : "from the stations' proposals");
            const PoseEstimate e = solver.Solve(frame, start);
            ASSERT_EQ(e.status, PoseStatus::kOk) << tracking::StatusWord(e.status);
            EXPECT_LT(test::PositionError(e.pose, truth), 1e-7);
            EXPECT_LT(test::RotationErrorRad(e.pose, truth), 1e-6);
            EXPECT_EQ(e.used, int(frame.size()));
            EXPECT_EQ(e.rejected, 0);
            EXPECT_EQ(e.stations, c.stations);
            EXPECT_LT(e.rms, 1e-3);
            // The solver picks the time of the pose itself, so anything from 0 to 0.02 s passes.
            EXPECT_NEAR(e.time, 0.01, 0.01);
        }
    }
}

TEST(FrameSolver, OutliersAreLeftOutAndOnlyThey)
{
    const SimRoom scene(STATION_LH2, 2, true);
    const tracking::Pose truth = test::MiddlePose(1.6);
    std::vector<Measurement> frame = scene.StillFrame(truth, tracking::kLh2AngleSigma, 3);
    // A reflection far off, one a few milliradians off, a stale angle of a
    // sensor moved by a centimetre.
    const std::size_t bad[] = {3, 17, 40};
    frame[bad[0]].angle += 0.2;
    frame[bad[1]].angle -= 0.004;
    frame[bad[2]].angle += 0.003;
    tracking::FrameSolver solver(scene.room, scene.body);
    for (bool with_prior : {true, false}) {
        SCOPED_TRACE(with_prior ? "from a prior" : "without");
        PoseEstimate prior;
        // The prior is the truth itself, so this pass tests the choice of outliers and not
        // convergence from a poor start.
        prior.pose = truth;
        const PoseEstimate e = solver.Solve(frame, with_prior ? &prior : nullptr);
        ASSERT_EQ(e.status, PoseStatus::kOk);
        EXPECT_EQ(e.rejected, 3);
        // The flags run parallel to the frame just solved. Comparing each one catches a good angle
        // dropped in place of a bad one, which the count of 3 alone would miss.
        for (std::size_t i = 0; i < frame.size(); ++i)
            EXPECT_EQ(solver.rejected()[i] != 0, i == bad[0] || i == bad[1] || i == bad[2]) << "angle " << i;
        const Vec3 s = e.PositionSigma();
        for (int k = 0; k < 3; ++k)
            EXPECT_LT(std::fabs(e.pose.t[k] - truth.t[k]), 4 * s[k]);
    }
}

TEST(FrameSolver, StatusFollowsTheAngles)
{
    const SimRoom scene(STATION_LH2, 2, false);
    const tracking::Pose truth = test::MiddlePose();
    const std::vector<Measurement> all = scene.StillFrame(truth);
    // The angles of station 0 alone, and of its sensors 0 and 1 alone.
    std::vector<Measurement> one_station, two_sensors;
    // Station 0 gives eight angles, four sensors times two sweeps; keeping sensors 0 and 1 leaves
    // four.
    for (const Measurement &m : all)
        if (m.station == 0) {
            one_station.push_back(m);
            if (m.sensor < 2)
                two_sensors.push_back(m);
        }
    ASSERT_EQ(one_station.size(), 8u);
    PoseEstimate prior;
    prior.pose = Offset(truth, 0.002, 0.002);
    prior.covariance = PoseEstimate::NaNCovariance();
    // Overwrites all 36 entries, leaving no NaN. Indices 0 to 2 are rotation and 3 to 5 position,
    // so 1e-6 stands for sigmas of 1 mrad and 1 mm.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            prior.covariance[r][c] = r == c ? 1e-6 : 0.0;

    tracking::FrameSolver solver(scene.room, scene.body);
    struct Case {
        const char *name;
        std::vector<Measurement> frame;
        bool with_prior;
        PoseStatus status;
    };
    // A full pose has six unknowns. Eight angles can fix it, four cannot, but four suffice for the
    // three of position once a prior supplies the orientation. Without a prior there is nothing to
    // hold, and two angles are too few even for position.
    const Case cases[] = {
        {"one station, four sensors on both sweeps", one_station, false, PoseStatus::kOk},
        {"two sensors of one station, with a prior", two_sensors, true, PoseStatus::kPositionOnly},
        {"two sensors of one station, without", two_sensors, false, PoseStatus::kTooFew},
        {"two angles, with a prior", {two_sensors[0], two_sensors[1]}, true, PoseStatus::kTooFew},
        {"nothing", {}, true, PoseStatus::kTooFew},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PoseEstimate e = solver.Solve(c.frame, c.with_prior ? &prior : nullptr);
        EXPECT_EQ(e.status, c.status) << tracking::StatusWord(e.status);
        EXPECT_EQ(e.measurements, int(c.frame.size()));
        if (e.status == PoseStatus::kPositionOnly) {
            EXPECT_EQ(e.pose.R, prior.pose.R) << "the orientation is held";
            // The held orientation is about 2.3 mrad off the truth, and position absorbs part of
            // that misfit, hence a bound of 1 cm here and not 1e-7.
            EXPECT_LT(test::PositionError(e.pose, truth), 0.01);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(e.covariance[k][k], 1e-6) << "the held orientation keeps its covariance";
            EXPECT_GT(e.covariance[3][3], 0);
        }
        if (!tracking::HasPosition(e.status)) {
            EXPECT_TRUE(std::isnan(e.covariance[3][3]));
        }
    }
}

TEST(FrameSolver, AnglesItCannotUseAreCountedButNotUsed)
{
    const SimRoom scene(STATION_LH2, 2, false);
    const tracking::Pose truth = test::MiddlePose();
    std::vector<Measurement> frame = scene.StillFrame(truth);
    const std::size_t good = frame.size();
    frame.push_back({0.01, 7, 0, 0, 0.1});                   // a station the room lacks
    frame.push_back({0.01, 0, 9, 0, 0.1});                   // a sensor the body lacks
    frame.push_back({0.01, 0, 0, 2, 0.1});                   // no such sweep
    frame.push_back({0.01, 1, 2, 1, std::nan("")});          // not a number
    tracking::FrameSolver solver(scene.room, scene.body);
    const PoseEstimate e = solver.Solve(frame);
    ASSERT_EQ(e.status, PoseStatus::kOk);
    // Unusable angles count as measurements but as neither used nor rejected: 16 good ones would
    // give 20, 16 and 0.
    EXPECT_EQ(e.measurements, int(good + 4));
    EXPECT_EQ(e.used, int(good));
    EXPECT_EQ(e.rejected, 0);
    EXPECT_LT(test::PositionError(e.pose, truth), 1e-7);
}

TEST(FrameSolver, CovarianceMatchesTheScatter)
{
    // The mean squared Mahalanobis distance of the error over noisy frames
    // is the number of parameters, 6, where the covariance is right.
    const SimRoom scene(STATION_LH2, 2, true);
    const tracking::Pose truth = test::MiddlePose(1.6);
    tracking::FrameSolver solver(scene.room, scene.body);
    double nees = 0;
    const int trials = 200;
    for (int trial = 0; trial < trials; ++trial) {
        const std::vector<Measurement> frame = scene.StillFrame(truth, tracking::kLh2AngleSigma, 100 + trial);
        const PoseEstimate e = solver.Solve(frame);
        ASSERT_EQ(e.status, PoseStatus::kOk);
        // Both halves of the error are truth relative to estimate, rotation first, in the order of
        // the covariance. Flipping the sign of one half alone would corrupt the terms that couple
        // rotation and position.
        const Vec3 d = RotationVector(truth.R * Transposed(e.pose.R));
        const Vector<6> err = {d[0], d[1], d[2], truth.t[0] - e.pose.t[0], truth.t[1] - e.pose.t[1],
                               truth.t[2] - e.pose.t[2]};
        // Solving P x = err and summing err times x gives the squared distance without forming the
        // inverse; the factorisation needs a positive definite covariance.
        const Vector<6> x = Cholesky<6>(e.covariance).Solve(err);
        for (int k = 0; k < 6; ++k)
            nees += err[k] * x[k];
    }
    // A chi-square with 6 degrees of freedom has variance 12, so the mean of 200 trials scatters
    // by about 0.24 and the tolerance is some four times that. Sigmas 10 % too small would give
    // about 7.4 and fail.
    EXPECT_NEAR(nees / trials, 6.0, 1.0);
}

TEST(FrameSolver, FramesEndAtTheWindowOrWhereAStationBeginsItsNextTurn)
{
    const auto m = [](double t, int station, int sensor, int sweep) { return Measurement{t, station, sensor, sweep, 0}; };
    struct Case {
        const char *name;
        std::vector<Measurement> angles;
        std::vector<std::pair<std::size_t, std::size_t>> frames;
    };
    // Pairs are half-open index ranges. The window is half-open too: 0.0199 stays with the angle
    // at 0, while 0.02 opens a new frame. A repeat of the same station, sensor and sweep also
    // opens one, as at 0.005, long before the window is up.
    const Case cases[] = {
        {"one frame", {m(0, 0, 0, 0), m(0.001, 0, 0, 1), m(0.01, 1, 0, 0)}, {{0, 3}}},
        {"the window", {m(0, 0, 0, 0), m(0.0199, 1, 0, 0), m(0.02, 1, 1, 0), m(0.03, 0, 1, 1)}, {{0, 2}, {2, 4}}},
        {"a station's next turn", {m(0, 0, 0, 0), m(0.001, 0, 0, 1), m(0.005, 0, 0, 0), m(0.006, 1, 0, 0)},
         {{0, 2}, {2, 4}}},
        {"the same sensor of another station", {m(0, 0, 0, 0), m(0.001, 1, 0, 0), m(0.002, 2, 0, 0)}, {{0, 3}}},
        {"nothing", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tracking::SplitFrames(c.angles, 0.02), c.frames);
    }
    EXPECT_THROW(tracking::SplitFrames(cases[0].angles, 0), std::invalid_argument);
    // NaN needs its own case because a plain test for window <= 0 is false for it.
    EXPECT_THROW(tracking::FrameSplitter(std::nan("")), std::invalid_argument);
}

// The object moving at a constant velocity and turn rate.
class Moving : public sim::Path {
public:
    tracking::Pose At(double t) const override
    {
        tracking::Pose p = test::MiddlePose(1.6);
        p.t = p.t + t * kVelocity;
        // Multiplying from the left makes kRate a turn rate about the room's axes.
        p.R = RotationFromVector(t * kRate) * p.R;
        return p;
    }
    // The speed is 0.9 m/s, so the object moves about 18 mm during the 0.02 s recorded.
    static constexpr Vec3 kVelocity{0.8, -0.4, 0.1};
    static constexpr Vec3 kRate{0.2, 0.5, 1.5};
};

TEST(FrameSolver, MotionWithinAFrameIsTakenBackOut)
{
    const SimRoom scene(STATION_LH2, 2, true);
    sim::RecordingOptions options;
    options.duration = 0.02;
    options.noise_sigma = 0;
    options.dropout = 0;
    std::vector<sim::SimStation> stations = scene.stations;
    for (sim::SimStation &s : stations)
        s.phase = 0;
    const Moving path;
    const std::vector<Measurement> frame = sim::Record(stations, scene.layout, path, options).measurements;
    tracking::FrameSolver solver(scene.room, scene.body);
    const tracking::Motion motion{Moving::kVelocity, Moving::kRate};
    PoseEstimate prior;
    prior.pose = path.At(0.01);
    const PoseEstimate with = solver.Solve(frame, &prior, &motion);
    ASSERT_EQ(with.status, PoseStatus::kOk);
    // The truth is taken at the estimate's own time: at 0.9 m/s a mismatch of 1 ms would already
    // add 0.9 mm, far above the limit.
    EXPECT_LT(test::PositionError(with.pose, path.At(with.time)), 1e-6);
    EXPECT_LT(test::RotationErrorRad(with.pose, path.At(with.time)), 1e-5);
    // The same frame and prior without the motion must miss by more than 0.1 mm, which shows that
    // the motion argument earned the accuracy above.
    const PoseEstimate without = solver.Solve(frame, &prior);
    EXPECT_GT(test::PositionError(without.pose, path.At(without.time)), 1e-4)
        << "a frame's angles span milliseconds of the motion";
}

} // namespace
