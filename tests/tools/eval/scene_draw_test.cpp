// SPDX-License-Identifier: MIT
#include <array>
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include <orthopose/eval/scene_draw.h>

namespace {

using namespace orthopose;
using eval::kDegree;

// Tests that a scene is a repeatable function of layout, setting, options and index, and that its
// contents agree with its own true pose. Most tests draw the same index twice with one input
// changed and compare the packed problems; others recompute distances and angles from the truth,
// or count over many indices. All scenes use this one headset layout, or a part of it.
const sim::Layout kHeadset = sim::HeadsetLayout();

double Norm(const sim::Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Compares bit for bit, without tolerance, since a repeated draw must give identical numbers. X_in
// has three rows and S_in two, so the k < 2 guard keeps the angles from being read past their last
// row.
bool SameProblem(const eval::Problem& a, const eval::Problem& b) {
    if (a.n != b.n) return false;
    for (int i = 0; i < a.n; ++i)
        for (int k = 0; k < 3; ++k)
            if (a.X_in[k][i] != b.X_in[k][i] || (k < 2 && a.S_in[k][i] != b.S_in[k][i])) return false;
    return true;
}

TEST(DrawScene, DependsOnSeedAndIndexAlone) {
    const eval::Setting setting{2, 1e-4};
    const eval::Scene a = eval::DrawScene(kHeadset, setting, {}, 17);
    EXPECT_TRUE(SameProblem(a.problem, eval::DrawScene(kHeadset, setting, {}, 17).problem));
    EXPECT_FALSE(SameProblem(a.problem, eval::DrawScene(kHeadset, setting, {}, 18).problem));
    // Only the seed changes; the test relies on the default seed not being 2.
    eval::DrawOptions other_seed;
    other_seed.seed = 2;
    EXPECT_FALSE(SameProblem(a.problem, eval::DrawScene(kHeadset, setting, other_seed, 17).problem));
}

TEST(DrawScene, PlacesTheStationAtTheDistanceAndSeesEnoughSensors) {
    for (double distance : {1.0, 5.0})
        for (int i = 0; i < 200; ++i) {
            const eval::Scene s = eval::DrawScene(kHeadset, {distance, 0}, {}, i);
            // The true pose takes points from the object's frame to the station's, where the
            // station is the origin, so the length of the mapped centroid is the distance.
            const sim::Vec3 c = sim::Apply(s.truth, sim::Centroid(kHeadset));
            ASSERT_NEAR(Norm(c), distance, 1e-9);
            ASSERT_GE(s.problem.n, eval::kMinPoints);
            ASSERT_LE(s.off_axis, 60 * kDegree + 1e-9);
            // Noise-free angles are the truth's, rounded to single precision.
            for (int p = 0; p < s.problem.n; ++p) {
                const sim::Vec3 x{s.problem.X_in[0][p], s.problem.X_in[1][p], s.problem.X_in[2][p]};
                const std::array<double, 2> a = sim::SweepAngles(sim::Apply(s.truth, x));
                // The expected angle is rounded to float in the same way before comparing, which
                // is what allows exact equality.
                ASSERT_EQ(s.problem.S_in[0][p], static_cast<float>(a[0]));
                ASSERT_EQ(s.problem.S_in[1][p], static_cast<float>(a[1]));
            }
        }
}

// A run that asks for more sensors per scene draws the scenes with fewer
// again: scene i then comes from a later draw of its geometry stream, or is
// the same scene where it already shows enough.
TEST(DrawScene, DrawsAgainWhereTooFewSensorsAreSeen) {
    eval::DrawOptions seven;
    seven.min_points = 7;
    int redrawn = 0;
    for (int i = 0; i < 300; ++i) {
        const eval::Scene all = eval::DrawScene(kHeadset, {5, 1e-4}, {}, i);
        const eval::Scene more = eval::DrawScene(kHeadset, {5, 1e-4}, seven, i);
        ASSERT_GE(more.problem.n, 7);
        // Asking for more sensors must not disturb a scene that already shows 7 or more; only the
        // others may change.
        if (all.problem.n >= 7)
            EXPECT_TRUE(SameProblem(all.problem, more.problem)) << i;
        else
            ++redrawn;
    }
    EXPECT_GT(redrawn, 0) << "the headset shows exactly 6 sensors in some scenes at 5 m";
    // One sensor more than the layout has, so no draw can ever succeed: the redrawing must give up
    // with an exception instead of going on forever.
    seven.min_points = kHeadset.size() + 1;
    EXPECT_THROW(eval::DrawScene(kHeadset, {5, 0}, seven, 0), std::runtime_error);
}

TEST(DrawScene, SpreadsTheObjectUniformlyOverTheFieldOfView) {
    // Uniform over the cone of 60 degrees: the share beyond 40 degrees is
    // (cos 40 - cos 60) / (1 - cos 60) = 0.532, within 20 degrees 0.121.
    const int scenes = 4000;
    int beyond40 = 0, within20 = 0;
    for (int i = 0; i < scenes; ++i) {
        const double a = eval::DrawScene(kHeadset, {3, 0}, {}, i).off_axis;
        beyond40 += a > 40 * kDegree;
        within20 += a < 20 * kDegree;
    }
    // With 4000 scenes the standard deviation of this share is about 0.008, so 0.04 allows five of
    // them; for the share within 20 degrees it is about 0.005. The indices are fixed, so the
    // outcome does not vary between runs.
    EXPECT_NEAR(double(beyond40) / scenes, 0.532, 0.04);
    EXPECT_NEAR(double(within20) / scenes, 0.121, 0.03);
}

TEST(DrawScene, NoiseLevelsShareGeometryAndScaledNoise) {
    const eval::Scene exact = eval::DrawScene(kHeadset, {2, 0}, {}, 5);
    const eval::Scene low = eval::DrawScene(kHeadset, {2, 1e-4}, {}, 5);
    const eval::Scene high = eval::DrawScene(kHeadset, {2, 3e-4}, {}, 5);
    // Equal counts come first because the loop compares the scenes column by column, which has a
    // meaning only if all three see the same sensors.
    ASSERT_EQ(exact.problem.n, low.problem.n);
    ASSERT_EQ(exact.problem.n, high.problem.n);
    for (int p = 0; p < exact.problem.n; ++p)
        for (int a = 0; a < 2; ++a) {
            const double e_low = low.problem.S_in[a][p] - exact.problem.S_in[a][p];
            const double e_high = high.problem.S_in[a][p] - exact.problem.S_in[a][p];
            // An angle below 1 rad is rounded to float by at most 3e-8. The high difference holds
            // two such roundings and three times the low one six, together 2.4e-7, just within the
            // tolerance.
            EXPECT_NEAR(e_high, 3 * e_low, 3e-7);
        }
}

TEST(DrawScene, ThrowsWhenTheStationCannotSeeEnoughSensors) {
    // Even with all five sensors in view the scene falls short of the required number, so drawing
    // again cannot help.
    const sim::Layout five(kHeadset.begin(), kHeadset.begin() + 5);
    EXPECT_THROW(eval::DrawScene(five, {2, 0}, {}, 0), std::runtime_error);
}

// A real station's scene: a calibration of its own for each index, drawn
// again with the scene; its raw angles are the model's at the true pose;
// the solvers of ideal stations get them corrected, close to the ideal
// angles, and the calibration ignored, far from them. Sensors seen on one
// sweep are in the raw angles only.
TEST(DrawScene, MeasuresARealStationThroughItsModel) {
    eval::DrawOptions options;
    // Losing single sweeps leaves some sensors with one angle only, which the count of raw
    // measurements below depends on.
    options.axis_dropout = 0.2;
    for (const StationGeneration g : {STATION_LH1, STATION_LH2}) {
        const eval::Setting setting{2, 0, g};
        const eval::Scene a = eval::DrawScene(kHeadset, setting, options, 4);
        const eval::Scene again = eval::DrawScene(kHeadset, setting, options, 4);
        const eval::Scene other = eval::DrawScene(kHeadset, setting, options, 5);
        ASSERT_TRUE(a.problem.station && again.problem.station && other.problem.station);
        const eval::StationInput& s = *a.problem.station;
        EXPECT_EQ(s.model.generation, g);
        // The tilt of the second sweep stands for the whole calibration: equal when the index is
        // repeated, different at the next index.
        EXPECT_EQ(s.model.sweep[1].tilt, again.problem.station->model.sweep[1].tilt);
        EXPECT_NE(s.model.sweep[1].tilt, other.problem.station->model.sweep[1].tilt);
        EXPECT_TRUE(SameProblem(a.problem, again.problem));
        EXPECT_GE(a.problem.n, eval::kMinPoints);
        // Each sensor in the packed problem accounts for two raw measurements, so anything above 2
        // n comes from sensors that were not packed.
        EXPECT_GT(static_cast<int>(s.raw.measurements.size()), 2 * a.problem.n) << "sensors seen on one sweep";
        for (const StationMeasurement& m : s.raw.measurements) {
            // A raw measurement names its sensor by index into raw.X_in, not by its column in the
            // packed problem, whose numbering may differ.
            const sim::Vec3 p = sim::Apply(a.truth, {s.raw.X_in[0][m.sensor], s.raw.X_in[1][m.sensor],
                                                     s.raw.X_in[2][m.sensor]});
            double angle;
            StationSweepAngle(&angle, nullptr, &s.model, m.sweep, p.data());
            EXPECT_NEAR(m.angle, angle, 1e-7);
        }
        // Both sets must have the same columns, since the loop below uses one ideal angle per
        // column to check both.
        ASSERT_EQ(s.ignored.n, a.problem.n);
        double worst_corrected = 0, worst_ignored = 0;
        for (int i = 0; i < a.problem.n; ++i) {
            const std::array<double, 2> ideal = sim::SweepAngles(
                sim::Apply(a.truth, {a.problem.X_in[0][i], a.problem.X_in[1][i], a.problem.X_in[2][i]}));
            for (int k = 0; k < 2; ++k) {
                worst_corrected = std::fmax(worst_corrected, std::fabs(a.problem.S_in[k][i] - ideal[k]));
                worst_ignored = std::fmax(worst_ignored, std::fabs(s.ignored.S_in[k][i] - ideal[k]));
            }
        }
        // The two limits use the maximum differently: every corrected angle must be within the
        // tolerance, while a single ignored one beyond 0.01 rad, about 0.57 degrees, is enough to
        // show that the calibration matters.
        EXPECT_LT(worst_corrected, STATION_CORRECTION_TOLERANCE);
        EXPECT_GT(worst_ignored, 0.01);
    }
    // The options still carry the dropout, but without a generation in the setting there is no
    // station input.
    EXPECT_FALSE(eval::DrawScene(kHeadset, {2, 0}, options, 4).problem.station);
}

} // namespace
