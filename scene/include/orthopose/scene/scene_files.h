// SPDX-License-Identifier: MIT
/*
 * Recorded scene files: where the sensors sit on a tracked object and at
 * which sweep angles the base stations saw them.
 *
 * A scene is two text files, usually side by side in one folder:
 *
 *   HMD_points.csv  sensor positions in the object's frame: numbers separated
 *                   by white space (commas do not separate), taken three at a
 *                   time with "%f %f %f" as x, y, z of sensors 0 to 31.
 *   ptinfo.csv      one record per sweep hit, ten numbers separated by white
 *                   space: "sensor station axis - angle - - - - -", four
 *                   integers and six floats, the angle in radians. Only the
 *                   slot that a record names is written; a later record for
 *                   the same slot wins.
 *
 * Every reader fills tables its caller owns and keeps nothing: there is no
 * state, no output and no exit, so a program decides what a failure means.
 * Each reader has a stream form, which reads from a stream the caller opened
 * (a file, a memory stream from fmemopen, ...) and leaves it open, and a
 * path form, which opens its file, reads it with the stream form and closes
 * it. Malformed content is never an error: see each reader for where it
 * stops. The only failures are a file that cannot be opened and one that
 * opens but cannot be read (a folder of that name, an input error); the
 * latter is never taken for an empty file.
 *
 * Tables:
 *   pos[i]                  x, y, z of sensor i;
 *   angle[i][axis]          one base station's angle of sensor i on sweep
 *                           axis 0 or 1;
 *   angle[i][station][axis] the same for base stations 0 and 1, laid out as
 *                           a host's scene message lays out its angles.
 * An angle slot that no record filled holds ANGLE_MISSING; a slot is present
 * when its angle is not equal to that value (so NaN is present, and a record
 * whose angle is -9999.0 leaves its slot missing).
 */
#ifndef ORTHOPOSE_SCENE_SCENE_FILES_H
#define ORTHOPOSE_SCENE_SCENE_FILES_H

#include <stdio.h>

#include <orthopose/scene_export.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SCENE_SENSORS 32
#define SCENE_STATIONS 2

/* The angle of a slot that no record filled. */
#define ANGLE_MISSING (-9999.0f)

/* The files' names in a scene folder, and the folder the recorded scene of
 * the offline driver lives in, under its working directory. */
#define SCENE_POINTS_FILE "HMD_points.csv"
#define SCENE_ANGLES_FILE "ptinfo.csv"
#define SCENE_DEFAULT_FOLDER "full_test_triangle_on_floor"

typedef enum SceneStatus {
    SCENE_OK = 0,
    SCENE_CANNOT_OPEN = 1, /* fopen failed: missing, not permitted, ... */
    SCENE_CANNOT_READ = 2, /* opened, but reading set the stream's error indicator */
    SCENE_NOT_A_FILE = 3   /* a FIFO, a device or a socket: refused unread, since
                            * opening or reading it could wait forever */
} SceneStatus;

/* What a path form reports: its status and, unless that is SCENE_OK, the
 * path of the file that failed, the very pointer that the caller passed
 * (null on success). */
typedef struct SceneResult {
    SceneStatus status;
    const char *path;
} SceneResult;

/* Both files of a scene as LoadRecordedScene fills them. */
typedef struct RecordedScene {
    float sensor_pos[SCENE_SENSORS][3];
    float angle[SCENE_SENSORS][SCENE_STATIONS][2];
} RecordedScene;

/* ---- HMD_points.csv ------------------------------------------------------ */

/* Scans 32 records of "%f %f %f" from f into pos[0] to pos[31], whatever
 * each scan gives and without testing for the end of the stream. A value
 * that does not convert keeps what pos held (so clear pos first for a fresh
 * read). The scan stays at the text that failed, so later values usually
 * fail there too; but a failed number can use up a sign or a letter ("-",
 * "N", "1e") and the next record then reads on after it. Anything after the
 * 96th number is left unread. Returns SCENE_CANNOT_READ when f's error
 * indicator is set afterwards, else SCENE_OK. */
ORTHOPOSE_SCENE_EXPORT SceneStatus ReadScenePoints(float pos[SCENE_SENSORS][3], FILE *f);

/* ReadScenePoints on the file at path. */
ORTHOPOSE_SCENE_EXPORT SceneResult ReadScenePointsFile(float pos[SCENE_SENSORS][3], const char *path);

/* ---- ptinfo.csv ---------------------------------------------------------- */

/* Sets all 128 slots of angle to ANGLE_MISSING, then scans records with
 * "%lld %lld %lld %lld %f %f %f %f %f %f\n" until f is at its end or a
 * record does not give all ten values; the closing newline of the format
 * takes all white space after a record. A record is stored at
 * angle[sensor][station][axis] when it names a slot (sensor 0 to 31, station
 * 0 or 1, axis 0 or 1) and skipped otherwise, reading on; the integers are
 * read as long long, so no value wraps onto a slot, and one beyond that
 * range saturates and is skipped too. The fourth integer and the last five
 * floats must convert but are not used. Returns SCENE_CANNOT_READ when f's
 * error indicator is set afterwards, else SCENE_OK. */
ORTHOPOSE_SCENE_EXPORT SceneStatus ReadSceneAngles(float angle[SCENE_SENSORS][SCENE_STATIONS][2], FILE *f);

/* ReadSceneAngles for one base station: the same scan, into
 * angle[sensor][axis], with every record of another station skipped. */
ORTHOPOSE_SCENE_EXPORT SceneStatus ReadStationAngles(float angle[SCENE_SENSORS][2], int station, FILE *f);

/* The path forms of the two above. The table is reset before the file is
 * opened, so a file that cannot be opened leaves every slot missing. */
ORTHOPOSE_SCENE_EXPORT SceneResult ReadSceneAnglesFile(float angle[SCENE_SENSORS][SCENE_STATIONS][2],
                                const char *path);
ORTHOPOSE_SCENE_EXPORT SceneResult ReadStationAnglesFile(float angle[SCENE_SENSORS][2], int station,
                                  const char *path);

/* ---- both files ---------------------------------------------------------- */

/* Clears scene->sensor_pos, then reads both files into *scene as
 * ReadScenePoints and ReadSceneAngles do. Both files are opened before
 * either is read, so a file that cannot be opened is named before one that
 * opens but cannot be read; the positions' file is named first of two that
 * fail alike. On a failure the tables hold whatever was read before it. */
ORTHOPOSE_SCENE_EXPORT SceneResult LoadRecordedScene(RecordedScene *scene, const char *points_path,
                              const char *angles_path);

#ifdef __cplusplus
}
#endif

#endif
