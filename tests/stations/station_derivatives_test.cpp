// SPDX-License-Identifier: MIT
// The analytic gradients of both generations' sweep models against central
// differences of the double-precision model: across the field of view with
// calibrations from the ranges of real units, and at the clip of the asin.
#include <orthopose/stations/station_model.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "station_draws.h"

namespace {

using station_test::random_model;
using station_test::random_point;

double max_abs(const double v[3]) { return std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])}); }

// (f(p + h e_k) - f(p - h e_k)) / 2h for each axis k of frame S.
void central_gradient(double g[3], const StationModel &m, int sweep, const double p[3], double h)
{
    for (int k = 0; k < 3; ++k) {
        double plus[3] = {p[0], p[1], p[2]}, minus[3] = {p[0], p[1], p[2]};
        plus[k] += h;
        minus[k] -= h;
        double fp, fm;
        StationSweepAngle(&fp, nullptr, &m, sweep, plus);
        StationSweepAngle(&fm, nullptr, &m, sweep, minus);
        g[k] = (fp - fm) / (2 * h);
    }
}

// How close the analytic values must come: the largest component error of
// the double and the float gradient as fractions of the largest component
// (a float tolerance of 0 skips the float checks), and the float angle's
// error in radians.
struct Tolerance {
    double gradient, gradient_f, angle_f;
};

// Checks the double and float gradients of one sweep at p against central
// differences with step h, and the float angle against the double one.
void check_gradient(const StationModel &m, int sweep, const double p[3], double h, const Tolerance &tol,
                    const std::string &what)
{
    SCOPED_TRACE(what);
    double numeric[3];
    central_gradient(numeric, m, sweep, p, h);
    const double scale = max_abs(numeric);

    double angle, g[3];
    StationSweepAngle(&angle, g, &m, sweep, p);
    const float pf[3] = {float(p[0]), float(p[1]), float(p[2])};
    float angle_f, g_f[3];
    StationSweepAngleF(&angle_f, g_f, &m, sweep, pf);
    double angles[2], jacobian[2][3];
    StationAngles(angles, jacobian, &m, p);
    // A prepared station gives the same values.
    PreparedStation prepared;
    PreparedStationF prepared_f;
    StationPrepare(&prepared, &m);
    StationPrepareF(&prepared_f, &m);
    double p_angle, p_g[3], p_angles[2], p_jacobian[2][3];
    float p_angle_f, p_g_f[3], p_angles_f[2], p_jacobian_f[2][3];
    PreparedSweepAngle(&p_angle, p_g, &prepared, sweep, p);
    PreparedAngles(p_angles, p_jacobian, &prepared, p);
    PreparedSweepAngleF(&p_angle_f, p_g_f, &prepared_f, sweep, pf);
    PreparedAnglesF(p_angles_f, p_jacobian_f, &prepared_f, pf);
    EXPECT_EQ(p_angle, angle);
    EXPECT_EQ(p_angles[sweep], angle);
    EXPECT_EQ(p_angle_f, angle_f);
    EXPECT_EQ(p_angles_f[sweep], angle_f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(p_g[k], g[k]);
        EXPECT_EQ(p_jacobian[sweep][k], g[k]);
        EXPECT_EQ(p_g_f[k], g_f[k]);
        EXPECT_EQ(p_jacobian_f[sweep][k], g_f[k]);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(g[k], numeric[k], tol.gradient * scale) << "component " << k;
        if (tol.gradient_f > 0) {
            EXPECT_NEAR(g_f[k], numeric[k], tol.gradient_f * scale) << "float component " << k;
        }
        EXPECT_EQ(jacobian[sweep][k], g[k]) << "Jacobian row " << sweep << " component " << k;
    }
    EXPECT_EQ(angles[sweep], angle);
    if (tol.gradient_f > 0) {
        EXPECT_NEAR(angle_f, angle, tol.angle_f);
    }
}

TEST(StationModelDerivatives, MatchCentralDifferencesAcrossTheFieldOfView)
{
    station_test::Rng rng(11);
    for (StationGeneration g : {STATION_LH1, STATION_LH2}) {
        for (int i = 0; i < 400; ++i) {
            const StationModel m = random_model(g, rng);
            const auto p = random_point(rng);
            const double h = 1e-6 * std::hypot(p.v[0], p.v[1], p.v[2]);
            for (int sweep = 0; sweep < 2; ++sweep)
                check_gradient(m, sweep, p.v, h, {1e-8, 2e-6, 1e-6},
                               std::string(g == STATION_LH1 ? "LH1" : "LH2") + " case " + std::to_string(i) +
                                   " sweep " + std::to_string(sweep));
        }
    }
}

// A point of frame S at which the asin argument u = z k / r of the sweep's
// model is sign (1 - delta): delta > 0 inside the clip, delta < 0 beyond it.
// Returns the largest step that keeps u on its side: a thousandth of the
// distance to the clip.
double point_at_clip(double p_S[3], const StationModel &m, int sweep, double azimuth, double sign, double delta)
{
    const SweepCalibration &c = m.sweep[sweep];
    const double k = m.generation == STATION_LH1
                         ? std::tan(c.tilt)
                         : std::tan((sweep == 0 ? -1 : 1) * std::numbers::pi / 6 - c.tilt);
    // The sweep's own (x, y, z), with r = sqrt(x^2 + y^2) = 1.
    const double x = std::cos(azimuth), y = std::sin(azimuth), z = sign * (1 - delta) / k;
    double p_E[3] = {x, y, z};
    if (m.generation == STATION_LH1 && sweep == 1) { // (x, y, z) = (X, Z, -Y)
        p_E[1] = -z;
        p_E[2] = y;
    }
    StationFromEcosystem(p_S, p_E);
    return 1e-3 * std::fabs(delta) * std::min(1.0, 1 / std::fabs(k));
}

TEST(StationModelDerivatives, AtTheClip)
{
    station_test::Rng rng(12);
    const double deltas[] = {1e-2, 1e-3, 1e-4, 1e-6, -1e-6, -1e-2};
    for (StationGeneration g : {STATION_LH1, STATION_LH2}) {
        for (int i = 0; i < 4; ++i) {
            const StationModel m = random_model(g, rng);
            for (int sweep = 0; sweep < 2; ++sweep) {
                for (double sign : {-1.0, 1.0}) {
                    for (double delta : deltas) {
                        double p[3];
                        const double azimuth = station_test::uniform(rng, -1.0, 1.0);
                        const double h = point_at_clip(p, m, sweep, azimuth, sign, delta);
                        // Float resolves u to about 1e-7, which moves the asin
                        // by 1e-7 / sqrt(2 delta) and its derivative by a
                        // fraction 1e-7 / delta: float is checked where that
                        // is small.
                        Tolerance tol{1e-6, 0, 1e-6};
                        if (delta >= 1e-3)
                            tol = {1e-6, 1e-5 + 5e-7 / delta, 1e-6 + 1e-7 / std::sqrt(delta)};
                        else if (delta < -1e-3)
                            tol = {1e-6, 1e-5, 1e-6};
                        check_gradient(m, sweep, p, h, tol,
                                       std::string(g == STATION_LH1 ? "LH1" : "LH2") + " sweep " +
                                           std::to_string(sweep) + " u = " + std::to_string(sign) + " (1 - " +
                                           std::to_string(delta) + ")");
                    }
                }
            }
        }
    }
}

// At the clip itself the gradient is the one of the clipped side: finite.
TEST(StationModelDerivatives, FiniteOnTheClip)
{
    station_test::Rng rng(13);
    for (StationGeneration g : {STATION_LH1, STATION_LH2}) {
        const StationModel m = random_model(g, rng);
        for (int sweep = 0; sweep < 2; ++sweep) {
            double p[3], angle, grad[3];
            point_at_clip(p, m, sweep, 0.3, 1.0, 0.0);
            StationSweepAngle(&angle, grad, &m, sweep, p);
            EXPECT_TRUE(std::isfinite(angle));
            for (double v : grad)
                EXPECT_TRUE(std::isfinite(v)) << (g == STATION_LH1 ? "LH1" : "LH2") << " sweep " << sweep;
        }
    }
}

} // namespace
