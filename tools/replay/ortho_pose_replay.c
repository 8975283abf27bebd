/*
 * ortho_pose_replay [scene-folder]: plays a recorded scene to the posers as a
 * host would, through their C interfaces: first to PoserBraxOrtho, printing
 * its lines and the two base-station poses it stores, then to PoserBraxMle
 * on the same records and message, printing the two poses it stores and the
 * status of each station's solve. The folder defaults to
 * full_test_triangle_on_floor.
 */
#include <stdio.h>

#include <orthopose/posers/poser_brax_mle.h>
#include <orthopose/posers/poser_brax_ortho.h>
#include "replay_scene.h"

static void print_pose(const char *prefix, int station, const StationPose *pose)
{
    printf("%sstation %d position %f %f %f orientation %f %f %f %f", prefix, station,
           pose->position[0], pose->position[1], pose->position[2], pose->orientation[0],
           pose->orientation[1], pose->orientation[2], pose->orientation[3]);
}

/* The name of an MleStatus as PoserBraxMleStatus reports it; "none" for -1,
 * no solve recorded. */
static const char *status_name(int status)
{
    static const char *const names[] = {"MLE_SUCCESS", "MLE_TOO_FEW_POINTS", "MLE_DEGENERATE",
                                        "MLE_NO_CONVERGENCE", "MLE_NON_FINITE_INPUT"};
    return status >= 0 && status < (int)(sizeof names / sizeof names[0]) ? names[status] : "none";
}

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
    static const SceneMessage release = {.type = SCENE_MESSAGE_RELEASE};

    /* Each poser gets the object record as loaded: no poses yet, no block. */
    TrackedObject mle = scene.obj;

    PoserBraxOrtho(&scene.obj, &scene.msg);
    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        print_pose("", b, &scene.obj.station_pose[b]);
        putchar('\n');
    }
    PoserBraxOrtho(&scene.obj, &release);

    PoserBraxMle(&mle, &scene.msg);
    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        print_pose("mle ", b, &mle.station_pose[b]);
        printf(" status %s\n", status_name(PoserBraxMleStatus(&mle, b)));
    }
    PoserBraxMle(&mle, &release);
    return 0;
}
