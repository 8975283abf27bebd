// SPDX-License-Identifier: MIT
// The receivers' correction from raw to ideal angles, on modelled angles.
// Its agreement with what real receivers logged is checked on the extract of
// real recordings (real_angles_test.cpp).
#include <orthopose/stations/station_model.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "station_draws.h"

namespace {

using station_test::random_model;
using station_test::random_point;

// The correction stops once its step is below 5e-4 rad, so it inverts the
// model only to what is left after that step: on calibrations of real units
// across the field of view at most 2.5e-5 rad (LH1) and 1.8e-4 rad (LH2).
TEST(StationCorrection, InvertsTheModelToWhatItsStopLeaves)
{
    struct Case {
        StationGeneration generation;
        double bound;
    } cases[] = {{STATION_LH1, 5e-5}, {STATION_LH2, 4e-4}};
    station_test::Rng rng(21);
    for (const Case &c : cases) {
        StationModel ideal;
        StationModelIdeal(&ideal, c.generation);
        for (int i = 0; i < 2000; ++i) {
            const StationModel m = random_model(c.generation, rng);
            const auto p = random_point(rng);
            double raw[2], truth[2], e[2];
            StationAngles(raw, nullptr, &m, p.v);
            StationAngles(truth, nullptr, &ideal, p.v);
            ASSERT_EQ(StationCorrectAngles(e, &m, raw), 1) << "case " << i;
            for (int k = 0; k < 2; ++k)
                EXPECT_NEAR(e[k], truth[k], c.bound) << "case " << i << " angle " << k;
        }
    }
}

// Without calibration the first step is below the tolerance: the angles
// come back as they went in, up to rounding.
TEST(StationCorrection, IdealStationChangesNothing)
{
    station_test::Rng rng(22);
    for (StationGeneration g : {STATION_LH1, STATION_LH2}) {
        StationModel m;
        StationModelIdeal(&m, g);
        for (int i = 0; i < 200; ++i) {
            const auto p = random_point(rng);
            double raw[2], e[2];
            StationAngles(raw, nullptr, &m, p.v);
            ASSERT_EQ(StationCorrectAngles(e, &m, raw), 1);
            EXPECT_NEAR(e[0], raw[0], 1e-15);
            EXPECT_NEAR(e[1], raw[1], 1e-15);
            const float raw_f[2] = {float(raw[0]), float(raw[1])};
            float e_f[2];
            ASSERT_EQ(StationCorrectAnglesF(e_f, &m, raw_f), 1);
            EXPECT_NEAR(e_f[0], raw_f[0], 1e-6f);
            EXPECT_NEAR(e_f[1], raw_f[1], 1e-6f);
        }
    }
}

// A calibration far outside what real units carry (gibmag 0.9 contracts the
// error by only a tenth per step) is not removed in five steps: the result
// is where the fifth step left it, and says so.
TEST(StationCorrection, StopsAtTheStepLimit)
{
    StationModel m;
    StationModelIdeal(&m, STATION_LH1);
    m.sweep[0].gibmag = 0.9;
    const double raw[2] = {0.3, 0.1};
    double e[2];
    EXPECT_EQ(StationCorrectAngles(e, &m, raw), 0);
    EXPECT_TRUE(std::isfinite(e[0]) && std::isfinite(e[1]));
    // What the model reports at the result is still far from the raw angles.
    const double p_E[3] = {1, std::tan(e[0]), std::tan(e[1])};
    double p_S[3], at_e[2];
    StationFromEcosystem(p_S, p_E);
    StationAngles(at_e, nullptr, &m, p_S);
    EXPECT_GT(std::fabs(raw[0] - at_e[0]), 1e-4);
    float e_f[2];
    const float raw_f[2] = {0.3f, 0.1f};
    EXPECT_EQ(StationCorrectAnglesF(e_f, &m, raw_f), 0);
}

TEST(StationCorrection, NonFiniteRawAngles)
{
    StationModel m;
    StationModelIdeal(&m, STATION_LH2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double raws[][2] = {{nan, 0.1}, {0.1, nan}, {std::numeric_limits<double>::infinity(), 0.0}};
    for (const auto &raw : raws) {
        double e[2];
        EXPECT_EQ(StationCorrectAngles(e, &m, raw), 0);
        EXPECT_FALSE(std::isfinite(e[0]) && std::isfinite(e[1]));
    }
}

} // namespace
