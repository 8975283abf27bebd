// SPDX-License-Identifier: MIT
// Scene assembly: from the scene tables to the solver's input, with the
// listing the driver prints on the way.
#ifndef ORTHOPOSE_DRIVER_SCENE_ASSEMBLY_H
#define ORTHOPOSE_DRIVER_SCENE_ASSEMBLY_H

#include <orthopose/scene/scene_files.h>
#include <orthopose/solvers/ortho_solve.h>

// The sweep plane of one present angle, in the station's frame: it passes
// through the sensor, whose homogeneous object position is O = (x, y, z, 1),
// with normal N and offset 0.
struct SweepPlane {
    float O[4];
    float N[3];
};

// The plane of `angle` (radians) on sweep `axis` of a sensor at `pos`. The
// sine s and cosine c are taken in double and rounded to single; the normal
// is (-c, -s, 0) on axis 0 and (0, -s, c) on axis 1, so an angle of 0 gives
// a negated zero for -s.
SweepPlane MakeSweepPlane(const float pos[3], float angle, int axis);

// Room for one plane per sensor, in the O / N form that AffineSolve takes.
struct PlaneList {
    float O[SCENE_SENSORS][4];
    float N[SCENE_SENSORS][3];
};

// Numbers the present angles k = 0, 1, ... by sensor, then axis 0 before
// axis 1; prints "plane k O ... N ... D ..." for each and then "nPlanes k".
// Every present angle (up to 64) is listed and counted; only the first 32
// planes are stored in `planes`. Returns the count.
int ListSweepPlanes(PlaneList &planes, const float pos[SCENE_SENSORS][3],
                    const float angle[SCENE_SENSORS][2]);

// Prints the "Tcalc" block, four rows of four "%f\t" values. The driver
// computes nothing for it, so all sixteen values are 0.
void PrintTcalc();

// Packs every sensor whose two angles are present, in increasing sensor
// order, into column n of S_in (angles) and X_in (position); a sensor with
// one angle is left out. Only the columns packed are written. Returns their
// count, nPoints.
int PackSolverInput(float S_in[2][ORTHO_MAX_POINTS], float X_in[3][ORTHO_MAX_POINTS],
                    const float pos[SCENE_SENSORS][3], const float angle[SCENE_SENSORS][2]);

#endif
