// SPDX-License-Identifier: MIT
// AffineSolveQuiet against a reference that rounds every single-precision
// step through memory, so that no compiler can fuse two steps, contract a
// product into a sum or keep a value wider than the type it is stored in.
// The solver must give the reference's bits whatever the build type and the
// optimiser: this is the test that runs in the release preset (-O3), where an
// optimiser that merges the two double additions into one entry of the
// gradient, and so skips the rounding between them, shows up.
#include <orthopose/solvers/affine_solve.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <test_support/affine_problem.h>

namespace {

using orthopose::test::AffineProblem;
using orthopose::test::make_affine_problem;

using Mat = float[4][4];

// ---- The reference: one rounding per operation ------------------------------

float add(float a, float b)
{
    volatile float s = a + b;
    return s;
}
float sub(float a, float b)
{
    volatile float s = a - b;
    return s;
}
float mul(float a, float b)
{
    volatile float p = a * b;
    return p;
}
double add(double a, double b)
{
    volatile double s = a + b;
    return s;
}
double mul(double a, double b)
{
    volatile double p = a * b;
    return p;
}
float single(double x)
{
    volatile float f = static_cast<float>(x);
    return f;
}

void reference_affine_solve(Mat M, const float O[][4], const float N[][3], const float *D,
                            int nPoints, int nIter, float stepRot, float stepPos, float stepDecay,
                            int constrainRot)
{
    const double tol = 1e-4;
    for (int iter = 0; iter < nIter; ++iter) {
        float G[3][4] = {};
        for (int i = 0; i < nPoints; ++i) {
            const float *p = O[i];
            const float *n = N[i];
            float r[3];
            for (int k = 0; k < 3; ++k) {
                r[k] = 0.0f;
                for (int c = 0; c < 4; ++c)
                    r[k] = add(r[k], mul(M[k][c], p[c]));
            }
            const float e =
                add(add(sub(mul(r[0], n[0]), D[i]), mul(r[1], n[1])), mul(r[2], n[2]));
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 4; ++c)
                    G[a][c] = add(G[a][c], mul(mul(p[c], n[a]), e));
        }
        if (constrainRot) {
            const auto dot = [&](int a, int b) {
                return add(add(add(0.0f, mul(M[a][0], M[b][0])), mul(M[a][1], M[b][1])),
                           mul(M[a][2], M[b][2]));
            };
            const double c01 = mul(2.0, double(dot(0, 1)));
            const double c02 = mul(2.0, double(dot(0, 2)));
            const double c12 = mul(2.0, double(dot(1, 2)));
            const auto step = [](float &g, double c, float m) {
                g = single(add(double(g), mul(c, double(m))));
            };
            for (int c = 0; c < 3; ++c) {
                step(G[0][c], c01, M[1][c]);
                step(G[0][c], c02, M[2][c]);
                step(G[1][c], c12, M[2][c]);
                step(G[1][c], c01, M[0][c]);
                step(G[2][c], c12, M[1][c]);
                step(G[2][c], c02, M[0][c]);
            }
        }
        double errRot = 0.0;
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c)
                errRot = add(errRot, std::fabs(double(G[a][c])));
        double errPos = 0.0;
        for (int a = 0; a < 3; ++a)
            errPos = add(errPos, std::fabs(double(G[a][3])));

        if (errRot <= tol && errPos <= tol)
            break;
        if (errRot > tol) {
            volatile double q = double(stepRot) / errRot;
            const float s = single(q);
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c)
                    M[a][c] = sub(M[a][c], mul(G[a][c], s));
            stepRot = mul(stepDecay, stepRot);
        }
        if (errPos > tol) {
            volatile double q = double(stepPos) / errPos;
            const float s = single(q);
            for (int a = 0; a < 3; ++a)
                M[a][3] = sub(M[a][3], mul(G[a][3], s));
            stepPos = mul(stepPos, stepDecay);
        }
        if (constrainRot) {
            float len[3];
            for (int r = 0; r < 3; ++r) {
                double sq = 0.0;
                for (int c = 0; c < 3; ++c)
                    sq = add(sq, mul(double(M[r][c]), double(M[r][c])));
                volatile double root = std::sqrt(sq);
                len[r] = single(root);
            }
            const float avg = mul(add(len[0], len[2]), 0.5f);
            if (double(avg) > tol) {
                volatile float inv = 1.0f / avg;
                for (int c = 0; c < 3; ++c)
                    M[3][c] = mul(M[3][c], inv);
            }
            for (int r = 0; r < 3; ++r) {
                if (double(len[r]) > tol) {
                    volatile float inv = 1.0f / len[r];
                    for (int c = 0; c < 3; ++c)
                        M[r][c] = mul(M[r][c], inv);
                }
            }
        }
    }
}

// ---- Cases -------------------------------------------------------------------------

// A table of settings; the inputs come from make_affine_problem.
struct Case {
    unsigned seed;
    int nPoints;
    int nIter;
    float stepRot, stepPos, stepDecay;
    int constrainRot;
};

std::string describe(const Case &c)
{
    std::ostringstream os;
    os << "seed " << c.seed << ", " << c.nPoints << " points, " << c.nIter << " iterations, steps "
       << c.stepRot << " " << c.stepPos << " decay " << c.stepDecay << ", constrainRot "
       << c.constrainRot;
    return os.str();
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << describe(c);
}

std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// First entry where the two differ, as text, or "" when every bit agrees.
std::string first_difference(const Mat got, const Mat want)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (bits(got[r][c]) != bits(want[r][c])) {
                std::ostringstream os;
                os << "M[" << r << "][" << c << "] = " << std::hexfloat << got[r][c]
                   << ", the reference " << want[r][c];
                return os.str();
            }
    return "";
}

// Many seeds for each setting: a fused pair of additions changes the bits of
// a fraction of the calls only, so one call proves little.
class AffineSolveBits : public testing::TestWithParam<Case> {};

TEST_P(AffineSolveBits, MatchesTheOnceRoundedReference)
{
    const Case base = GetParam();
    int differing = 0;
    std::string first;
    constexpr unsigned kSeeds = 64;
    for (unsigned s = 0; s < kSeeds; ++s) {
        Case c = base;
        c.seed = base.seed + s;
        const AffineProblem pr = make_affine_problem(c.seed, c.nPoints);
        Mat got, want;
        std::memcpy(got, pr.start, sizeof(Mat));
        std::memcpy(want, pr.start, sizeof(Mat));
        AffineSolveQuiet(got, pr.O, pr.N, pr.D, pr.n, c.nIter, c.stepRot, c.stepPos,
                         c.stepDecay, c.constrainRot);
        reference_affine_solve(want, pr.O, pr.N, pr.D, pr.n, c.nIter, c.stepRot, c.stepPos,
                               c.stepDecay, c.constrainRot);
        const std::string diff = first_difference(got, want);
        if (!diff.empty() && differing++ == 0)
            first = describe(c) + ": " + diff;
    }
    EXPECT_EQ(differing, 0) << differing << " of " << kSeeds << " calls differ; the first, "
                            << first;
}

const Case kCases[] = {
    // The orthogonality penalty and the row renormalisation, short and long.
    {100, 12, 1, 0.05f, 0.1f, 0.9f, 1},
    {200, 12, 8, 0.05f, 0.1f, 0.9f, 1},
    {300, 24, 60, 0.02f, 0.05f, 0.98f, 1},
    {400, 32, 200, 0.01f, 0.02f, 0.99f, 1},
    // Without it: the data gradient and the two steps alone.
    {500, 12, 8, 0.05f, 0.1f, 0.9f, 0},
    {600, 32, 200, 0.01f, 0.02f, 0.99f, 0},
    // No data: the penalty alone drives the 3x3 part.
    {700, 0, 20, 0.05f, 0.1f, 0.9f, 1},
};

INSTANTIATE_TEST_SUITE_P(Settings, AffineSolveBits, testing::ValuesIn(kCases),
                         [](const auto &info) {
                             const Case &c = info.param;
                             std::ostringstream name;
                             name << "n" << c.nPoints << "_iter" << c.nIter
                                  << (c.constrainRot ? "_rot" : "_free");
                             return name.str();
                         });

// The reference itself, pinned to the bits it gives (the same with GCC and
// Clang at every optimisation level, since it rounds through memory), so
// that a change to the reference cannot hide one in the solver.
TEST(AffineSolveBitsReference, GivesTheRecordedBits)
{
    const Case c{42, 12, 8, 0.05f, 0.1f, 0.9f, 1};
    const AffineProblem pr = make_affine_problem(c.seed, c.nPoints);
    Mat M;
    std::memcpy(M, pr.start, sizeof(Mat));
    reference_affine_solve(M, pr.O, pr.N, pr.D, pr.n, c.nIter, c.stepRot, c.stepPos,
                           c.stepDecay, c.constrainRot);
    const std::uint32_t expected[16] = {
        0x3f1401a5, 0xbf3c5e26, 0x3eb48775, 0xbe3bef9e, 0x3f2207f6, 0x3f2e7440,
        0x3ebc1fd3, 0x401bad42, 0xbf02a480, 0x3c447620, 0x3f5c225f, 0x3e34cdd6,
        0x3d0a9ec4, 0x3d59ce34, 0xbd2098ee, 0x3f800000};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(bits(M[r][k]), expected[4 * r + k]) << "M[" << r << "][" << k << "]";
}

} // namespace
