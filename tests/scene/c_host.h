// SPDX-License-Identifier: MIT
/* A host written in C that reads a scene with the scene library. */
#ifndef ORTHOPOSE_TESTS_SCENE_C_HOST_H
#define ORTHOPOSE_TESTS_SCENE_C_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the scene and returns z of sensor 1 plus base station 1's axis-1
 * angle of sensor 1, or -1 when the scene cannot be loaded. */
float c_host_read_scene(const char *points_path, const char *angles_path);

#ifdef __cplusplus
}
#endif

#endif
