// SPDX-License-Identifier: MIT
/*
 * Quick start: where is the tracked object, seen from one base station?
 *
 * Eight photosensors sit on a rigid object at known places. A base station
 * measured two sweep angles for each of them; MleSolve turns those sixteen
 * angles into the pose of the object in the station's frame. The angles here
 * are computed from a pose chosen below, with a little deterministic noise,
 * so that the program can show how close the solve comes.
 */
#include <math.h>
#include <stdio.h>

#include <orthopose/linmath.h>
#include <orthopose/solvers/mle_solve.h>
#include <orthopose/version.h>

enum { SENSOR_COUNT = 8 };

/* The sensors' positions in the object's frame, metres. */
static const float kSensor[SENSOR_COUNT][3] = {
    {-0.08f, 0.03f, 0.02f}, {0.08f, 0.03f, 0.02f},  {-0.05f, 0.06f, 0.05f}, {0.05f, 0.06f, 0.05f},
    {-0.07f, 0.00f, -0.03f}, {0.07f, 0.00f, -0.03f}, {0.00f, 0.07f, 0.00f},  {0.00f, 0.04f, 0.07f},
};

/* The pose to recover: the object turned by 150 degrees about (0.1, 0.2, 1)
 * and its origin at (0.3, 2.5, -0.4) m in the station's frame. */
static const float kTurnAxis[3] = {0.1f, 0.2f, 1.0f};
static const float kTurnAngle = 2.618f;
static const float kOrigin[3] = {0.3f, 2.5f, -0.4f};

/* The angles the station would measure: each sensor carried into the
 * station's frame (x', y', z'), then atan2(x', y') on axis 0 and
 * atan2(z', y') on axis 1, plus up to 1e-4 rad of noise. */
static void measure(float angle[SENSOR_COUNT][2])
{
    Quat q;
    quatfromaxisangle(q, kTurnAxis, kTurnAngle);
    for (int i = 0; i < SENSOR_COUNT; ++i) {
        Vec3 p;
        quatrotatevector(p, q, kSensor[i]);
        add3d(p, p, kOrigin);
        angle[i][0] = atan2f(p[0], p[1]) + 1e-4f * sinf(5.0f * (float)(2 * i));
        angle[i][1] = atan2f(p[2], p[1]) + 1e-4f * sinf(5.0f * (float)(2 * i + 1));
    }
}

int main(void)
{
    float angle[SENSOR_COUNT][2];
    const int n = SENSOR_COUNT;
    measure(angle);
    printf("orthopose %s: MleSolve on %d sensors\n", ORTHOPOSE_VERSION_STRING, n);

    /* Column i of the arrays is sensor i: its two sweep angles (radians)
     * and its position on the object (metres). */
    float S_in[2][MLE_MAX_POINTS], X_in[3][MLE_MAX_POINTS];
    for (int i = 0; i < n; ++i) {
        S_in[0][i] = angle[i][0];
        S_in[1][i] = angle[i][1];
        for (int k = 0; k < 3; ++k)
            X_in[k][i] = kSensor[i][k];
    }

    MleResult result;
    if (MleSolve(&result, S_in, X_in, n) != MLE_SUCCESS) {
        fprintf(stderr, "no pose: MleStatus %d\n", (int)result.status);
        return 1;
    }
    /* T is station_from_object: p_station = R p_object + t. */
    const float(*T)[4] = result.T;
    for (int r = 0; r < 3; ++r)
        printf("R %9.6f %9.6f %9.6f   t %9.6f\n", T[r][0], T[r][1], T[r][2], T[r][3]);
    printf("rms %.3g rad, position sigma %.3g mm\n", result.rms,
           1e3 * sqrt(result.cov[3][3] + result.cov[4][4] + result.cov[5][5]));

    /* How far the solved origin is from the one the angles were made from. */
    double error = 0.0;
    for (int k = 0; k < 3; ++k)
        error += (T[k][3] - kOrigin[k]) * (T[k][3] - kOrigin[k]);
    error = sqrt(error);
    printf("position error %.3g mm\n", 1e3 * error);
    return error < 0.01 ? 0 : 1;
}
