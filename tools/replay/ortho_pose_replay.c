// SPDX-License-Identifier: MIT
/*
 * ortho_pose_replay [scene-folder]: plays a recorded scene to the posers as a
 * host would, through their C interfaces. See kUsage for what it prints.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>


#include <orthopose/posers/poser_brax_mle.h>
#include <orthopose/posers/poser_brax_ortho.h>
#include <orthopose/solvers/mle_solve.h>
#include "replay_scene.h"

static const char kUsage[] =
    "usage: ortho_pose_replay [scene-folder]\n"
    "\n"
    "Plays the scene recorded in scene-folder (default " SCENE_DEFAULT_FOLDER ":\n"
    "its " SCENE_POINTS_FILE " and " SCENE_ANGLES_FILE ") to the posers as a host would, both base\n"
    "stations' angles in one full-scene message: first to PoserBraxOrtho, printing\n"
    "its lines and then the two base-station poses it stores; then to PoserBraxMle\n"
    "on the object record as loaded, printing the two poses it stores, each with\n"
    "the status of that station's solve. A folder whose name starts with '-' is\n"
    "given as ./-name.\n"
    "\n"
    "options:\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "Exit status: 0 when done, 1 when a scene file cannot be opened or read,\n"
    "2 for a command line it cannot take.\n";

/* A command line the program cannot take: what is wrong, then the usage. */
static int usage_error(const char *what, const char *arg)
{
    fprintf(stderr, "ortho_pose_replay: %s \"%s\"\n%s", what, arg, kUsage);
    return 2;
}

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
    static const char *const names[] = {"MLE_SUCCESS",          "MLE_TOO_FEW_POINTS", "MLE_DEGENERATE",
                                        "MLE_NO_CONVERGENCE",   "MLE_NON_FINITE_INPUT", "MLE_AMBIGUOUS",
                                        "MLE_POOR_FIT",         "MLE_INVALID_OPTIONS"};
    _Static_assert(sizeof names / sizeof names[0] == MLE_INVALID_OPTIONS + 1,
                   "a name for every MleStatus");
    return status >= 0 && status < (int)(sizeof names / sizeof names[0]) ? names[status] : "none";
}

int main(int argc, char **argv)
{
    if (argc > 2)
        return usage_error("unexpected argument", argv[2]);
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && argv[1][0] == '-')
        return usage_error("unknown option", argv[1]);
    const char *dir = argc == 2 ? argv[1] : SCENE_DEFAULT_FOLDER;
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
    /* Output that could not be written (a full disk, a closed stream) is a
     * failure, never an exit 0 with nothing written. */
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "ortho_pose_replay: cannot write standard output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
