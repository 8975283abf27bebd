// SPDX-License-Identifier: MIT
#include <orthopose/stations/station_model.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "station_draws.h"

namespace {

using station_test::Direction;
using station_test::random_model;
using station_test::random_point;

// Checks the station model functions, many of them in both double and float form, against closed
// formulas and against one another. Points from random_point, drawn with a fixed seed per test, go
// through angles_of under an ideal or random model; the angles are then compared with formulas,
// converted between the LH1 pair and the LH2 planes, or turned back into directions. The
// calibration tests change single values of a model and compare the angles before and after.
// Invalid generations and sweep numbers must give NaN.
constexpr double kPi = std::numbers::pi;
const StationGeneration kGenerations[] = {STATION_LH1, STATION_LH2};

std::string name_of(StationGeneration g) { return g == STATION_LH1 ? "LH1" : "LH2"; }

StationModel ideal(StationGeneration g)
{
    StationModel m;
    StationModelIdeal(&m, g);
    return m;
}

Direction angles_of(const StationModel &m, const double p[3])
{
    Direction a;
    StationAngles(a.v, nullptr, &m, p);
    return a;
}

// ---- Frames -----------------------------------------------------------------

TEST(StationFrames, NamedAxes)
{
    // Out of the front, to the left, up; in frame S: ahead, minus right, up.
    const double E[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double S[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        double s[3], e[3];
        StationFromEcosystem(s, E[k]);
        EcosystemFromStation(e, S[k]);
        for (int i = 0; i < 3; ++i) {
            // Exact comparison works because the axes hold just 0, 1 and -1 and the map only
            // reorders and negates components; -0 still equals 0.
            EXPECT_EQ(s[i], S[k][i]) << "axis " << k << " component " << i;
            EXPECT_EQ(e[i], E[k][i]) << "axis " << k << " component " << i;
        }
        float sf[3], ef[3];
        const float Ef[3] = {float(E[k][0]), float(E[k][1]), float(E[k][2])};
        StationFromEcosystemF(sf, Ef);
        // The float inverse gets the float forward result, so this is a round trip; the double
        // inverse above starts from S[k] and is checked on its own.
        EcosystemFromStationF(ef, sf);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(sf[i], float(S[k][i]));
            EXPECT_EQ(ef[i], Ef[i]);
        }
    }
    // A proper rotation: the third row is the cross product of the first two.
    const auto &R = StationFromEcosystemRotation;
    // With rows 0 and 1 equal to (0, -1, 0) and (1, 0, 0), the last line gives 0 * 0 - (-1) * 1 =
    // 1. A mirrored matrix would give the negated third row and fail, although its rows are still
    // orthonormal.
    EXPECT_EQ(R[0][1] * R[1][2] - R[0][2] * R[1][1], R[2][0]);
    EXPECT_EQ(R[0][2] * R[1][0] - R[0][0] * R[1][2], R[2][1]);
    EXPECT_EQ(R[0][0] * R[1][1] - R[0][1] * R[1][0], R[2][2]);
}

// The ideal LH1 angles of a point of frame S are minus the solvers' axis-0
// angle and their axis-1 angle.
TEST(StationFrames, IdealLh1AnglesAreTheSolversAngles)
{
    station_test::Rng rng(1);
    const StationModel m = ideal(STATION_LH1);
    for (int i = 0; i < 500; ++i) {
        const auto p = random_point(rng);
        const Direction a = angles_of(m, p.v);
        EXPECT_NEAR(a.v[0], -std::atan2(p.v[0], p.v[1]), 1e-15);
        EXPECT_NEAR(a.v[1], std::atan2(p.v[2], p.v[1]), 1e-15);
    }
}

// ---- Ideal angles and the LH2 pair -----------------------------------------

TEST(StationModel, IdealLh2PlanesAndTheLh1PairConvert)
{
    station_test::Rng rng(2);
    const StationModel lh1 = ideal(STATION_LH1), lh2 = ideal(STATION_LH2);
    for (int i = 0; i < 500; ++i) {
        const auto p = random_point(rng);
        const Direction pair = angles_of(lh1, p.v), planes = angles_of(lh2, p.v);
        double to_pair[2], to_planes[2];
        // Pair and planes come from two separate models of the same point, so each conversion is
        // checked against an independent value and not merely as the inverse of the other.
        // Elevations stay within 55 degrees, short of where Lh2PairToPlanes clips straight ahead.
        Lh2PlanesToPair(to_pair, planes.v);
        Lh2PairToPlanes(to_planes, pair.v);
        float planes_f[2] = {float(planes.v[0]), float(planes.v[1])}, pair_f[2] = {float(pair.v[0]), float(pair.v[1])};
        float to_pair_f[2], to_planes_f[2];
        Lh2PlanesToPairF(to_pair_f, planes_f);
        Lh2PairToPlanesF(to_planes_f, pair_f);
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(to_pair[k], pair.v[k], 1e-14) << "point " << i << " angle " << k;
            EXPECT_NEAR(to_planes[k], planes.v[k], 1e-14) << "point " << i << " angle " << k;
            EXPECT_NEAR(to_pair_f[k], pair.v[k], 2e-6) << "point " << i << " angle " << k;
            EXPECT_NEAR(to_planes_f[k], planes.v[k], 2e-6) << "point " << i << " angle " << k;
        }
    }
}

// The direction of the ideal angles of a point is the direction to it.
TEST(StationModel, IdealDirectionPointsAtThePoint)
{
    station_test::Rng rng(5);
    for (StationGeneration g : kGenerations) {
        const StationModel m = ideal(g);
        for (int i = 0; i < 300; ++i) {
            const auto p = random_point(rng);
            const Direction a = angles_of(m, p.v);
            double d[3];
            StationIdealDirection(d, g, a.v);
            const float a_f[2] = {float(a.v[0]), float(a.v[1])};
            float d_f[3];
            StationIdealDirectionF(d_f, g, a_f);
            for (int k = 0; k < 3; ++k) {
                // The direction is scaled to 1 along y, not to unit length, hence the division by
                // p.v[1], which the ranges in random_point keep above zero.
                EXPECT_NEAR(d[k], p.v[k] / p.v[1], 1e-12) << name_of(g) << " point " << i << " component " << k;
                // The allowance is absolute up to 1 and relative beyond: a component of tan(70
                // degrees), about 2.75, may be off by 2.75e-5.
                EXPECT_NEAR(d_f[k], p.v[k] / p.v[1], 1e-5 * std::fmax(1.0, std::fabs(d[k])))
                    << name_of(g) << " point " << i << " component " << k;
            }
        }
    }
    double d[3];
    const double a[2] = {0.1, 0.2};
    StationIdealDirection(d, static_cast<StationGeneration>(0), a);
    EXPECT_TRUE(std::isnan(d[0]) && std::isnan(d[1]) && std::isnan(d[2]));
}

// Above 60 degrees of elevation straight ahead the planes pass below the
// direction: the clipped plane angles are -/+ 90 degrees.
TEST(StationModel, Lh2PairToPlanesClipsWhereThePlanesDoNotReach)
{
    // At azimuth 0 the two planes mirror each other, so both reach their limit together, with
    // opposite signs.
    const double pair[2] = {0.0, 70 * kPi / 180};
    double planes[2];
    Lh2PairToPlanes(planes, pair);
    EXPECT_DOUBLE_EQ(planes[0], -kPi / 2);
    EXPECT_DOUBLE_EQ(planes[1], kPi / 2);
}

// ---- Calibration ------------------------------------------------------------

// A value of one sweep's calibration changes that sweep's angle only.
TEST(StationModel, EachSweepHasItsOwnCalibration)
{
    // Well off both axes, so that every value's term is far from zero.
    const double p[3] = {0.9, 2.0, 0.7};
    for (StationGeneration g : kGenerations) {
        for (int sweep = 0; sweep < 2; ++sweep) {
            for (int value = 0; value < 5; ++value) {
                StationModel m = ideal(g);
                // The pointers refer to this m, so they are taken anew for each model. Their order
                // gives value its meaning below: 2 is curve, 4 is gibphase.
                double *field[5] = {&m.sweep[sweep].phase, &m.sweep[sweep].tilt, &m.sweep[sweep].curve,
                                    &m.sweep[sweep].gibmag, &m.sweep[sweep].gibphase};
                if (value == 4)
                    m.sweep[sweep].gibmag = 0.01; // gibphase acts through gibmag
                // Taken after gibmag is set, so that the difference shows the effect of gibphase
                // alone.
                const Direction before = angles_of(m, p);
                *field[value] += 0.03;
                const Direction after = angles_of(m, p);
                SCOPED_TRACE(name_of(g) + " sweep " + std::to_string(sweep) + " value " + std::to_string(value));
                EXPECT_EQ(after.v[1 - sweep], before.v[1 - sweep]);
                // LH2 does not apply curve (value 2), so no change can be demanded there; the
                // check on the other sweep still runs.
                if (!(g == STATION_LH2 && value == 2)) {
                    EXPECT_GT(std::fabs(after.v[sweep] - before.v[sweep]), 1e-6);
                }
            }
        }
    }
}

// LH2 carries curve and both ogee values without applying them; LH1 carries
// the ogee values.
TEST(StationModel, CarriedValuesAreNotApplied)
{
    station_test::Rng rng(4);
    for (StationGeneration g : kGenerations) {
        for (int i = 0; i < 50; ++i) {
            StationModel m = random_model(g, rng);
            StationModel carried = m;
            // LH1 does apply curve, so it is changed for LH2 alone. The angles below must match
            // exactly, since a carried value takes no part in the arithmetic.
            for (auto &c : carried.sweep) {
                c.ogeemag += 0.3;
                c.ogeephase += 1.1;
                if (g == STATION_LH2)
                    c.curve += 0.4;
            }
            const auto p = random_point(rng);
            const Direction a = angles_of(m, p.v), b = angles_of(carried, p.v);
            EXPECT_EQ(a.v[0], b.v[0]) << name_of(g);
            EXPECT_EQ(a.v[1], b.v[1]) << name_of(g);
        }
    }
}

// Two kinds of bad input: generation 3 with a valid sweep, then a valid model with sweeps -1 and
// 2, just outside the valid 0 and 1.
TEST(StationModel, InvalidArgumentsGiveNaN)
{
    const double p[3] = {0.1, 2.0, 0.3};
    const float pf[3] = {0.1f, 2.0f, 0.3f};
    StationModel bad = ideal(STATION_LH1);
    bad.generation = static_cast<StationGeneration>(3);
    const StationModel good = ideal(STATION_LH2);
    struct Call {
        const StationModel *model;
        int sweep;
    } calls[] = {{&bad, 0}, {&bad, 1}, {&good, -1}, {&good, 2}};
    for (const Call &c : calls) {
        // Left uninitialised: the NaN checks need the function to write every output even when it
        // refuses the arguments.
        double angle, g[3];
        float angle_f, g_f[3];
        StationSweepAngle(&angle, g, c.model, c.sweep, p);
        StationSweepAngleF(&angle_f, g_f, c.model, c.sweep, pf);
        EXPECT_TRUE(std::isnan(angle)) << "sweep " << c.sweep;
        EXPECT_TRUE(std::isnan(angle_f)) << "sweep " << c.sweep;
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isnan(g[k]));
            EXPECT_TRUE(std::isnan(g_f[k]));
        }
    }
    const double raw[2] = {0.1, 0.2};
    double out[2];
    // Failure shows twice, as a return value of 0 and as NaN in both angles, so a caller that
    // ignores the result gets no plausible angles.
    EXPECT_EQ(StationCorrectAngles(out, &bad, raw), 0);
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

} // namespace
