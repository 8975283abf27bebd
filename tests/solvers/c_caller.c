// SPDX-License-Identifier: MIT
/* Compiled as C: the solvers take plain C arrays through C linkage. */
#include <orthopose/solvers/affine_solve.h>
#include <orthopose/solvers/mle_station.h>
#include <orthopose/solvers/ortho_solve.h>

int c_caller_solves(void)
{
    static const float X[4][3] = {{0.1f, 0.0f, 0.0f}, {0.0f, 0.1f, 0.0f},
                                  {0.0f, 0.0f, 0.1f}, {0.1f, 0.1f, 0.1f}};
    float S_in[2][ORTHO_MAX_POINTS] = {{0}};
    float X_in[3][ORTHO_MAX_POINTS] = {{0}};
    float S_out[2][ORTHO_MAX_POINTS] = {{0}};
    float T[4][4];
    OrthoSolveTrace trace;
    int i, k;
    for (i = 0; i < 4; ++i) {
        for (k = 0; k < 3; ++k)
            X_in[k][i] = X[i][k];
        S_in[0][i] = 0.5f * X[i][0];
        S_in[1][i] = 0.5f * X[i][2];
    }
    OrthoSolveQuiet(T, S_out, S_in, X_in, 4, &trace);

    float M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    float O[1][4] = {{0, 0, 0, 1}};
    float N[1][3] = {{1, 0, 0}};
    float D[1] = {1};
    AffineSolveQuiet(M, O, N, D, 1, 1, 0.5f, 0.5f, 1.0f, 0);

    /* A station model and measurements as C declares them; one sensor is
     * too few. */
    StationModel model;
    StationMeasurement seen[2] = {{0, 0, 0.1f}, {0, 1, -0.2f}};
    MleResult result;
    StationModelIdeal(&model, STATION_LH2);
    MleSolveStation(&result, &model, seen, 2, X_in, MLE_FRAME_E);

    /* ydist 2 and a translation step of 0.5 towards the plane x = 1. */
    return trace.ydist > 1.99f && trace.ydist < 2.01f && T[3][3] == 1.0f && M[0][3] == 0.5f &&
           result.status == MLE_TOO_FEW_POINTS && result.nUsed == 1;
}
