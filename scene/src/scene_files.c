// SPDX-License-Identifier: MIT
/* open, fstat, fcntl and fdopen are POSIX; the build is strict C11. */
#define _POSIX_C_SOURCE 200809L

#include <orthopose/scene/scene_files.h>

#include <string.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

static SceneResult result(SceneStatus status, const char *path)
{
    SceneResult r = {status, status == SCENE_OK ? NULL : path};
    return r;
}

/* Opens a scene file for reading. A path form reads only regular files and
 * folders (a folder opens, and fails at its first read): a FIFO would block
 * the open until a writer came, and a device or a socket could be read
 * forever, so those are refused unread, and without blocking. */
static FILE *open_scene_file(const char *path, SceneStatus *status)
{
#ifdef _WIN32
    FILE *f = fopen(path, "r");
    *status = f ? SCENE_OK : SCENE_CANNOT_OPEN;
    return f;
#else
    *status = SCENE_CANNOT_OPEN;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    const int stat_failed = fstat(fd, &st) != 0;
    if (stat_failed || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        if (!stat_failed)
            *status = SCENE_NOT_A_FILE;
        close(fd);
        return NULL;
    }
    const int flags = fcntl(fd, F_GETFL);
    FILE *f = flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ? NULL : fdopen(fd, "r");
    if (f == NULL) {
        close(fd);
        return NULL;
    }
    *status = SCENE_OK;
    return f;
#endif
}

/* A stream's error indicator after a reader ran: a file that opened but could
 * not be read fails as one that cannot be opened, never as an empty one. */
static SceneStatus read_status(FILE *f)
{
    return ferror(f) ? SCENE_CANNOT_READ : SCENE_OK;
}

/* Closes a file that a path form opened, with the status of its read. */
static SceneResult close_file(FILE *f, const char *path)
{
    const SceneStatus status = read_status(f);
    fclose(f);
    return result(status, path);
}

SceneStatus ReadScenePoints(float pos[SCENE_SENSORS][3], FILE *f)
{
    for (int i = 0; i < SCENE_SENSORS; ++i)
        (void)fscanf(f, "%f %f %f", &pos[i][0], &pos[i][1], &pos[i][2]);
    return read_status(f);
}

SceneResult ReadScenePointsFile(float pos[SCENE_SENSORS][3], const char *path)
{
    SceneStatus opened;
    FILE *f = open_scene_file(path, &opened);
    if (f == NULL)
        return result(opened, path);
    ReadScenePoints(pos, f);
    return close_file(f, path);
}

/* The angle tables of one station and of all stations share one layout:
 * slot (sensor, station, axis) of a table of the stations first to
 * first + count - 1 is element (sensor * count + station - first) * 2 + axis. */
typedef struct AngleTable {
    float *slot;
    int first, count;
} AngleTable;

static void reset_angles(AngleTable t)
{
    for (int k = 0; k < SCENE_SENSORS * t.count * 2; ++k)
        t.slot[k] = ANGLE_MISSING;
}

static void scan_angle_records(AngleTable t, FILE *f)
{
    while (!feof(f)) {
        long long sensor, station, axis, unused_int;
        float angle, unused[5];
        if (fscanf(f, "%lld %lld %lld %lld %f %f %f %f %f %f\n", &sensor, &station, &axis,
                   &unused_int, &angle, &unused[0], &unused[1], &unused[2], &unused[3],
                   &unused[4]) != 10)
            break;
        if (station < t.first || station >= (long long)t.first + t.count)
            continue;
        if (sensor < 0 || sensor >= SCENE_SENSORS || axis < 0 || axis > 1)
            continue;
        t.slot[(sensor * t.count + (station - t.first)) * 2 + axis] = angle;
    }
}

static SceneStatus read_angles(AngleTable t, FILE *f)
{
    reset_angles(t);
    scan_angle_records(t, f);
    return read_status(f);
}

static SceneResult read_angles_file(AngleTable t, const char *path)
{
    reset_angles(t);
    SceneStatus opened;
    FILE *f = open_scene_file(path, &opened);
    if (f == NULL)
        return result(opened, path);
    scan_angle_records(t, f);
    return close_file(f, path);
}

static AngleTable all_stations(float angle[SCENE_SENSORS][SCENE_STATIONS][2])
{
    AngleTable t = {&angle[0][0][0], 0, SCENE_STATIONS};
    return t;
}

static AngleTable one_station(float angle[SCENE_SENSORS][2], int station)
{
    AngleTable t = {&angle[0][0], station, 1};
    return t;
}

SceneStatus ReadSceneAngles(float angle[SCENE_SENSORS][SCENE_STATIONS][2], FILE *f)
{
    return read_angles(all_stations(angle), f);
}

SceneStatus ReadStationAngles(float angle[SCENE_SENSORS][2], int station, FILE *f)
{
    return read_angles(one_station(angle, station), f);
}

SceneResult ReadSceneAnglesFile(float angle[SCENE_SENSORS][SCENE_STATIONS][2],
                                const char *path)
{
    return read_angles_file(all_stations(angle), path);
}

SceneResult ReadStationAnglesFile(float angle[SCENE_SENSORS][2], int station, const char *path)
{
    return read_angles_file(one_station(angle, station), path);
}

SceneResult LoadRecordedScene(RecordedScene *scene, const char *points_path,
                              const char *angles_path)
{
    memset(scene->sensor_pos, 0, sizeof scene->sensor_pos);
    reset_angles(all_stations(scene->angle));

    SceneStatus opened;
    FILE *points = open_scene_file(points_path, &opened);
    if (points == NULL)
        return result(opened, points_path);
    FILE *angles = open_scene_file(angles_path, &opened);
    if (angles == NULL) {
        fclose(points);
        return result(opened, angles_path);
    }
    ReadScenePoints(scene->sensor_pos, points);
    ReadSceneAngles(scene->angle, angles);
    const SceneResult points_read = close_file(points, points_path);
    const SceneResult angles_read = close_file(angles, angles_path);
    return points_read.status != SCENE_OK ? points_read : angles_read;
}
