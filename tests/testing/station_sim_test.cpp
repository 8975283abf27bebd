// SPDX-License-Identifier: MIT
// The simulator's real stations: calibrations within the ranges of real
// units, raw angles through the model from the same random numbers as the
// ideal ones, and the packing for both solvers.
#include <orthopose/testing/station_sim.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

using namespace orthopose::sim;

struct Range {
    double lo, hi;
};

void expect_in(double v, Range r, const char *what, int sweep)
{
    EXPECT_GE(v, r.lo) << what << " of sweep " << sweep;
    EXPECT_LE(v, r.hi) << what << " of sweep " << sweep;
}

// Every value within its range of real units, over many draws, and the
// ranges filled: the extremes drawn come close to both ends.
TEST(RandomCalibration, DrawsTheRangesOfRealUnits)
{
    constexpr double pi = std::numbers::pi;
    NoiseSource rng(3);
    double lowest_tilt0 = 0, highest_lh1_phase = 0;
    for (int k = 0; k < 2000; ++k) {
        const StationModel lh2 = RandomCalibration(STATION_LH2, rng);
        ASSERT_EQ(lh2.generation, STATION_LH2);
        expect_in(lh2.sweep[0].tilt, {-0.052, -0.040}, "LH2 tilt", 0);
        expect_in(lh2.sweep[1].tilt, {0.040, 0.052}, "LH2 tilt", 1);
        EXPECT_EQ(lh2.sweep[0].phase, 0.0);
        expect_in(lh2.sweep[1].phase, {-0.008, 0.008}, "LH2 phase", 1);
        lowest_tilt0 = std::fmin(lowest_tilt0, lh2.sweep[0].tilt);
        const StationModel lh1 = RandomCalibration(STATION_LH1, rng);
        ASSERT_EQ(lh1.generation, STATION_LH1);
        for (int s = 0; s < 2; ++s) {
            expect_in(lh2.sweep[s].gibmag, {-0.008, 0.008}, "LH2 gibmag", s);
            expect_in(lh2.sweep[s].gibphase, {-pi, pi}, "LH2 gibphase", s);
            expect_in(lh1.sweep[s].phase, {-0.055, 0.055}, "LH1 phase", s);
            expect_in(lh1.sweep[s].tilt, {-0.007, 0.007}, "LH1 tilt", s);
            expect_in(lh1.sweep[s].curve, {-0.007, 0.007}, "LH1 curve", s);
            expect_in(lh1.sweep[s].gibmag, {-0.017, 0.017}, "LH1 gibmag", s);
            expect_in(lh1.sweep[s].gibphase, {-pi, pi}, "LH1 gibphase", s);
            EXPECT_EQ(lh1.sweep[s].ogeemag, 0.0);
            highest_lh1_phase = std::fmax(highest_lh1_phase, lh1.sweep[s].phase);
        }
    }
    EXPECT_LT(lowest_tilt0, -0.0519);
    EXPECT_GT(highest_lh1_phase, 0.0545);
    EXPECT_THROW(RandomCalibration(StationGeneration(0), rng), std::invalid_argument);
    EXPECT_EQ(RealisticNoise(STATION_LH1), 6.5e-5);
    EXPECT_EQ(RealisticNoise(STATION_LH2), 3e-5);
}

// A station's raw angles are its model's at the sensor's point, with the
// noise, visibility and dropout that Simulate draws from the same numbers:
// an ideal LH1 station reports (-axis 0, axis 1) of the ideal angles.
TEST(SimulateStation, IsSimulateThroughTheModel)
{
    const Layout layout = HeadsetLayout();
    const Pose pose = FarPose(2.0);
    SimOptions options = kSeeEverything;
    options.noise_sigma = 1e-4;
    options.axis_dropout = 0.3;
    NoiseSource rng(9);
    const StationModel model = RandomCalibration(STATION_LH2, rng);
    StationModel ideal;
    StationModelIdeal(&ideal, STATION_LH1);
    NoiseSource a(5), b(5), c(5), d(5);
    const Observation plain = Simulate(layout, pose, options, a);
    const Observation lh1 = SimulateStation(layout, pose, ideal, options, b);
    const Observation lh2 = SimulateStation(layout, pose, model, options, c);
    SimOptions exact = options;
    exact.noise_sigma = 0;
    const Observation lh2_exact = SimulateStation(layout, pose, model, exact, d);
    int seen = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(lh1.at(i).seen[k], plain.at(i).seen[k]);
            EXPECT_EQ(lh2.at(i).seen[k], plain.at(i).seen[k]);
            seen += plain[i].seen[k];
        }
        const Vec3 p = Apply(pose, layout[i].position);
        const std::array<double, 2> ideal_angles = SweepAngles(p);
        double truth[2];
        StationAngles(truth, nullptr, &model, p.data());
        for (int k = 0; k < 2; ++k) {
            const double noise = plain[i].angle[k] - ideal_angles[k];
            EXPECT_NEAR(lh1[i].angle[k], (k == 0 ? -ideal_angles[k] : ideal_angles[k]) + noise, 1e-15);
            EXPECT_NEAR(lh2_exact[i].angle[k], truth[k], 1e-15);
            EXPECT_NEAR(lh2[i].angle[k], truth[k] + noise, 1e-15);
        }
    }
    EXPECT_GT(seen, 10);
}

// PackStation lists every angle seen, sensor by sensor, sweep 0 first, with
// the layout's positions; PackIdealPairs the sensors seen on both sweeps as
// MleSolve reads an ideal LH1 station's pair, raw or corrected.
TEST(PackStation, ListsEveryAngleSeenAndTheIdealPairs)
{
    const Layout layout = HeadsetLayout();
    const Pose pose = FarPose(2.5);
    SimOptions options = kSeeEverything;
    options.axis_dropout = 0.3;
    NoiseSource rng(13);
    const StationModel model = RandomCalibration(STATION_LH2, rng);
    const Observation o = SimulateStation(layout, pose, model, options, rng);
    const StationPoints p = PackStation(layout, o);
    std::size_t next = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(p.X_in[k][i], static_cast<float>(layout[i].position[k]));
        for (int sweep = 0; sweep < 2; ++sweep) {
            if (!o[i].seen[sweep]) continue;
            ASSERT_LT(next, p.measurements.size());
            const StationMeasurement& m = p.measurements[next++];
            EXPECT_EQ(m.sensor, static_cast<int>(i));
            EXPECT_EQ(m.sweep, sweep);
            EXPECT_EQ(m.angle, static_cast<float>(o[i].angle[sweep]));
        }
    }
    EXPECT_EQ(next, p.measurements.size());

    const SolverPoints raw = PackIdealPairs(p, model, false);
    const SolverPoints corrected = PackIdealPairs(p, model, true);
    ASSERT_EQ(raw.n, corrected.n);
    int j = 0;
    double worst_raw = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (!o[i].seen[0] || !o[i].seen[1]) continue;
        // The angles as the receiver reports them, in float: the packed ones.
        // (Rounding them here to float and back would meet a fault of GCC 12's
        // vectoriser, which drops such a pair of conversions.)
        double planes[2];
        for (const StationMeasurement& m : p.measurements)
            if (m.sensor == static_cast<int>(i)) planes[m.sweep] = m.angle;
        double pair[2];
        Lh2PlanesToPair(pair, planes);
        EXPECT_EQ(raw.S_in[0][j], static_cast<float>(-pair[0]));
        EXPECT_EQ(raw.S_in[1][j], static_cast<float>(pair[1]));
        // Corrected, the pair is the true direction's, to the correction's
        // tolerance; raw, it is off by the calibration.
        const std::array<double, 2> truth = SweepAngles(Apply(pose, layout[i].position));
        EXPECT_NEAR(corrected.S_in[0][j], truth[0], STATION_CORRECTION_TOLERANCE);
        EXPECT_NEAR(corrected.S_in[1][j], truth[1], STATION_CORRECTION_TOLERANCE);
        worst_raw = std::fmax(worst_raw, std::fabs(raw.S_in[1][j] - truth[1]));
        EXPECT_EQ(corrected.X_in[2][j], static_cast<float>(layout[i].position[2]));
        ++j;
    }
    EXPECT_EQ(j, raw.n);
    EXPECT_GT(j, 8);
    EXPECT_GT(worst_raw, 1e-3);
}

} // namespace
