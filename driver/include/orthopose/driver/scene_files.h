/*
 * Recorded scene files and the tables they fill.
 *
 * A scene is two text files in full_test_triangle_on_floor/ under the working
 * directory:
 *
 *   HMD_points.csv  sensor positions in the object's frame: numbers separated
 *                   by white space (commas do not separate), taken three at a
 *                   time with "%f %f %f" as x, y, z of sensors 0 to 31.
 *   ptinfo.csv      one record per sweep hit: four integers and six floats,
 *                   "sensor station axis - angle - - - - -". Only records of
 *                   station 0, sensor 0 to 31 and axis 0 or 1 are stored;
 *                   a later record for the same slot wins.
 *
 * Each reader has a path form, which opens its file, reads it and closes it,
 * and a stream form that reads from a stream the caller owns (a file, a
 * memory stream from fmemopen, ...). The path forms run the stream forms.
 * Malformed content is never reported; see each reader for where it stops.
 */
#ifndef ORTHOPOSE_DRIVER_SCENE_FILES_H
#define ORTHOPOSE_DRIVER_SCENE_FILES_H

#include <stdio.h>

#include <orthopose/scene_export.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SCENE_SENSORS 32

/* The angle of a slot that no record filled. A slot is present when its
 * angle is not equal to this value (NaN counts as present). */
#define ANGLE_MISSING (-9999.0f)

/* hmd_pos[i] = x, y, z of sensor i; all zero until ReadHmdPoints fills it. */
extern ORTHOPOSE_SCENE_EXPORT float hmd_pos[SCENE_SENSORS][3];
/* hmd_angle[i][axis] = sweep angle of sensor i on axis 0 or 1, in radians. */
extern ORTHOPOSE_SCENE_EXPORT float hmd_angle[SCENE_SENSORS][2];

/* Fills hmd_pos from full_test_triangle_on_floor/HMD_points.csv. If the file
 * cannot be opened, or opens but cannot be read (a folder of that name),
 * prints "ERROR: could not open HMD_points.csv for reading" to standard
 * output and exits with status 1. */
ORTHOPOSE_SCENE_EXPORT void ReadHmdPoints(void);

/* Scans 32 records of "%f %f %f" from f into hmd_pos, without testing for
 * the end of the stream. A value that does not convert keeps its content. The
 * scan stays at the text that failed, so later values usually fail there too;
 * but a failed number can use up a sign or a letter ("-", "N", "1e") and
 * the next record then reads on after it. */
ORTHOPOSE_SCENE_EXPORT void ReadHmdPointsFrom(FILE *f);

/* Fills hmd_angle from full_test_triangle_on_floor/ptinfo.csv. If the file
 * cannot be opened, or opens but cannot be read (a folder of that name),
 * prints "ERROR: could not open ptinfo.csv for reading" to standard output
 * and exits with status 1. */
ORTHOPOSE_SCENE_EXPORT void ReadPtinfo(void);

/* Sets every slot of hmd_angle to ANGLE_MISSING, then scans records from f
 * until the end of the stream or the first record that does not give all ten
 * values. Records that name no slot (station not 0, sensor outside 0 to 31,
 * axis not 0 or 1, integers of any size included) are skipped. */
ORTHOPOSE_SCENE_EXPORT void ReadPtinfoFrom(FILE *f);

#ifdef __cplusplus
}
#endif

#endif
