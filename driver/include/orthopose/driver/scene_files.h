// SPDX-License-Identifier: MIT
/*
 * The offline driver's scene: the recorded scene in
 * full_test_triangle_on_floor/ under the working directory, read with the
 * scene library (<orthopose/scene/scene_files.h>, which describes the files)
 * into two tables of the driver's own, base station 0 only.
 *
 * The driver reports a file that cannot be opened, or that opens but cannot
 * be read (a folder of that name), with one line on standard output:
 * "ERROR: could not open HMD_points.csv for reading", or the same for
 * ptinfo.csv. ReadHmdPoints and ReadPtinfo then end the program with exit
 * status 1; LoadHmdPoints and LoadPtinfo return false and leave the decision
 * to their caller (the offline job, which returns the status instead).
 */
#ifndef ORTHOPOSE_DRIVER_SCENE_FILES_H
#define ORTHOPOSE_DRIVER_SCENE_FILES_H

#include <stdbool.h>
#include <stdio.h>

#include <orthopose/scene/scene_files.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HMD_POINTS_PATH "full_test_triangle_on_floor/HMD_points.csv"
#define PTINFO_PATH "full_test_triangle_on_floor/ptinfo.csv"

/* hmd_pos[i] = x, y, z of sensor i; all zero until ReadHmdPoints fills it. */
extern float hmd_pos[SCENE_SENSORS][3];
/* hmd_angle[i][axis] = base station 0's sweep angle of sensor i on axis 0 or
 * 1, in radians, or ANGLE_MISSING. */
extern float hmd_angle[SCENE_SENSORS][2];

/* Fills hmd_pos from HMD_POINTS_PATH; ends the program after the message if
 * the file cannot be opened or read. */
void ReadHmdPoints(void);

/* Resets hmd_angle and fills it from PTINFO_PATH; ends the program after the
 * message if the file cannot be opened or read. */
void ReadPtinfo(void);

/* The stream forms: ReadScenePoints(hmd_pos, f) and
 * ReadStationAngles(hmd_angle, 0, f). */
void ReadHmdPointsFrom(FILE *f);
void ReadPtinfoFrom(FILE *f);

/* ReadScenePointsFile(pos, path) and ReadStationAnglesFile(angle, 0, path);
 * on a failure they print the driver's message for that file and return
 * false. */
bool LoadHmdPoints(float pos[SCENE_SENSORS][3], const char *path);
bool LoadPtinfo(float angle[SCENE_SENSORS][2], const char *path);

#ifdef __cplusplus
}
#endif

#endif
