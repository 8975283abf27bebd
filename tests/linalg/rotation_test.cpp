// SPDX-License-Identifier: MIT
// Rotation vectors, angles, shortest arcs and quaternions, on random
// rotations and on their hard inputs: angles near 0 on both sides of the
// series threshold, angles near pi and at pi, and each branch of the
// matrix-to-quaternion conversion.
#include <orthopose/linalg/rotation.h>

#include <numbers>

#include "support.h"

namespace {

using namespace linalg_test;

constexpr double kPi = std::numbers::pi;

// The same rotation: q or -q.
::testing::AssertionResult same_rotation(const Quaternion &actual, const Quaternion &expected, double tol)
{
    if (near(actual, expected, tol) || near(actual, Quaternion{-expected[0], -expected[1], -expected[2], -expected[3]}, tol))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", "
                                         << actual[3] << ") is neither +- (" << expected[0] << ", "
                                         << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
}

Quaternion quaternion(const Vec3 &axis, double angle)
{
    const double s = std::sin(angle / 2);
    return {std::cos(angle / 2), s * axis[0], s * axis[1], s * axis[2]};
}

// Angles that matter to the maps: 0, tiny, on both sides of the series
// threshold of exp (1e-4), ordinary, just either side of a right angle
// (where log changes method), close to pi and pi itself.
const double kHardAngles[] = {0,          1e-300,      1e-12,        1e-8,         0.99e-4,
                              1.01e-4,    1e-3,        0.5,          kPi / 2 - 1e-9, kPi / 2 + 1e-9,
                              2.5,        kPi - 1e-3,  kPi - 1e-6,   kPi - 1e-10,  kPi - 1e-15,
                              kPi};

const Vec3 kAxes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, Normalized({1, -2, 3}), Normalized({-0.3, 0.1, -0.9})};

TEST(RotationFromVector, MatchesTheAxisAngleFormulaAtEveryHardAngle)
{
    for (const Vec3 &n : kAxes)
        for (const double angle : kHardAngles) {
            const Mat33 R = RotationFromVector(angle * n);
            ASSERT_TRUE(near(R, axis_angle(n, angle), 1e-15)) << "angle " << angle;
            ASSERT_TRUE(is_rotation(R, 1e-15)) << "angle " << angle;
        }
}

TEST(RotationFromVector, TurnsRightHandedAboutTheVector)
{
    const Mat33 R = RotationFromVector({0, 0, kPi / 2});
    EXPECT_TRUE(near(R * Vec3{1, 0, 0}, {0, 1, 0}, 4e-16));
    EXPECT_TRUE(near(R * Vec3{0, 1, 0}, {-1, 0, 0}, 4e-16));
    EXPECT_EQ((R * Vec3{0, 0, 2}), (Vec3{0, 0, 2}));
    EXPECT_EQ(RotationFromVector({0, 0, 0}), kIdentity3);
}

// log(exp(v)) = v for |v| < pi; at pi the axis may come back negated.
TEST(RotationVector, InvertsRotationFromVectorAtEveryHardAngle)
{
    for (const Vec3 &n : kAxes)
        for (const double angle : kHardAngles) {
            const Vec3 v = angle * n;
            const Vec3 back = RotationVector(axis_angle(n, angle));
            const double tol = 4e-16 * std::fmax(1.0, angle);
            if (angle == kPi)
                ASSERT_TRUE(near(back, v, tol) || near(back, -1.0 * v, tol)) << near(back, v, tol).message();
            else
                ASSERT_TRUE(near(back, v, tol)) << "angle " << angle;
        }
}

TEST(RotationVector, RoundTripsOnRandomRotations)
{
    Random random(17);
    for (int i = 0; i < 5000; ++i) {
        const Mat33 R = random.rotation();
        const Vec3 v = RotationVector(R);
        ASSERT_LE(Norm(v), kPi);
        ASSERT_TRUE(near(RotationFromVector(v), R, 2e-15)) << "case " << i;
        ASSERT_NEAR(RotationAngle(R), Norm(v), 1e-15);
    }
}

// A rotation 1e-9 short of pi, its entries rounded to 13 decimals: the skew
// part, 2 sin(theta) n = 2e-9 n, has lost a thousandth of its size to the
// rounding, so an axis taken from it would be off by as much; the axis from
// the symmetric part is off by no more than the rounding.
TEST(RotationVector, KeepsTheAxisNearPiFromARoundedMatrix)
{
    const Vec3 n = Normalized({0.48, -0.6, 0.64});
    const double angle = kPi - 1e-9;
    Mat33 R = axis_angle(n, angle);
    for (auto &row : R)
        for (double &x : row)
            x = std::round(x * 1e13) / 1e13;
    const Vec3 v = RotationVector(R);
    EXPECT_NEAR(Norm(v), angle, 1e-12);
    EXPECT_TRUE(near(Normalized(v), n, 1e-12));
}

TEST(RotationAngle, IsAccurateNearZeroAndNearPi)
{
    for (const Vec3 &n : kAxes)
        for (const double angle : kHardAngles)
            ASSERT_NEAR(RotationAngle(axis_angle(n, angle)), angle, 4e-16 * std::fmax(1.0, angle))
                << "angle " << angle;
}

// The formula divides by 1 + a . b: its rounding grows as b nears -a.
TEST(RotationBetween, TurnsAOntoBAboutTheirCommonNormal)
{
    Random random(23);
    for (int i = 0; i < 2000; ++i) {
        const Vec3 a = random.unit(), b = random.unit();
        if (Dot(a, b) < -0.999)
            continue;
        const Mat33 R = RotationBetween(a, b);
        const double tol = 2e-15 / (1 + Dot(a, b));
        ASSERT_TRUE(is_rotation(R, tol)) << "case " << i;
        ASSERT_TRUE(near(R * a, b, tol)) << "case " << i;
        const Vec3 k = Cross(a, b);
        ASSERT_TRUE(near(R * k, k, tol)) << "the axis moved, case " << i;
        ASSERT_NEAR(RotationAngle(R), std::acos(std::fmin(1.0, Dot(a, b))), 1e-7) << "case " << i;
    }
    EXPECT_EQ(RotationBetween({0, 1, 0}, {0, 1, 0}), kIdentity3);
}

TEST(QuaternionFromRotation, TakesEachBranchAndGivesTheRotationsQuaternion)
{
    // The largest of 4w^2, 4x^2, 4y^2 and 4z^2 picks the branch.
    const struct {
        const char *branch;
        Quaternion q;
    } cases[] = {
        {"trace", {1, 0, 0, 0}},
        {"trace", {0.9, 0.3, -0.2, 0.1}},
        {"x", {0, 1, 0, 0}},
        {"x", {0.1, 0.9, 0.3, -0.2}},
        {"x", {-0.1, -0.9, 0.3, -0.2}}, // w < 0: comes back as -q
        {"y", {0, 0, 1, 0}},
        {"y", {0.2, -0.3, 0.9, 0.1}},
        {"z", {0, 0, 0, 1}},
        {"z", {0.3, 0.1, -0.2, -0.9}},
        {"tie of trace and x", {std::sqrt(0.5), std::sqrt(0.5), 0, 0}},
    };
    for (const auto &c : cases) {
        const double inv = 1 / std::sqrt(c.q[0] * c.q[0] + c.q[1] * c.q[1] + c.q[2] * c.q[2] + c.q[3] * c.q[3]);
        const Quaternion unit = {c.q[0] * inv, c.q[1] * inv, c.q[2] * inv, c.q[3] * inv};
        const Quaternion q = QuaternionFromRotation(RotationFromQuaternion(unit));
        EXPECT_TRUE(same_rotation(q, unit, 1e-15)) << c.branch;
        EXPECT_GE(q[0], 0.0) << c.branch;
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-15) << c.branch;
    }
}

TEST(QuaternionFromRotation, AgreesWithTheAxisAngleOnRandomAndHardRotations)
{
    Random random(29);
    for (int i = 0; i < 5000; ++i) {
        const Vec3 n = random.unit();
        const double angle = i < 16 ? kHardAngles[i] : random.uniform(0, kPi);
        const Quaternion q = QuaternionFromRotation(axis_angle(n, angle));
        ASSERT_TRUE(same_rotation(q, quaternion(n, angle), 1e-15)) << "angle " << angle;
        ASSERT_GE(q[0], 0.0);
        ASSERT_TRUE(near(RotationFromQuaternion(q), axis_angle(n, angle), 2e-15));
    }
}

TEST(QuaternionFromRotation, NormalisesAMatrixThatIsOrthonormalOnlyToRounding)
{
    const Quaternion expected = quaternion(Normalized({1, 2, 2}), 2.0);
    Mat33 R = RotationFromQuaternion(expected);
    for (auto &row : R)
        for (double &x : row)
            x = static_cast<float>(x);
    const Quaternion q = QuaternionFromRotation(R);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-15);
    EXPECT_TRUE(same_rotation(q, expected, 1e-7));
}

} // namespace
