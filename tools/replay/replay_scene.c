// SPDX-License-Identifier: MIT
#include "replay_scene.h"

#include <string.h>

// The loops below index the message with the scene's sizes, and the object takes the scene's
// position table as it is.
_Static_assert(SCENE_SENSORS == HOST_SENSOR_COUNT && SCENE_STATIONS == HOST_STATION_COUNT,
               "a scene's tables have the host message's sensors and stations");

void replay_scene_message(SceneMessage *msg,
                          const float angle[SCENE_SENSORS][SCENE_STATIONS][2])
{
    memset(msg, 0, sizeof *msg);
    msg->type = SCENE_MESSAGE_FULL_SCENE;
    for (int i = 0; i < SCENE_SENSORS; ++i) {
        for (int b = 0; b < SCENE_STATIONS; ++b) {
            for (int a = 0; a < 2; ++a) {
                // The memset has already put 0 into both fields, so a missing angle needs no
                // branch of its own.
                if (angle[i][b][a] != ANGLE_MISSING) {
                    msg->sweep_hit[i][b][a] = 1.0f;
                    msg->sweep_angle[i][b][a] = angle[i][b][a];
                }
            }
        }
    }
}

enum { REPLAY_PATH_MAX = 4096 };

/* dir/name into path; false when that does not fit. */
static int join_path(char path[REPLAY_PATH_MAX], const char *dir, const char *name)
{
    // snprintf returns the length the whole path needs without its terminator: 4095 characters
    // fit, 4096 would be cut.
    const int n = snprintf(path, REPLAY_PATH_MAX, "%s/%s", dir, name);
    return n >= 0 && n < REPLAY_PATH_MAX;
}

const char *replay_scene_load(ReplayScene *s, const char *dir)
{
    char points[REPLAY_PATH_MAX], angles[REPLAY_PATH_MAX];
    if (!join_path(points, dir, SCENE_POINTS_FILE))
        return SCENE_POINTS_FILE;
    if (!join_path(angles, dir, SCENE_ANGLES_FILE))
        return SCENE_ANGLES_FILE;
    const SceneResult r = LoadRecordedScene(&s->recorded, points, angles);
    if (r.status != SCENE_OK)
        return r.path == points ? SCENE_POINTS_FILE : SCENE_ANGLES_FILE;

    replay_scene_message(&s->msg, s->recorded.angle);
    memset(&s->obj, 0, sizeof s->obj);
    // Set after the memset, which would clear it. The pointer leads into *s itself, so s must
    // outlive obj, and a copied ReplayScene would still point to the original's table.
    s->obj.sensor_pos = s->recorded.sensor_pos;
    return NULL;
}
