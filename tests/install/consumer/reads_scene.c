// SPDX-License-Identifier: MIT
/* A host written in C that reads a scene with the installed scene library. */
#include <stdio.h>

#include <orthopose/scene/scene_files.h>

// Feeds short in-memory texts and one path that cannot be opened to the installed scene readers,
// and adds one to a count for each result that differs from the expected one. The texts go through
// rewound temporary files because the readers take an open stream; the loader takes paths instead.
static FILE *stream_of(const char *text)
{
    FILE *f = tmpfile();
    if (f != NULL) {
        fputs(text, f);
        rewind(f);
    }
    return f;
}

int main(void)
{
    static float pos[SCENE_SENSORS][3];
    static float angle[SCENE_SENSORS][SCENE_STATIONS][2];
    static RecordedScene scene;
    int failures = 0;

    FILE *points = stream_of("1 2 3\n4 5 6\n");
    FILE *angles = stream_of("1 1 0 0 0.5 0 0 0 0 0\n");
    if (points == NULL || angles == NULL) {
        printf("reads_scene: no temporary file\n");
        return 1;
    }
    failures += ReadScenePoints(pos, points) != SCENE_OK;
    failures += pos[1][2] != 6.0f;
    failures += ReadSceneAngles(angle, angles) != SCENE_OK;
    failures += angle[1][1][0] != 0.5f;
    // No line of the text names station 0 of sensor 1, so the reader itself has to mark this
    // entry.
    failures += angle[1][0][0] != ANGLE_MISSING;
    fclose(points);
    fclose(angles);

    const char *missing = "no such folder/" SCENE_POINTS_FILE;
    const SceneResult r = LoadRecordedScene(&scene, missing, missing);
    // Compares pointers, not characters: the result must hand back the caller's own path.
    failures += r.status != SCENE_CANNOT_OPEN || r.path != missing;

    printf("reads_scene: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
