// SPDX-License-Identifier: MIT
/*
 * A recorded scene turned into the host's records: the object with its
 * sensor positions and one full-scene message for base stations 0 and 1.
 *
 * The scene folder holds HMD_points.csv and ptinfo.csv, read by the scene
 * library (<orthopose/scene/scene_files.h> describes them): positions that
 * the file does not supply stay 0, and every angle slot that no record fills
 * stays ANGLE_MISSING. A present angle gets sweep_hit 1 and its value in
 * sweep_angle, as a host reports a hit; a missing one gets 0 in both.
 */
#ifndef ORTHOPOSE_TOOLS_REPLAY_REPLAY_SCENE_H
#define ORTHOPOSE_TOOLS_REPLAY_REPLAY_SCENE_H

#include <orthopose/posers/host_records.h>
#include <orthopose/scene/scene_files.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ReplayScene {
    RecordedScene recorded; /* the tables as read */
    TrackedObject obj;      /* obj.sensor_pos points to recorded.sensor_pos */
    SceneMessage msg;       /* SCENE_MESSAGE_FULL_SCENE */
} ReplayScene;

/* Fills msg (every byte) with a full scene of the angles in the table. */
void replay_scene_message(SceneMessage *msg,
                          const float angle[SCENE_SENSORS][SCENE_STATIONS][2]);

/* Loads the scene in folder dir into s, with obj ready for a host's first
 * call (poser_scratch null). Returns null on success, or the name of the
 * file that could not be opened or read (SCENE_POINTS_FILE or
 * SCENE_ANGLES_FILE; see LoadRecordedScene for which of two), also when its
 * path would be too long to open. */
const char *replay_scene_load(ReplayScene *s, const char *dir);

#ifdef __cplusplus
}
#endif

#endif
