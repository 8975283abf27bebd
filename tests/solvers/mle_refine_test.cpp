// The refinement's residual angles against the arc tangent in long double,
// and its stopping rule against the minimum of the angle residuals found here
// by a Gauss-Newton iteration of the test's own, with a central-difference
// Jacobian, run until it no longer moves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "mle_lanes.h"
#include "mle_residuals.h"
#include "mle_internal.h"
#include <orthopose/testing/scene_sim.h>

namespace {

namespace sim = orthopose::sim;
using orthopose::mle::Pose;
using orthopose::mle::Problem;
using Scene = sim::SolverPoints;

// The scene as the refinement takes it, with the sensors about their
// centroid as object points (any object frame will do for it).
Problem problem_of(const Scene &scene, double centroid[3])
{
    Problem P;
    P.n = scene.n;
    for (int k = 0; k < 3; ++k) {
        centroid[k] = 0.0;
        for (int i = 0; i < scene.n; ++i)
            centroid[k] += scene.X_in[k][i];
        centroid[k] /= scene.n;
    }
    for (int i = 0; i < scene.n; ++i) {
        for (int k = 0; k < 3; ++k)
            P.q[k][i] = scene.X_in[k][i] - centroid[k];
        P.tan0[i] = std::tan(double(scene.S_in[0][i]));
        P.tan1[i] = std::tan(double(scene.S_in[1][i]));
    }
    return P;
}

// R <- exp([d]x) R and c <- c + dc.
Pose moved(const Pose &pose, const double step[6])
{
    const double angle = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
    const sim::Mat33 D = angle > 0.0 ? sim::RotationAbout({step[0], step[1], step[2]}, angle)
                                     : sim::Mat33{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Pose out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                out.R[r][c] += D[r][k] * pose.R[k][c];
        out.c[r] = pose.c[r] + step[3 + r];
    }
    return out;
}

// Predicted minus measured angles, 2 per point.
void residuals(double r[2 * MLE_MAX_POINTS], const Pose &pose, const Problem &P,
               const Scene &scene)
{
    for (int i = 0; i < P.n; ++i) {
        double p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = pose.R[k][0] * P.q[0][i] + pose.R[k][1] * P.q[1][i] + pose.R[k][2] * P.q[2][i] +
                   pose.c[k];
        r[2 * i] = std::atan2(p[0], p[1]) - scene.S_in[0][i];
        r[2 * i + 1] = std::atan2(p[2], p[1]) - scene.S_in[1][i];
    }
}

// x = A^-1 b by Gauss-Jordan elimination with partial pivoting.
void solve6(double x[6], double A[6][6], double b[6])
{
    for (int c = 0; c < 6; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 6; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[pivot][c]))
                pivot = r;
        for (int k = 0; k < 6; ++k)
            std::swap(A[c][k], A[pivot][k]);
        std::swap(b[c], b[pivot]);
        for (int r = 0; r < 6; ++r) {
            if (r == c)
                continue;
            const double f = A[r][c] / A[c][c];
            for (int k = c; k < 6; ++k)
                A[r][k] -= f * A[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int k = 0; k < 6; ++k)
        x[k] = b[k] / A[k][k];
}

// The minimum of the sum of squared residuals near pose.
Pose minimum(Pose pose, const Problem &P, const Scene &scene)
{
    const int m = 2 * P.n;
    for (int iteration = 0; iteration < 10; ++iteration) {
        double r[2 * MLE_MAX_POINTS], J[2 * MLE_MAX_POINTS][6];
        residuals(r, pose, P, scene);
        for (int k = 0; k < 6; ++k) {
            const double h = k < 3 ? 1e-6 : 1e-6 * pose.c[1];
            double step[6] = {};
            double plus[2 * MLE_MAX_POINTS], minus[2 * MLE_MAX_POINTS];
            step[k] = h;
            residuals(plus, moved(pose, step), P, scene);
            step[k] = -h;
            residuals(minus, moved(pose, step), P, scene);
            for (int j = 0; j < m; ++j)
                J[j][k] = (plus[j] - minus[j]) / (2 * h);
        }
        double A[6][6] = {}, b[6] = {}, step[6];
        for (int j = 0; j < m; ++j)
            for (int a = 0; a < 6; ++a) {
                b[a] -= J[j][a] * r[j];
                for (int c = 0; c < 6; ++c)
                    A[a][c] += J[j][a] * J[j][c];
            }
        solve6(step, A, b);
        pose = moved(pose, step);
    }
    return pose;
}

// (d, dc) with b = moved(a, (d, dc)).
void difference(double out[6], const Pose &a, const Pose &b)
{
    double D[3][3] = {}; // R_b R_a^T
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                D[r][c] += b.R[r][k] * a.R[c][k];
    const double v[3] = {0.5 * (D[2][1] - D[1][2]), 0.5 * (D[0][2] - D[2][0]),
                         0.5 * (D[1][0] - D[0][1])};
    const double s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double f = s > 0.0 ? std::asin(std::fmin(s, 1.0)) / s : 1.0;
    for (int k = 0; k < 3; ++k) {
        out[k] = f * v[k];
        out[3 + k] = b.c[k] - a.c[k];
    }
}

// Within 2^-52 of the angle wherever it is used: the rounding of the
// quotient z = num / den and of the series' last subtraction allow that much
// (a little less than twice half a unit in the last place), while a
// coefficient off by a thousandth of itself (of z^7, the smallest one that
// counts: z^9 / 9 is below the rounding) is off by more. Lane 0 sweeps |z|
// from 1e-14 to the series' end at 1e-2, on both sides of every power of two
// in between, and beyond it where atan2 takes over, over a range of
// denominators; lane 1 holds 0.9 z, 3 (beyond the series) or 1e-3 (within
// it), so that the series is taken only when both lanes allow it.
TEST(Angle, MatchesTheArcTangentToRounding)
{
    if (std::numeric_limits<long double>::digits < 64)
        GTEST_SKIP() << "long double is no wider than double here";
    using orthopose::mle::angle;
    using orthopose::mle::Lanes;
    const auto error = [](double value, double num, double den) {
        const long double exact = std::atan2((long double)num, (long double)den);
        return (double)(std::fabs((long double)value - exact) / std::fabs(exact));
    };
    double worst[2] = {0.0, 0.0};
    double worst_z[2] = {0.0, 0.0};
    const int steps = 20000;
    for (int i = 0; i <= steps; ++i) {
        // |z| = 1e3 down to 1e-14 in equal ratios, then each power of two
        // from 2^-7 down, nudged a little up and down.
        double z = 1e3 * std::pow(10.0, -17.0 * i / steps);
        if (i % 4 == 1)
            z = std::ldexp(1.0 + (i % 8 == 1 ? 1e-7 : -1e-7), -7 - (i / 8) % 40);
        if (i == steps)
            z = std::nextafter(1e-2, 0.0);
        const double sign = i % 2 ? -1.0 : 1.0;
        for (const double den : {1e-3, 0.37, 1.0, 2.5, 1e3}) {
            const double num = sign * z * den;
            const double other = (i % 3 == 0 ? 0.9 * z : i % 3 == 1 ? 3.0 : 1e-3) * sign * den;
            const Lanes a = angle(Lanes{num, other}, Lanes{den, den});
            const double e[2] = {error(a[0], num, den), error(a[1], other, den)};
            for (int lane = 0; lane < 2; ++lane)
                if (e[lane] > worst[lane]) {
                    worst[lane] = e[lane];
                    worst_z[lane] = (lane ? other : num) / den;
                }
        }
    }
    EXPECT_LE(worst[0], 0x1p-52) << "at z = " << worst_z[0];
    EXPECT_LE(worst[1], 0x1p-52) << "at z = " << worst_z[1];
}

// Wherever the refinement stops, with noise or without, the minimum is about
// a tenth of a standard deviation away at most, in the metric of the
// refinement's own J^T J and noise estimate: the last step is under a tenth,
// and where Gauss-Newton converges slowly (a plate far away, along its
// poorly determined tilt) the steps that it leaves out add up to no more
// than as much again. On noise-free angles it stops after a longer step,
// counting on quadratic convergence; with noise that would stop far too
// early (up to half a standard deviation away on these scenes).
TEST(Refine, StopsWithinATenthOfAStandardDeviationOfTheMinimum)
{
    // The sensors whose normal is within 75 degrees of the direction to the
    // station, wherever they lie in front of it.
    const double degree = std::numbers::pi / 180;
    sim::NoiseSource rng(31);
    for (const double noise : {0.0, 1e-4, 5e-4})
        for (const bool planar : {false, true}) {
            const sim::Layout object = planar ? sim::PlateLayout() : sim::HeadsetLayout();
            const sim::SimOptions options{75 * degree, std::numbers::pi, noise};
            double worst = 0.0;
            for (int solved = 0; solved < 200;) {
                const sim::Pose truth = sim::RandomPose(rng, 1.0, 5.0, 60 * degree);
                const Scene scene = sim::PackSeen(object, sim::Simulate(object, truth, options, rng));
                if (scene.n < 6)
                    continue;
                ++solved;
                double centroid[3];
                const Problem P = problem_of(scene, centroid);
                // The true pose moved as far as a weak-perspective start is
                // off: 0.02 rad and 3 percent of the distance.
                Pose start{};
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c)
                        start.R[r][c] = truth.R[r][c];
                    start.c[r] = truth.t[r] + truth.R[r][0] * centroid[0] +
                                 truth.R[r][1] * centroid[1] + truth.R[r][2] * centroid[2];
                }
                const double distance = std::sqrt(start.c[0] * start.c[0] + start.c[1] * start.c[1] +
                                                  start.c[2] * start.c[2]);
                double offset[6];
                for (int k = 0; k < 6; k += 2) {
                    const std::array<double, 2> g = rng.GaussianPair();
                    for (int j = 0; j < 2; ++j)
                        offset[k + j] = (k + j < 3 ? 0.02 : 0.03 * distance) * g[j] / std::sqrt(3.0);
                }
                Pose pose = moved(start, offset);

                const auto out = orthopose::mle::refine(pose, P, MLE_MAX_ITERATIONS);
                ASSERT_TRUE(out.converged) << "scene " << solved;
                const Pose best = minimum(pose, P, scene);
                double d[6];
                difference(d, pose, best);
                double distance2 = 0.0;
                for (int a = 0; a < 6; ++a)
                    for (int b = 0; b < 6; ++b)
                        distance2 += d[a] * out.H[a][b] * d[b];
                const double s2 = out.cost / (2 * P.n - 6);
                worst = std::fmax(worst, std::sqrt(distance2 / s2));
            }
            EXPECT_LE(worst, 0.2) << "noise " << noise << (planar ? ", plate" : ", headset");
        }
}

} // namespace
