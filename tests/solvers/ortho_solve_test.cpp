#include <orthopose/solvers/ortho_solve.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include <orthopose/testing/scene_sim.h>
#include <test_support/text.h>

namespace {

namespace sim = orthopose::sim;
using Points = sim::SolverPoints;

struct Result {
    float T[4][4];
    float S_out[2][ORTHO_MAX_POINTS];
    OrthoSolveTrace trace;
};

template <class A> bool same_bits(const A &a, const A &b)
{
    return std::memcmp(&a, &b, sizeof(A)) == 0;
}

// A float pattern no computation produces, to see which entries were written.
float canary()
{
    const std::uint32_t bits = 0x7fc0beefu; // a quiet NaN with a payload
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

Result fresh_result()
{
    Result r;
    for (auto &row : r.T)
        for (float &x : row)
            x = canary();
    for (auto &row : r.S_out)
        for (float &x : row)
            x = canary();
    std::memset(&r.trace, 0, sizeof r.trace);
    return r;
}

Result solve_quiet(const Points &pts, int n)
{
    Result r = fresh_result();
    OrthoSolveQuiet(r.T, r.S_out, pts.S_in, pts.X_in, n, &r.trace);
    return r;
}

using orthopose::test::unsigned_nan;

std::string print_of(const OrthoSolveTrace &trace)
{
    testing::internal::CaptureStdout();
    OrthoSolvePrintTrace(&trace);
    return testing::internal::GetCapturedStdout();
}

void expect_nan_except_bottom_row(const float T[4][4])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(std::isnan(T[r][c])) << "T[" << r << "][" << c << "] = " << T[r][c];
    EXPECT_EQ(T[3][0], 0.0f);
    EXPECT_EQ(T[3][1], 0.0f);
    EXPECT_EQ(T[3][2], 0.0f);
    EXPECT_EQ(T[3][3], 1.0f);
}

// ---- Exact affine data ------------------------------------------------------

// Angles that are exactly s (R0 p) + alpha0 and s (R2 p) + alpha1: the
// orthographic model without approximation.
struct AffineCase {
    const char *name;
    double axis[3];
    double angle;
    double s;
    double alpha0, alpha1;
    double centre[3]; // where the object's points are centred
};

void PrintTo(const AffineCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each rotation has another sign pattern in row 1, and no entry there near 0
// (where completing a row by a square root loses most of its digits).
const AffineCase kAffineCases[] = {
    {"RowOneMinusMinusMinus", {-1, 0.3, 0.3}, -2.2, 0.25, 0.1, -0.05, {0, 0, 0}},
    {"RowOneMinusMinusPlus", {-1, 0.3, 0.3}, 2.6, 0.5, -0.2, 0.3, {0.3, -0.2, 0.5}},
    {"RowOneMinusPlusMinus", {-1, -1, 1}, -1.3, 1.0, 0.0, 0.0, {-1, 2, 0.5}},
    {"RowOneMinusPlusPlus", {-1, -1, -1}, 0.9, 0.125, 0.4, 0.1, {0.1, 0.1, -0.3}},
    {"RowOnePlusMinusMinus", {-1, -0.5, -0.5}, -2.2, 2.0, -0.3, -0.3, {0, 0.05, 0}},
    {"RowOnePlusMinusPlus", {-1, -0.5, -0.5}, 2.6, 0.3, 0.05, 0.2, {0.4, 0.4, 0.4}},
    {"RowOnePlusPlusMinus", {-1, -1, -1}, -1.3, 0.7, 0.6, -0.4, {-0.2, 0, 0.3}},
    {"RowOnePlusPlusPlus", {-1, -1, 0.3}, 0.9, 0.2, -0.1, 0.02, {0, 0, 0}},
};

class ExactAffineData : public testing::TestWithParam<AffineCase> {
protected:
    void SetUp() override
    {
        const AffineCase &c = GetParam();
        R = sim::RotationAbout({c.axis[0], c.axis[1], c.axis[2]}, c.angle);
        // Box corners and two points on the z axis, around the centre.
        const double p[][3] = {{0.1, 0.07, 0.05},  {-0.1, 0.07, 0.05}, {0.1, -0.07, 0.05},
                               {-0.1, -0.07, 0.05}, {0.1, 0.07, -0.05}, {-0.1, 0.07, -0.05},
                               {0.1, -0.07, -0.05}, {-0.1, -0.07, -0.05}, {0.0, 0.0, 0.12},
                               {0.0, 0.0, -0.12}};
        pts.n = 10;
        for (int i = 0; i < pts.n; ++i) {
            for (int k = 0; k < 3; ++k)
                pts.X_in[k][i] = static_cast<float>(c.centre[k] + p[i][k]);
            double r0 = 0.0, r2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                r0 += R[0][k] * pts.X_in[k][i];
                r2 += R[2][k] * pts.X_in[k][i];
            }
            pts.S_in[0][i] = static_cast<float>(c.s * r0 + c.alpha0);
            pts.S_in[1][i] = static_cast<float>(c.s * r2 + c.alpha1);
        }
    }

    // Mean of the first n entries of a row, in double.
    template <std::size_t N> static double mean(const float (&row)[N], int n)
    {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += row[i];
        return sum / n;
    }

    sim::Mat33 R;
    Points pts;
};

TEST_P(ExactAffineData, RecoversDistanceRotationAndCentroid)
{
    const AffineCase &c = GetParam();
    const Result r = solve_quiet(pts, pts.n);

    EXPECT_NEAR(r.trace.ydist, 1.0 / c.s, 2e-5 / c.s);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(r.T[0][j], R[0][j], 2e-5) << "column " << j;
        EXPECT_NEAR(r.T[1][j], -R[1][j], 2e-5) << "column " << j;
        EXPECT_NEAR(r.T[2][j], R[2][j], 2e-5) << "column " << j;
    }
    EXPECT_EQ(r.T[3][0], 0.0f);
    EXPECT_EQ(r.T[3][1], 0.0f);
    EXPECT_EQ(r.T[3][2], 0.0f);
    EXPECT_EQ(r.T[3][3], 1.0f);

    // The fitted transform puts the centroid at distance 1/s along the
    // direction of the mean angles: (k tan a0, k, k tan a1).
    const double m[3] = {mean(pts.X_in[0], pts.n), mean(pts.X_in[1], pts.n),
                         mean(pts.X_in[2], pts.n)};
    const double t0 = std::tan(mean(pts.S_in[0], pts.n));
    const double t1 = std::tan(mean(pts.S_in[1], pts.n));
    const double k = (1.0 / c.s) / std::sqrt(t0 * t0 + 1.0 + t1 * t1);
    const double expected[3] = {k * t0, k, k * t1};
    for (int row = 0; row < 3; ++row) {
        const float(&f)[4] = r.trace.T_fit[row];
        EXPECT_NEAR(f[0] * m[0] + f[1] * m[1] + f[2] * m[2] + f[3], expected[row], 2e-5 * k)
            << "row " << row;
    }
    // The returned transform keeps the fitted translation column.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(r.T[row][3], r.trace.T_fit[row][3]) << "row " << row;
}

TEST_P(ExactAffineData, FirstPrintCompletesRowOneWithFixedSigns)
{
    const Result r = solve_quiet(pts, pts.n);
    EXPECT_NEAR(r.trace.T_fit[1][0], std::fabs(R[1][0]), 1e-4);
    EXPECT_NEAR(r.trace.T_fit[1][1], -std::fabs(R[1][1]), 1e-4);
    EXPECT_NEAR(r.trace.T_fit[1][2], std::fabs(R[1][2]), 1e-4);
    // Rows 0 and 2 are the scaled fit, before any orthonormalisation.
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(r.trace.T_fit[0][j], R[0][j], 2e-5);
        EXPECT_NEAR(r.trace.T_fit[2][j], R[2][j], 2e-5);
    }
}

TEST_P(ExactAffineData, PrintsUnitQuaternionLength)
{
    testing::internal::CaptureStdout();
    Result r = fresh_result();
    OrthoSolve(r.T, r.S_out, pts.S_in, pts.X_in, pts.n);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nQM: 1.000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" len 1.000000\n"), std::string::npos) << out;
}

TEST_P(ExactAffineData, RebuiltRotationIsTheTransposedSolution)
{
    const Result r = solve_quiet(pts, pts.n);
    // T2 is the matrix of the quaternion of the transposed rotation.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(r.trace.T2[i][j], R[j][i], 2e-5) << i << "," << j;
        EXPECT_EQ(r.trace.T2[i][3], 0.0f);
        EXPECT_EQ(r.trace.T2[3][i], 0.0f);
    }
    EXPECT_EQ(r.trace.T2[3][3], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Rotations, ExactAffineData, testing::ValuesIn(kAffineCases),
                         [](const auto &info) { return std::string(info.param.name); });

// With different scales for the two axes the distance is the reciprocal of
// the mean of the angle changes per unit length along u = v x (1, 0, 0) and
// w = v x u, where v, the view axis, is row 1 of R. Checked in double.
TEST(OrthoSolveDistance, AveragesTheScalesAlongBothCrossAxes)
{
    const sim::Mat33 R = sim::RotationAbout({0.4, 1, -0.3}, 1.1);
    const double s0 = 0.2, s1 = 0.35;
    sim::NoiseSource rng(9);
    const sim::Layout object = sim::RandomBoxLayout(12, 0.2, rng);
    Points pts;
    pts.n = 12;
    for (int i = 0; i < pts.n; ++i) {
        for (int k = 0; k < 3; ++k)
            pts.X_in[k][i] = static_cast<float>(object[i].position[k]);
        double r0 = 0.0, r2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            r0 += R[0][k] * pts.X_in[k][i];
            r2 += R[2][k] * pts.X_in[k][i];
        }
        pts.S_in[0][i] = static_cast<float>(s0 * r0 + 0.1);
        pts.S_in[1][i] = static_cast<float>(s1 * r2 - 0.2);
    }
    const Result r = solve_quiet(pts, pts.n);

    const double *v = R[1].data();
    double u[3] = {0.0, v[2], -v[1]}; // v x (1, 0, 0)
    const double ulen = std::sqrt(u[1] * u[1] + u[2] * u[2]);
    u[1] /= ulen;
    u[2] /= ulen;
    const double w[3] = {v[1] * u[2] - v[2] * u[1], v[2] * u[0] - v[0] * u[2],
                         v[0] * u[1] - v[1] * u[0]};
    const auto along = [&](const double d[3]) {
        double a0 = 0.0, a1 = 0.0;
        for (int k = 0; k < 3; ++k) {
            a0 += s0 * R[0][k] * d[k];
            a1 += s1 * R[2][k] * d[k];
        }
        return std::sqrt(a0 * a0 + a1 * a1);
    };
    const double ydist = 1.0 / (0.5 * (along(u) + along(w)));
    EXPECT_NEAR(r.trace.ydist, ydist, 1e-5 * ydist);
    EXPECT_GT(std::fabs(along(u) - along(w)), 0.05); // the two really differ
}

// ---- A realistic scene -------------------------------------------------------

// The orthographic model is exact to first order in the object's size over
// its distance: at distance D, a sensor at most rho from the object's origin
// is predicted to within about (rho / D)^2, where a wrong rotation or
// translation would miss by the order of rho / D.
class FarScene : public testing::TestWithParam<double> {};

TEST_P(FarScene, ReprojectsCloseToTheMeasuredAngles)
{
    const double distance = GetParam();
    const Points pts = sim::FarScene(16, 7, distance);
    const sim::Pose pose = sim::FarPose(distance);
    const Result r = solve_quiet(pts, pts.n);

    double rho2 = 0.0;
    for (int i = 0; i < pts.n; ++i) {
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k)
            d2 += double(pts.X_in[k][i]) * pts.X_in[k][i];
        rho2 = std::max(rho2, d2);
    }
    const double tolerance = 1.5 * rho2 / (distance * distance);
    for (int i = 0; i < pts.n; ++i) {
        EXPECT_NEAR(r.S_out[0][i], pts.S_in[0][i], tolerance) << "point " << i;
        EXPECT_NEAR(r.S_out[1][i], pts.S_in[1][i], tolerance) << "point " << i;
    }

    // Rows 0 and 2 follow the true rotation, row 1 its negation. The model
    // reads the orientation as if the centroid lay on the station's axis, so
    // the rotation is off by about the centroid's off-axis angle (some 4
    // degrees here), and no entry of a rotation turned by an angle moves by
    // more than that angle in radians. The distance is that of the centroid,
    // near the object's origin.
    sim::Vec3 centroid{};
    for (int i = 0; i < pts.n; ++i)
        for (int k = 0; k < 3; ++k)
            centroid[k] += double(pts.X_in[k][i]) / pts.n;
    const sim::Vec3 seen = sim::Apply(pose, centroid);
    const double off_axis = std::acos(seen[1] / std::sqrt(seen[0] * seen[0] + seen[1] * seen[1] +
                                                           seen[2] * seen[2]));
    const double turned = off_axis + 0.5 * std::numbers::pi / 180;
    EXPECT_LT(sim::RotationErrorDeg(sim::FromOrthoSolveForm(r.T), pose), turned * 180 / std::numbers::pi);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(r.T[0][j], pose.R[0][j], turned) << "column " << j;
        EXPECT_NEAR(r.T[1][j], -pose.R[1][j], turned) << "column " << j;
        EXPECT_NEAR(r.T[2][j], pose.R[2][j], turned) << "column " << j;
    }
    const double origin_distance =
        std::sqrt(pose.t[0] * pose.t[0] + pose.t[1] * pose.t[1] + pose.t[2] * pose.t[2]);
    EXPECT_NEAR(r.trace.ydist, origin_distance, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Distances, FarScene, testing::Values(2.0, 2.5, 3.0));

// ---- Degenerate input --------------------------------------------------------

struct CountCase {
    const char *name;
    int nPoints;
    int written; // columns of S_out that receive a value
};

void PrintTo(const CountCase &c, std::ostream *os)
{
    *os << c.nPoints;
}

class TooFewPoints : public testing::TestWithParam<CountCase> {};

TEST_P(TooFewPoints, LeaveNanExceptTheBottomRow)
{
    const CountCase c = GetParam();
    const Points pts = sim::FarScene(ORTHO_MAX_POINTS);
    const Result r = solve_quiet(pts, c.nPoints);

    expect_nan_except_bottom_row(r.T);
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < ORTHO_MAX_POINTS; ++i) {
            if (i < c.written)
                EXPECT_TRUE(std::isnan(r.S_out[row][i]) && !same_bits(r.S_out[row][i], canary()));
            else
                EXPECT_TRUE(same_bits(r.S_out[row][i], canary())) << row << "," << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, TooFewPoints,
                         testing::Values(CountCase{"None", 0, 0}, CountCase{"One", 1, 1},
                                         CountCase{"Negative", -3, 0},
                                         CountCase{"Lowest", INT_MIN, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(OrthoSolveDegenerate, NoPointsPrintsNanWhereDerivedFromData)
{
    const Points pts = sim::FarScene(8);
    Result r = fresh_result();
    testing::internal::CaptureStdout();
    OrthoSolve(r.T, r.S_out, pts.S_in, pts.X_in, 0);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(unsigned_nan(out), "ydist nan\n"
                                     "T\n"
                                     "nan\tnan\tnan\tnan\t\n"
                                     "0.000000\t-0.000000\t0.000000\tnan\t\n"
                                     "nan\tnan\tnan\tnan\t\n"
                                     "0.000000\t0.000000\t0.000000\t1.000000\t\n"
                                     "QM: nan\n"
                                     "T2\n"
                                     "nan\tnan\tnan\t0.000000\t\n"
                                     "nan\tnan\tnan\t0.000000\t\n"
                                     "nan\tnan\tnan\t0.000000\t\n"
                                     "0.000000\t0.000000\t0.000000\t1.000000\t\n"
                                     "rot nan nan nan len nan\n");
}

// Six points on the axes whose angles do not depend on x: the view axis is
// the object's x axis, and no direction across it can be built from x.
TEST(OrthoSolveDegenerate, ViewAxisAlongObjectX)
{
    Points pts;
    const float axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    pts.n = 6;
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 3; ++k)
            pts.X_in[k][i] = axes[i][k];
        pts.S_in[0][i] = 0.4f * axes[i][1];
        pts.S_in[1][i] = -0.4f * axes[i][2];
    }
    Result r = fresh_result();
    testing::internal::CaptureStdout();
    OrthoSolve(r.T, r.S_out, pts.S_in, pts.X_in, pts.n);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(unsigned_nan(out).rfind("ydist nan\n", 0), 0u) << out;
    expect_nan_except_bottom_row(r.T);
}

// ---- Contract on the arrays ----------------------------------------------------

TEST(OrthoSolveArrays, WritesOnlyTheUsedColumnsAndIgnoresTheIncomingT)
{
    const Points pts = sim::FarScene(ORTHO_MAX_POINTS);
    const int n = 6;

    Result nan_filled = fresh_result();
    OrthoSolveQuiet(nan_filled.T, nan_filled.S_out, pts.S_in, pts.X_in, n, &nan_filled.trace);

    Result garbage = fresh_result();
    for (int i = 0; i < 16; ++i)
        garbage.T[i / 4][i % 4] = i % 2 ? 1e30f : -INFINITY;
    OrthoSolveQuiet(garbage.T, garbage.S_out, pts.S_in, pts.X_in, n, &garbage.trace);

    EXPECT_TRUE(same_bits(nan_filled.T, garbage.T));
    EXPECT_TRUE(same_bits(nan_filled.trace, garbage.trace));
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < ORTHO_MAX_POINTS; ++i) {
            if (i < n)
                EXPECT_TRUE(std::isfinite(nan_filled.S_out[row][i])) << row << "," << i;
            else
                EXPECT_TRUE(same_bits(nan_filled.S_out[row][i], canary())) << row << "," << i;
        }
    }
}

// Every argument array with guards on both sides, filled with a NaN that
// would poison any result computed from a read past an input.
struct Guarded {
    float g0[8];
    float T[4][4];
    float g1[8];
    float S_out[2][ORTHO_MAX_POINTS];
    float g2[8];
    float S_in[2][ORTHO_MAX_POINTS];
    float g3[8];
    float X_in[3][ORTHO_MAX_POINTS];
    float g4[8];
};

Guarded guarded(const Points &pts)
{
    Guarded g;
    float *all = reinterpret_cast<float *>(&g);
    for (std::size_t i = 0; i < sizeof g / sizeof(float); ++i)
        all[i] = canary();
    std::memcpy(g.S_in, pts.S_in, sizeof g.S_in);
    std::memcpy(g.X_in, pts.X_in, sizeof g.X_in);
    return g;
}

class MorePointsThanRoom : public testing::TestWithParam<int> {};

TEST_P(MorePointsThanRoom, SolvesTheFirst32AndStaysInside)
{
    const Points pts = sim::FarScene(ORTHO_MAX_POINTS);
    Guarded full = guarded(pts);
    Guarded over = guarded(pts);
    OrthoSolveTrace full_trace, over_trace;
    OrthoSolveQuiet(full.T, full.S_out, full.S_in, full.X_in, ORTHO_MAX_POINTS, &full_trace);
    OrthoSolveQuiet(over.T, over.S_out, over.S_in, over.X_in, GetParam(), &over_trace);

    EXPECT_TRUE(same_bits(full, over)); // guards, outputs and inputs alike
    EXPECT_TRUE(same_bits(full_trace, over_trace));
    EXPECT_TRUE(std::isfinite(over.S_out[1][ORTHO_MAX_POINTS - 1]));
    for (const auto *guard : {&over.g0, &over.g1, &over.g2, &over.g3, &over.g4})
        for (float x : *guard)
            EXPECT_TRUE(same_bits(x, canary()));
}

INSTANTIATE_TEST_SUITE_P(Counts, MorePointsThanRoom, testing::Values(33, 40, 1000, INT_MAX));

// ---- Bits -------------------------------------------------------------------------

// Six sensors half a metre from the station, and the solved transform,
// quaternion length and Euler angles bit for bit. The orthonormalised rows
// and the quaternion are each normalised once; on this scene normalising any
// one of them a second time moves bits of T and of the Euler angles.
TEST(OrthoSolveBits, NormalisesEachRowAndTheQuaternionOnce)
{
    const float p[6][3] = {{0.1f, 0.07f, 0.05f},  {-0.1f, 0.07f, 0.05f}, {0.1f, -0.07f, 0.05f},
                           {-0.1f, -0.07f, -0.05f}, {0.0f, 0.0f, 0.12f},  {0.05f, 0.0f, -0.12f}};
    const float angles[6][2] = {{0.465896428f, -0.178383529f}, {0.161923304f, -0.22917667f},
                                {0.52575314f, -0.289195508f},  {0.186791077f, -0.485960513f},
                                {0.29777655f, -0.137390569f},  {0.460405827f, -0.488339663f}};
    Points pts;
    pts.n = 6;
    for (int i = 0; i < pts.n; ++i) {
        for (int k = 0; k < 3; ++k)
            pts.X_in[k][i] = p[i][k];
        pts.S_in[0][i] = angles[i][0];
        pts.S_in[1][i] = angles[i][1];
    }
    const Result r = solve_quiet(pts, pts.n);

    const std::uint32_t T_bits[3][4] = {{0x3f7aeb0c, 0xbdf65fc4, 0xbe216059, 0x3e3f7271},
                                        {0xbd08bfed, 0xbf623874, 0x3eef0ef5, 0x3f04ed5d},
                                        {0x3e481f17, 0x3ee79e77, 0x3f5ec20c, 0xbe383494}};
    const std::uint32_t euler_bits[3] = {0xbefc275c, 0x3e220d4c, 0xbdfa1cf2};
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(bits(r.T[row][col]), T_bits[row][col])
                << "T[" << row << "][" << col << "] = " << r.T[row][col] << " instead of "
                << std::bit_cast<float>(T_bits[row][col]);
    EXPECT_EQ(bits(r.trace.qm), 0x3f7fffffu) << r.trace.qm;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(bits(r.trace.euler[k]), euler_bits[k])
            << "euler[" << k << "] = " << r.trace.euler[k] << " instead of "
            << std::bit_cast<float>(euler_bits[k]);
}

// ---- One computation, printed or not --------------------------------------------

TEST(OrthoSolvePrinting, PrintsItsTraceAndMatchesTheQuietForm)
{
    const Points pts = sim::FarScene(12);
    const Result quiet = solve_quiet(pts, pts.n);

    Result printed = fresh_result();
    testing::internal::CaptureStdout();
    OrthoSolve(printed.T, printed.S_out, pts.S_in, pts.X_in, pts.n);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(same_bits(quiet.T, printed.T));
    EXPECT_TRUE(same_bits(quiet.S_out, printed.S_out));
    EXPECT_EQ(out, print_of(quiet.trace));

    // Without a trace the result is the same and nothing is printed.
    Result untraced = fresh_result();
    testing::internal::CaptureStdout();
    OrthoSolveQuiet(untraced.T, untraced.S_out, pts.S_in, pts.X_in, pts.n, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(same_bits(quiet.T, untraced.T));
    EXPECT_TRUE(same_bits(quiet.S_out, untraced.S_out));
}

TEST(OrthoSolvePrinting, TraceFormat)
{
    OrthoSolveTrace trace;
    trace.ydist = 2.5f;
    for (int i = 0; i < 16; ++i) {
        trace.T_fit[i / 4][i % 4] = 0.5f * float(i);
        trace.T2[i / 4][i % 4] = -0.25f * float(i);
    }
    trace.qm = 1.0f;
    trace.euler[0] = 0.125f;
    trace.euler[1] = -1.5f;
    trace.euler[2] = 3.0f;

    EXPECT_EQ(print_of(trace), "ydist 2.500000\n"
                               "T\n"
                               "0.000000\t0.500000\t1.000000\t1.500000\t\n"
                               "2.000000\t2.500000\t3.000000\t3.500000\t\n"
                               "4.000000\t4.500000\t5.000000\t5.500000\t\n"
                               "6.000000\t6.500000\t7.000000\t7.500000\t\n"
                               "QM: 1.000000\n"
                               "T2\n"
                               "-0.000000\t-0.250000\t-0.500000\t-0.750000\t\n"
                               "-1.000000\t-1.250000\t-1.500000\t-1.750000\t\n"
                               "-2.000000\t-2.250000\t-2.500000\t-2.750000\t\n"
                               "-3.000000\t-3.250000\t-3.500000\t-3.750000\t\n"
                               "rot 0.125000 -1.500000 3.000000 len 1.000000\n");
}

} // namespace
