/*
 * PoserBraxMle driven as a host written in C drives it. Each case runs in a
 * process of its own (argv[1] names it).
 */
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "host_scene.h"
#include <orthopose/solvers/mle_solve.h>
#include <orthopose/posers/poser_brax_mle.h>
#include "stdout_capture.h"

/* The rotation matrix of the unit quaternion q (w, x, y, z), in double. */
static void matrix_of(double R[3][3], const float q[4])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double M[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    };
    memcpy(R, M, sizeof M);
}

/* pose holds the rotation R and translation t to within the given bounds,
 * and its quaternion is of unit length with w >= 0. */
static void check_pose(const StationPose *pose, const double R[3][3], const double t[3],
                       double rotation_tol, double position_tol)
{
    const float *q = pose->orientation;
    CHECK(fabs(sqrt((double)q[0] * q[0] + (double)q[1] * q[1] + (double)q[2] * q[2] +
                    (double)q[3] * q[3]) - 1.0) < 1e-6);
    CHECK(q[0] >= 0.0f);
    double M[3][3];
    matrix_of(M, q);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            CHECK(fabs(M[r][c] - R[r][c]) < rotation_tol);
        CHECK(fabs(pose->position[r] - t[r]) < position_tol);
    }
}

/* MleSolve on what station saw, packed as the poser packs: every sensor whose
 * hits on both axes are above 0, in sensor order. */
static MleStatus solve_directly(MleResult *result, const SceneMessage *msg, const Vec3 *sensor_pos,
                                int station)
{
    float S[2][MLE_MAX_POINTS], X[3][MLE_MAX_POINTS];
    int n = 0;
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        if (msg->sweep_hit[i][station][0] > 0.0f && msg->sweep_hit[i][station][1] > 0.0f) {
            S[0][n] = msg->sweep_angle[i][station][0];
            S[1][n] = msg->sweep_angle[i][station][1];
            for (int k = 0; k < 3; ++k)
                X[k][n] = sensor_pos[i][k];
            ++n;
        }
    }
    return MleSolve(result, S, X, n);
}

/* The stored pose is MleSolve's: the translation bit for bit, the rotation
 * to the rounding of its quaternion. */
static void check_is_mle_pose(const StationPose *pose, const SceneMessage *msg,
                              const Vec3 *sensor_pos, int station)
{
    MleResult r;
    if (!CHECK(solve_directly(&r, msg, sensor_pos, station) == MLE_SUCCESS))
        return;
    double R[3][3], t[3];
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b)
            R[a][b] = r.T[a][b];
        t[a] = r.T[a][3];
        CHECK(pose->position[a] == r.T[a][3]);
    }
    check_pose(pose, R, t, 5e-7, 1e-9);
}

/* The poser changed nothing but the two slots and the block pointer, and
 * printed nothing. */
static void check_untouched_elsewhere(const TrackedObject *obj, const TrackedObject *before,
                                      const StdoutCapture *out)
{
    TrackedObject expected = *before;
    memcpy(expected.station_pose, obj->station_pose, sizeof expected.station_pose);
    expected.poser_scratch = obj->poser_scratch;
    CHECK(memcmp(&expected, obj, sizeof expected) == 0);
    CHECK(out->text[0] == '\0');
}

/* Adds a fixed pattern of errors up to 1e-4 rad to station b's angles, so
 * that different sets of sensors give measurably different poses. */
static void perturb_station(HostScene *s, int b)
{
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i)
        for (int a = 0; a < 2; ++a)
            s->msg.sweep_angle[i][b][a] += 2e-5f * (float)((7 * i + 3 * a) % 11 - 5);
}

static int call_poser(TrackedObject *obj, const SceneMessage *msg, StdoutCapture *out)
{
    capture_begin(out);
    const int ret = PoserBraxMle(obj, msg);
    capture_end(out);
    return ret;
}

static void release(TrackedObject *obj)
{
    SceneMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.type = SCENE_MESSAGE_RELEASE;
    CHECK(PoserBraxMle(obj, &msg) == 0);
    CHECK(obj->poser_scratch == NULL);
    CHECK(PoserBraxMleStatus(obj, 0) == -1);
}

/* Exact angles from two stations: both poses to the rounding of the input,
 * both statuses success, and a second scene overwrites both slots. */
static void case_full_scene(void)
{
    static HostScene s;
    host_scene_init(&s);
    const TrackedObject before = s.obj;
    const SceneMessage msg_before = s.msg;

    StdoutCapture out;
    CHECK(call_poser(&s.obj, &s.msg, &out) == 0);
    check_untouched_elsewhere(&s.obj, &before, &out);
    capture_free(&out);
    CHECK(memcmp(&s.msg, &msg_before, sizeof msg_before) == 0);
    CHECK(s.obj.poser_scratch != NULL);

    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        CHECK(PoserBraxMleStatus(&s.obj, b) == MLE_SUCCESS);
        check_pose(&s.obj.station_pose[b], s.R[b], s.t[b], 1e-6, 1e-5);
        check_is_mle_pose(&s.obj.station_pose[b], &s.msg, s.sensor_pos, b);
    }

    s.obj.station_pose[0].position[0] = s.obj.station_pose[1].orientation[3] = -7.0f;
    CHECK(call_poser(&s.obj, &s.msg, &out) == 0);
    capture_free(&out);
    CHECK(s.obj.station_pose[0].position[0] != -7.0f);
    CHECK(s.obj.station_pose[1].orientation[3] != -7.0f);
    release(&s.obj);
}

/* A station that yields no pose keeps its slot, and its status tells why;
 * the other station is solved as usual. */
static void case_failed_station(void)
{
    enum { FEW, NONE, NAN_ANGLE, BEHIND };
    static const struct {
        int kind;
        MleStatus status;
    } cases[] = {
        {FEW, MLE_TOO_FEW_POINTS},
        {NONE, MLE_TOO_FEW_POINTS},
        {NAN_ANGLE, MLE_NON_FINITE_INPUT},
        {BEHIND, MLE_TOO_FEW_POINTS},
    };
    for (size_t k = 0; k < sizeof cases / sizeof *cases; ++k) {
        static HostScene s;
        host_scene_init(&s);
        int seen = 0;
        for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
            if (!(s.msg.sweep_hit[i][1][0] > 0.0f))
                continue;
            ++seen;
            if ((cases[k].kind == FEW && seen > 3) || cases[k].kind == NONE)
                s.msg.sweep_hit[i][1][0] = 0.0f;
            if (cases[k].kind == NAN_ANGLE && seen == 5)
                s.msg.sweep_angle[i][1][1] = NAN;
            if (cases[k].kind == BEHIND && seen > 3)
                s.msg.sweep_angle[i][1][0] = 2.0f; /* beyond the station's side */
        }
        const TrackedObject before = s.obj; /* slot 1 holds the host's bytes */

        StdoutCapture out;
        CHECK(call_poser(&s.obj, &s.msg, &out) == 0);
        check_untouched_elsewhere(&s.obj, &before, &out);
        capture_free(&out);
        CHECK(memcmp(&s.obj.station_pose[1], &before.station_pose[1], sizeof(StationPose)) == 0);
        CHECK(PoserBraxMleStatus(&s.obj, 1) == (int)cases[k].status);
        CHECK(PoserBraxMleStatus(&s.obj, 0) == MLE_SUCCESS);
        check_pose(&s.obj.station_pose[0], s.R[0], s.t[0], 1e-6, 1e-5);
        release(&s.obj);
    }
}

/* Rotations by up to a half turn about axes near x, near y, near z and
 * along a diagonal, so that every way of taking the quaternion from the
 * matrix is used, come back as stored quaternions. */
static void case_large_turns(void)
{
    static const double axes[][3] = {
        {0.9, 0.3, -0.3}, {-0.3, 0.9, 0.3}, {0.3, -0.3, 0.9}, {1.0, -1.0, 1.0},
    };
    static const double angles[] = {0.3, 2.0, 3.0, 3.14159265358979312};
    for (size_t a = 0; a < sizeof axes / sizeof *axes; ++a) {
        const double *v = axes[a], len = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const double axis[3] = {v[0] / len, v[1] / len, v[2] / len};
        for (size_t k = 0; k < sizeof angles / sizeof *angles; ++k) {
            static HostScene s;
            host_scene_init(&s);
            host_scene_turn_station(&s, 0, axis, angles[k]);
            StdoutCapture out;
            CHECK(call_poser(&s.obj, &s.msg, &out) == 0);
            capture_free(&out);
            CHECK(PoserBraxMleStatus(&s.obj, 0) == MLE_SUCCESS);
            check_pose(&s.obj.station_pose[0], s.R[0], s.t[0], 1e-6, 1e-5);
            release(&s.obj);
        }
    }
}

/* A sensor is packed only when both of its hits from the station are above
 * 0: one seen on a single axis would enter with an angle that stands for
 * nothing (here 0, as a host reports a missing sweep) and pull the pose off.
 * The angles carry small errors, so that a different set of sensors gives a
 * measurably different pose. */
static void case_both_axes_decide(void)
{
    static const struct {
        float hit0, hit1;
        int seen;
    } hits[] = {
        {1.0f, 1.0f, 1},  {0.5f, 2.0f, 1},       {1e-45f, INFINITY, 1}, {1.0f, 0.0f, 0},
        {1.0f, -1.0f, 0}, {1.0f, NAN, 0},        {0.0f, 1.0f, 0},       {-0.0f, 1.0f, 0},
        {NAN, 1.0f, 0},   {-INFINITY, 1.0f, 0},  {1.0f, 1.0f, 1},
    };
    const int nhits = sizeof hits / sizeof *hits;
    static HostScene s;
    host_scene_init(&s);
    perturb_station(&s, 0);
    SceneMessage canonical = s.msg;
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        s.msg.sweep_hit[i][0][0] = hits[i % nhits].hit0;
        s.msg.sweep_hit[i][0][1] = hits[i % nhits].hit1;
        canonical.sweep_hit[i][0][0] = canonical.sweep_hit[i][0][1] = hits[i % nhits].seen ? 1.0f : 0.0f;
        if (!(hits[i % nhits].hit1 > 0.0f))
            s.msg.sweep_angle[i][0][1] = 0.0f;
    }
    StdoutCapture out;
    CHECK(call_poser(&s.obj, &s.msg, &out) == 0);
    capture_free(&out);
    CHECK(PoserBraxMleStatus(&s.obj, 0) == MLE_SUCCESS);
    check_is_mle_pose(&s.obj.station_pose[0], &canonical, s.sensor_pos, 0);
    check_pose(&s.obj.station_pose[0], s.R[0], s.t[0], 1e-2, 1e-2);
    release(&s.obj);
}

/* The status accessor before, between and after scenes, and for stations
 * that do not exist. */
static void case_status(void)
{
    static HostScene s;
    host_scene_init(&s);
    CHECK(PoserBraxMleStatus(&s.obj, 0) == -1); /* no block */

    SceneMessage other = s.msg;
    other.type = 0;
    StdoutCapture out;
    CHECK(call_poser(&s.obj, &other, &out) == 0);
    capture_free(&out);
    CHECK(s.obj.poser_scratch != NULL);
    CHECK(PoserBraxMleStatus(&s.obj, 0) == -1); /* no full scene yet */
    CHECK(PoserBraxMleStatus(&s.obj, 1) == -1);

    CHECK(call_poser(&s.obj, &s.msg, &out) == 0);
    capture_free(&out);
    for (int b = 0; b < HOST_STATION_COUNT; ++b)
        CHECK(PoserBraxMleStatus(&s.obj, b) == MLE_SUCCESS);
    static const int no_station[] = {-1, 2, INT_MIN, INT_MAX};
    for (size_t k = 0; k < sizeof no_station / sizeof *no_station; ++k)
        CHECK(PoserBraxMleStatus(&s.obj, no_station[k]) == -1);
    release(&s.obj);
}

int main(int argc, char **argv)
{
    static const CCase cases[] = {
        {"full_scene", case_full_scene},       {"failed_station", case_failed_station},
        {"both_axes_decide", case_both_axes_decide}, {"large_turns", case_large_turns},
        {"status", case_status},
    };
    REGISTERPoserBraxMle();
    return c_run_case(argc, argv, cases, sizeof cases / sizeof *cases);
}
