// SPDX-License-Identifier: MIT
#include <orthopose/driver/scene_assembly.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

// Turns the position and angle tables into a printed list of sweep planes and the packed columns
// the solver takes. Both passes walk the sensors in increasing order and skip ANGLE_MISSING, but
// neither uses the other's result. PackSolverInput does not check n against the array width; this
// assertion is what keeps it in range.
static_assert(SCENE_SENSORS <= ORTHO_MAX_POINTS, "every sensor must fit the solver's arrays");

SweepPlane MakeSweepPlane(const float pos[3], float angle, int axis)
{
    const float s = static_cast<float>(std::sin(double(angle)));
    const float c = static_cast<float>(std::cos(double(angle)));
    SweepPlane plane = {{pos[0], pos[1], pos[2], 1.0f}, {}};
    if (axis == 0) {
        // Angle 0 gives N = (-1, -0, 0), and the listing shows the middle value as -0.000.
        plane.N[0] = -c;
        plane.N[1] = -s;
        plane.N[2] = 0.0f;
    } else {
        plane.N[0] = 0.0f;
        plane.N[1] = -s;
        plane.N[2] = c;
    }
    return plane;
}

int ListSweepPlanes(PlaneList &planes, const float pos[SCENE_SENSORS][3],
                    const float angle[SCENE_SENSORS][2])
{
    int k = 0;
    for (int i = 0; i < SCENE_SENSORS; ++i) {
        for (int axis = 0; axis < 2; ++axis) {
            if (angle[i][axis] == ANGLE_MISSING)
                continue;
            const SweepPlane p = MakeSweepPlane(pos[i], angle[i][axis], axis);
            std::printf("plane %d O %.3f %.3f %.3f %.3f  N %.3f %.3f %.3f  D %.3f\n", k,
                        double(p.O[0]), double(p.O[1]), double(p.O[2]), double(p.O[3]),
                        double(p.N[0]), double(p.N[1]), double(p.N[2]), 0.0);
            // Two angles per sensor can take k past the arrays: if all are present, sensors 0 to
            // 15 fill planes 0 to 31, and sensor 16 starts at plane 32, which is only printed and
            // counted.
            if (k < SCENE_SENSORS) {
                std::copy_n(p.O, 4, planes.O[k]);
                std::copy_n(p.N, 3, planes.N[k]);
            }
            ++k;
        }
    }
    std::printf("nPlanes %d\n", k);
    return k;
}

void PrintTcalc()
{
    const float Tcalc[4][4] = {};
    std::puts("Tcalc");
    for (const auto &row : Tcalc) {
        for (float v : row)
            std::printf("%f\t", double(v));
        std::putchar('\n');
    }
}

int PackSolverInput(float S_in[2][ORTHO_MAX_POINTS], float X_in[3][ORTHO_MAX_POINTS],
                    const float pos[SCENE_SENSORS][3], const float angle[SCENE_SENSORS][2])
{
    int n = 0;
    for (int i = 0; i < SCENE_SENSORS; ++i) {
        if (angle[i][0] == ANGLE_MISSING || angle[i][1] == ANGLE_MISSING)
            continue;
        for (int axis = 0; axis < 2; ++axis)
            S_in[axis][n] = angle[i][axis];
        for (int k = 0; k < 3; ++k)
            X_in[k][n] = pos[i][k];
        // n advances only for a complete sensor, so the columns have no gaps: if sensor 1 lacks an
        // angle, sensor 2 goes into column 1.
        ++n;
    }
    return n;
}
