// SPDX-License-Identifier: MIT
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orthopose/testing/scene_sim.h>

namespace {

using namespace orthopose::sim;
constexpr double kPi = std::numbers::pi;
// Multiplying by this turns degrees into radians, so 60 * kDeg is about 1.047; the angles handed
// to the simulator here are in radians.
constexpr double kDeg = kPi / 180;

// With this pose the station sits at the object's origin and looks along +y, so object coordinates
// can be read directly as station coordinates.
const Pose kIdentity{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}};

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm(const Vec3& a) { return std::sqrt(Dot(a, a)); }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// Expands along the first row. The sign matters: products of rows cannot tell a rotation (+1) from
// a mirrored frame (-1), but the determinant can.
double Det(const Mat33& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// A sensor at p (object frame) whose normal points at the station.
Sensor FacingSensor(const Pose& pose, const Vec3& p) {
    // The normal is the unit vector from p to the station, so the incidence is zero and only the
    // field of view can hide the sensor. p must differ from the station position, or the division
    // by n gives no usable normal.
    const Vec3 s = StationPosition(pose);
    const Vec3 d = Sub(s, p);
    const double n = Norm(d);
    return {p, {d[0] / n, d[1] / n, d[2] / n}};
}

// Each call starts a new noise source with the same seed, so results do not depend on how many
// calls came before. The one-sensor layout gives one reading, and at(0) would throw if it were
// missing.
Reading SimulateOne(const Sensor& sensor, const Pose& pose, const SimOptions& options = {}) {
    NoiseSource noise(1);
    return Simulate({sensor}, pose, options, noise).at(0);
}

// ---- Angles --------------------------------------------------------------

struct AngleCase {
    const char* name;
    Pose pose;
    Vec3 point; // object frame
    // Expected angles in radians: axis0 is atan(x / y), positive to the right, and axis1 is atan(z
    // / y), positive upward, both in the station frame.
    double axis0, axis1;
};

TEST(SimulateAngles, MatchHandComputedAngles) {
    const double s3 = std::sqrt(3.0);
    // Turn of 90 degrees about z: object x becomes station y.
    const Pose quarter{{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}, {0, 3, 0}};
    // Each expectation comes from moving the point into the station frame by hand. For "turned,
    // right", quarter takes (0, -1, 0) to (1, 0, 0), and the translation makes it (1, 3, 0), hence
    // atan2(1, 3). For "turned, up", (1, 0, 0.5) becomes (0, 4, 0.5).
    const AngleCase cases[] = {
        {"straight ahead", kIdentity, {0, 2, 0}, 0, 0},
        {"45 degrees right", kIdentity, {1, 1, 0}, kPi / 4, 0},
        {"45 degrees down", kIdentity, {0, 1, -1}, 0, -kPi / 4},
        {"left and up", kIdentity, {-1, 1, 1}, -kPi / 4, kPi / 4},
        {"60 degrees left", kIdentity, {-1, 1 / s3, 0}, -kPi / 3, 0},
        {"turned, ahead", quarter, {1, 0, 0}, 0, 0},
        {"turned, right", quarter, {0, -1, 0}, std::atan2(1.0, 3.0), 0},
        {"turned, up", quarter, {1, 0, 0.5}, 0, std::atan2(0.5, 4.0)},
        {"look-at from -y", LookAt({0, -2, 0}, {0, 0, 0}, {0, 0, 1}), {0.5, 0, 0.5}, std::atan2(0.5, 2.0),
         std::atan2(0.5, 2.0)},
        {"look-at from +x", LookAt({3, 0, 0}, {0, 0, 0}, {0, 0, 1}), {0, 1, -1}, std::atan2(1.0, 3.0),
         std::atan2(-1.0, 3.0)},
    };
    SimOptions wide;
    // The point 60 degrees to the left lies right where the default field of view ends, so
    // rounding could decide whether it is seen. A limit of 89 degrees keeps visibility out of this
    // test.
    wide.field_of_view = 89 * kDeg;
    for (const AngleCase& c : cases) {
        const Reading r = SimulateOne(FacingSensor(c.pose, c.point), c.pose, wide);
        EXPECT_TRUE(r.seen[0] && r.seen[1]) << c.name;
        EXPECT_NEAR(r.angle[0], c.axis0, 1e-15) << c.name;
        EXPECT_NEAR(r.angle[1], c.axis1, 1e-15) << c.name;
        // The range is the straight distance from the station, which is the length of the point in
        // the station frame, not its depth along y.
        EXPECT_NEAR(r.range, Norm(Apply(c.pose, c.point)), 1e-15) << c.name;
    }
}

TEST(SimulateAngles, ExactWithoutNoiseAndIndependentOfTheFourByFourForm) {
    // The shifted target, roll and two different aim angles leave no symmetry in the pose, so a
    // swapped axis or a wrong sign shows up in the angles.
    const Pose pose = PlaceStation({.target = {0.01, 0.02, -0.03}, .distance = 2.7, .height = 1.9,
                                    .azimuth = 0.6, .roll = 0.2, .aim0 = 0.05, .aim1 = -0.04});
    const Layout layout = HeadsetLayout();
    NoiseSource noise(3);
    const Observation obs = Simulate(layout, pose, {}, noise);
    const Mat44 m = Matrix44(pose);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const Vec3& p = layout[i].position;
        double q[3];
        // Multiplies the row-major 4x4 matrix by (p, 1) by hand, with the translation at index 4 *
        // r + 3. Not using Apply here makes this a second route to the same angles.
        for (int r = 0; r < 3; ++r) q[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
        EXPECT_NEAR(obs[i].angle[0], std::atan(q[0] / q[1]), 1e-14) << i;
        EXPECT_NEAR(obs[i].angle[1], std::atan(q[2] / q[1]), 1e-14) << i;
    }
    const Mat44 ortho = OrthoSolveForm(pose);
    // The other form differs only in the signs of elements 4 to 6, the rotation part of the second
    // row; element 7, that row's translation, keeps its sign. Negation is exact in floating point,
    // so equality needs no tolerance.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(ortho[k], (k >= 4 && k < 7) ? -m[k] : m[k]) << k;
}

// ---- Visibility ----------------------------------------------------------

struct VisibilityCase {
    const char* name;
    Vec3 position; // station frame = object frame (identity pose)
    Vec3 normal;   // need not be unit
    // Compared with both axes, because without dropout a sensor is either seen on both or on
    // neither.
    bool seen;
};

TEST(SimulateVisibility, FacingAndFieldOfView) {
    // Gives a point 2 units from the station, turned from +y toward +x. For 59 degrees that is
    // about (1.71, 1.03, 0).
    const auto toward = [](double off_axis_deg) {
        return Vec3{2 * std::sin(off_axis_deg * kDeg), 2 * std::cos(off_axis_deg * kDeg), 0};
    };
    // Seen from a point p, the station at the origin lies along -p. A normal built this way has
    // zero incidence, so only the field of view can reject the sensor.
    const auto back = [](const Vec3& p) { return Vec3{-p[0], -p[1], -p[2]}; };
    // Incidence 69 and 71 degrees against the 70 degree limit.
    const Vec3 tilt69{std::sin(69 * kDeg), -std::cos(69 * kDeg), 0};
    const Vec3 tilt71{std::sin(71 * kDeg), -std::cos(71 * kDeg), 0};
    // The two limits are tried one at a time. The diagonal pair shows that the view is a cone and
    // not a pyramid: (1.2, 1, 1.2) is atan(1.2 * sqrt(2)), about 59.5 degrees, off +y and passes,
    // while 1.3 gives 61.5 and fails. The sensor behind the station faces it, so its incidence
    // cannot be what hides it.
    const VisibilityCase cases[] = {
        {"facing the station", {0, 2, 0}, {0, -1, 0}, true},
        {"facing away", {0, 2, 0}, {0, 1, 0}, false},
        {"edge-on", {0, 2, 0}, {1, 0, 0}, false},
        {"incidence below the limit", {0, 2, 0}, tilt69, true},
        {"incidence above the limit", {0, 2, 0}, tilt71, false},
        {"59 degrees off axis", toward(59), back(toward(59)), true},
        {"61 degrees off axis", toward(61), back(toward(61)), false},
        // 52 degrees off on each axis, but 61.5 degrees off the +y axis.
        {"outside the cone, inside on each axis", {1.3, 1, 1.3}, {-1.3, -1, -1.3}, false},
        {"inside the cone on the diagonal", {1.2, 1, 1.2}, {-1.2, -1, -1.2}, true},
        {"behind the station", {0, -2, 0}, {0, 1, 0}, false},
    };
    for (const VisibilityCase& c : cases) {
        const Vec3 n = c.normal;
        // The table may hold normals of any length, such as the diagonal one of about 2.09, so
        // they are scaled to unit length before use.
        const double len = Norm(n);
        const Reading r = SimulateOne({c.position, {n[0] / len, n[1] / len, n[2] / len}}, kIdentity);
        EXPECT_EQ(r.seen[0], c.seen) << c.name;
        EXPECT_EQ(r.seen[1], c.seen) << c.name;
    }
}

TEST(SimulateVisibility, ReportsIncidenceAngle) {
    const Vec3 tilt{std::sin(30 * kDeg), -std::cos(30 * kDeg), 0};
    EXPECT_NEAR(SimulateOne({{0, 2, 0}, tilt}, kIdentity).incidence, 30 * kDeg, 1e-12);
    // A sensor facing straight away is not seen, yet its incidence is still reported as pi. The
    // value is there whatever the visibility.
    EXPECT_NEAR(SimulateOne({{0, 2, 0}, {0, 1, 0}}, kIdentity).incidence, kPi, 1e-12);
}

TEST(SimulateVisibility, HeadsetSeesOnlyTheSideTowardTheStation) {
    // Station straight in front of the visor: no side or top sensor whose
    // normal points away from it is seen.
    const Layout layout = HeadsetLayout();
    const Pose pose = LookAt({0, 2.5, 0}, {0, 0, 0}, {0, 0, 1});
    NoiseSource noise(1);
    const Observation obs = Simulate(layout, pose, {}, noise);
    int seen = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        // A y part above 0.5 means a normal within 60 degrees of +y, well inside the 70 degree
        // limit. The test needs a layout with no normals between the two: one at 65 degrees would
        // be seen but not count as facing the station.
        const bool toward = layout[i].normal[1] > 0.5;
        EXPECT_EQ(obs[i].seen[0], toward) << i;
        seen += obs[i].seen[0];
    }
    // The loop would also pass if no sensor faced the station and none were seen; this minimum
    // rules that out.
    EXPECT_GE(seen, 8);
}

TEST(SimulateVisibility, LimitsOfPiOrMoreSeeEverySensor) {
    // Facing straight away (incidence exactly pi), edge-on, and behind the
    // station: each blocked by one limit or both under the defaults.
    const Sensor cases[] = {
        {{0.3, 2, -0.1}, {0.3 / std::sqrt(4.1), 2 / std::sqrt(4.1), -0.1 / std::sqrt(4.1)}},
        {{0, 2, 0}, {1, 0, 0}},
        {{0.1, -2, 0.2}, {0, 1, 0}},
        {{0.1, -2, 0.2}, {0, -1, 0}},
    };
    // The default options must hide each sensor first, otherwise seeing it with the wide limits
    // would prove nothing.
    for (const Sensor& sensor : cases) {
        EXPECT_FALSE(SimulateOne(sensor, kIdentity).seen[0]);
        const Reading r = SimulateOne(sensor, kIdentity, kSeeEverything);
        EXPECT_TRUE(r.seen[0] && r.seen[1]);
        const auto truth = SweepAngles(sensor.position);
        // Under the identity pose the object position is already the station position, so the
        // angles must equal SweepAngles bit for bit. This also requires that kSeeEverything adds
        // no noise, and it covers points behind the station.
        EXPECT_EQ(r.angle[0], truth[0]);
        EXPECT_EQ(r.angle[1], truth[1]);
    }
}

// ---- Noise, dropout and determinism ---------------------------------------

Pose SamplePose() {
    // Uses an object frame with y up and z forward. The height of 2 out of a distance of 2.8
    // leaves a horizontal offset of sqrt(7.84 - 4), about 1.96.
    return PlaceStation({.up = {0, 1, 0}, .forward = {0, 0, 1}, .distance = 2.8, .height = 2, .azimuth = 0.6});
}

TEST(SimulateNoise, SameSeedSameScene) {
    const SimOptions options{.noise_sigma = 1e-3, .axis_dropout = 0.3};
    // Two sources share a seed and must give identical scenes; the third has another seed and must
    // not.
    NoiseSource a(11), b(11), c(12);
    const Observation first = Simulate(HeadsetLayout(), SamplePose(), options, a);
    const Observation again = Simulate(HeadsetLayout(), SamplePose(), options, b);
    const Observation other = Simulate(HeadsetLayout(), SamplePose(), options, c);
    int differs = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].seen, again[i].seen) << i;
        EXPECT_EQ(first[i].angle, again[i].angle) << i;
        differs += first[i].angle != other[i].angle;
    }
    // The count has to reach the full layout size, so hidden and dropped sensors must differ too.
    // Their angles therefore have to carry noise even though seen is false.
    EXPECT_EQ(differs, static_cast<int>(first.size()));
}

TEST(SimulateNoise, DropoutAndVisibilityMoveNoOtherSensorsNoise) {
    const SimOptions plain{.noise_sigma = 1e-3};
    // At a distance of 2.8 a cone of 1.2 degrees has a radius of about 0.059, less than the
    // headset's half width of 0.085. Some sensors thus fall outside the view while others are lost
    // to dropout.
    const SimOptions narrow{.field_of_view = 1.2 * kDeg, .noise_sigma = 1e-3, .axis_dropout = 0.5};
    NoiseSource a(5), b(5);
    const Observation all = Simulate(HeadsetLayout(), SamplePose(), plain, a);
    const Observation few = Simulate(HeadsetLayout(), SamplePose(), narrow, b);
    int kept = 0, lost = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        for (int axis = 0; axis < 2; ++axis) {
            // Exact equality holds only if the noise a sensor gets does not depend on whether it,
            // or a sensor before it, was hidden or dropped. Drawing noise just for visible
            // readings would shift the later ones and fail here.
            if (few[i].seen[axis]) {
                EXPECT_EQ(few[i].angle[axis], all[i].angle[axis]) << i;
            }
            kept += few[i].seen[axis];
            lost += all[i].seen[axis] && !few[i].seen[axis];
        }
    // Both minimums keep the loop meaningful: with nothing kept no angle is compared, and with
    // nothing lost there is no disturbance to test.
    EXPECT_GT(kept, 3);
    EXPECT_GT(lost, 3);
}

TEST(SimulateNoise, GaussianWithTheGivenSigma) {
    // 32 sensors facing the station, 2000 scenes: 128000 errors.
    Layout layout;
    // Lays out 8 columns by 4 rows, x from -0.04 to 0.03 and z from -0.02 to 0.01, at y = 2. The
    // grid is small enough that each sensor stays close to the centre of the view and is seen.
    for (int i = 0; i < kMaxSensors; ++i)
        layout.push_back({{0.01 * (i % 8) - 0.04, 2, 0.01 * (i / 8) - 0.02}, {0, -1, 0}});
    const double sigma = 1e-3;
    const SimOptions options{.noise_sigma = sigma};
    NoiseSource noise(42);
    double sum = 0, sum2 = 0, cross = 0;
    long n = 0, beyond2 = 0;
    for (int run = 0; run < 2000; ++run) {
        const Observation obs = Simulate(layout, kIdentity, options, noise);
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const auto truth = SweepAngles(layout[i].position);
            // Dividing by sigma turns the errors into standard normal values, so the checks below
            // compare with 0 and 1 whatever sigma is.
            const double e0 = (obs[i].angle[0] - truth[0]) / sigma, e1 = (obs[i].angle[1] - truth[1]) / sigma;
            for (double e : {e0, e1}) {
                sum += e;
                sum2 += e * e;
                beyond2 += std::abs(e) > 2;
                ++n;
            }
            cross += e0 * e1;
        }
    }
    // The deviation comes from the running sums as the mean square minus the squared mean, so the
    // errors need not be stored.
    const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
    // The mean of n standard normal values scatters by 1 / sqrt(n), so this allows four standard
    // errors, about 0.011 for 128000 values.
    EXPECT_LT(std::abs(mean), 4 / std::sqrt(double(n)));
    EXPECT_NEAR(sd, 1, 0.02);
    // A normal distribution has about 4.55 percent of its values beyond two sigma. A uniform one
    // with the same deviation ends at sqrt(3), about 1.73 sigma, and would give none.
    EXPECT_NEAR(double(beyond2) / n, 0.0455, 0.004); // a Gaussian tail, not a uniform one
    // There is one product for each pair of axes, hence n / 2 = 64000 of them. Independent axes
    // scatter by about 0.004 around zero, so 0.02 leaves five standard errors.
    EXPECT_LT(std::abs(cross / (n / 2)), 0.02);       // the two axes are independent
}

TEST(SimulateNoise, DropoutRateAndIndependenceOfTheAxes) {
    const Layout layout = HeadsetLayout();
    const Pose pose = LookAt({0, 2.5, 0}, {0, 0, 0}, {0, 0, 1});
    NoiseSource noise(9);
    long visible = 0, lost = 0, both_lost = 0;
    NoiseSource unused(0);
    // This scene without dropout tells which sensors the geometry alone lets through. It has its
    // own noise source so that the one used for the counted runs is not advanced.
    const Observation clean = Simulate(layout, pose, {}, unused);
    for (int run = 0; run < 2000; ++run) {
        const Observation obs = Simulate(layout, pose, {.axis_dropout = 0.25}, noise);
        for (std::size_t i = 0; i < layout.size(); ++i) {
            if (!clean[i].seen[0]) {
                EXPECT_FALSE(obs[i].seen[0] || obs[i].seen[1]);
                // Hidden sensors are left out of the counts; they would otherwise look like
                // dropouts and raise the measured rate.
                continue;
            }
            ++visible;
            // Adds 0, 1 or 2, one for each lost axis, which is why the rate below is divided by 2
            // * visible.
            lost += !obs[i].seen[0] + !obs[i].seen[1];
            both_lost += !obs[i].seen[0] && !obs[i].seen[1];
        }
    }
    EXPECT_NEAR(double(lost) / (2 * visible), 0.25, 0.01);
    // Independent axes are both lost with probability 0.25 * 0.25 = 0.0625. Dropping whole sensors
    // at once would pass the rate check above but give 0.25 here.
    EXPECT_NEAR(double(both_lost) / visible, 0.0625, 0.006);

    NoiseSource n1(1);
    // A rate of 1 is the upper end of the range and must lose every reading without exception.
    for (const Reading& r : Simulate(layout, pose, {.axis_dropout = 1}, n1)) EXPECT_FALSE(r.seen[0] || r.seen[1]);
}

// ---- Station poses --------------------------------------------------------

TEST(PlaceStation, PutsTheStationWhereAsked) {
    // The last placement stretches the inputs: up is not of unit length, forward is not
    // perpendicular to it, and the height is negative. With -1.4 out of 1.5 the horizontal offset
    // is still sqrt(2.25 - 1.96), about 0.54.
    const Placement cases[] = {
        {.distance = 2.5, .height = 2.0},
        {.target = {0.1, -0.2, 0.3}, .distance = 3, .height = 0, .azimuth = 2.5, .roll = 0.4},
        {.up = {0, 1, 0}, .forward = {0, 0, 1}, .distance = 2.8, .height = 2, .azimuth = 35 * kDeg,
         .roll = 10 * kDeg, .aim0 = 4 * kDeg, .aim1 = -3 * kDeg},
        {.up = {0, 0, -2}, .forward = {1, 1, 1}, .distance = 1.5, .height = -1.4, .azimuth = -1, .aim0 = 0.5,
         .aim1 = 0.3},
    };
    for (const Placement& pl : cases) {
        const Pose pose = PlaceStation(pl);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) EXPECT_NEAR(Dot(pose.R[a], pose.R[b]), a == b ? 1 : 0, 1e-14);
        // Orthonormal rows would also accept a mirrored frame; the determinant of +1 excludes it.
        EXPECT_NEAR(Det(pose.R), 1, 1e-14);

        const Vec3 from_target = Sub(StationPosition(pose), pl.target);
        const double up_len = Norm(pl.up);
        const Vec3 up{pl.up[0] / up_len, pl.up[1] / up_len, pl.up[2] / up_len};
        // The distance is measured along the straight line and the height is the part of it along
        // up. In the first placement, 2.5 and 2.0 leave a horizontal offset of 1.5.
        EXPECT_NEAR(Norm(from_target), pl.distance, 1e-12);
        EXPECT_NEAR(Dot(from_target, up), pl.height, 1e-12);

        // The target is not necessarily in the middle of the view: it has to appear at exactly the
        // aim angles, and at (0, 0) only when both are zero.
        const auto seen = SweepAngles(Apply(pose, pl.target));
        EXPECT_NEAR(seen[0], pl.aim0, 1e-12);
        EXPECT_NEAR(seen[1], pl.aim1, 1e-12);
    }
}

TEST(PlaceStation, AzimuthTurnsAboutUpFromForward) {
    // Up z, forward y: azimuth 90 degrees puts the station on -x (right-handed
    // about z from +y), and azimuth 0 on +y.
    const Vec3 at0 = StationPosition(PlaceStation({.distance = 2, .height = 0}));
    // With a height of zero the whole distance is horizontal, so the full 2 units show up in a
    // single coordinate.
    const Vec3 at90 = StationPosition(PlaceStation({.distance = 2, .height = 0, .azimuth = kPi / 2}));
    EXPECT_NEAR(at0[1], 2, 1e-12);
    EXPECT_NEAR(at90[0], -2, 1e-12);
}

TEST(PlaceStation, RollTurnsTheViewAboutTheLineOfSight) {
    // Without roll a point above the target is seen straight up; a roll of
    // +90 degrees (right-handed about the line of sight) moves it to the left.
    const Vec3 above{0, 0, 0.1};
    const auto upright = SweepAngles(Apply(PlaceStation({.distance = 2, .height = 0.5}), above));
    EXPECT_NEAR(upright[0], 0, 1e-12);
    // The offset of 0.1 is seen slightly foreshortened: about 0.097 across the line of sight at a
    // depth of 1.975, which is 0.049 radians. The bound of 0.04 stays just below that, and after
    // the roll the same size appears on axis0.
    EXPECT_GT(upright[1], 0.04);
    const auto rolled = SweepAngles(Apply(PlaceStation({.distance = 2, .height = 0.5, .roll = kPi / 2}), above));
    EXPECT_LT(rolled[0], -0.04);
    EXPECT_NEAR(rolled[1], 0, 1e-12);
}

TEST(PlaceStation, RejectsImpossiblePlacements) {
    // Each entry leaves some direction undefined. Distance 2 with height 2 gives an offset of
    // sqrt(4 - 4) = 0, height 3 would need the root of a negative number, and an aim of pi / 2
    // would put the target square to the line of sight, where x / y is not finite.
    const Placement bad[] = {
        {.distance = 2, .height = 2},                 // straight above: no horizontal offset
        {.distance = 2, .height = 3},                 // higher than far
        {.distance = 0, .height = 0},
        {.forward = {0, 0, 5}, .distance = 2, .height = 1}, // forward along up
        {.up = {0, 0, 0}, .distance = 2, .height = 1},
        {.distance = 2, .height = 1, .aim0 = kPi / 2},
    };
    for (const Placement& pl : bad) EXPECT_THROW(PlaceStation(pl), std::invalid_argument);
    // Looking straight along up leaves no sideways direction, and in the next line an eye equal to
    // its target leaves no line of sight.
    EXPECT_THROW(LookAt({0, 0, 2}, {0, 0, 0}, {0, 0, 1}), std::invalid_argument);
    EXPECT_THROW(LookAt({1, 1, 1}, {1, 1, 1}, {0, 0, 1}), std::invalid_argument);
}

// ---- Rotations and random poses --------------------------------------------

bool IsRotation(const Mat33& R, double tolerance) {
    // The rows must be orthonormal. A NaN entry passes the > comparison, since comparisons with
    // NaN are false, but it also makes the determinant NaN and fails the <= at the end.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            if (std::abs(Dot(R[a], R[b]) - (a == b ? 1 : 0)) > tolerance) return false;
    return std::abs(Det(R) - 1) <= tolerance;
}

// A matrix is stored as three rows, so each component is the product of one row with v. There is
// no translation, unlike Apply.
Vec3 Times(const Mat33& R, const Vec3& v) { return {Dot(R[0], v), Dot(R[1], v), Dot(R[2], v)}; }

TEST(RotationAbout, TurnsRightHandedAboutTheAxisOfAnyLength) {
    const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    // Axes of length 5, 0.01 and 3 show that only the direction counts. Reversing both axis and
    // angle gives the same turn, so -pi / 2 about -z still takes x to y, and a third of a turn
    // about (1, 1, 1) moves x to y.
    const struct {
        const char* name;
        Vec3 axis;
        double angle;
        Vec3 from, to;
    } cases[] = {
        {"x to y about z", z, kPi / 2, x, y},
        {"y to z about x", {5, 0, 0}, kPi / 2, y, z},
        {"z to x about y", {0, 0.01, 0}, kPi / 2, z, x},
        {"x to -x about z", z, kPi, x, {-1, 0, 0}},
        {"y back to y about -z", {0, 0, -1}, 2 * kPi, y, y},
        {"x to y about -z, negative angle", {0, 0, -3}, -kPi / 2, x, y},
        {"diagonal cycles the axes", {1, 1, 1}, 2 * kPi / 3, x, y},
    };
    for (const auto& c : cases) {
        const Mat33 R = RotationAbout(c.axis, c.angle);
        EXPECT_TRUE(IsRotation(R, 1e-15)) << c.name;
        const Vec3 turned = Times(R, c.from);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(turned[k], c.to[k], 1e-15) << c.name;
        // A rotation leaves its own axis in place. The tolerance below grows with the axis length
        // because the rounding error does too.
        const Vec3 on_axis = Times(R, c.axis);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(on_axis[k], c.axis[k], 1e-15 * Norm(c.axis)) << c.name;
    }
    EXPECT_THROW(RotationAbout({0, 0, 0}, 1), std::invalid_argument);
}

TEST(RandomRotation, IsUniformOverAllRotations) {
    // For uniform rotations the mean matrix is zero and the share turned by
    // at most theta is (theta - sin theta) / pi: 0.182 within a quarter turn,
    // 0.609 within two thirds of a half turn.
    NoiseSource rng(8);
    const int draws = 20000;
    Mat33 mean{};
    int within_quarter = 0, within_120 = 0;
    for (int i = 0; i < draws; ++i) {
        const Mat33 R = RandomRotation(rng);
        ASSERT_TRUE(IsRotation(R, 1e-14)) << i;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) mean[a][b] += R[a][b] / draws;
        // The trace of a rotation is 1 + 2 cos(angle), so the identity with trace 3 gives angle 0.
        // Rounding can push the cosine slightly above 1, where acos returns NaN, hence the fmin.
        const double angle = std::acos(std::fmin(1, (R[0][0] + R[1][1] + R[2][2] - 1) / 2));
        within_quarter += angle <= kPi / 2;
        within_120 += angle <= 2 * kPi / 3;
    }
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) EXPECT_LT(std::abs(mean[a][b]), 0.02) << a << b;
    // For 20000 draws the share scatters by about 0.003, so 0.01 is a little under four standard
    // deviations. The seed is fixed, so the outcome is the same on each run.
    EXPECT_NEAR(double(within_quarter) / draws, (kPi / 2 - 1) / kPi, 0.01);
    EXPECT_NEAR(double(within_120) / draws, (2 * kPi / 3 - std::sin(2 * kPi / 3)) / kPi, 0.01);
}

TEST(ConeDirection, LiesOffAxisTowardAroundAndAimsAPlacement) {
    // The direction is (sin off * cos around, cos off, sin off * sin around): off_axis is measured
    // from +y, and around turns from +x toward +z. At off_axis 0 the value of around has no
    // effect, as the first case shows.
    const struct {
        double off_axis, around;
        Vec3 expected;
    } cases[] = {
        {0, 1.3, {0, 1, 0}},
        {kPi / 2, 0, {1, 0, 0}},
        {kPi / 2, kPi / 2, {0, 0, 1}},
        {kPi / 4, kPi, {-std::sqrt(0.5), std::sqrt(0.5), 0}},
        {kPi / 3, -kPi / 2, {0, 0.5, -std::sqrt(0.75)}},
    };
    for (const auto& c : cases) {
        const Vec3 d = ConeDirection(c.off_axis, c.around);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], c.expected[k], 1e-15) << c.off_axis << " " << c.around;
    }
    // As aim angles: the target appears in that direction.
    const Vec3 d = ConeDirection(50 * kDeg, 2.0);
    // SweepAngles turns the direction into the pair of angles that aim0 and aim1 expect. The
    // placed target must then lie along d at the distance of 3, so its station position is 3 * d.
    const auto aim = SweepAngles(d);
    const Layout headset = HeadsetLayout();
    const Pose pose = PlaceStation({.target = Centroid(headset), .distance = 3, .height = 1, .aim0 = aim[0], .aim1 = aim[1]});
    const Vec3 seen = Apply(pose, Centroid(headset));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(seen[k], 3 * d[k], 1e-12) << k;
}

TEST(RandomConeDirection, IsUniformOverTheCone) {
    // Over the cone of 60 degrees the share beyond 40 degrees is
    // (cos 40 - cos 60) / (1 - cos 60) = 0.532, within 20 degrees 0.121.
    NoiseSource rng(4);
    const int draws = 20000;
    int beyond40 = 0, within20 = 0;
    double mean_x = 0, mean_z = 0;
    for (int i = 0; i < draws; ++i) {
        const Vec3 d = RandomConeDirection(rng, 60 * kDeg);
        ASSERT_NEAR(Norm(d), 1, 1e-15);
        // The direction has unit length and the cone's axis is +y, so the y component is the
        // cosine of the angle off the axis.
        const double off = std::acos(d[1]);
        ASSERT_LE(off, 60 * kDeg + 1e-12);
        beyond40 += off > 40 * kDeg;
        within20 += off < 20 * kDeg;
        mean_x += d[0] / draws;
        mean_z += d[2] / draws;
    }
    EXPECT_NEAR(double(beyond40) / draws, 0.532, 0.01);
    EXPECT_NEAR(double(within20) / draws, 0.121, 0.006);
    // A cone that is uniform around its axis has no preferred side, so x and z must average to
    // zero.
    EXPECT_LT(std::abs(mean_x), 0.01);
    EXPECT_LT(std::abs(mean_z), 0.01);
}

TEST(RandomPose, PutsTheOriginInTheConeWithinTheDistances) {
    // Equal seeds let the second source replay the first, pose by pose, which the exact
    // comparisons at the end of the loop rely on.
    NoiseSource a(21), b(21);
    double nearest = 1e9, farthest = 0;
    for (int i = 0; i < 2000; ++i) {
        const Pose pose = RandomPose(a, 1.5, 4, 30 * kDeg);
        ASSERT_TRUE(IsRotation(pose.R, 1e-14));
        // The object's origin lands at t in the station frame, so the length of t is its distance
        // and t[1] / d the cosine of its angle off the axis.
        const double d = Norm(pose.t);
        ASSERT_GE(d, 1.5);
        ASSERT_LE(d, 4);
        ASSERT_LE(std::acos(pose.t[1] / d), 30 * kDeg + 1e-12);
        nearest = std::fmin(nearest, d);
        farthest = std::fmax(farthest, d);
        const Pose again = RandomPose(b, 1.5, 4, 30 * kDeg);
        ASSERT_EQ(again.R, pose.R);
        ASSERT_EQ(again.t, pose.t);
    }
    // The assertions in the loop would accept a constant distance; these two show that the draws
    // come close to both ends of the range.
    EXPECT_LT(nearest, 1.55);
    EXPECT_GT(farthest, 3.95);
}

// ---- Layouts --------------------------------------------------------------

TEST(MakeSensor, RoundsThePositionAndNormalisesTheNormal) {
    const Vec3 cases[] = {{-0.064, 0.04, 0.032}, {0.1, 0.2, 0.3}, {1e-3, -7.25, 1.0 / 3}};
    for (const Vec3& p : cases) {
        const Sensor s = MakeSensor(p, {0, 3, 4});
        // Positions are rounded to single precision and then held as doubles, so 0.1 is stored as
        // 0.1f widened, which is not equal to the double 0.1.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(s.position[k], double(float(p[k]))) << p[k];
        EXPECT_NEAR(s.normal[1], 0.6, 1e-15);
        EXPECT_NEAR(s.normal[2], 0.8, 1e-15);
    }
    EXPECT_THROW(MakeSensor({0, 0, 0}, {0, 0, 0}), std::invalid_argument);
}

TEST(PlateLayout, IsAFlatSquareGridFacingForward) {
    const Layout plate = PlateLayout();
    ASSERT_EQ(plate.size(), 25u);
    for (const Sensor& s : plate) {
        EXPECT_EQ(s.position[1], 0);
        EXPECT_EQ(s.normal, (Vec3{0, 1, 0}));
        for (int k : {0, 2}) {
            EXPECT_LE(std::abs(s.position[k]), 0.1 + 1e-7);
            // Counts grid steps from the edge at -0.1, so 0.05 gives 3. The result must be close
            // to a whole number; the tolerance covers the single precision rounding.
            const double steps = (s.position[k] + 0.1) / 0.05;
            EXPECT_NEAR(steps, std::round(steps), 1e-5);
        }
    }
    const Vec3 c = Centroid(plate);
    for (double v : c) EXPECT_NEAR(v, 0, 1e-8);
    // Also fixes the order of the grid: the first and last sensors have to be at opposite corners,
    // 0.2 * sqrt(2) or about 0.283 apart.
    EXPECT_NEAR(Norm(Sub(plate.front().position, plate.back().position)), 0.2 * std::sqrt(2.0), 1e-7);
}

TEST(RandomBoxLayout, FillsTheBoxFacingOutwardReproducibly) {
    NoiseSource a(7), b(7), c(8);
    const Layout box = RandomBoxLayout(32, 0.1, a);
    ASSERT_EQ(box.size(), 32u);
    double largest = 0;
    for (const Sensor& s : box) {
        for (double v : s.position) {
            EXPECT_LE(std::abs(v), 0.1 + 1e-8);
            EXPECT_EQ(v, double(float(v)));
            largest = std::fmax(largest, std::abs(v));
        }
        EXPECT_NEAR(Norm(s.normal), 1, 1e-15);
        // A unit normal has a product with the position equal to the position's length only when
        // both point the same way, so this checks that each normal leads straight out from the
        // centre.
        EXPECT_NEAR(Dot(s.normal, s.position), Norm(s.position), 1e-7);
    }
    EXPECT_GT(largest, 0.09);
    const Layout same = RandomBoxLayout(32, 0.1, b), other = RandomBoxLayout(32, 0.1, c);
    for (std::size_t i = 0; i < box.size(); ++i) {
        EXPECT_EQ(same[i].position, box[i].position);
        EXPECT_NE(other[i].position, box[i].position);
    }
    // An empty layout is a valid request, while 33 is one above the sensor limit and -1 is below
    // zero; both of those must throw.
    EXPECT_TRUE(RandomBoxLayout(0, 0.1, a).empty());
    EXPECT_THROW(RandomBoxLayout(33, 0.1, a), std::invalid_argument);
    EXPECT_THROW(RandomBoxLayout(-1, 0.1, a), std::invalid_argument);
}

TEST(Shifted, MovesEverySensorAndKeepsTheNormals) {
    const Layout headset = HeadsetLayout();
    const Vec3 offset{1.0, -0.8, 0.6};
    const Layout moved = Shifted(headset, offset);
    ASSERT_EQ(moved.size(), headset.size());
    for (std::size_t i = 0; i < headset.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            // The sum is formed in double precision and then rounded to single, so a moved
            // position keeps to the same rule as one from MakeSensor. The normals must stay
            // identical to the last bit.
            EXPECT_EQ(moved[i].position[k], double(float(headset[i].position[k] + offset[k]))) << i;
            EXPECT_EQ(moved[i].normal[k], headset[i].normal[k]) << i;
        }
    }
}


// The layouts of the evaluation's object families: their size, their
// extent, and sensors that are distinct, held at single precision, with unit
// normals that face away from the object's axis (or up, where the layout is
// flat and facing up).
struct FamilyCase {
    const char* name;
    Layout layout;
    std::size_t count;
    Vec3 half_extent; // of the bounding box about the origin
    Vec3 axis_point;  // the normals face away from the line through it along
    Vec3 axis;        // this direction, or along it when they are parallel to it
};

TEST(FamilyLayouts, HaveTheirSizeExtentAndOutwardNormals) {
    // The puck reaches less far in y than in x, 0.035 * sin(72 degrees) or about 0.0333, because
    // none of its sensors lies at full radius on the y axis.
    const FamilyCase cases[] = {
        {"receiver board", ReceiverBoardLayout(), 4, {0.015, 0.0075, 0}, {0, 0, 0}, {0, 0, 1}},
        {"puck", PuckLayout(), 18, {0.035, 0.035 * std::sin(0.4 * kPi), 0.01}, {0, 0, 0}, {0, 0, 1}},
        {"controller", ControllerLayout(), 24, {0.05, 0.05, 0.1}, {0, 0, 0}, {0, 0, 1}},
        {"frame of 8", FrameLayout(8), 8, {0.5, 0, 0.5}, {0, 0, 0}, {0, 1, 0}},
        {"frame of 10", FrameLayout(10), 10, {0.5, 0.3, 0.5}, {0, 0, 0}, {0, 1, 0}},
    };
    for (const FamilyCase& c : cases) {
        ASSERT_EQ(c.layout.size(), c.count) << c.name;
        // Collects the largest absolute coordinate on each axis. The loop shows that no sensor
        // goes beyond the extent, and the check after it that some sensor reaches it.
        double reach[3] = {};
        for (std::size_t i = 0; i < c.layout.size(); ++i) {
            const Sensor& s = c.layout[i];
            EXPECT_NEAR(Norm(s.normal), 1, 1e-15) << c.name << " " << i;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(s.position[k], double(float(s.position[k]))) << c.name << " " << i;
                EXPECT_LE(std::abs(s.position[k]), c.half_extent[k] + 1e-7) << c.name << " " << i;
                reach[k] = std::fmax(reach[k], std::abs(s.position[k]));
            }
            // The normal's part across the axis points away from it, or the
            // normal lies along the axis.
            const Vec3 d = Sub(s.position, c.axis_point);
            // Subtracts the part of d along the axis, which needs an axis of unit length. For d =
            // (0.03, 0, 0.01) and the z axis, (0.03, 0, 0) remains.
            const Vec3 across = Sub(d, {Dot(d, c.axis) * c.axis[0], Dot(d, c.axis) * c.axis[1],
                                        Dot(d, c.axis) * c.axis[2]});
            // The second condition is for sensors on flat faces, whose normal has no part across
            // the axis; 0.999 allows about 2.6 degrees of tilt.
            EXPECT_TRUE(Dot(s.normal, across) > 0 || std::abs(Dot(s.normal, c.axis)) > 0.999)
                << c.name << " " << i;
            // Compares with earlier sensors only, so each pair is checked once and no sensor is
            // compared with itself.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_GT(Norm(Sub(s.position, c.layout[j].position)), 0.005) << c.name << " " << i << " " << j;
        }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(reach[k], c.half_extent[k], 1e-7) << c.name << " " << k;
    }
    EXPECT_THROW(FrameLayout(7), std::invalid_argument);
    EXPECT_THROW(FrameLayout(11), std::invalid_argument);
}

TEST(RandomOrder, IsAReproduciblePermutationWithUniformPlaces) {
    NoiseSource a(5), b(5);
    EXPECT_EQ(RandomOrder(10, a), RandomOrder(10, b));
    EXPECT_TRUE(RandomOrder(0, a).empty());
    EXPECT_THROW(RandomOrder(-1, a), std::invalid_argument);
    // Each value lands in each place with probability 1/5: 2000 of 10000
    // draws, within 5 standard deviations.
    int counts[5][5] = {};
    for (int draw = 0; draw < 10000; ++draw) {
        const std::vector<int> order = RandomOrder(5, a);
        bool seen[5] = {};
        for (int place = 0; place < 5; ++place) {
            // Five values in the range 0 to 4 without a repeat must be a permutation. These checks
            // are fatal because the value is used as an index right after them.
            ASSERT_GE(order[place], 0);
            ASSERT_LT(order[place], 5);
            ASSERT_FALSE(seen[order[place]]);
            seen[order[place]] = true;
            ++counts[order[place]][place];
        }
    }
    // Each count is binomial with a standard deviation of sqrt(10000 * 0.2 * 0.8) = 40, so it may
    // lie up to 200 away from 2000.
    for (const auto& row : counts)
        for (const int count : row) EXPECT_NEAR(count, 2000, 5 * std::sqrt(10000 * 0.2 * 0.8));
}

TEST(HeadsetLayout, IsAPlausibleVisor) {
    const Layout layout = HeadsetLayout();
    ASSERT_EQ(layout.size(), 32u);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const Sensor& s = layout[i];
        EXPECT_NEAR(Norm(s.normal), 1, 1e-15) << i;
        // The extra 1e-7 is for sensors exactly on the boundary, which rounding to single
        // precision can move slightly outward.
        EXPECT_LE(std::abs(s.position[0]), 0.085 + 1e-7) << i;
        EXPECT_LE(std::abs(s.position[1]), 0.045 + 1e-7) << i;
        EXPECT_LE(std::abs(s.position[2]), 0.050 + 1e-7) << i;
        EXPECT_GT(Dot(s.normal, s.position), 0) << i; // outward from the centre
        EXPECT_FALSE(s.normal[1] < -0.5 || s.normal[2] < -0.5) << i; // nothing on the back or bottom
        for (int k = 0; k < 3; ++k) EXPECT_EQ(s.position[k], double(float(s.position[k]))) << i;
        for (std::size_t j = 0; j < i; ++j) EXPECT_GT(Norm(Sub(s.position, layout[j].position)), 0.01) << i << j;
    }
}

// Gives each test a file of its own, named after the test, so tests running at the same time do
// not overwrite each other's input. The file is removed afterwards, also when an assertion has
// failed.
class LayoutFile : public ::testing::Test {
protected:
    std::string Write(const std::string& text) {
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before the caller reads it. Opening it again truncates it, so one
        // test can write several texts in turn.
        std::ofstream(path_) << text;
        return path_;
    }
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_ = ::testing::TempDir() + "layout_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
};

TEST_F(LayoutFile, ReadsSixNumbersPerLine) {
    // The text mixes a comment, an empty line, tabs, repeated spaces and an exponent, of which
    // only two lines yield sensors.
    const Layout layout = ReadLayout(Write("# x y z nx ny nz\n\n0.1 0.2 0.3 0 0 2\n\t-0.05\t0 1e-2  3 4 0 \n"));
    ASSERT_EQ(layout.size(), 2u);
    // The expected values are float literals because positions are held at single precision; the
    // double 0.1 would not compare equal. The normal (0, 0, 2) must come back with unit length.
    EXPECT_EQ(layout[0].position, (Vec3{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(layout[0].normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(layout[1].position, (Vec3{-0.05f, 0, 0.01f}));
    EXPECT_NEAR(layout[1].normal[0], 0.6, 1e-15);
    EXPECT_NEAR(layout[1].normal[1], 0.8, 1e-15);
}

TEST_F(LayoutFile, RejectsMalformedLinesNamingTheLine) {
    std::string many;
    for (int i = 0; i < 33; ++i) many += "0 0 0 0 0 1\n";
    // Each text has one fault, and where is the part of the message that must name it. Comment
    // lines count toward the line number, which is why the second case expects 2. Commas do not
    // separate numbers, so that line is read as a single bad word.
    const struct {
        std::string text, where;
    } cases[] = {
        {"0 0 0 0 0\n", ":1: expected six"},
        {"# sensors\n0 0 0 0 0 1 7\n", ":2: more than six"},
        {"0 0 x 0 0 1\n", ":1: not a number: x"},
        {"0,0,0,0,0,1\n", ":1: not a number"},
        {"0 0 0 0 0 0\n", ":1: the normal is zero"},
        {"nan 0 0 0 0 1\n", ":1: numbers must be finite"},
        {many, ":33: more than 32"},
    };
    for (const auto& c : cases) {
        // The message has to be inspected, which EXPECT_THROW does not do. If nothing is thrown,
        // ADD_FAILURE records that and the loop goes on to the next text.
        try {
            ReadLayout(Write(c.text));
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
        }
    }
    // No file is ever written under this name, so it covers a path that cannot be opened.
    EXPECT_THROW(ReadLayout(path_ + ".missing"), std::runtime_error);
}

} // namespace
