// SPDX-License-Identifier: MIT
// A C++ user of the installed geometry, matrix and solver libraries.
#include <cmath>
#include <cstdio>

#include <orthopose/fixmat.h>
#include <orthopose/linmath.h>
#include <orthopose/solvers/ortho_solve.h>

int main()
{
    // A rotation from linmath, then its inverse from fixmat.
    const Vec3 axis = {1.0f, 2.0f, 2.0f};
    Quat q;
    quatfromaxisangle(q, axis, 0.4f);
    Mat44 m;
    quattomatrix(m, q);
    float R[3][3], Rinv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R[r][c] = m[4 * r + c];
    fixmat_invert<3>(Rinv, R);

    // Angles that are exactly an affine function of the positions, with
    // rows R0 and R2 and scale 1/4, give a station 4 units away.
    float S_in[2][ORTHO_MAX_POINTS], X_in[3][ORTHO_MAX_POINTS], S_out[2][ORTHO_MAX_POINTS];
    const float points[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1.5f}};
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 3; ++k)
            X_in[k][i] = points[i][k];
        S_in[0][i] = 0.25f * (R[0][0] * points[i][0] + R[0][1] * points[i][1] + R[0][2] * points[i][2]);
        S_in[1][i] = 0.25f * (R[2][0] * points[i][0] + R[2][1] * points[i][1] + R[2][2] * points[i][2]);
    }
    float T[4][4];
    OrthoSolveTrace trace;
    OrthoSolveQuiet(T, S_out, S_in, X_in, 6, &trace);

    int failures = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            failures += std::fabs(Rinv[r][c] - R[c][r]) > 1e-5f;
    failures += std::fabs(trace.ydist - 4.0f) > 1e-3f;
    std::printf("uses_solver: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
