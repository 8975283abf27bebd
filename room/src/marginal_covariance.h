// SPDX-License-Identifier: MIT
// The covariance of some parameter blocks of a Ceres problem with the others
// marginalised out through the Schur complement: what ceres::Covariance
// gives for them, in the blocks' tangent spaces, computed in the time of one
// pass over the Jacobian when the eliminated blocks are many small
// independent ones (the samples of a room) and the kept ones few (its
// stations).
#ifndef ORTHOPOSE_ROOM_MARGINAL_COVARIANCE_H
#define ORTHOPOSE_ROOM_MARGINAL_COVARIANCE_H

#include <vector>

#include <ceres/problem.h>

namespace orthopose::room::detail {

struct MarginalCovarianceInput {
    // No residual block may depend on two eliminated blocks. Constant blocks
    // may be listed; they are left out.
    std::vector<double *> eliminated;
    std::vector<double *> kept;
    // Every residual block of the problem, those of each eliminated block
    // together (in any order of the blocks).
    std::vector<ceres::ResidualBlockId> residuals;
};

// covariance[i] is the tangent_i x tangent_i covariance of kept[i], row
// major: the matching diagonal block of (J^T J)^-1 over every non-constant
// block, J the Jacobian of the (robustified) residuals at the current
// parameters. false when some combination of the kept blocks is not
// determined; a direction of an eliminated block that no residual
// determines is left out (a pseudo-inverse of its own part).
bool MarginalCovariance(ceres::Problem &problem, const MarginalCovarianceInput &input,
                        std::vector<std::vector<double>> *covariance);

} // namespace orthopose::room::detail

#endif
