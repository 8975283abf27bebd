// SPDX-License-Identifier: MIT
// The eigen-decomposition of a symmetric 3x3 matrix by cyclic Jacobi
// rotations.
#ifndef ORTHOPOSE_LINALG_SYMMETRIC_EIGEN_H
#define ORTHOPOSE_LINALG_SYMMETRIC_EIGEN_H

#include <cmath>

#include <orthopose/linalg/matrix3.h>

namespace orthopose::linalg {

// A = V diag(values) V^T.
struct SymmetricEigen {
    Vec3 values;  // descending
    Mat33 vectors; // V: column k is the unit eigenvector of values[k]; a proper rotation
};

// Reads A as symmetric (both triangles; they should agree). Each sweep
// rotates away the off-diagonal pairs (0, 1), (0, 2), (1, 2) in turn; it
// stops when every off-diagonal element is below 1e-12 of its diagonal
// pair, or after 32 sweeps (a handful suffice). V stays orthonormal to
// rounding however early the rotations stop. Repeated eigenvalues are no
// special case: their eigenvectors are some orthonormal basis of their
// eigenspace (for a multiple of I, the identity).
inline SymmetricEigen SymmetricEigen3(const Mat33 &A_in)
{
    Mat33 A = A_in;
    Mat33 V = kIdentity3;
    static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int sweep = 0; sweep < 32; ++sweep) {
        bool rotated = false;
        for (const auto &pair : kPairs) {
            const int p = pair[0], q = pair[1];
            const double apq = A[p][q];
            if (std::fabs(apq) <= 1e-12 * (std::fabs(A[p][p]) + std::fabs(A[q][q]))) {
                A[p][q] = A[q][p] = 0.0;
                continue;
            }
            rotated = true;
            // The rotation by t = tan(phi) of the smaller angle that zeroes
            // A[p][q].
            const double theta = (A[q][q] - A[p][p]) / (2.0 * apq);
            const double t = std::copysign(1.0, theta) /
                             (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
            const double c = 1.0 / std::sqrt(t * t + 1.0);
            const double s = t * c;
            for (int k = 0; k < 3; ++k) {
                const double akp = A[k][p], akq = A[k][q];
                A[k][p] = c * akp - s * akq;
                A[k][q] = s * akp + c * akq;
            }
            for (int k = 0; k < 3; ++k) {
                const double apk = A[p][k], aqk = A[q][k];
                A[p][k] = c * apk - s * aqk;
                A[q][k] = s * apk + c * aqk;
            }
            A[p][q] = A[q][p] = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double vkp = V[k][p], vkq = V[k][q];
                V[k][p] = c * vkp - s * vkq;
                V[k][q] = s * vkp + c * vkq;
            }
        }
        if (!rotated)
            break;
    }
    SymmetricEigen out{{A[0][0], A[1][1], A[2][2]}, V};
    Vec3 &w = out.values;
    Mat33 &E = out.vectors;
    // Sort descending by swapping columns; each swap flips the handedness,
    // which the last step restores.
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (w[j] > w[i]) {
                const double tw = w[i];
                w[i] = w[j];
                w[j] = tw;
                for (int k = 0; k < 3; ++k) {
                    const double tv = E[k][i];
                    E[k][i] = E[k][j];
                    E[k][j] = tv;
                }
            }
    if (Determinant(E) < 0.0)
        for (int k = 0; k < 3; ++k)
            E[k][2] = -E[k][2];
    return out;
}

} // namespace orthopose::linalg

#endif
