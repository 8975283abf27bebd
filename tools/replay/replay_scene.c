#include "replay_scene.h"

#include <string.h>

void replay_read_points(Vec3 sensor_pos[HOST_SENSOR_COUNT], FILE *in)
{
    memset(sensor_pos, 0, HOST_SENSOR_COUNT * sizeof *sensor_pos);
    /* Every record is scanned, whatever the one before it gave, as the
     * driver's reader does. A record that fails keeps what it converted, and
     * the scan goes on after the text it took: a failed number can use up a
     * sign or a letter ("4 5 -\n6 7 8" gives 4 5 0 and then 6 7 8). */
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i)
        (void)fscanf(in, "%f %f %f", &sensor_pos[i][0], &sensor_pos[i][1], &sensor_pos[i][2]);
}

void replay_read_angles(SceneMessage *msg, FILE *in)
{
    float angle[HOST_SENSOR_COUNT][HOST_STATION_COUNT][2];
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i)
        for (int b = 0; b < HOST_STATION_COUNT; ++b)
            angle[i][b][0] = angle[i][b][1] = REPLAY_ANGLE_MISSING;

    long long sensor, station, axis, unused;
    float value, ignored[5];
    while (fscanf(in, "%lld %lld %lld %lld %f %f %f %f %f %f\n", &sensor, &station, &axis, &unused,
                  &value, &ignored[0], &ignored[1], &ignored[2], &ignored[3], &ignored[4]) == 10) {
        if (sensor >= 0 && sensor < HOST_SENSOR_COUNT && station >= 0 &&
            station < HOST_STATION_COUNT && axis >= 0 && axis < 2)
            angle[sensor][station][axis] = value;
    }

    memset(msg, 0, sizeof *msg);
    msg->type = SCENE_MESSAGE_FULL_SCENE;
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        for (int b = 0; b < HOST_STATION_COUNT; ++b) {
            for (int a = 0; a < 2; ++a) {
                if (angle[i][b][a] != REPLAY_ANGLE_MISSING) {
                    msg->sweep_hit[i][b][a] = 1.0f;
                    msg->sweep_angle[i][b][a] = angle[i][b][a];
                }
            }
        }
    }
}

/* Opens dir/name for reading; null when it cannot (or the path is too long). */
static FILE *open_in(const char *dir, const char *name)
{
    char path[4096];
    const int n = snprintf(path, sizeof path, "%s/%s", dir, name);
    return n >= 0 && (size_t)n < sizeof path ? fopen(path, "r") : NULL;
}

const char *replay_scene_load(ReplayScene *s, const char *dir)
{
    static const char points_file[] = "HMD_points.csv", angles_file[] = "ptinfo.csv";
    FILE *points = open_in(dir, points_file);
    if (points == NULL)
        return points_file;
    FILE *angles = open_in(dir, angles_file);
    if (angles == NULL) {
        fclose(points);
        return angles_file;
    }
    replay_read_points(s->sensor_pos, points);
    replay_read_angles(&s->msg, angles);
    /* A file that opened but could not be read (a folder of that name) fails
     * as one that cannot be opened, never as an empty one. */
    const int points_failed = ferror(points), angles_failed = ferror(angles);
    fclose(points);
    fclose(angles);
    if (points_failed)
        return points_file;
    if (angles_failed)
        return angles_file;

    memset(&s->obj, 0, sizeof s->obj);
    s->obj.sensor_pos = s->sensor_pos;
    return NULL;
}
