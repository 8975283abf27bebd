// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>
#include <limits>

#include "support.h"

namespace {

using linmath_test::is_rotation;
using linmath_test::near_floats;
using linmath_test::Random;
using linmath_test::same_floats;
using linmath_test::same_rotation;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const double kHalfSqrt2 = std::sqrt(0.5);

std::array<float, 4> as_array(const float q[4]) { return {q[0], q[1], q[2], q[3]}; }

// A Mat44 with the given upper-left 3x3 (rows) and NaN everywhere else, so
// that reading any other entry shows in the result.
void rotation44(Mat44 out, const std::array<float, 9> &rows) {
    for (int k = 0; k < 16; ++k) out[k] = kNaN;
    // Rows lie 4 entries apart in out and 3 apart in rows, so the diagonal lands at 0, 5 and 10,
    // the m0, m5 and m10 of the case names below.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[4 * r + c] = rows[3 * r + c];
}

TEST(Quattomatrix, IdentityForAnyPositiveMultipleOfTheIdentity) {
    const Quat one = {1, 0, 0, 0}, two = {2, 0, 0, 0};
    const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Mat44 m;
    quattomatrix(m, one);
    EXPECT_TRUE(same_floats(m, identity));
    // Clears the first result, which would otherwise pass for the second if the call left entries
    // unwritten.
    for (float &x : m) x = kNaN;
    quattomatrix(m, two);
    EXPECT_TRUE(same_floats(m, identity));
}

TEST(Quattomatrix, RotatesAsQuatrotatevectorDoes) {
    Random random(31);
    for (int i = 0; i < 1000; ++i) {
        Quat q, unit;
        random.quaternion(q, random.uniform(0.1f, 10.0f));
        Mat44 m;
        quattomatrix(m, q);
        ASSERT_TRUE(is_rotation(m, 4, 1e-6)) << "case " << i;
        // The last row and the last column hold no translation: entries 12 to 14 and 3, 7 and 11
        // are 0, and the corner is 1.
        ASSERT_TRUE(same_floats(m + 12, std::array<float, 4>{0, 0, 0, 1}));
        ASSERT_TRUE(same_floats(std::array<float, 3>{m[3], m[7], m[11]}.data(), std::array<float, 3>{0, 0, 0}));
        Vec3 v, expected;
        random.vector(v);
        // quatrotatevector scales by the squared length, while quattomatrix normalises for itself,
        // so only the vector route needs a unit quaternion first. The sum below multiplies the
        // matrix by a column vector.
        quatnormalize(unit, q);
        quatrotatevector(expected, unit, v);
        for (int r = 0; r < 3; ++r)
            ASSERT_NEAR((m[4 * r] * v[0] + m[4 * r + 1] * v[1]) + m[4 * r + 2] * v[2], expected[r], 2e-5);
    }
}

TEST(Quattomatrix, NormalisesAsQuatnormalizeDoes) {
    // The length of q depends on the order of its sum of squares (w first);
    // its normalised form has length exactly 1, so it must give the same
    // matrix bit for bit.
    const Quat q = {864 / 4096.0f, 1941 / 4096.0f, 3544 / 4096.0f, 385 / 4096.0f};
    Quat unit;
    quatnormalize(unit, q);
    // Guards the premise: with length exactly 1 the second normalisation multiplies by 1 and
    // changes nothing. At any other length both matrices could differ although the sums were taken
    // in the same order.
    ASSERT_EQ(quatmagnitude(unit), 1.0f);
    Mat44 from_q, from_unit;
    quattomatrix(from_q, q);
    quattomatrix(from_unit, unit);
    std::array<float, 16> expected;
    std::copy(from_unit, from_unit + 16, expected.begin());
    EXPECT_TRUE(same_floats(from_q, expected));
}

// The infinite reciprocal of the zero length times 0 fills the 3x3 block with NaNs; the last row
// and column are constants and stay finite.
TEST(Quattomatrix, ZeroQuaternionFillsTheRotationWithNaNs) {
    const Quat zero = {0, 0, 0, 0};
    Mat44 m;
    quattomatrix(m, zero);
    const float n = kNaN;
    EXPECT_TRUE(same_floats(m, std::array<float, 16>{n, n, n, 0, n, n, n, 0, n, n, n, 0, 0, 0, 0, 1}));
}

TEST(Quattomatrix33, IsTheRotationBlockOfQuattomatrixWithWLast) {
    Random random(32);
    for (int i = 0; i < 1000; ++i) {
        Quat q;
        random.quaternion(q, random.uniform(0.1f, 10.0f));
        // quattomatrix33 expects w last, so the components are moved. The rows are then compared
        // exactly, which needs both functions to round alike.
        const float xyzw[4] = {q[1], q[2], q[3], q[0]};
        Mat44 m;
        Mat33 m33;
        quattomatrix(m, q);
        quattomatrix33(&m33, xyzw);
        for (int r = 0; r < 3; ++r)
            ASSERT_TRUE(same_floats(m33.m + 3 * r, std::array<float, 3>{m[4 * r], m[4 * r + 1], m[4 * r + 2]}))
                << "case " << i << " row " << r;
    }
}

// Both inputs mean something else with w first: (0, 0, 0, 1) would be a half-turn about z and (1,
// 0, 0, 0) the identity.
TEST(Quattomatrix33, ReadsXYZW) {
    const float identity[4] = {0, 0, 0, 1}, half_turn_x[4] = {1, 0, 0, 0};
    Mat33 m;
    quattomatrix33(&m, identity);
    EXPECT_TRUE(same_floats(m.m, std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    quattomatrix33(&m, half_turn_x);
    EXPECT_TRUE(same_floats(m.m, std::array<float, 9>{1, 0, 0, 0, -1, 0, 0, 0, -1}));
}

TEST(Quatfrommatrix, ChoosesTheBranchOfTheLargestDiagonalTermAndBreaksTiesLate) {
    // In each tie an earlier branch would give the negated quaternion.
    struct Case {
        const char *what;
        std::array<float, 9> rows;
        std::array<double, 4> expected;
    };
    const double h = kHalfSqrt2;
    // A positive trace selects the w branch, otherwise the largest diagonal entry selects x, y or
    // z, and the selected component is S / 4, so its sign is positive and shows the branch. For
    // rows (0, -1, 0), (-1, 0, 0), (0, 0, -1) the y branch has S = 2 sqrt(2), y = S / 4 = 0.707
    // and x = (-1 - 1) / S = -0.707; the x branch would give both signs reversed.
    const Case cases[] = {
        {"identity, trace 3", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0}},
        {"half-turn about x", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 1, 0, 0}},
        {"half-turn about y", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 1, 0}},
        {"half-turn about z", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0, 1}},
        {"m0 = m5 > m10", {0, 1, 0, 1, 0, 0, 0, 0, -1}, {0, h, h, 0}},
        {"m0 = m5 > m10, takes y", {0, -1, 0, -1, 0, 0, 0, 0, -1}, {0, -h, h, 0}},
        {"m0 = m10 > m5, takes z", {0, 0, -1, 0, -1, 0, -1, 0, 0}, {0, -h, 0, h}},
        {"m5 = m10 > m0, takes z", {-1, 0, 0, 0, 0, -1, 0, -1, 0}, {0, 0, -h, h}},
        {"trace 0, all tied", {0, 0, 1, 1, 0, 0, 0, 1, 0}, {0.5, 0.5, 0.5, 0.5}},
        {"trace 0 is not positive, takes z", {0, 1, 0, 0, 0, 1, 1, 0, 0}, {-0.5, 0.5, 0.5, 0.5}},
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0.5}},
    };
    for (const Case &c : cases) {
        Mat44 m;
        rotation44(m, c.rows);
        Quat q;
        quatfrommatrix(q, m);
        EXPECT_TRUE(near_floats(q, c.expected, 6e-8)) << c.what;
    }
}

TEST(Quatfrommatrix, DividesBySAndFormsTheDiagonalSumInDouble) {
    // Trace branch with S = 2 sqrt(2.25) = 3: each difference is divided by 3,
    // which differs from multiplying it by the float 1/3.
    Mat44 m;
    rotation44(m, {1.25f, 0, 0.625f, 0, 0, 0, 0, 0.625f, 0});
    // Entry 4 starts row 1. It sets the difference m4 - m1 behind z to 0.625, like those behind x
    // and y, so the three quotients are equal.
    m[4] = 0.625f;
    Quat q;
    quatfrommatrix(q, m);
    const float third = (float)(0.625 / 3.0);
    // Guards the premise: the input must be one where dividing by 3 and multiplying by the rounded
    // 1/3 give different floats.
    ASSERT_NE(third, 0.625f * (1.0f / 3.0f));
    EXPECT_TRUE(same_floats(q, std::array<float, 4>{0.75f, third, third, third}));

    // x branch: m0 + 1 - m5 - m10 is exactly 1 + 61 * 2^-26, which rounds
    // once to 1 + 2^-20; its root rounds to 1 + 2^-21, so x = S / 4 is
    // 0.5 + 2^-22. Rounding after each float step would give 1 + 7 * 2^-23.
    const float e = 0x1p-26f;
    rotation44(m, {-58 * e, 0, 0, 0, -60 * e, 0, 0, 0, -59 * e});
    quatfrommatrix(q, m);
    EXPECT_TRUE(same_floats(q, std::array<float, 4>{0, 0.5f + 0x1p-22f, 0, 0}));
}

TEST(Quatfrommatrix, InvertsQuattomatrixUpToSign) {
    // Random rotations, and half-turns and near half-turns, which take the
    // branches without the scalar part.
    Random random(33);
    for (int i = 0; i < 4000; ++i) {
        Quat q, back;
        random.quaternion(q);
        // Of every four cases, two keep their w, one has it set to 0 for an exact half-turn, and
        // one has it cut to a thousandth for a near half-turn.
        if (i % 2) q[0] *= (i % 4 == 1) ? 0.0f : 1e-3f;
        // Changing w has shortened q, so it is brought back to unit length before it serves as the
        // reference.
        quatnormalize(q, q);
        Mat44 m;
        quattomatrix(m, q);
        quatfrommatrix(back, m);
        // q and -q are the same rotation, and the branch taken decides which one comes back.
        ASSERT_TRUE(same_rotation(back, q, 2e-6)) << "case " << i;
    }
}

TEST(Quatfrommatrix, MayWriteOverItsMatrix) {
    Random random(34);
    for (int i = 0; i < 200; ++i) {
        Quat q, separate;
        random.quaternion(q);
        Mat44 m;
        quattomatrix(m, q);
        quatfrommatrix(separate, m);
        // The quaternion lands in the first four entries, three of which belong to the rotation,
        // so the function must have read them before it writes. The separate result is taken
        // first, while m is still whole.
        quatfrommatrix(m, m);
        ASSERT_TRUE(same_floats(m, as_array(separate)));
    }
}

// The transpose is the inverse only for a rotation. This matrix is singular and has no inverse, so
// the test pins plain transposition, with no division or check.
TEST(InverseM33, Transposes) {
    const Mat33 m = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    const Mat33 t = inverseM33(m);
    EXPECT_TRUE(same_floats(t.m, std::array<float, 9>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
}

// The first entry runs down a column: 1 * 1 + 10 * 4 + 100 * 7 = 741. With the vector on the right
// it would be 1 + 20 + 300 = 321.
TEST(RotateVec, MultipliesARowVectorByTheMatrix) {
    const Mat33 m = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    const Vec3 a = {1, 10, 100};
    Vec3 out;
    rotate_vec(out, a, m);
    EXPECT_TRUE(same_floats(out, std::array<float, 3>{741, 852, 963}));
}

// A row vector times M equals the transpose of M times the column vector, and for a rotation the
// transpose is the inverse. Hence the conjugate on the other side of the comparison.
TEST(RotateVec, TurnsByTheInverseOfTheQuaternion) {
    Random random(35);
    for (int i = 0; i < 1000; ++i) {
        Quat q, conj;
        random.quaternion(q);
        const float xyzw[4] = {q[1], q[2], q[3], q[0]};
        Mat33 m;
        quattomatrix33(&m, xyzw);
        Vec3 a, out, expected;
        random.vector(a);
        rotate_vec(out, a, m);
        quatgetconjugate(conj, q);
        quatrotatevector(expected, conj, a);
        ASSERT_TRUE(near_floats(out, std::array<double, 3>{expected[0], expected[1], expected[2]}, 2e-5));
    }
}

TEST(Quatfrom2vectors, WritesXYZW) {
    struct Case {
        const char *what;
        Vec3 a, b;
        std::array<double, 4> expected;
    };
    const float cw = -4.371139e-8f;  // cosf of half the float pi
    // The vector part is b x a, not a x b, because rotate_vec turns by the inverse: the matrix of
    // (0, 0, -h, h) has first row (0, 1, 0), which takes x to y. For opposite vectors the expected
    // axes fit x cross a, as in (0, 0, 2) giving -y, and y cross a where a lies along x.
    const Case cases[] = {
        {"same vector", {1, 0, 0}, {1, 0, 0}, {0, 0, 0, 1}},
        {"same direction", {0, 1, 0}, {0, 2, 0}, {0, 0, 0, 1}},
        {"unit dot rounds to 1", {1, 0, 0}, {1, 1e-4f, 0}, {0, 0, 0, 1}},
        {"x to y: vector part (b x a) / s", {1, 0, 0}, {0, 1, 0}, {0, 0, -kHalfSqrt2, kHalfSqrt2}},
        {"x to -x: the fallback axis", {1, 0, 0}, {-1, 0, 0}, {0, 0, -1, cw}},
        {"-y to y: the first axis", {0, -1, 0}, {0, 1, 0}, {0, 0, -1, cw}},
        {"first axis below 1e-35 falls back", {1, 1e-36f, 0}, {-1, 0, 0}, {0, 0, -1, cw}},
        {"first axis from a itself", {0, 0, 2}, {0, 0, -3}, {0, -1, 0, cw}},
    };
    for (const Case &c : cases) {
        float q[4];
        quatfrom2vectors(q, c.a, c.b);
        EXPECT_TRUE(near_floats(q, c.expected, 6e-8)) << c.what;
    }
    float q[4];
    const Vec3 x = {1, 0, 0}, minus_x = {-1, 0, 0};
    quatfrom2vectors(q, x, minus_x);
    // Repeats the half-turn with an exact check, because the tolerance 6e-8 above is wider than cw
    // and would accept 0 as well.
    EXPECT_EQ(q[3], cw);
}

TEST(RotationBetweenVecsToM3, TurnsAOntoTheDirectionOfB) {
    Random random(36);
    for (int i = 0; i < 2000; ++i) {
        Vec3 a, b, out;
        random.vector(a);
        random.vector(b);
        // A quarter of the cases is opposite and a quarter parallel, since random pairs would
        // hardly reach these special directions.
        if (i % 4 == 1) scale3d(b, a, -random.uniform(0.1f, 10.0f));  // opposite
        if (i % 4 == 2) scale3d(b, a, random.uniform(0.1f, 10.0f));   // same direction
        Mat33 m;
        rotation_between_vecs_to_m3(&m, a, b);
        ASSERT_TRUE(is_rotation(m.m, 3, 3e-6)) << "case " << i;
        // The matrix is built for rotate_vec's row vectors; multiplied by a column vector it would
        // turn the other way.
        rotate_vec(out, a, m);
        const double la = magnitude3d(a), lb = magnitude3d(b);
        // The rotation keeps the length of a and takes only the direction from b, so the expected
        // vector is b scaled to |a|, with a tolerance relative to |a|.
        ASSERT_TRUE(near_floats(out, std::array<double, 3>{la * b[0] / lb, la * b[1] / lb, la * b[2] / lb}, 2e-5 * la))
            << "case " << i;
    }
}

TEST(RotationBetweenVecsToM3, NearlyOppositeVectorsGiveMinusA) {
    // Below the dot product -0.999999 the result is a half-turn, so a comes
    // back as -a rather than along b; just above it, along b. There d + 1
    // keeps few bits, so the tolerance is loose, yet far below the 1e-3 that
    // separates -a from b's direction.
    struct Case {
        Vec3 a, b;
        std::array<double, 3> expected;
        double tol;
    };
    const double len = std::sqrt(1 + 4e-6);
    // For b = (-1, 1e-3, 0) the dot product of the directions is about -0.9999995, below the
    // limit, so -a comes back. For (-1, 2e-3, 0) it is about -0.999998, above it, so the result
    // follows b.
    const Case cases[] = {
        {{3, 0, 0}, {-1, 0, 0}, {-3, 0, 0}, 1e-6},  // about (-3, -2.6e-7, 0)
        {{1, 0, 0}, {-1, 1e-3f, 0}, {-1, 0, 0}, 1e-4},
        {{1, 0, 0}, {-1, 2e-3f, 0}, {-1 / len, 2e-3 / len, 0}, 1e-4},
    };
    for (const Case &c : cases) {
        Mat33 m;
        Vec3 out;
        rotation_between_vecs_to_m3(&m, c.a, c.b);
        rotate_vec(out, c.a, m);
        EXPECT_TRUE(near_floats(out, c.expected, c.tol)) << c.b[0] << " " << c.b[1] << " " << c.b[2];
    }
}

// A zero vector has no direction, and normalising it gives NaNs that reach all nine entries,
// whichever argument it is.
TEST(RotationBetweenVecsToM3, ZeroVectorGivesNaNs) {
    const Vec3 zero = {0, 0, 0}, a = {1, 2, 3};
    Mat33 m;
    rotation_between_vecs_to_m3(&m, zero, a);
    for (float x : m.m) EXPECT_TRUE(std::isnan(x));
    rotation_between_vecs_to_m3(&m, a, zero);
    for (float x : m.m) EXPECT_TRUE(std::isnan(x));
}

TEST(Matrix44, CopyAndTranspose) {
    Mat44 m, copy, t, tt;
    std::array<float, 16> values, transposed;
    // The sixteen values differ, so an entry that ends up in the wrong place is noticed.
    for (int k = 0; k < 16; ++k) m[k] = values[k] = (float)k;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) transposed[4 * r + c] = values[4 * c + r];
    matrix44copy(copy, m);
    EXPECT_TRUE(same_floats(copy, values));
    // Copying a matrix onto itself must leave it unchanged. The transposes below write to arrays
    // other than their source.
    matrix44copy(m, m);
    EXPECT_TRUE(same_floats(m, values));
    matrix44transpose(t, m);
    EXPECT_TRUE(same_floats(t, transposed));
    matrix44transpose(tt, t);
    EXPECT_TRUE(same_floats(tt, values));
}

}  // namespace
