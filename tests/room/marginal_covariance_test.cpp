// SPDX-License-Identifier: MIT
// The marginal covariance through the Schur complement against Ceres' own
// covariance estimation on the same problem.
#include "marginal_covariance.h"

#include <array>
#include <cmath>
#include <vector>

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <gtest/gtest.h>

namespace {

using orthopose::room::detail::MarginalCovariance;
using orthopose::room::detail::MarginalCovarianceInput;

// A point of the world seen in a rig's frame: q (p - c) = observed.
struct SeenPoint {
    // What the rig measured, in its own frame. The constructor of Fixture first leaves this at
    // zero to get the model's prediction, then fills it in.
    double observed[3];
    // Templated because Ceres calls it with its derivative type, while Fixture calls it with plain
    // doubles.
    template <class T>
    bool operator()(const T *q, const T *c, const T *p, T *r) const
    {
        const T d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        T seen[3];
        ceres::QuaternionRotatePoint(q, d, seen);
        // The factor of 100 weights each component as if its standard deviation were 0.01, and so
        // sets the scale of the covariances compared below.
        for (int k = 0; k < 3; ++k)
            r[k] = (seen[k] - T(observed[k])) * T(100.0);
        return true;
    }
};

// A small problem with known poses and points. The Ceres problem keeps raw pointers into q, c and
// p, so these vectors must not be resized once the constructor has added the residuals.
struct Fixture {
    std::vector<std::array<double, 4>> q;
    std::vector<std::array<double, 3>> c;
    std::vector<std::array<double, 3>> p;
    ceres::QuaternionManifold manifold;
    // Declared after the manifold, so it is destroyed first. One manifold serves all the
    // quaternions, which is why the problem must not delete it.
    ceres::Problem problem{[] {
        ceres::Problem::Options o;
        o.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        return o;
    }()};
    // One block per point and rig, point by point: rig r of point i is at i * rigs + r.
    std::vector<ceres::ResidualBlockId> residuals;

    Fixture(int rigs, int points, bool robust) : q(rigs), c(rigs), p(points)
    {
        for (int r = 0; r < rigs; ++r) {
            const double a = 0.3 * r + 0.1;
            // The factors 0.2, -0.5 and 0.84 have squares that sum to 0.9956, so the quaternion is
            // only nearly of unit length and is normalised below.
            q[r] = {std::cos(a), 0.2 * std::sin(a), -0.5 * std::sin(a), 0.84 * std::sin(a)};
            const double n = std::hypot(std::hypot(q[r][0], q[r][1]), std::hypot(q[r][2], q[r][3]));
            for (double &v : q[r])
                v /= n;
            c[r] = {std::cos(2.0 * r), std::sin(2.0 * r), 0.5 * r};
        }
        for (int i = 0; i < points; ++i)
            p[i] = {std::sin(1.7 * i), std::cos(0.9 * i), 0.1 * i - 1};
        // Observations a little off the model, so the residuals are not 0.
        for (int i = 0; i < points; ++i)
            for (int r = 0; r < rigs; ++r) {
                // With observed at zero, the functor returns 100 times the predicted position;
                // dividing by 100 below recovers the prediction.
                SeenPoint f{};
                double zero[3];
                f(q[r].data(), c[r].data(), p[i].data(), zero);
                // Each residual becomes a sine of size up to 1. The squared norm of a block stays
                // between about 1.4 and 1.6, above the Huber threshold of 1, so the robust run
                // really does change the weights.
                for (int k = 0; k < 3; ++k)
                    f.observed[k] = zero[k] / 100.0 + 0.01 * std::sin(7.0 * i + 3.0 * r + k);
                auto *cost = new ceres::AutoDiffCostFunction<SeenPoint, 3, 4, 3, 3>(new SeenPoint(f));
                // The problem owns the cost and the loss, as its options change the ownership of
                // manifolds only.
                residuals.push_back(problem.AddResidualBlock(cost, robust ? new ceres::HuberLoss(1.0) : nullptr,
                                                             q[r].data(), c[r].data(), p[i].data()));
            }
        // A manifold can only be set on a block the problem already knows, so this follows the
        // residuals. It reduces four quaternion values to three tangent directions.
        for (int r = 0; r < rigs; ++r)
            problem.SetManifold(q[r].data(), &manifold);
        // The gauge: the first rig fixed, and the scale through one point.
        problem.SetParameterBlockConstant(q[0].data());
        problem.SetParameterBlockConstant(c[0].data());
        problem.SetParameterBlockConstant(p[0].data());
    }

    // A copy's problem would still point into the vectors of the original.
    Fixture(const Fixture &) = delete;
};

TEST(MarginalCovariance, EqualsCeresCovarianceOfTheKeptBlocks)
{
    for (bool robust : {false, true}) {
        Fixture f(4, 30, robust);
        MarginalCovarianceInput input;
        for (auto &p : f.p)
            input.eliminated.push_back(p.data());
        for (std::size_t r = 0; r < f.q.size(); ++r) {
            input.kept.push_back(f.q[r].data());
            input.kept.push_back(f.c[r].data());
        }
        // Residuals grouped by point, as the function wants them.
        for (std::size_t i = 0; i < f.p.size(); ++i)
            for (std::size_t r = 0; r < f.q.size(); ++r)
                input.residuals.push_back(f.residuals[i * f.q.size() + r]);
        std::vector<std::vector<double>> ours;
        ASSERT_TRUE(MarginalCovariance(f.problem, input, &ours));

        ceres::Covariance::Options options;
        ceres::Covariance covariance(options);
        std::vector<std::pair<const double *, const double *>> blocks;
        for (double *b : input.kept)
            blocks.push_back({b, b});
        ASSERT_TRUE(covariance.Compute(blocks, &f.problem));
        for (std::size_t k = 0; k < input.kept.size(); ++k) {
            // Ceres has no uncertainty to give for a fixed block, and ours marks one by an empty
            // matrix. Here these are the first two kept blocks, q[0] and c[0].
            if (f.problem.IsParameterBlockConstant(input.kept[k])) {
                EXPECT_TRUE(ours[k].empty());
                continue;
            }
            // Three for quaternions as well as positions, so each block has nine entries.
            const int n = f.problem.ParameterBlockTangentSize(input.kept[k]);
            std::vector<double> theirs(n * n);
            ASSERT_TRUE(covariance.GetCovarianceBlockInTangentSpace(input.kept[k], input.kept[k], theirs.data()));
            ASSERT_EQ(ours[k].size(), theirs.size());
            // The bound is absolute for small entries and relative for large ones.
            for (int i = 0; i < n * n; ++i)
                EXPECT_NEAR(ours[k][i], theirs[i], 1e-9 * (1 + std::fabs(theirs[i])))
                    << "block " << k << " entry " << i << (robust ? " robust" : "");
        }
    }
}

TEST(MarginalCovariance, UndeterminedBlocksAreAFailure)
{
    // The second rig sees one point only: three residuals for six unknowns.
    Fixture f(2, 10, false);
    MarginalCovarianceInput input;
    for (auto &p : f.p)
        input.eliminated.push_back(p.data());
    // The first rig is fixed, so only the second rig's blocks are asked for.
    input.kept = {f.q[1].data(), f.c[1].data()};
    for (std::size_t i = 0; i < f.p.size(); ++i) {
        // With two rigs, index i * 2 is the first rig's view of point i and i * 2 + 1 the
        // second's. The latter is removed from the problem for all points but the first, so that
        // the problem and the input list agree.
        input.residuals.push_back(f.residuals[i * 2]);
        if (i == 0)
            input.residuals.push_back(f.residuals[1]);
        else
            f.problem.RemoveResidualBlock(f.residuals[i * 2 + 1]);
    }
    std::vector<std::vector<double>> ours;
    EXPECT_FALSE(MarginalCovariance(f.problem, input, &ours));
}

} // namespace
