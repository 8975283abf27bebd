// SPDX-License-Identifier: MIT
#include <orthopose/solvers/affine_solve.h>

#include <cmath>
#include <cstdio>

// Single precision throughout, except the error sums, the penalty's doubled
// dot products, the step quotients and the row lengths, which are formed in
// double as their comments say. Every threshold test widens to double.

namespace {

constexpr double kTolerance = 1e-4;

// G := gradient of half the summed squared plane residuals with respect to
// rows 0 to 2 of M.
void add_data_gradient(float G[3][4], const float M[4][4], const float O[][4], const float N[][3],
                       const float *D, int nPoints)
{
    for (int i = 0; i < nPoints; ++i) {
        const float *p = O[i];
        const float *n = N[i];
        float r[3];
        for (int k = 0; k < 3; ++k) {
            r[k] = 0.0f;
            for (int c = 0; c < 4; ++c)
                r[k] = r[k] + M[k][c] * p[c];
        }
        const float e = ((r[0] * n[0] - D[i]) + r[1] * n[1]) + r[2] * n[2];
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 4; ++c)
                G[a][c] = G[a][c] + (p[c] * n[a]) * e;
    }
}

float row_dot(const float M[4][4], int a, int b)
{
    return ((0.0f + M[a][0] * M[b][0]) + M[a][1] * M[b][1]) + M[a][2] * M[b][2];
}

// Adds to the 3x3 part of G the gradient of the summed squared dot products
// of the rows of M's 3x3 part. The doubled dot products stay in double.
void add_orthogonality_gradient(float G[3][4], const float M[4][4])
{
    const double c01 = 2.0 * double(row_dot(M, 0, 1));
    const double c02 = 2.0 * double(row_dot(M, 0, 2));
    const double c12 = 2.0 * double(row_dot(M, 1, 2));
    const auto add = [](float &g, double c, float m) {
        g = static_cast<float>(double(g) + c * double(m));
    };
    for (int c = 0; c < 3; ++c) {
        add(G[0][c], c01, M[1][c]);
        add(G[0][c], c02, M[2][c]);
        add(G[1][c], c12, M[2][c]);
        add(G[1][c], c01, M[0][c]);
        add(G[2][c], c12, M[1][c]);
        add(G[2][c], c02, M[0][c]);
    }
}

// Scales rows 0 to 2 of the 3x3 part to unit length, skipping rows of length
// 1e-4 or less, and divides the first three entries of row 3 by the mean
// length of rows 0 and 2.
void renormalise_rows(float M[4][4])
{
    float len[3];
    for (int r = 0; r < 3; ++r) {
        double sq = 0.0;
        for (int c = 0; c < 3; ++c)
            sq = sq + double(M[r][c]) * double(M[r][c]);
        len[r] = static_cast<float>(std::sqrt(sq));
    }
    const float avg = (len[0] + len[2]) * 0.5f;
    if (double(avg) > kTolerance) {
        const float inv = 1.0f / avg;
        for (int c = 0; c < 3; ++c)
            M[3][c] = M[3][c] * inv;
    }
    for (int r = 0; r < 3; ++r) {
        if (double(len[r]) > kTolerance) {
            const float inv = 1.0f / len[r];
            for (int c = 0; c < 3; ++c)
                M[r][c] = M[r][c] * inv;
        }
    }
}

} // namespace

extern "C" void AffineSolveQuiet(float M[4][4], const float O[][4], const float N[][3],
                                 const float *D, int nPoints, int nIter, float stepRot,
                                 float stepPos, float stepDecay, int constrainRot)
{
    for (int iter = 0; iter < nIter; ++iter) {
        float G[3][4] = {};
        add_data_gradient(G, M, O, N, D, nPoints);
        if (constrainRot)
            add_orthogonality_gradient(G, M);

        double errRot = 0.0;
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c)
                errRot = errRot + std::fabs(double(G[a][c]));
        double errPos = 0.0;
        for (int a = 0; a < 3; ++a)
            errPos = errPos + std::fabs(double(G[a][3]));

        // A NaN sum fails every test below: no step, no stop.
        if (errRot <= kTolerance && errPos <= kTolerance)
            break;
        if (errRot > kTolerance) {
            const float s = static_cast<float>(double(stepRot) / errRot);
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c)
                    M[a][c] = M[a][c] - G[a][c] * s;
            stepRot = stepDecay * stepRot;
        }
        if (errPos > kTolerance) {
            const float s = static_cast<float>(double(stepPos) / errPos);
            for (int a = 0; a < 3; ++a)
                M[a][3] = M[a][3] - G[a][3] * s;
            stepPos = stepPos * stepDecay;
        }
        if (constrainRot)
            renormalise_rows(M);
    }
}

extern "C" void AffineSolve(float M[4][4], const float O[][4], const float N[][3], const float *D,
                            int nPoints, int nIter, float stepRot, float stepPos, float stepDecay,
                            int constrainRot)
{
    std::printf("iter x y z error\n");
    AffineSolveQuiet(M, O, N, D, nPoints, nIter, stepRot, stepPos, stepDecay, constrainRot);
    const float dist = std::sqrt(M[0][3] * M[0][3] + M[1][3] * M[1][3] + M[2][3] * M[2][3]);
    std::printf("AffineSolve: pos: %f %f %f dist: %f\n", double(M[0][3]), double(M[1][3]),
                double(M[2][3]), double(dist));
}
