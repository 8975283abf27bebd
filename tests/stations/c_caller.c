// SPDX-License-Identifier: MIT
/* Compiled as C: the station model through C linkage, in both precisions. */
#include <math.h>
#include <stddef.h>

#include <orthopose/stations/station_model.h>

int c_caller_models(void)
{
    StationModel m;
    const double p_E[3] = {2.0, 0.3, -0.4};
    double p_S[3], angles[2], jacobian[2][3], ideal[2];
    float p_f[3], angles_f[2], raw_f[2], ideal_f[2];
    int ok = 1, k;
    StationModelIdeal(&m, STATION_LH2);
    m.sweep[0].tilt = -0.05;
    m.sweep[1].tilt = 0.05;
    StationFromEcosystem(p_S, p_E);
    StationAngles(angles, jacobian, &m, p_S);
    for (k = 0; k < 3; ++k)
        p_f[k] = (float)p_S[k];
    StationAnglesF(angles_f, NULL, &m, p_f);
    ok = ok && StationCorrectAngles(ideal, &m, angles);
    for (k = 0; k < 2; ++k)
        raw_f[k] = (float)angles[k];
    ok = ok && StationCorrectAnglesF(ideal_f, &m, raw_f);
    /* The ideal plane angles of that point: a -/+ s, a = atan(0.15), s = asin(z tan(pi/6) / r). */
    {
        const double s = asin(-0.2 * tan(3.14159265358979323846 / 6) / sqrt(1 + 0.15 * 0.15));
        ok = ok && fabs(ideal[0] - (atan(0.15) - s)) < 2e-4 && fabs(ideal[1] - (atan(0.15) + s)) < 2e-4;
    }
    return ok && fabs(angles_f[0] - angles[0]) < 1e-6 && fabs(ideal_f[1] - ideal[1]) < 1e-4;
}
