#include <orthopose/scene/scene_files.h>

#include <string.h>

static SceneResult result(SceneStatus status, const char *path)
{
    SceneResult r = {status, status == SCENE_OK ? NULL : path};
    return r;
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
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return result(SCENE_CANNOT_OPEN, path);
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
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return result(SCENE_CANNOT_OPEN, path);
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

    FILE *points = fopen(points_path, "r");
    if (points == NULL)
        return result(SCENE_CANNOT_OPEN, points_path);
    FILE *angles = fopen(angles_path, "r");
    if (angles == NULL) {
        fclose(points);
        return result(SCENE_CANNOT_OPEN, angles_path);
    }
    ReadScenePoints(scene->sensor_pos, points);
    ReadSceneAngles(scene->angle, angles);
    const SceneResult points_read = close_file(points, points_path);
    const SceneResult angles_read = close_file(angles, angles_path);
    return points_read.status != SCENE_OK ? points_read : angles_read;
}
