// SPDX-License-Identifier: MIT
// The Schur complement of J^T J onto the kept blocks, inverted.
#include "marginal_covariance.h"

#include <algorithm>
#include <unordered_map>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/Core>
#include <ceres/crs_matrix.h>

namespace orthopose::room::detail {

bool MarginalCovariance(ceres::Problem &problem, const MarginalCovarianceInput &input,
                        std::vector<std::vector<double>> *covariance)
{
    // Columns: the eliminated blocks first, then the kept ones.
    ceres::Problem::EvaluateOptions options;
    options.apply_loss_function = true;
    options.num_threads = 1;
    options.residual_blocks = input.residuals;
    std::vector<int> block_of_column; // -1 - e for eliminated block e, k for kept block k
    std::vector<int> kept_offset;     // first column of kept block k within the kept part
    int kept_columns = 0;
    for (std::size_t e = 0; e < input.eliminated.size(); ++e) {
        double *block = input.eliminated[e];
        if (problem.IsParameterBlockConstant(block))
            continue;
        options.parameter_blocks.push_back(block);
        block_of_column.insert(block_of_column.end(), problem.ParameterBlockTangentSize(block),
                               -1 - static_cast<int>(e));
    }
    const int eliminated_columns = static_cast<int>(block_of_column.size());
    std::vector<bool> kept_constant(input.kept.size());
    for (std::size_t k = 0; k < input.kept.size(); ++k) {
        double *block = input.kept[k];
        kept_offset.push_back(kept_columns);
        kept_constant[k] = problem.IsParameterBlockConstant(block);
        if (kept_constant[k])
            continue;
        options.parameter_blocks.push_back(block);
        const int size = problem.ParameterBlockTangentSize(block);
        block_of_column.insert(block_of_column.end(), size, static_cast<int>(k));
        kept_columns += size;
    }
    ceres::CRSMatrix J;
    if (!problem.Evaluate(options, nullptr, nullptr, nullptr, &J))
        return false;

    // Rows by eliminated block, which the residual order keeps together.
    Eigen::MatrixXd S = Eigen::MatrixXd::Zero(kept_columns, kept_columns);
    int row = 0;
    while (row < J.num_rows) {
        // The run of rows of one eliminated block (or of none).
        const auto block_of_row = [&](int r) {
            for (int i = J.rows[r]; i < J.rows[r + 1]; ++i)
                if (J.cols[i] < eliminated_columns)
                    return block_of_column[J.cols[i]];
            return 0; // touches no eliminated block
        };
        const int block = block_of_row(row);
        int end = row + 1;
        while (end < J.num_rows && block_of_row(end) == block)
            ++end;
        // Dense rows over the run's eliminated columns, then its kept ones.
        std::vector<int> e_cols, f_cols;
        for (int r = row; r < end; ++r)
            for (int i = J.rows[r]; i < J.rows[r + 1]; ++i)
                (J.cols[i] < eliminated_columns ? e_cols : f_cols).push_back(J.cols[i]);
        for (auto *cols : {&e_cols, &f_cols}) {
            std::sort(cols->begin(), cols->end());
            cols->erase(std::unique(cols->begin(), cols->end()), cols->end());
        }
        std::unordered_map<int, int> at;
        const int ne = static_cast<int>(e_cols.size()), nf = static_cast<int>(f_cols.size());
        for (int c = 0; c < ne; ++c)
            at[e_cols[c]] = c;
        for (int c = 0; c < nf; ++c)
            at[f_cols[c]] = ne + c;
        Eigen::MatrixXd A = Eigen::MatrixXd::Zero(end - row, ne + nf);
        for (int r = row; r < end; ++r)
            for (int i = J.rows[r]; i < J.rows[r + 1]; ++i)
                A(r - row, at[J.cols[i]]) = J.values[i];
        const Eigen::MatrixXd H = A.transpose() * A;
        Eigen::MatrixXd reduced = H.bottomRightCorner(nf, nf);
        if (ne > 0) {
            // The pseudo-inverse of the block's own part: a direction of it
            // that no residual determines tells nothing of the kept blocks
            // (J^T J being positive semi-definite, H_fe has no component
            // there) and is left out rather than failing the whole.
            const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(H.topLeftCorner(ne, ne));
            const Eigen::VectorXd &values = eig.eigenvalues();
            const double floor = 1e-12 * std::max(values.maxCoeff(), 0.0);
            Eigen::VectorXd inverse(ne);
            for (int i = 0; i < ne; ++i)
                inverse[i] = values[i] > floor ? 1.0 / values[i] : 0.0;
            const Eigen::MatrixXd V = eig.eigenvectors();
            const Eigen::MatrixXd VtHef = V.transpose() * H.topRightCorner(ne, nf);
            reduced -= VtHef.transpose() * inverse.asDiagonal() * VtHef;
        }
        for (int a = 0; a < nf; ++a)
            for (int b = 0; b < nf; ++b)
                S(f_cols[a] - eliminated_columns, f_cols[b] - eliminated_columns) += reduced(a, b);
        row = end;
    }

    // The inverse, if S is positive definite and not near singular once
    // scaled to a unit diagonal.
    Eigen::VectorXd scale = S.diagonal().cwiseSqrt();
    for (int i = 0; i < kept_columns; ++i)
        if (!(scale[i] > 0))
            return false;
    const Eigen::MatrixXd scaled = scale.cwiseInverse().asDiagonal() * S * scale.cwiseInverse().asDiagonal();
    const Eigen::LLT<Eigen::MatrixXd> llt(scaled);
    if (llt.info() != Eigen::Success)
        return false;
    const Eigen::MatrixXd L = llt.matrixL();
    if (L.diagonal().minCoeff() < 1e-7 * L.diagonal().maxCoeff())
        return false;
    const Eigen::MatrixXd inverse = scale.cwiseInverse().asDiagonal() *
                                    llt.solve(Eigen::MatrixXd::Identity(kept_columns, kept_columns)) *
                                    scale.cwiseInverse().asDiagonal();
    covariance->assign(input.kept.size(), {});
    for (std::size_t k = 0; k < input.kept.size(); ++k) {
        if (kept_constant[k])
            continue;
        const int size = problem.ParameterBlockTangentSize(input.kept[k]);
        std::vector<double> &out = (*covariance)[k];
        out.resize(static_cast<std::size_t>(size) * size);
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
                out[r * size + c] = inverse(kept_offset[k] + r, kept_offset[k] + c);
    }
    return true;
}

} // namespace orthopose::room::detail
