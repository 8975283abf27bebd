/*
 * A recorded scene turned into the host's records: the object with its
 * sensor positions and one full-scene message for base stations 0 and 1.
 *
 * Scene folder:
 *   HMD_points.csv  32 sensor positions, "%f %f %f" each, white-space
 *                   separated; values the file does not supply stay 0. All
 *                   32 records are scanned, also after one that fails, as
 *                   the driver scans them.
 *   ptinfo.csv      records "%d %d %d %d %f %f %f %f %f %f": sensor, base
 *                   station, axis, (ignored), angle in radians, (5 ignored).
 *                   Reading stops at the first record that does not give
 *                   ten numbers. Records whose sensor is not 0..31, station
 *                   not 0 or 1, or axis not 0 or 1 are skipped (the integers
 *                   are read wide, so no value wraps into range). A later
 *                   record for the same slot replaces an earlier one.
 * An angle is present once a record supplies it, unless that angle is
 * REPLAY_ANGLE_MISSING. A present angle gets sweep_hit 1 and its value in
 * sweep_angle; a missing one gets 0 in both.
 */
#ifndef ORTHOPOSE_TOOLS_REPLAY_REPLAY_SCENE_H
#define ORTHOPOSE_TOOLS_REPLAY_REPLAY_SCENE_H

#include <stdio.h>

#include <orthopose/posers/host_records.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REPLAY_ANGLE_MISSING (-9999.0f)
#define REPLAY_DEFAULT_SCENE "full_test_triangle_on_floor"

typedef struct ReplayScene {
    Vec3 sensor_pos[HOST_SENSOR_COUNT];
    TrackedObject obj; /* obj.sensor_pos points to this scene's sensor_pos */
    SceneMessage msg;  /* SCENE_MESSAGE_FULL_SCENE */
} ReplayScene;

/* Reads the positions from an HMD_points.csv stream. */
void replay_read_points(Vec3 sensor_pos[HOST_SENSOR_COUNT], FILE *in);

/* Fills msg (every byte) with a full scene from a ptinfo.csv stream. */
void replay_read_angles(SceneMessage *msg, FILE *in);

/* Loads the scene in folder dir into s, with obj ready for a host's first
 * call (poser_scratch null). Returns null on success, or the name of the
 * first file that could not be opened or read. */
const char *replay_scene_load(ReplayScene *s, const char *dir);

#ifdef __cplusplus
}
#endif

#endif
