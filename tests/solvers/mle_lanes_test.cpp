// SPDX-License-Identifier: MIT
// The refinement's two lane types, the compiler's vector extension and the
// portable struct, give the same bits: in their comparisons, in the arc
// tangent on both sides of its series threshold, and in the residuals and normal equations at poses
// near and far from the truth; and the cost alone is theirs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <orthopose/linalg/rotation.h>

#include "mle_residuals.h"

namespace {

using namespace orthopose::linalg;
using orthopose::mle::Normal;
using orthopose::mle::PortableLanes;
using orthopose::mle::Pose;
using orthopose::mle::Problem;

#if ORTHOPOSE_HAVE_VECTOR_EXTENSION
using orthopose::mle::VectorLanes;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// within() and positive() of every pair of the values that comparisons
// treat apart (signed zeros, subnormals, infinities, NaN) agree in both lane
// types and with the comparisons of each lane.
TEST(MleLanes, ComparisonsAreTheSameInBothLaneTypes)
{
    const double values[] = {1.0, -1.0, 0.0, -0.0, 4.9e-324, -4.9e-324, 0.5, -0.5, INFINITY, -INFINITY, NAN};
    for (const double a : values)
        for (const double b : values) {
            const bool both_positive = a > 0.0 && b > 0.0;
            const bool both_within = std::fabs(a) < 0.5 && std::fabs(b) < 0.5;
            const VectorLanes v = {a, b}, v_limit = {0.5, 0.5};
            const PortableLanes p = {a, b}, p_limit = {0.5, 0.5};
            EXPECT_EQ(orthopose::mle::positive(v), both_positive) << a << ", " << b;
            EXPECT_EQ(positive(p), both_positive) << a << ", " << b;
            EXPECT_EQ(orthopose::mle::within(v, v_limit), both_within) << a << ", " << b;
            EXPECT_EQ(within(p, p_limit), both_within) << a << ", " << b;
        }
}

TEST(MleLanes, ArcTangentIsTheSameInBothLaneTypes)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> log_ratio(-12.0, 1.0);
    std::uniform_real_distribution<double> den(0.1, 10.0);
    std::bernoulli_distribution negative(0.5);
    int series = 0, library = 0;
    for (int i = 0; i < 20000; ++i) {
        double num[2], d[2];
        for (int lane = 0; lane < 2; ++lane) {
            d[lane] = den(rng);
            num[lane] = d[lane] * std::pow(10.0, log_ratio(rng)) * (negative(rng) ? -1.0 : 1.0);
        }
        if (i % 100 == 0) // on the threshold itself
            num[i % 200 == 0 ? 0 : 1] = 1e-2 * d[0];
        const VectorLanes v = orthopose::mle::angle(VectorLanes{num[0], num[1]}, VectorLanes{d[0], d[1]});
        const PortableLanes p =
            orthopose::mle::angle(PortableLanes{num[0], num[1]}, PortableLanes{d[0], d[1]});
        ASSERT_TRUE(same_bits(v[0], p[0]) && same_bits(v[1], p[1]))
            << "atan2 of (" << num[0] << ", " << num[1] << ") over (" << d[0] << ", " << d[1] << ")";
        const bool near = std::fabs(num[0]) < 1e-2 * d[0] && std::fabs(num[1]) < 1e-2 * d[1];
        (near ? series : library) += 1;
    }
    EXPECT_GT(series, 1000);
    EXPECT_GT(library, 1000);
}

// Random sensors within 10 cm of their centroid, 0.5 to 6 m away, seen
// exactly from a random pose; evaluated at that pose moved by up to
// `offset` radians about each axis and `offset` times the distance along
// each.
struct Case {
    Problem problem;
    Pose pose;
};

Case random_case(std::mt19937_64 &rng, double offset)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const auto random_vector = [&](double scale) {
        return Vec3{scale * unit(rng), scale * unit(rng), scale * unit(rng)};
    };
    Case out;
    Problem &P = out.problem;
    P.n = 4 + static_cast<int>(rng() % (MLE_MAX_POINTS - 3));
    const Mat33 R = RotationFromVector(random_vector(3.0));
    const Vec3 c = {0.3 * unit(rng), 0.5 + 2.75 * (1.0 + unit(rng)), 0.3 * unit(rng)};
    for (int i = 0; i < P.n; ++i) {
        const Vec3 q = random_vector(0.1);
        const Vec3 p = R * q + c;
        for (int k = 0; k < 3; ++k)
            P.q[k][i] = q[k];
        P.tan0[i] = p[0] / p[1];
        P.tan1[i] = p[2] / p[1];
    }
    out.pose = {RotationFromVector(random_vector(offset)) * R, c + Norm(c) * random_vector(offset)};
    return out;
}

TEST(MleLanes, NormalEquationsAreTheSameInBothLaneTypes)
{
    std::mt19937_64 rng(11);
    int behind = 0;
    for (const double offset : {0.0, 1e-6, 1e-3, 0.05, 1.5})
        for (int i = 0; i < 2000; ++i) {
            const Case c = random_case(rng, offset);
            Normal v, p;
            const bool v_front = orthopose::mle::evaluate<VectorLanes>(v, c.pose, c.problem);
            const bool p_front = orthopose::mle::evaluate<PortableLanes>(p, c.pose, c.problem);
            ASSERT_EQ(v_front, p_front) << "offset " << offset << ", case " << i;
            if (!v_front) {
                ++behind;
                continue;
            }
            ASSERT_EQ(std::memcmp(&v, &p, sizeof v), 0) << "offset " << offset << ", case " << i;
        }
    EXPECT_GT(behind, 0); // the far poses put some points behind the station
}

// The cost alone, which the closed-form starts are judged by, is the
// normal equations' cost to the bit, in both lane types; infinite where a
// point is behind the station or the cost exceeds the bound; and the sum of
// the points' own costs.
template <class L>
void expect_cost_as_evaluated(const Case &c, const char *lanes)
{
    Normal N;
    const bool front = orthopose::mle::evaluate<L>(N, c.pose, c.problem);
    const double cost = orthopose::mle::cost<L>(c.pose, c.problem, INFINITY);
    if (!front) {
        EXPECT_EQ(cost, INFINITY) << lanes;
        return;
    }
    EXPECT_TRUE(same_bits(cost, N.cost)) << lanes;
    EXPECT_EQ(orthopose::mle::cost<L>(c.pose, c.problem, cost), cost) << lanes;
    EXPECT_EQ(orthopose::mle::cost<L>(c.pose, c.problem, 0.999 * cost), INFINITY) << lanes;
    double sum = 0.0;
    for (int i = 0; i < c.problem.n; ++i)
        sum += orthopose::mle::point_cost<L>(c.pose, c.problem, i);
    EXPECT_NEAR(sum, cost, 1e-12 * cost) << lanes;
}

TEST(MleLanes, CostIsTheNormalEquationsCost)
{
    std::mt19937_64 rng(12);
    for (const double offset : {1e-6, 1e-3, 0.05, 1.5})
        for (int i = 0; i < 500; ++i) {
            const Case c = random_case(rng, offset);
            expect_cost_as_evaluated<VectorLanes>(c, "vector lanes");
            expect_cost_as_evaluated<PortableLanes>(c, "portable lanes");
        }
}
#else
TEST(MleLanes, ArcTangentIsTheSameInBothLaneTypes)
{
    GTEST_SKIP() << "this compiler has no vector extension; the solver uses the portable lanes";
}
#endif

} // namespace
