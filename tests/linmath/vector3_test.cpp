// SPDX-License-Identifier: MIT
#include <cmath>
#include <limits>

#include "support.h"

namespace {

using linmath_test::near_floats;
using linmath_test::Random;
using linmath_test::same_floats;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Cross3d, FollowsTheRightHandRuleInEveryComponent) {
    struct Case {
        Vec3 a, b;
        std::array<float, 3> expected;
    };
    const Case cases[] = {
        {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
    };
    for (const Case &c : cases) {
        Vec3 out;
        cross3d(out, c.a, c.b);
        EXPECT_TRUE(same_floats(out, c.expected)) << c.a[0] << " " << c.a[1] << " " << c.a[2];
    }
}

TEST(Vector3Arithmetic, WorksComponentByComponent) {
    const Vec3 a = {1, 2, 3}, b = {0.5f, -4, 8};
    Vec3 out;
    add3d(out, a, b);
    EXPECT_TRUE(same_floats(out, std::array<float, 3>{1.5f, -2, 11}));
    sub3d(out, a, b);
    EXPECT_TRUE(same_floats(out, std::array<float, 3>{0.5f, 6, -5}));
    scale3d(out, a, -2);
    EXPECT_TRUE(same_floats(out, std::array<float, 3>{-2, -4, -6}));
    copy3d(out, b);
    EXPECT_TRUE(same_floats(out, std::array<float, 3>{0.5f, -4, 8}));
}

TEST(Dot3d, SumsFromTheLeft) {
    // (1 + 1e8) rounds to 1e8 before -1e8 is added; any other order gives 1.
    const Vec3 a = {1, 1e8f, -1e8f}, ones = {1, 1, 1};
    EXPECT_EQ(dot3d(a, ones), 0.0f);
}

TEST(Magnitude3d, IsTheEuclideanLengthSummedFromTheLeft) {
    const Vec3 a = {3, 4, 12};
    EXPECT_EQ(magnitude3d(a), 13.0f);
    // Squares exact in float; only (x^2 + y^2) + z^2 rounds to this length.
    const Vec3 b = {3660 / 4096.0f, 3293 / 4096.0f, 931 / 4096.0f};
    EXPECT_EQ(magnitude3d(b), 1.2232933f);
}

TEST(Normalize3d, MultipliesByTheReciprocalOfTheLength) {
    // |(3, 6, 2)| = 7, and 3 * (1/7) is not the float nearest 3/7.
    const Vec3 a = {3, 6, 2};
    const float r = 1.0f / 7.0f;
    ASSERT_NE(3 * r, 3.0f / 7.0f);
    Vec3 out;
    normalize3d(out, a);
    EXPECT_TRUE(same_floats(out, std::array<float, 3>{3 * r, 6 * r, 2 * r}));
}

TEST(Normalize3d, InPlaceMatchesSeparateArrays) {
    Random random(11);
    for (int i = 0; i < 1000; ++i) {
        Vec3 a, out;
        random.vector(a);
        normalize3d(out, a);
        normalize3d(a, a);
        ASSERT_TRUE(same_floats(a, std::array<float, 3>{out[0], out[1], out[2]}));
        ASSERT_NEAR(std::sqrt((double)out[0] * out[0] + (double)out[1] * out[1] + (double)out[2] * out[2]), 1.0,
                    2e-7);
    }
}

TEST(Normalize3d, ZeroVectorGivesNaNs) {
    const Vec3 zero = {0, 0, 0};
    Vec3 out;
    normalize3d(out, zero);
    EXPECT_TRUE(same_floats(out, std::array<float, 3>{kNaN, kNaN, kNaN}));
}

TEST(Compare3d, OrdersByZThenYThenXWithStrictTolerance) {
    struct Case {
        Vec3 a, b;
        float eps;
        int expected;
    };
    const Case cases[] = {
        {{1, 2, 3.5f}, {1, 2, 3}, 0.1f, 1},
        {{1, 2, 3}, {1, 2, 3.5f}, 0.1f, -1},
        {{5, 2, 3}, {1, 2, 3}, 0.1f, 1},
        {{1, 2, 3}, {5, 2, 3}, 0.1f, -1},
        {{1, 2.5f, 3}, {9, 2, 3}, 0.1f, 1},   // y decides before x is looked at
        {{9, 2, 3}, {1, 2.5f, 3}, 0.1f, -1},
        {{9, 9, 3}, {1, 1, 3.5f}, 0.1f, -1},  // z decides before y and x
        {{1, 2, 3}, {1, 2, 3}, 0.0f, 0},
        {{0, 0, 0.5f}, {0, 0, 0}, 0.5f, 0},   // a difference equal to eps does not decide
        {{0, 0.5f, 0}, {0, 0, 0}, 0.5f, 0},
        {{0.5f, 0, 0}, {0, 0, 0}, 0.5f, 0},
        {{1, 2, 3.04f}, {1, 2, 3}, 0.1f, 0},  // within the tolerance
        {{5, 2, kNaN}, {1, 2, 3}, 0.1f, 1},   // a NaN difference counts as equal
        {{1, kNaN, 3}, {5, 2, 3}, 0.1f, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compare3d(c.a, c.b, c.eps), c.expected)
            << "(" << c.a[0] << ", " << c.a[1] << ", " << c.a[2] << ") vs (" << c.b[0] << ", " << c.b[1] << ", "
            << c.b[2] << ") eps " << c.eps;
}

TEST(Compare3d, NullPointerGivesZero) {
    const Vec3 a = {1, 2, 3}, b = {9, 9, 9};
    EXPECT_EQ(compare3d(nullptr, b, 0), 0);
    EXPECT_EQ(compare3d(a, nullptr, 0), 0);
    EXPECT_EQ(compare3d(nullptr, nullptr, 0), 0);
}

TEST(Anglebetween3d, GivesTheSinglePrecisionAngle) {
    struct Case {
        Vec3 a, b;
        float expected;
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, (float)(M_PI / 2)},
        {{1, 1, 0}, {1, 0, 0}, (float)(M_PI / 4)},
        {{1, 0, 0}, {-1, 0, 0}, 3.14159274f},
        {{0, -5, 0}, {0, 0.5f, 0}, 3.14159274f},
        {{2, 0, 0}, {2, 0, 0}, 0.0f},
        {{1, 1, 1}, {1, 1, 1}, 0.0f},  // unit dot 0.99999994
        {{3, 6, 2}, {3, 6, 2}, 0.0f},  // unit dot 1.00000012, beyond acosf's domain
        // The threshold lies between the two floats below 1: a unit dot that
        // rounds to 0.99999988 is not snapped, even for a vector with itself.
        {{1, 2, 3}, {1, 2, 3}, acosf(0.99999988f)},
    };
    for (const Case &c : cases) EXPECT_EQ(anglebetween3d(c.a, c.b), c.expected) << c.a[0] << " " << c.b[0];
}

TEST(Anglebetween3d, SnapsOnlyBeyondTheThresholds) {
    // b has length 1 exactly, so the unit dot product is b[0] itself: the
    // float just beyond 0.9999999 in magnitude snaps, the one before it does not.
    struct Case {
        float d;
        float expected;
    };
    const Case cases[] = {
        {0.99999994f, 0.0f},
        {0.99999988f, acosf(0.99999988f)},
        {-0.99999994f, 3.14159274f},
        {-0.99999988f, acosf(-0.99999988f)},
    };
    for (const Case &c : cases) {
        const Vec3 a = {1, 0, 0}, b = {c.d, std::sqrt(1.0f - c.d * c.d), 0};
        ASSERT_EQ(magnitude3d(b), 1.0f);
        EXPECT_EQ(anglebetween3d(a, b), c.expected) << c.d;
    }
    EXPECT_GT(acosf(0.99999988f), 4e-4f);
    EXPECT_LT(acosf(-0.99999988f), 3.1412f);
}

TEST(Anglebetween3d, MatchesTheDoubleAngleOnRandomPairs) {
    Random random(12);
    for (int i = 0; i < 1000; ++i) {
        Vec3 a, b;
        random.vector(a);
        random.vector(b);
        const double x = a[0], y = a[1], z = a[2], u = b[0], v = b[1], w = b[2];
        const double cx = y * w - z * v, cy = z * u - x * w, cz = x * v - y * u;
        const double expected = std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), x * u + y * v + z * w);
        ASSERT_NEAR(anglebetween3d(a, b), expected, 1e-5);
    }
}

TEST(Anglebetween3d, ZeroVectorGivesNaN) {
    const Vec3 zero = {0, 0, 0}, a = {1, 0, 0};
    EXPECT_TRUE(std::isnan(anglebetween3d(zero, a)));
    EXPECT_TRUE(std::isnan(anglebetween3d(a, zero)));
}

}  // namespace
