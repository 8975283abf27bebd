// SPDX-License-Identifier: MIT
#include "c_host.h"

#include <orthopose/scene/scene_files.h>

float c_host_read_scene(const char *points_path, const char *angles_path)
{
    static RecordedScene scene;
    const SceneResult r = LoadRecordedScene(&scene, points_path, angles_path);
    // The result carries the caller's own pointer, so comparing addresses tells the points file
    // (-1) from the angles file (-2).
    if (r.status != SCENE_OK)
        return r.path == points_path ? -1.0f : -2.0f;
    return scene.sensor_pos[1][2] + scene.angle[1][1][1];
}
