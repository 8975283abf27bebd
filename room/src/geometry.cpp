// SPDX-License-Identifier: MIT
// Rigid motions, the Kabsch fit and the board's shape.
#include <cmath>

#include <orthopose/linalg/symmetric_eigen.h>

#include "room_internal.h"

namespace orthopose::room::detail {

using namespace linalg;

// Maps points between frames, chains, inverts and compares rigid motions, fits a motion to matched
// points and summarises a sensor layout as a centre, a normal and a flatness flag. The functions
// share no state. FitRigid and MakeBoard both centre their points, then read directions from the
// eigenvectors of a 3x3 symmetric matrix, relying on eigenvalues sorted largest first.
Vec3 Apply(const Pose &a_from_b, const Vec3 &p_b) { return a_from_b.R * p_b + a_from_b.t; }

Pose Compose(const Pose &a_from_b, const Pose &b_from_c)
{
    return {a_from_b.R * b_from_c.R, a_from_b.R * b_from_c.t + a_from_b.t};
}

Pose Inverse(const Pose &a_from_b)
{
    // The transpose stands in for the inverse, which holds only while R is orthonormal.
    const Mat33 Rt = Transposed(a_from_b.R);
    return {Rt, -1.0 * (Rt * a_from_b.t)};
}

double RotationDistance(const Mat33 &a, const Mat33 &b) { return RotationAngle(a * Transposed(b)); }

bool FitRigid(Pose *a_from_b, const std::vector<Vec3> &p_b, const std::vector<Vec3> &q_a,
              const std::vector<int> &indices)
{
    if (indices.size() < 3)
        return false;
    Vec3 pm{}, qm{};
    for (int i : indices) {
        pm = pm + p_b[i];
        qm = qm + q_a[i];
    }
    const double inv = 1.0 / static_cast<double>(indices.size());
    pm = inv * pm;
    qm = inv * qm;
    // M = sum (q - qm)(p - pm)^T; the rotation maximising trace(R^T M) is
    // U V^T of its singular value decomposition, with U completed as a
    // proper frame (which also picks the sign of the smallest singular
    // value).
    Mat33 M{};
    for (int i : indices) {
        const Vec3 p = p_b[i] - pm, q = q_a[i] - qm;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                M[r][c] += q[r] * p[c];
    }
    const SymmetricEigen eig = SymmetricEigen3(Transposed(M) * M);
    // These eigenvalues are squared singular values of M, so 1e-12 means a ratio of 1e-6.
    // Collinear or coincident points fail here, leaving the output untouched; the negated
    // comparisons also catch NaN.
    if (!(eig.values[1] > 1e-12 * eig.values[0]) || !(eig.values[0] > 0))
        return false;
    const Vec3 v0{eig.vectors[0][0], eig.vectors[1][0], eig.vectors[2][0]};
    const Vec3 v1{eig.vectors[0][1], eig.vectors[1][1], eig.vectors[2][1]};
    const Vec3 u0 = Normalized(M * v0);
    Vec3 u1 = M * v1;
    u1 = Normalized(u1 - Dot(u1, u0) * u0);
    // Completing both frames by cross products makes R a proper rotation even for coplanar points,
    // and flipping an eigenvector's sign leaves R unchanged.
    const Vec3 u2 = Cross(u0, u1);
    const Vec3 v2 = Cross(v0, v1);
    Mat33 R{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R[r][c] = u0[r] * v0[c] + u1[r] * v1[c] + u2[r] * v2[c];
    a_from_b->R = R;
    a_from_b->t = qm - R * pm;
    return true;
}

Board MakeBoard(const std::vector<Vec3> &layout)
{
    Board board;
    board.layout = layout;
    for (const Vec3 &p : layout)
        board.centre = board.centre + p;
    board.centre = (1.0 / static_cast<double>(layout.size())) * board.centre;
    Mat33 scatter{};
    for (const Vec3 &p : layout) {
        const Vec3 d = p - board.centre;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                scatter[r][c] += d[r] * d[c];
    }
    const SymmetricEigen eig = SymmetricEigen3(scatter);
    // Scatter eigenvalues are squared lengths, so 1e-6 allows a thickness of one thousandth of the
    // longest spread: 0.05 against 0.00005.
    board.planar = eig.values[2] <= 1e-6 * eig.values[0];
    // The eigenvector's sign is arbitrary, so the normal may point to either side.
    board.normal = {eig.vectors[0][2], eig.vectors[1][2], eig.vectors[2][2]};
    return board;
}

} // namespace orthopose::room::detail
