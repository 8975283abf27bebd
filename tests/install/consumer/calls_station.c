// SPDX-License-Identifier: MIT
/* A C user of the installed station model. */
#include <math.h>
#include <stdio.h>

#include <orthopose/stations/station_model.h>

int main(void)
{
    /* An LH1 station with a phase offset on its horizontal rotor: the
     * correction gives back the ideal angles of the point. */
    StationModel m;
    const double p_E[3] = {3.0, 0.6, 0.3};
    double p_S[3], raw[2], ideal[2];
    StationModelIdeal(&m, STATION_LH1);
    m.sweep[0].phase = 0.02;
    StationFromEcosystem(p_S, p_E);
    StationAngles(raw, NULL, &m, p_S);
    const int ok = StationCorrectAngles(ideal, &m, raw) && fabs(ideal[0] - atan2(0.6, 3.0)) < 1e-9 &&
                   fabs(ideal[1] - atan2(0.3, 3.0)) < 1e-9;
    printf("calls_station: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
