/*
 * Builds known station poses and a sensor table, then derives from them the sweep angles a poser
 * receives, so its result can be compared with the truth. host_scene_init sets positions, poses
 * and hits before it measures, because host_scene_measure reads all three. Code that later changes
 * any of them must measure that station again, or the angles in msg no longer match the truth.
 */
#include "host_scene.h"

#include <math.h>
#include <string.h>

/* Rz(c) Ry(b) Rx(a). */
static void rotation_from_euler(double R[3][3], double a, double b, double c)
{
    const double ca = cos(a), sa = sin(a), cb = cos(b), sb = sin(b), cc = cos(c), sc = sin(c);
    const double M[3][3] = {
        {cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa},
        {sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa},
        {-sb, cb * sa, cb * ca},
    };
    memcpy(R, M, sizeof M);
}

/* Keeps or drops whole p, -p pairs: sensors 0, 1, 4, 5 are seen and 2, 3, 6, 7 are not. */
int host_scene_station1_sees(int i) { return (i / 2) % 2 == 0; }

void host_object_init(TrackedObject *obj, Vec3 *sensor_pos)
{
    memset(obj, HOST_PATTERN, sizeof *obj);
    obj->poser_scratch = NULL;
    obj->sensor_pos = sensor_pos;
}

void host_scene_init(HostScene *s)
{
    memset(s, 0, sizeof *s);
    /* Half of the sensors on a spiral over a sphere of radius 0.1 m, the
     * other half mirrored through the origin. */
    for (int j = 0; j < HOST_SENSOR_COUNT / 2; ++j) {
        /* z runs from 0.96875 down to 0.03125 over 16 steps, never reaching 0, so no sensor
           coincides with a mirrored one. */
        const double z = 1.0 - (j + 0.5) / (HOST_SENSOR_COUNT / 2);
        const double r = sqrt(1.0 - z * z), phi = 2.399963229728653 * j;
        const float p[3] = {(float)(0.1 * r * cos(phi)), (float)(0.1 * r * sin(phi)),
                            (float)(0.1 * z)};
        for (int k = 0; k < 3; ++k) {
            s->sensor_pos[2 * j][k] = p[k];
            s->sensor_pos[2 * j + 1][k] = -p[k];
        }
    }
    host_object_init(&s->obj, s->sensor_pos);

    rotation_from_euler(s->R[0], 0.20, -0.30, 0.25);
    rotation_from_euler(s->R[1], -0.40, 0.10, -0.60);
    const double t[HOST_STATION_COUNT][3] = {{0.10, 3.00, -0.10}, {-0.08, 2.50, 0.05}};
    memcpy(s->t, t, sizeof t);

    s->msg.type = SCENE_MESSAGE_FULL_SCENE;
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        for (int b = 0; b < HOST_STATION_COUNT; ++b) {
            const int seen = b == 0 || host_scene_station1_sees(i);
            s->msg.sweep_hit[i][b][0] = s->msg.sweep_hit[i][b][1] = seen ? 1.0f : 0.0f;
            /* Only seen sensors get this overwritten by the measuring loop below, which therefore
               has to come last. */
            s->msg.sweep_angle[i][b][0] = s->msg.sweep_angle[i][b][1] = UNSEEN_ANGLE;
        }
    }
    for (int b = 0; b < HOST_STATION_COUNT; ++b)
        host_scene_measure(s, b);
}

void host_scene_measure(HostScene *s, int b)
{
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        /* Written as a negation so that a NaN hit is skipped too. */
        if (!(s->msg.sweep_hit[i][b][0] > 0.0f))
            continue;
        double q[3];
        for (int r = 0; r < 3; ++r)
            q[r] = s->R[b][r][0] * s->sensor_pos[i][0] + s->R[b][r][1] * s->sensor_pos[i][1] +
                   s->R[b][r][2] * s->sensor_pos[i][2] + s->t[b][r];
        /* y' is the depth: with t = (0.10, 3.00, -0.10), the object's origin lies at atan2(0.10,
           3.00), about 0.033 rad. */
        s->msg.sweep_angle[i][b][0] = (float)atan2(q[0], q[1]);
        s->msg.sweep_angle[i][b][1] = (float)atan2(q[2], q[1]);
    }
}

void host_scene_turn_station(HostScene *s, int b, const double axis[3], double angle)
{
    /* The axis is used as given, so a length other than 1 would not yield a rotation. The result
       replaces R[b], so successive turns do not add up; t[b] stays. */
    const double c = cos(angle), sn = sin(angle), k = 1.0 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    const double R[3][3] = {
        {c + k * x * x, k * x * y - sn * z, k * x * z + sn * y},
        {k * x * y + sn * z, c + k * y * y, k * y * z - sn * x},
        {k * x * z - sn * y, k * y * z + sn * x, c + k * z * z},
    };
    memcpy(s->R[b], R, sizeof R);
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        if (!(s->msg.sweep_hit[i][b][0] > 0.0f))
            continue;
        double q[3];
        for (int r = 0; r < 3; ++r)
            q[r] = R[r][0] * s->sensor_pos[i][0] + R[r][1] * s->sensor_pos[i][1] +
                   R[r][2] * s->sensor_pos[i][2] + s->t[b][r];
        s->msg.sweep_angle[i][b][0] = (float)atan2(q[0], q[1]);
        s->msg.sweep_angle[i][b][1] = (float)atan2(q[2], q[1]);
    }
}

void host_expected_orientation(double q[4], const double R[3][3])
{
    /* Shepperd's method on M = (R0, -R1, R2), in double. */
    double M[3][3];
    for (int c = 0; c < 3; ++c) {
        M[0][c] = R[0][c];
        M[1][c] = -R[1][c];
        M[2][c] = R[2][c];
    }
    const double tr = M[0][0] + M[1][1] + M[2][2];
    if (tr > 0) {
        const double S = 2.0 * sqrt(tr + 1.0);
        q[0] = 0.25 * S;
        q[1] = (M[2][1] - M[1][2]) / S;
        q[2] = (M[0][2] - M[2][0]) / S;
        q[3] = (M[1][0] - M[0][1]) / S;
    } else {
        /* NaN survives the division below and fails any test such as fabs(dot) > 0.9999. */
        q[0] = q[1] = q[2] = q[3] = NAN; /* the scenes here keep tr > 0 */
    }
    /* S alone does not give unit length here: for R the identity, tr is 1 and q[0] is 0.7071 until
       this division makes it 1. */
    const double n = sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int k = 0; k < 4; ++k)
        q[k] /= n;
}
