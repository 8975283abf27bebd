// SPDX-License-Identifier: MIT
/* A host written in C that calls the installed poser. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <orthopose/posers/poser_brax_ortho.h>

int main(void)
{
    /* Eight sensors on a cube of side 0.2, both stations 3 units away along
     * their line of sight. */
    Vec3 sensors[HOST_SENSOR_COUNT];
    TrackedObject obj;
    SceneMessage msg;
    memset(sensors, 0, sizeof sensors);
    memset(&obj, 0, sizeof obj);
    memset(&msg, 0, sizeof msg);
    obj.sensor_pos = sensors;
    msg.type = SCENE_MESSAGE_FULL_SCENE;
    for (int i = 0; i < 8; ++i) {
        const float x = i & 1 ? 0.1f : -0.1f, y = i & 2 ? 0.1f : -0.1f, z = i & 4 ? 0.1f : -0.1f;
        sensors[i][0] = x;
        sensors[i][1] = y;
        sensors[i][2] = z;
        for (int b = 0; b < HOST_STATION_COUNT; ++b) {
            msg.sweep_hit[i][b][0] = msg.sweep_hit[i][b][1] = 1.0f;
            msg.sweep_angle[i][b][0] = (float)atan2(x, 3.0 + y);
            msg.sweep_angle[i][b][1] = (float)atan2(z, 3.0 + y);
        }
    }

    REGISTERPoserBraxOrtho();
    int failures = PoserBraxOrtho(&obj, &msg) != 0;
    for (int b = 0; b < HOST_STATION_COUNT; ++b)
        failures += !(fabsf(obj.station_pose[b].position[1] - 3.0f) < 0.05f);
    failures += obj.poser_scratch == NULL;
    msg.type = SCENE_MESSAGE_RELEASE;
    failures += PoserBraxOrtho(&obj, &msg) != 0;
    failures += obj.poser_scratch != NULL;
    printf("calls_poser: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
