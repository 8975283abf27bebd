/*
 * ortho_pose_replay [scene-folder]: plays a recorded scene to the poser as a
 * host would, through its C interface, and prints the two base-station
 * poses it stores. The folder defaults to full_test_triangle_on_floor.
 */
#include <stdio.h>

#include "posers/poser_brax_ortho.h"
#include "replay_scene.h"

int main(int argc, char **argv)
{
    if (argc > 2) {
        fprintf(stderr, "usage: %s [scene-folder]\n", argv[0]);
        return 2;
    }
    const char *dir = argc == 2 ? argv[1] : REPLAY_DEFAULT_SCENE;
    static ReplayScene scene;
    const char *missing = replay_scene_load(&scene, dir);
    if (missing != NULL) {
        fprintf(stderr, "ortho_pose_replay: cannot open %s/%s for reading\n", dir, missing);
        return 1;
    }

    PoserBraxOrtho(&scene.obj, &scene.msg);
    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        const StationPose *pose = &scene.obj.station_pose[b];
        printf("station %d position %f %f %f orientation %f %f %f %f\n", b, pose->position[0],
               pose->position[1], pose->position[2], pose->orientation[0], pose->orientation[1],
               pose->orientation[2], pose->orientation[3]);
    }

    static const SceneMessage release = {.type = SCENE_MESSAGE_RELEASE};
    PoserBraxOrtho(&scene.obj, &release);
    return 0;
}
