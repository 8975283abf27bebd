/*
 * Checks the quaternion functions, whose arrays hold w first, from plain arithmetic through
 * products and rotations to Euler angles and slerp. Results that depend on one order of rounding
 * are compared with same_floats, and the others mostly with near_floats against expected values in
 * double. The functions also check one another: quatrotateabout serves the reciprocal, the split
 * products and the Euler order, and quatfromaxisangle supplies the single turns. Random tests
 * build their own Random from a constant, so they do not depend on the order in which tests run.
 */
#include <cmath>
#include <limits>

#include "support.h"

namespace {

using linmath_test::mat_times_vec;
using linmath_test::axis_angle_matrix;
using linmath_test::Mat3d;
using linmath_test::matmul;
using linmath_test::near_floats;
using linmath_test::Random;
using linmath_test::same_floats;
using linmath_test::same_rotation;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// The float nearest pi lies slightly above it, so the cosine of kPi / 2 is about -4.4e-8 rather
// than 0, and comparisons after such turns need a tolerance.
const float kPi = 3.14159274f;
// Cosine and sine of pi / 4, the half angle that a quarter turn puts into its quaternion.
const double kHalfSqrt2 = std::sqrt(0.5);

// A Quat parameter decays to a pointer, so its length is lost; the std::array carries it and also
// keeps a copy of the values.
std::array<float, 4> as_array(const Quat q) { return {q[0], q[1], q[2], q[3]}; }
std::array<float, 3> as_array3(const Vec3 v) { return {v[0], v[1], v[2]}; }

TEST(Quatsetnone, GivesTheIdentity) {
    // Starts from values that differ from the identity, so a component left unwritten would show.
    Quat q = {5, 6, 7, 8};
    quatsetnone(q);
    EXPECT_TRUE(same_floats(q, std::array<float, 4>{1, 0, 0, 0}));
}

// The inputs and results are exact in float, so the comparisons can be exact too; the inner
// product is 20.5.
TEST(QuaternionArithmetic, WorksComponentByComponent) {
    const Quat a = {1, 2, 3, 4}, b = {0.5f, -4, 8, 1};
    Quat out;
    quatadd(out, a, b);
    EXPECT_TRUE(same_floats(out, std::array<float, 4>{1.5f, -2, 11, 5}));
    quatsub(out, a, b);
    EXPECT_TRUE(same_floats(out, std::array<float, 4>{0.5f, 6, -5, 3}));
    quatscale(out, a, -2);
    EXPECT_TRUE(same_floats(out, std::array<float, 4>{-2, -4, -6, -8}));
    quatcopy(out, b);
    EXPECT_TRUE(same_floats(out, std::array<float, 4>{0.5f, -4, 8, 1}));
    EXPECT_EQ(quatinnerproduct(a, b), 0.5f - 8 + 24 + 4);
}

// Floats near 1e8 are 8 apart, so 1 + 1e8 stays 1e8 and the first 1 is lost. Adding the middle
// pair first, or summing in double, would give 2.
TEST(Quatinnerproduct, SumsFromTheLeft) {
    const Quat a = {1, 1e8f, -1e8f, 1}, ones = {1, 1, 1, 1};
    EXPECT_EQ(quatinnerproduct(a, ones), 1.0f);  // ((1 + 1e8) - 1e8) + 1
}

TEST(QuaternionLength, MagnitudeAndReciprocalOfTheLength) {
    const Quat two = {2, 0, 0, 0}, zero = {0, 0, 0, 0}, q = {1, 1, 1, 1};
    EXPECT_EQ(quatmagnitude(two), 2.0f);
    EXPECT_EQ(quatmagnitude(q), 2.0f);
    EXPECT_EQ(quatinvsqmagnitude(two), 0.5f);  // not 1/4: the length, not its square
    EXPECT_EQ(quatinvsqmagnitude(q), 0.5f);
    // The reciprocal of a zero length is infinity, with no special case for it; 0 times infinity
    // then makes NaNs wherever a zero quaternion is normalised.
    EXPECT_EQ(quatinvsqmagnitude(zero), kInf);
    // Squares exact in float; only ((w^2 + x^2) + y^2) + z^2 rounds to this length.
    const Quat r = {864 / 4096.0f, 1941 / 4096.0f, 3544 / 4096.0f, 385 / 4096.0f};
    EXPECT_EQ(quatmagnitude(r), 1.01317286f);
    EXPECT_EQ(quatinvsqmagnitude(r), 1.0f / 1.01317286f);
}

TEST(Quatnormalize, MultipliesByTheReciprocalOfTheLength) {
    // |q| = 7, and 3 * (1/7) is not the float nearest 3/7.
    const Quat q = {3, 6, 2, 0};
    const float r = 1.0f / 7.0f;
    // Guards the premise: if both roundings agreed, the test could not tell multiplying by the
    // reciprocal from dividing.
    ASSERT_NE(3 * r, 3.0f / 7.0f);
    Quat out;
    quatnormalize(out, q);
    EXPECT_TRUE(same_floats(out, std::array<float, 4>{3 * r, 6 * r, 2 * r, 0}));
}

TEST(Quatnormalize, InPlaceMatchesSeparateArraysAndGivesUnitLength) {
    Random random(21);
    for (int i = 0; i < 1000; ++i) {
        Quat q, out;
        random.quaternion(q, random.uniform(0.01f, 100.0f));
        // The separate result has to come first, because the next call overwrites q. That call
        // would differ if it read a component again after writing it.
        quatnormalize(out, q);
        quatnormalize(q, q);
        ASSERT_TRUE(same_floats(q, as_array(out)));
        // The tolerance allows two float steps above 1, 2 * 2^-23 = 2.4e-7.
        ASSERT_NEAR(quatmagnitude(out), 1.0f, 2.5e-7f);
    }
}

TEST(Quatgetconjugate, FlipsTheSignOfTheVectorPart) {
    const Quat q = {1, -2, 3, -4}, identity = {1, 0, 0, 0};
    Quat out;
    quatgetconjugate(out, q);
    EXPECT_TRUE(same_floats(out, std::array<float, 4>{1, 2, -3, 4}));
    quatgetconjugate(out, identity);
    // Negating a zero gives -0, hence the signed zeros expected here.
    EXPECT_TRUE(same_floats(out, std::array<float, 4>{1, -0.0f, -0.0f, -0.0f}));
}

// The divisor is the length, not its square, so (2, 0, 0, 0) gives 1 where the true inverse would
// be 1/2. Callers get the inverse only for a unit quaternion.
TEST(Quatgetreciprocal, DividesTheConjugateByTheLength) {
    const Quat two = {2, 0, 0, 0}, zero = {0, 0, 0, 0};
    Quat out;
    quatgetreciprocal(out, two);
    EXPECT_TRUE(same_floats(out, std::array<float, 4>{1, -0.0f, -0.0f, -0.0f}));
    quatgetreciprocal(out, zero);
    EXPECT_TRUE(same_floats(out, std::array<float, 4>{kNaN, kNaN, kNaN, kNaN}));
}

TEST(Quatgetreciprocal, HasUnitLengthAndUndoesTheDirection) {
    // q (x) (conj(q) / |q|) = (|q|, 0, 0, 0).
    Random random(22);
    for (int i = 0; i < 500; ++i) {
        Quat q, r, p;
        random.quaternion(q, random.uniform(0.1f, 10.0f));
        quatgetreciprocal(r, q);
        ASSERT_NEAR(quatmagnitude(r), 1.0f, 2.5e-7f);
        quatrotateabout(p, q, r);
        const double len = quatmagnitude(q);
        // Rounding errors of the product grow with |q| |r| = |q|, so the tolerance is relative to
        // the length.
        ASSERT_TRUE(near_floats(p, std::array<double, 4>{len, 0, 0, 0}, 4e-6 * len));
    }
}

// Hamilton's table: 1, i, j, k at indices 0 to 3; i^2 = j^2 = k^2 = ijk = -1.
TEST(Quatrotateabout, MultipliesTheBasisByHamiltonsTable) {
    // The product of two basis elements is one basis element with a sign: index says which
    // component is non-zero.
    struct Product {
        float sign;
        int index;
    };
    // Rows are the left factor and columns the right: row 1, column 2 is ij = +k, while row 2,
    // column 1 is ji = -k, so swapped arguments are noticed.
    const Product table[4][4] = {
        {{1, 0}, {1, 1}, {1, 2}, {1, 3}},
        {{1, 1}, {-1, 0}, {1, 3}, {-1, 2}},
        {{1, 2}, {-1, 3}, {-1, 0}, {1, 1}},
        {{1, 3}, {1, 2}, {-1, 1}, {-1, 0}},
    };
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q) {
            Quat a = {0, 0, 0, 0}, b = {0, 0, 0, 0}, out;
            // The factors 2 and 3 give 6, which differs from their sum and from either one alone;
            // small whole numbers are exact in float, so the tolerance is 0.
            a[p] = 2;
            b[q] = 3;
            quatrotateabout(out, a, b);
            std::array<double, 4> expected = {0, 0, 0, 0};
            expected[table[p][q].index] = 6 * table[p][q].sign;
            EXPECT_TRUE(near_floats(out, expected, 0)) << "basis " << p << " times basis " << q;
        }
}

// The even product is the half of ab that survives swapping the factors, (ab + ba) / 2, and the
// odd product is the half that changes sign, (ab - ba) / 2. The odd one has no scalar part, since
// ab and ba share theirs. For a = i and b = j the even part is 0 and the odd part is k.
TEST(QuaternionProductParts, AddUpToTheHamiltonProduct) {
    Random random(23);
    for (int i = 0; i < 1000; ++i) {
        Quat a, b, ab, ba, even;
        Vec3 odd, outer;
        random.quaternion(a, 3);
        random.quaternion(b, 3);
        quatrotateabout(ab, a, b);
        quatrotateabout(ba, b, a);
        quatevenproduct(even, a, b);
        quatoddproduct(odd, a, b);
        const double tol = 1e-5;
        ASSERT_TRUE(near_floats(even, std::array<double, 4>{ab[0], ab[1] - odd[0], ab[2] - odd[1], ab[3] - odd[2]}, tol));
        ASSERT_TRUE(near_floats(even, std::array<double, 4>{(ab[0] + ba[0]) / 2.0, (ab[1] + ba[1]) / 2.0,
                                                            (ab[2] + ba[2]) / 2.0, (ab[3] + ba[3]) / 2.0},
                                tol));
        ASSERT_TRUE(near_floats(odd, std::array<double, 3>{(ab[1] - ba[1]) / 2.0, (ab[2] - ba[2]) / 2.0,
                                                           (ab[3] - ba[3]) / 2.0},
                                tol));
        // The odd product is the cross product of the vector parts.
        Vec3 cross;
        // Adding 1 skips w and passes x, y, z as a Vec3. The next comparison is exact, so
        // quatoddproduct must round as cross3d does.
        cross3d(cross, a + 1, b + 1);
        ASSERT_TRUE(same_floats(odd, as_array3(cross)));
        // The outer product is the vector part of (conj(a) b - conj(b) a) / 2.
        Quat ca, cb, cab, cba;
        quatgetconjugate(ca, a);
        quatgetconjugate(cb, b);
        quatrotateabout(cab, ca, b);
        quatrotateabout(cba, cb, a);
        // Written out, with a0 and b0 the scalar parts and av and bv the vector parts, the
        // expected value is a0 bv - b0 av - av x bv.
        quatouterproduct(outer, a, b);
        ASSERT_TRUE(near_floats(outer, std::array<double, 3>{(cab[1] - cba[1]) / 2.0, (cab[2] - cba[2]) / 2.0,
                                                             (cab[3] - cba[3]) / 2.0},
                                tol));
    }
}

TEST(Quatrotatevector, TurnsByTheRightHandRule) {
    // Quarter turn about +z takes x to y.
    const Vec3 z = {0, 0, 1}, z5 = {0, 0, 5}, x = {1, 0, 0};
    Quat q, q5;
    quatfromaxisangle(q, z, kPi / 2);
    quatfromaxisangle(q5, z5, kPi / 2);
    EXPECT_TRUE(same_floats(q5, as_array(q)));  // the axis length does not matter
    Vec3 out;
    quatrotatevector(out, q, x);
    EXPECT_TRUE(near_floats(out, std::array<double, 3>{0, 1, 0}, 3e-7));
}

// The matrix built from the same axis and angle gives a second route to the result that uses no
// quaternion. Angles of both signs up to a full turn are covered, and the axes need not be of unit
// length.
TEST(Quatrotatevector, MatchesTheAxisAngleRotationInDouble) {
    Random random(24);
    for (int i = 0; i < 1000; ++i) {
        Vec3 axis, v, out;
        random.vector(axis);
        random.vector(v);
        const float angle = random.uniform(-2 * kPi, 2 * kPi);
        Quat q;
        quatfromaxisangle(q, axis, angle);
        quatrotatevector(out, q, v);
        const auto expected = mat_times_vec(axis_angle_matrix(axis, angle), v);
        ASSERT_TRUE(near_floats(out, expected, 1e-5)) << "case " << i;
    }
}

// q v conj(q) contains q twice, so length 2 scales the vector by 4. A pure rotation needs a unit
// quaternion.
TEST(Quatrotatevector, ScalesByTheSquaredLengthOfANonUnitQuaternion) {
    const Quat two = {2, 0, 0, 0};
    const Vec3 v = {1, -2, 3};
    Vec3 out;
    quatrotatevector(out, two, v);
    EXPECT_TRUE(same_floats(out, std::array<float, 3>{4, -8, 12}));
}

TEST(Quatrotatevector, InPlaceMatchesSeparateArrays) {
    Random random(25);
    for (int i = 0; i < 1000; ++i) {
        Quat q;
        Vec3 v, out;
        random.quaternion(q, random.uniform(0.5f, 2.0f));
        random.vector(v);
        // Runs before the in-place call, which destroys v. In place, each component has to be
        // computed from the old x, y and z.
        quatrotatevector(out, q, v);
        quatrotatevector(v, q, v);
        ASSERT_TRUE(same_floats(v, as_array3(out)));
    }
}

TEST(Quatfromeuler, QuarterTurnsAboutEachAxis) {
    struct Case {
        Vec3 e;
        std::array<double, 4> expected;
    };
    // An angle of pi / 2 enters as its half, so w and the component of the turning axis are both
    // cos(pi / 4) = sin(pi / 4).
    const Case cases[] = {
        {{kPi / 2, 0, 0}, {kHalfSqrt2, kHalfSqrt2, 0, 0}},
        {{0, kPi / 2, 0}, {kHalfSqrt2, 0, kHalfSqrt2, 0}},
        {{0, 0, kPi / 2}, {kHalfSqrt2, 0, 0, kHalfSqrt2}},
        {{0, 0, 0}, {1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        Quat q;
        quatfromeuler(q, c.e);
        EXPECT_TRUE(near_floats(q, c.expected, 3e-7)) << c.e[0] << " " << c.e[1] << " " << c.e[2];
    }
}

TEST(Quatfromeuler, TurnsAboutXThenYThenZ) {
    // Against qz (x) (qy (x) qx) from single turns, and against Rz Ry Rx in double.
    const Vec3 x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1};
    Random random(26);
    for (int i = 0; i < 1000; ++i) {
        // The first case has three different angles, so a swapped axis or order shows without
        // relying on the random draws.
        Vec3 e = {0.3f, 0.5f, 0.7f};
        if (i > 0) random.vector(e, 3.0f);
        Quat q, qx, qy, qz, qyx, composed;
        quatfromeuler(q, e);
        quatfromaxisangle(qx, x, e[0]);
        quatfromaxisangle(qy, y, e[1]);
        quatfromaxisangle(qz, z, e[2]);
        // In a product the right factor acts first, so qy (x) qx turns about x and then y, and qz
        // goes on the left last.
        quatrotateabout(qyx, qy, qx);
        quatrotateabout(composed, qz, qyx);
        ASSERT_TRUE(near_floats(q, std::array<double, 4>{composed[0], composed[1], composed[2], composed[3]}, 1e-6))
            << "case " << i;
        const Mat3d r = matmul(axis_angle_matrix(z, e[2]), matmul(axis_angle_matrix(y, e[1]), axis_angle_matrix(x, e[0])));
        const Vec3 v = {1, 2, 3};
        Vec3 out;
        quatrotatevector(out, q, v);
        ASSERT_TRUE(near_floats(out, mat_times_vec(r, v), 1e-5)) << "case " << i;
    }
}

TEST(Quattoeuler, ReadsTheComponentsWithoutNormalising) {
    struct Case {
        Quat q;
        std::array<float, 3> expected;
    };
    // For (1, 0, 1, 0) the usual formulas give asin(2wy) = asin(2), a NaN, and atan2(0, 1 - 2y^2)
    // = atan2(0, -1) = pi for the outer angles. Normalised first, it would be a quarter turn about
    // y.
    const Case cases[] = {
        {{1, 0, 0, 0}, {0, 0, 0}},
        {{2, 0, 0, 0}, {0, 0, 0}},
        {{1, 0, 1, 0}, {kPi, kNaN, kPi}},  // the arc sine of 2
    };
    for (const Case &c : cases) {
        Vec3 e;
        quattoeuler(e, c.q);
        EXPECT_TRUE(same_floats(e, c.expected)) << c.q[0] << " " << c.q[1] << " " << c.q[2] << " " << c.q[3];
    }
}

TEST(Quattoeuler, InvertsQuatfromeuler) {
    Random random(27);
    for (int i = 0; i < 2000; ++i) {
        // The arc sine returns the middle angle within pi / 2 of zero, and the outer angles come
        // back within pi. Beyond these ranges another triple for the same rotation would return.
        // Near 1.5 the cosine is only 0.07, which magnifies rounding errors.
        const Vec3 e = {random.uniform(-3.1f, 3.1f), random.uniform(-1.5f, 1.5f), random.uniform(-3.1f, 3.1f)};
        Quat q;
        Vec3 back;
        quatfromeuler(q, e);
        quattoeuler(back, q);
        ASSERT_TRUE(near_floats(back, std::array<double, 3>{e[0], e[1], e[2]}, 2e-5))
            << e[0] << " " << e[1] << " " << e[2];
    }
}

// Normalising the zero axis multiplies 0 by infinity. The later normalisation of the quaternion
// spreads the NaN to w, which would otherwise be a finite cosine.
TEST(Quatfromaxisangle, ZeroAxisGivesNaNs) {
    const Vec3 zero = {0, 0, 0};
    Quat q;
    quatfromaxisangle(q, zero, 1.0f);
    EXPECT_TRUE(same_floats(q, std::array<float, 4>{kNaN, kNaN, kNaN, kNaN}));
}

TEST(Quatslerp, ReachesBothEnds) {
    Random random(28);
    for (int i = 0; i < 1000; ++i) {
        Quat a, b, out;
        random.quaternion(a);
        random.quaternion(b);
        quatslerp(out, a, b, 0);
        ASSERT_TRUE(near_floats(out, std::array<double, 4>{a[0], a[1], a[2], a[3]}, 1e-5));
        quatslerp(out, a, b, 1);
        // The end is b itself, not -b, even when the dot product is negative.
        ASSERT_TRUE(near_floats(out, std::array<double, 4>{b[0], b[1], b[2], b[3]}, 1e-5));
        // The angle between a and itself may come out as acos(1 - 2^-24) = 3.5e-4 instead of 0,
        // still below the threshold 0.001, so a is copied bit for bit.
        quatslerp(out, a, a, 0.3f);
        ASSERT_TRUE(same_floats(out, as_array(a)));
    }
}

TEST(Quatslerp, MovesAtConstantAngularSpeed) {
    // For unit a and b the result is unit and lies t * theta from a and
    // (1 - t) * theta from b along the great circle.
    Random random(29);
    for (int i = 0; i < 1000; ++i) {
        Quat a, b, out;
        random.quaternion(a);
        random.quaternion(b);
        const float t = random.uniform(0, 1);
        quatslerp(out, a, b, t);
        const double theta = std::acos((double)quatinnerproduct(a, b));
        // Near 0 and pi the weights divide by a tiny sine, and closer still the shortcuts take
        // over, so the constant speed is checked only away from both.
        if (std::sin(theta) < 0.01) continue;
        ASSERT_NEAR(quatmagnitude(out), 1.0, 1e-5);
        // fmin keeps a dot product rounded above 1 from turning the arc cosine into NaN. The arc
        // cosine is steep there: an error of 1e-7 in the dot product becomes an angle of about
        // 4.5e-4, hence the tolerance 1e-3.
        ASSERT_NEAR(std::acos(std::fmin(1.0, quatinnerproduct(a, out))), t * theta, 1e-3);
        ASSERT_NEAR(std::acos(std::fmin(1.0, quatinnerproduct(b, out))), (1 - t) * theta, 1e-3);
    }
}

TEST(Quatslerp, Shortcuts) {
    struct Case {
        const char *what;
        Quat a, b;
        float t;
        std::array<double, 4> expected;
    };
    // Opposite ends have an angle of pi and a sine near 0, which the blend would divide by. The
    // midpoint (a + b) / 2 is taken instead, here all zeros whatever t is.
    const Case cases[] = {
        {"zero angle copies a unnormalised", {2, 0, 0, 0}, {1, 0, 0, 0}, 0.5f, {2, 0, 0, 0}},
        {"zero sine takes the midpoint", {1, 0, 0, 0}, {-1, 0, 0, 0}, 0.5f, {0, 0, 0, 0}},
        {"zero sine ignores t", {1, 0, 0, 0}, {-1, 0, 0, 0}, 0.9f, {0, 0, 0, 0}},
        // The blend weights the arguments as given: (2, 0, 0, 0) counts twice.
        {"blend of the raw arguments", {2, 0, 0, 0}, {0, 1, 0, 0}, 0.5f, {2 * kHalfSqrt2, kHalfSqrt2, 0, 0}},
        // c = -0.6 < 0 is kept, so the path runs over the longer arc through
        // (a + b) / |a + b| rather than towards -b.
        {"longer arc for a negative dot", {1, 0, 0, 0}, {-0.6f, 0.8f, 0, 0}, 0.5f,
         {0.4 / std::sqrt(0.8), 0.8 / std::sqrt(0.8), 0, 0}},
    };
    for (const Case &c : cases) {
        Quat out;
        quatslerp(out, c.a, c.b, c.t);
        EXPECT_TRUE(near_floats(out, c.expected, 1e-6)) << c.what;
    }
}

TEST(Quatslerp, EachShortcutStartsJustBelowItsThreshold) {
    // a = (1, 0, 0, 0) and b = (c, x, 0, 0) of unit length, so the dot
    // product is c. The two values of c in each pair are adjacent floats, the
    // closest the shortcuts can be approached: acosf(0.99999952) = 2^-10 and
    // acosf(0.99999946) = 0.0010358 on either side of the angle's threshold
    // 0.001, and their negatives give the same sines on either side of the
    // sine's threshold 0.001, at angles near pi.
    enum Branch { kCopy, kMidpoint, kBlend };
    struct Case {
        const char *what;
        float c, x;
        Branch branch;
        double tol;  // of the blend
    };
    const Case cases[] = {
        {"angle 0.00097656 copies a", 0.99999952f, 0.000976562384f, kCopy, 0},
        {"angle 0.0010358 blends", 0.99999946f, 0.00103580079f, kBlend, 1e-6},
        {"sine 0.00097656 takes the midpoint", -0.99999952f, 0.000976562384f, kMidpoint, 0},
        // 1 - c * c keeps few bits in float, hence the looser tolerance.
        {"sine 0.0010358 blends", -0.99999946f, 0.00103580079f, kBlend, 1e-3},
    };
    // At t = 0 the blend would equal the copy. At 0.25 the three branches give clearly different
    // results, and an average weighted by t would miss the expected midpoint.
    const float t = 0.25f;
    for (const Case &c : cases) {
        const Quat a = {1, 0, 0, 0}, b = {c.c, c.x, 0, 0};
        Quat out;
        quatslerp(out, a, b, t);
        switch (c.branch) {
        case kCopy:
            EXPECT_TRUE(same_floats(out, as_array(a))) << c.what;
            break;
        case kMidpoint:
            EXPECT_TRUE(same_floats(out, std::array<float, 4>{(1 + c.c) * 0.5f, c.x * 0.5f, 0, 0})) << c.what;
            break;
        case kBlend: {
            const double theta = std::acos((double)c.c);
            // Near pi the weights are about 683.2 and 682.5 and w is nearly their difference,
            // 0.707, so small relative errors in them grow about a thousandfold.
            const double wa = std::sin((1 - t) * theta) / std::sin(theta), wb = std::sin(t * theta) / std::sin(theta);
            EXPECT_TRUE(near_floats(out, std::array<double, 4>{wa + wb * c.c, wb * c.x, 0, 0}, c.tol)) << c.what;
            break;
        }
        }
    }
}

}  // namespace
