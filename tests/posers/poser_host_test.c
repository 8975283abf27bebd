/*
 * PoserBraxOrtho driven as a host written in C drives it. Each case runs in
 * a process of its own (argv[1] names it), so every case meets the poser's
 * counter as a newly started host would.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"
#include "host_scene.h"
#include <orthopose/posers/poser_brax_ortho.h>
#include <orthopose/solvers/ortho_solve.h>
#include "poser_brax_ortho_testing.h"
#include "stdout_capture.h"

/* OrthoSolve prints 13 lines per call: "ydist", "T" and its four rows, "QM:",
 * "T2" and its four rows, "rot". */
enum { SOLVER_LINES = 13 };

static int starts_with(const char *line, const char *prefix)
{
    return line != NULL && strncmp(line, prefix, strlen(prefix)) == 0;
}

typedef struct ByteRange {
    size_t from, to;
} ByteRange;

/* Whether a and b agree on every byte outside the given ranges. */
static int same_bytes_outside(const void *a, const void *b, size_t size, const ByteRange *skip,
                              int nskip)
{
    const unsigned char *pa = a, *pb = b;
    for (size_t i = 0; i < size; ++i) {
        int skipped = 0;
        for (int k = 0; k < nskip; ++k)
            skipped |= i >= skip[k].from && i < skip[k].to;
        if (!skipped && pa[i] != pb[i])
            return 0;
    }
    return 1;
}

static const ByteRange poser_fields[] = {
    {offsetof(TrackedObject, station_pose), offsetof(TrackedObject, station_pose) + 2 * sizeof(StationPose)},
    {offsetof(TrackedObject, poser_scratch), offsetof(TrackedObject, poser_scratch) + sizeof(void *)},
};

static void hamilton(double out[4], const double a[4], const double b[4])
{
    out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    out[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    out[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

/* Where the poser's pose moves sensor position v: q (0, v) conj(q) + p, in
 * double. */
static void move_point(double out[3], const StationPose *pose, const float v[3])
{
    const float *q = pose->orientation;
    const double qd[4] = {q[0], q[1], q[2], q[3]}, qc[4] = {q[0], -q[1], -q[2], -q[3]};
    const double vq[4] = {0.0, v[0], v[1], v[2]};
    double a[4], b[4];
    hamilton(a, qd, vq);
    hamilton(b, a, qc);
    for (int k = 0; k < 3; ++k)
        out[k] = b[k + 1] + pose->position[k];
}

/* Checks one base station's share of the poser's output, starting at *line:
 * the solver's lines, the "QUAT" line of the stored pose, then one "OUT" line
 * per packed sensor in `packed` order. */
static void check_station_output(const StdoutCapture *out, int *line, const StationPose *pose,
                                 const SceneMessage *msg, const Vec3 *sensor_pos, int station,
                                 const int *packed, int npacked)
{
    const int at = *line;
    *line += SOLVER_LINES + 1 + npacked;
    if (!CHECK(*line <= out->line_count && *line <= CAPTURE_MAX_LINES))
        return;
    CHECK(starts_with(out->lines[at], "ydist "));
    CHECK(starts_with(out->lines[at + SOLVER_LINES - 1], "rot "));

    const float *q = pose->orientation, *p = pose->position;
    char expected[256];
    snprintf(expected, sizeof expected, "QUAT: %f %f %f %f = %f [%f %f %f]", q[0], q[1], q[2], q[3],
             quatmagnitude(q), p[0], p[1], p[2]);
    CHECK(strcmp(out->lines[at + SOLVER_LINES], expected) == 0);

    for (int k = 0; k < npacked; ++k) {
        const char *text = out->lines[at + SOLVER_LINES + 1 + k];
        const int i = packed[k];
        double v[3], angle[2], aout[2];
        const int n = sscanf(text, "OUT %lf %lf %lf ANGLE %lf %lf AOUT %lf %lf", &v[0], &v[1],
                             &v[2], &angle[0], &angle[1], &aout[0], &aout[1]);
        if (!CHECK(n == 7))
            continue;
        /* Printing the parsed values again gives the line back only if it
         * has exactly the expected form. */
        snprintf(expected, sizeof expected, "OUT %f %f %f ANGLE %f %f AOUT %f %f", v[0], v[1], v[2],
                 angle[0], angle[1], aout[0], aout[1]);
        CHECK(strcmp(text, expected) == 0);

        for (int a = 0; a < 2; ++a)
            CHECK(fabs(angle[a] - msg->sweep_angle[i][station][a]) <= 5e-7);
        double moved[3];
        move_point(moved, pose, sensor_pos[i]);
        for (int c = 0; c < 3; ++c)
            CHECK(fabs(v[c] - moved[c]) <= 1e-5);
        CHECK(fabs(aout[0] - atan2(moved[0], moved[1])) <= 1e-5);
        CHECK(fabs(aout[1] - atan2(moved[2], moved[1])) <= 1e-5);
    }
}

static int call_poser(TrackedObject *obj, int type)
{
    SceneMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.type = type;
    return PoserBraxOrtho(obj, &msg);
}

static void release(TrackedObject *obj)
{
    CHECK(call_poser(obj, SCENE_MESSAGE_RELEASE) == 0);
    CHECK(obj->poser_scratch == NULL);
}

/* Station 0 sees every sensor, station 1 the pairs host_scene_station1_sees
 * names. */
static int packed_by_scene(int *packed, int station)
{
    int n = 0;
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i)
        if (station == 0 || host_scene_station1_sees(i))
            packed[n++] = i;
    return n;
}

static void case_full_scene(void)
{
    static HostScene s;
    host_scene_init(&s);
    const TrackedObject obj_before = s.obj;
    const SceneMessage msg_before = s.msg;

    StdoutCapture out;
    capture_begin(&out);
    CHECK(PoserBraxOrtho(&s.obj, &s.msg) == 0);
    capture_end(&out);

    CHECK(PoserBraxOrthoStationCounter() == 2);
    CHECK(memcmp(&s.msg, &msg_before, sizeof msg_before) == 0);
    CHECK(s.obj.poser_scratch != NULL);
    CHECK(same_bytes_outside(&s.obj, &obj_before, sizeof obj_before, poser_fields, 2));

    int line = 0;
    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        const StationPose *pose = &s.obj.station_pose[b];
        StationPose quiet;
        BraxOrthoStationPose(&quiet, &s.msg, s.sensor_pos, b);
        CHECK(memcmp(&quiet, pose, sizeof quiet) == 0);

        /* The sensors' centroid is the object's origin, so the stored
         * position is where the station sees it; the orthographic model
         * leaves an error of some millimetres at these distances. */
        for (int k = 0; k < 3; ++k)
            CHECK(fabs(pose->position[k] - s.t[b][k]) < 0.005);
        double q[4], dot = 0.0;
        host_expected_orientation(q, s.R[b]);
        for (int k = 0; k < 4; ++k)
            dot += q[k] * pose->orientation[k];
        CHECK(fabs(dot) > 0.9999);
        CHECK(fabsf(quatmagnitude(pose->orientation) - 1.0f) < 1e-6f);

        int packed[HOST_SENSOR_COUNT];
        const int n = packed_by_scene(packed, b);
        check_station_output(&out, &line, pose, &s.msg, s.sensor_pos, b, packed, n);
    }
    CHECK(line == out.line_count);
    capture_free(&out);

    /* The next scene overwrites both slots; releasing leaves the counter. */
    s.obj.station_pose[0].position[0] = s.obj.station_pose[1].orientation[3] = -7.0f;
    capture_begin(&out);
    CHECK(PoserBraxOrtho(&s.obj, &s.msg) == 0);
    capture_end(&out);
    capture_free(&out);
    CHECK(s.obj.station_pose[0].position[0] != -7.0f && s.obj.station_pose[1].orientation[3] != -7.0f);
    release(&s.obj);
    CHECK(PoserBraxOrthoStationCounter() == 2);
}

/* Station 1 sees nothing: every axis-0 hit is 0 or less, or NaN, while its
 * axis-1 hits are positive. */
static void case_blind_station(void)
{
    static const float not_seen[] = {0.0f, -0.0f, -1.0f, NAN, -INFINITY, -1e-45f};
    static HostScene s;
    host_scene_init(&s);
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        s.msg.sweep_hit[i][1][0] = not_seen[i % (sizeof not_seen / sizeof *not_seen)];
        s.msg.sweep_hit[i][1][1] = 1.0f;
    }

    StdoutCapture out;
    capture_begin(&out);
    CHECK(PoserBraxOrtho(&s.obj, &s.msg) == 0);
    capture_end(&out);

    const StationPose *blind = &s.obj.station_pose[1];
    for (int k = 0; k < 3; ++k)
        CHECK(isnan(blind->position[k]));
    for (int k = 0; k < 4; ++k)
        CHECK(isnan(blind->orientation[k]));

    int packed[HOST_SENSOR_COUNT], line = 0;
    const int n = packed_by_scene(packed, 0);
    check_station_output(&out, &line, &s.obj.station_pose[0], &s.msg, s.sensor_pos, 0, packed, n);
    /* The solver still runs for the blind station: its lines, the QUAT line
     * and no OUT line. */
    check_station_output(&out, &line, blind, &s.msg, s.sensor_pos, 1, NULL, 0);
    CHECK(line == out.line_count);
    if (line <= out.line_count && line <= CAPTURE_MAX_LINES)
        CHECK(strstr(out.lines[line - 1], "nan") != NULL);
    capture_free(&out);
    release(&s.obj);
}

/* Only the axis-0 hit decides whether station 0 saw a sensor, and a sensor
 * it saw is packed with both of its angles whatever its axis-1 hit says. */
static void case_axis0_decides(void)
{
    static const struct {
        float hit0, hit1;
        int seen;
    } hits[] = {
        {1.0f, 1.0f, 1},  {1.0f, 0.0f, 1},     {0.5f, -1.0f, 1},     {1.0f, NAN, 1},
        {1e-45f, 0.0f, 1}, {INFINITY, 0.0f, 1}, {0.0f, 1.0f, 0},      {-0.0f, 1.0f, 0},
        {-1.0f, 1.0f, 0}, {NAN, 1.0f, 0},      {-INFINITY, 1.0f, 0},
    };
    const int nhits = sizeof hits / sizeof *hits;
    static HostScene s;
    host_scene_init(&s);
    SceneMessage canonical = s.msg;
    int packed[HOST_SENSOR_COUNT], n = 0;
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        s.msg.sweep_hit[i][0][0] = hits[i % nhits].hit0;
        s.msg.sweep_hit[i][0][1] = hits[i % nhits].hit1;
        canonical.sweep_hit[i][0][0] = canonical.sweep_hit[i][0][1] = hits[i % nhits].seen ? 1.0f : 0.0f;
        if (hits[i % nhits].seen)
            packed[n++] = i;
    }

    StdoutCapture out;
    capture_begin(&out);
    CHECK(PoserBraxOrtho(&s.obj, &s.msg) == 0);
    capture_end(&out);

    StationPose expected;
    BraxOrthoStationPose(&expected, &canonical, s.sensor_pos, 0);
    CHECK(memcmp(&expected, &s.obj.station_pose[0], sizeof expected) == 0);
    CHECK(isfinite(expected.position[1]));
    int line = 0;
    check_station_output(&out, &line, &s.obj.station_pose[0], &s.msg, s.sensor_pos, 0, packed, n);
    capture_free(&out);
    release(&s.obj);
}

/* The stored pose is the solver's transform: its translation column, and
 * its quaternion normalised once. With station 0 turned by 0.2 rad about y,
 * normalising that quaternion a second time moves a bit. */
static void case_normalised_once(void)
{
    static HostScene s;
    host_scene_init(&s);
    static const double y_axis[3] = {0.0, 1.0, 0.0};
    host_scene_turn_station(&s, 0, y_axis, 0.2);

    StdoutCapture out;
    capture_begin(&out);
    CHECK(PoserBraxOrtho(&s.obj, &s.msg) == 0);
    capture_end(&out);
    capture_free(&out);

    int packed[HOST_SENSOR_COUNT];
    const int n = packed_by_scene(packed, 0);
    float S_in[2][ORTHO_MAX_POINTS], X_in[3][ORTHO_MAX_POINTS], S_out[2][ORTHO_MAX_POINTS], T[4][4];
    for (int k = 0; k < n; ++k) {
        for (int a = 0; a < 2; ++a)
            S_in[a][k] = s.msg.sweep_angle[packed[k]][0][a];
        for (int c = 0; c < 3; ++c)
            X_in[c][k] = s.sensor_pos[packed[k]][c];
    }
    OrthoSolveQuiet(T, S_out, S_in, X_in, n, NULL);
    Mat44 M;
    memcpy(M, T, sizeof M);
    Quat q, again;
    quatfrommatrix(q, M);
    quatnormalize(q, q);
    quatnormalize(again, q);
    CHECK(memcmp(again, q, sizeof q) != 0);

    const StationPose *pose = &s.obj.station_pose[0];
    CHECK(memcmp(pose->orientation, q, sizeof q) == 0);
    for (int k = 0; k < 3; ++k)
        CHECK(memcmp(&pose->position[k], &T[k][3], sizeof(float)) == 0);
    release(&s.obj);
}

int main(int argc, char **argv)
{
    static const CCase cases[] = {
        {"full_scene", case_full_scene},     {"blind_station", case_blind_station},
        {"axis0_decides", case_axis0_decides}, {"normalised_once", case_normalised_once},
    };
    return c_run_case(argc, argv, cases, sizeof cases / sizeof *cases);
}
