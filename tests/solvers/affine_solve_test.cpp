// SPDX-License-Identifier: MIT
#include <orthopose/solvers/affine_solve.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <orthopose/testing/scene_sim.h>

namespace {

using Mat = float[4][4];

struct Planes {
    static constexpr int kCap = 32;
    float O[kCap][4];
    float N[kCap][3];
    float D[kCap];
    int n = 0;

    void add(float px, float py, float pz, float pw, float nx, float ny, float nz, float d)
    {
        const float o[4] = {px, py, pz, pw};
        const float nn[3] = {nx, ny, nz};
        std::memcpy(O[n], o, sizeof o);
        std::memcpy(N[n], nn, sizeof nn);
        D[n] = d;
        ++n;
    }
};

struct Steps {
    int nIter;
    float stepRot, stepPos, stepDecay;
    int constrainRot;
};

void solve(Mat M, const Planes &pl, const Steps &s)
{
    AffineSolveQuiet(M, pl.O, pl.N, pl.D, pl.n, s.nIter, s.stepRot, s.stepPos, s.stepDecay,
                     s.constrainRot);
}

void copy(Mat dst, const Mat src)
{
    std::memcpy(dst, src, sizeof(Mat));
}

bool same_bits(const Mat a, const Mat b)
{
    return std::memcmp(a, b, sizeof(Mat)) == 0;
}

double row_length(const Mat M, int r)
{
    return std::sqrt(double(M[r][0]) * M[r][0] + double(M[r][1]) * M[r][1] +
                     double(M[r][2]) * M[r][2]);
}

// Signed distances of the carried points from their planes, summed as
// absolute values, in double.
double total_residual(const Mat M, const Planes &pl)
{
    double sum = 0.0;
    for (int i = 0; i < pl.n; ++i) {
        double e = -pl.D[i];
        for (int a = 0; a < 3; ++a) {
            double r = 0.0;
            for (int c = 0; c < 4; ++c)
                r += double(M[a][c]) * pl.O[i][c];
            e += r * pl.N[i][a];
        }
        sum += std::fabs(e);
    }
    return sum;
}

// ---- Output and the iteration count --------------------------------------------

class NoIterations : public testing::TestWithParam<int> {};

TEST_P(NoIterations, PrintsBothLinesAndLeavesMUnchanged)
{
    Planes pl;
    pl.add(1, 2, 3, 1, 1, 0, 0, 50);
    Mat M = {{1, 0.5f, 0, 1}, {0, 1, 0, 2}, {0, 0.5f, 1, 2}, {0.3f, 0.2f, 0.1f, 1}};
    Mat before;
    copy(before, M);

    testing::internal::CaptureStdout();
    AffineSolve(M, pl.O, pl.N, pl.D, pl.n, GetParam(), 1, 1, 0.5f, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "iter x y z error\n"
              "AffineSolve: pos: 1.000000 2.000000 2.000000 dist: 3.000000\n");
    EXPECT_TRUE(same_bits(M, before));
}

INSTANTIATE_TEST_SUITE_P(Counts, NoIterations, testing::Values(0, -1, INT_MIN));

TEST(AffineSolvePrinting, PrintsTheQuietResult)
{
    Planes pl;
    pl.add(0, 0, 0, 1, 0.6f, 0.8f, 0, 2);
    pl.add(1, 0, 0, 1, 0, 0, 1, -1);
    Mat quiet = {{1, 0, 0, 0.1f}, {0, 1, 0, 0.2f}, {0, 0, 1, 0.3f}, {0, 0, 0, 1}};
    Mat printed;
    copy(printed, quiet);
    const Steps s{40, 0.1f, 0.5f, 0.9f, 1};

    testing::internal::CaptureStdout();
    solve(quiet, pl, s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    AffineSolve(printed, pl.O, pl.N, pl.D, pl.n, s.nIter, s.stepRot, s.stepPos, s.stepDecay,
                s.constrainRot);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(same_bits(quiet, printed));
    const float x = quiet[0][3], y = quiet[1][3], z = quiet[2][3];
    char last[128];
    std::snprintf(last, sizeof last, "AffineSolve: pos: %f %f %f dist: %f\n", double(x), double(y),
                  double(z), std::sqrt(double(x) * x + double(y) * y + double(z) * z));
    EXPECT_EQ(out, std::string("iter x y z error\n") + last);
}

// ---- Stopping ------------------------------------------------------------------

// Rows of length 2 that are orthogonal, and planes that hold every carried
// point exactly: nothing moves, not even the row renormalisation, which would
// halve the rows if the first iteration went on.
class ExactPlanes : public testing::TestWithParam<int> {};

TEST_P(ExactPlanes, StopAtOnce)
{
    Mat M = {{0, 2, 0, 0.5f}, {-2, 0, 0, 3}, {0, 0, 2, -1}, {0.5f, 0.5f, 0.5f, 1}};
    const float pts[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {-1, 2, 0}, {2, -1, 3}};
    Planes pl;
    for (const auto &p : pts) {
        float q[3];
        for (int a = 0; a < 3; ++a)
            q[a] = M[a][0] * p[0] + M[a][1] * p[1] + M[a][2] * p[2] + M[a][3];
        pl.add(p[0], p[1], p[2], 1, 1, 0, 0, q[0]);
        pl.add(p[0], p[1], p[2], 1, 0, 0, 1, q[2]);
    }
    Mat before;
    copy(before, M);
    solve(M, pl, {50, 1, 1, 0.5f, GetParam()});
    EXPECT_TRUE(same_bits(M, before));
}

INSTANTIATE_TEST_SUITE_P(ConstrainRot, ExactPlanes, testing::Values(0, 1));

// ---- Steps -----------------------------------------------------------------------

// Two points on the x axis, (1, 0, 0) and (2, 0, 0), against the plane x = 0:
// the gradient touches only M[0][0] and M[0][3], and its two parts are
// G00 = 5 M00 + 3 M03 and G03 = 3 M00 + 2 M03. Each case starts where one
// part is exactly zero, so the first iteration steps only on the other; the
// second iteration then shows the idle part's step length still unshrunk.
struct OnePartCase {
    const char *name;
    float M00, M03;
    float after1[2]; // M00, M03 after one iteration
    float after2[2]; // and after two
};

const OnePartCase kOnePartCases[] = {
    // G00 = 1, G03 = 0: the 3x3 part moves by stepRot = 1, then
    // G00 = -4, G03 = -3: both move, the translation by its full 1.
    {"RotationOnly", 2, -3, {1, -3}, {1.5f, -2}},
    // G00 = 0, G03 = -1: the translation moves by stepPos = 1, then
    // G00 = 3, G03 = 1: both move, the 3x3 part by its full 1.
    {"TranslationOnly", 3, -5, {3, -4}, {2, -4.5f}},
};

void PrintTo(const OnePartCase &c, std::ostream *os)
{
    *os << c.name;
}

class OnePartErring : public testing::TestWithParam<OnePartCase> {};

TEST_P(OnePartErring, MovesAndShrinksOnlyThatPart)
{
    const OnePartCase &c = GetParam();
    Planes pl;
    pl.add(1, 0, 0, 1, 1, 0, 0, 0);
    pl.add(2, 0, 0, 1, 1, 0, 0, 0);
    const Mat start = {{c.M00, 0.25f, -0.5f, c.M03}, {0.1f, 1, 0.2f, 7}, {0.3f, 0.4f, 1, 8},
                       {0, 0, 0, 1}};

    // One iteration is exact arithmetic: the erring entry moves by 1, and
    // every other entry, the idle part's included, keeps its bits.
    Mat M;
    copy(M, start);
    solve(M, pl, {1, 1, 1, 0.5f, 0});
    Mat expected;
    copy(expected, start);
    expected[0][0] = c.after1[0];
    expected[0][3] = c.after1[1];
    EXPECT_TRUE(same_bits(M, expected)) << M[0][0] << " " << M[0][3];

    copy(M, start);
    solve(M, pl, {2, 1, 1, 0.5f, 0});
    EXPECT_FLOAT_EQ(M[0][0], c.after2[0]);
    EXPECT_FLOAT_EQ(M[0][3], c.after2[1]);
}

INSTANTIATE_TEST_SUITE_P(Parts, OnePartErring, testing::ValuesIn(kOnePartCases),
                         [](const auto &info) { return std::string(info.param.name); });

// One observation drives M[0][0] towards 0 (a point with w = 0 has no
// translation gradient), another M[1][3] (a point at the origin has no 3x3
// gradient). Each step moves its entry by exactly its step length, so the
// movements show the lengths: step * decay^k for the k-th step.
TEST(AffineSolveSteps, LengthsShrinkGeometrically)
{
    Planes pl;
    pl.add(1, 0, 0, 0, 1, 0, 0, 0);
    pl.add(0, 0, 0, 1, 0, 1, 0, 0);
    const Mat start = {{50, 0, 0, 0}, {0, 1, 0, 80}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const float stepRot = 2, stepPos = 3, decay = 0.8f;

    float prev_rot = start[0][0], prev_pos = start[1][3];
    double expect_rot = stepRot, expect_pos = stepPos;
    for (int k = 1; k <= 10; ++k) {
        Mat M;
        copy(M, start);
        solve(M, pl, {k, stepRot, stepPos, decay, 0});
        EXPECT_NEAR(prev_rot - M[0][0], expect_rot, 2e-5) << "step " << k;
        EXPECT_NEAR(prev_pos - M[1][3], expect_pos, 2e-5) << "step " << k;
        prev_rot = M[0][0];
        prev_pos = M[1][3];
        expect_rot *= decay;
        expect_pos *= decay;
    }
}

// ---- Keeping the 3x3 part a rotation ---------------------------------------------

Planes scattered_planes(int n, const Mat truth, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> coord(-0.1f, 0.1f);
    std::normal_distribution<float> dir(0.0f, 1.0f);
    Planes pl;
    for (int i = 0; i < n; ++i) {
        const float p[3] = {coord(gen), coord(gen), coord(gen)};
        float nn[3] = {dir(gen), dir(gen), dir(gen)};
        const float len = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
        double d = 0.0;
        for (int a = 0; a < 3; ++a) {
            nn[a] /= len;
            d += nn[a] * (truth[a][0] * p[0] + truth[a][1] * p[1] + truth[a][2] * p[2] +
                          truth[a][3]);
        }
        pl.add(p[0], p[1], p[2], 1, nn[0], nn[1], nn[2], float(d));
    }
    return pl;
}

void pose_matrix(Mat M, const orthopose::sim::Pose &pose)
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            M[r][c] = float(pose.R[r][c]);
        M[r][3] = float(pose.t[r]);
    }
    M[3][0] = M[3][1] = M[3][2] = 0;
    M[3][3] = 1;
}

class ConstrainedRows : public testing::TestWithParam<int> {};

TEST_P(ConstrainedRows, LeaveEveryIterationWithUnitLength)
{
    Mat truth;
    pose_matrix(truth, orthopose::sim::FarPose());
    const Planes pl = scattered_planes(12, truth, 3);
    Mat M = {{1.3f, 0.2f, -0.1f, 0.2f}, {0.3f, 0.9f, 0.4f, 2}, {-0.2f, 0.1f, 0.7f, 0}, {0, 0, 0, 1}};
    solve(M, pl, {GetParam(), 0.05f, 0.1f, 0.9f, 1});
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(row_length(M, r), 1.0, 1e-6) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(Iterations, ConstrainedRows, testing::Values(1, 2, 25));

// Without data and with zero step lengths only the renormalisation changes
// M: rows of length 2 and 4 become unit rows, a row of length 5e-5 stays,
// and the bottom row is divided by (2 + 4) / 2, the mean of rows 0 and 2.
TEST(AffineSolveRenormalisation, ScalesBottomRowByMeanOfRowsZeroAndTwo)
{
    Mat M = {{2, 0, 0, 5}, {5e-5f, 0, 0, 6}, {0, 0, -4, 7}, {0.3f, 0.6f, 0.9f, 1}};
    const Planes none{};
    solve(M, none, {1, 0, 0, 0.5f, 1});

    const Mat expected = {{1, 0, 0, 5}, {5e-5f, 0, 0, 6}, {0, 0, -1, 7},
                          {0.3f * (1 / 3.0f), 0.6f * (1 / 3.0f), 0.9f * (1 / 3.0f), 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(M[r][c], expected[r][c]) << r << "," << c;
}

// ---- Failure ------------------------------------------------------------------------

class NanData : public testing::TestWithParam<int> {};

TEST_P(NanData, TakesNoStep)
{
    Mat truth;
    pose_matrix(truth, orthopose::sim::FarPose());
    Planes pl = scattered_planes(8, truth, 5);
    pl.D[3] = NAN;
    const Mat start = {{1.5f, 0.2f, -0.1f, 0.2f}, {0.3f, 0.9f, 0.4f, 2}, {-0.2f, 0.1f, 0.7f, 0},
                       {0.2f, 0.4f, 0.6f, 1}};
    Mat M;
    copy(M, start);
    solve(M, pl, {20, 0.05f, 0.1f, 0.9f, GetParam()});

    if (!GetParam()) {
        EXPECT_TRUE(same_bits(M, start));
        return;
    }
    // Only the renormalisation acts: the rows keep their directions, the
    // translation keeps its bits, the bottom row is scaled once by the mean
    // length of rows 0 and 2 (later iterations find that mean at 1).
    const double avg = 0.5 * (row_length(start, 0) + row_length(start, 2));
    for (int r = 0; r < 3; ++r) {
        const double len = row_length(start, r);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(M[r][c], start[r][c] / len, 1e-6) << r << "," << c;
        EXPECT_TRUE(std::memcmp(&M[r][3], &start[r][3], sizeof(float)) == 0);
        EXPECT_NEAR(M[3][r], start[3][r] / avg, 1e-6);
    }
    EXPECT_EQ(M[3][3], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(ConstrainRot, NanData, testing::Values(0, 1));

// ---- Refinement ---------------------------------------------------------------------

// From a perturbed pose the descent brings the points much closer to their
// planes and the translation back towards the true one.
TEST(AffineSolveRefinement, ApproachesTheTruePose)
{
    Mat truth;
    pose_matrix(truth, orthopose::sim::FarPose());
    const Planes pl = scattered_planes(24, truth, 11);

    Mat M;
    copy(M, truth);
    M[0][3] += 0.05f;
    M[1][3] -= 0.08f;
    M[2][3] += 0.03f;
    M[0][1] += 0.05f;
    M[2][0] -= 0.04f;
    const double before = total_residual(M, pl);
    solve(M, pl, {400, 0.02f, 0.05f, 0.98f, 1});

    EXPECT_LT(total_residual(M, pl), before / 100);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(M[r][3], truth[r][3], 1e-3) << "row " << r;
}

} // namespace
