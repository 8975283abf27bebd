/*
 * The host's message contract, the same for every poser: a message that is
 * neither a full scene nor a release changes nothing but the allocation of
 * the poser's block; a release as the first message leaves the record as it
 * was; allocations and releases over many messages and several objects lose
 * no block. Run as a host written in C runs the posers, one poser and one
 * case per process (argv[1] names the poser, argv[2] the case), so each case
 * meets the poser's static state as a newly started host would.
 */
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"
#include "host_scene.h"
#include <orthopose/posers/poser_brax_mle.h>
#include <orthopose/posers/poser_brax_ortho.h>
#include "poser_brax_ortho_testing.h"
#include "stdout_capture.h"

typedef struct Poser {
    const char *name;
    int (*entry)(TrackedObject *obj, const SceneMessage *msg);
    /* Checks that the poser has solved no scene since its process began. */
    void (*check_nothing_solved)(const TrackedObject *obj);
} Poser;

static void ortho_nothing_solved(const TrackedObject *obj)
{
    (void)obj;
    CHECK(PoserBraxOrthoStationCounter() == 0);
}

static void mle_nothing_solved(const TrackedObject *obj)
{
    for (int b = 0; b < HOST_STATION_COUNT; ++b)
        CHECK(PoserBraxMleStatus(obj, b) == -1);
}

static const Poser posers[] = {
    {"ortho", PoserBraxOrtho, ortho_nothing_solved},
    {"mle", PoserBraxMle, mle_nothing_solved},
};

static const Poser *poser; /* the one under test */

static int call_poser(TrackedObject *obj, int type)
{
    SceneMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.type = type;
    return poser->entry(obj, &msg);
}

static void release(TrackedObject *obj)
{
    CHECK(call_poser(obj, SCENE_MESSAGE_RELEASE) == 0);
    CHECK(obj->poser_scratch == NULL);
    poser->check_nothing_solved(obj);
}

/* Whether a and b agree on every byte but those of the block pointer. */
static int same_but_scratch(const TrackedObject *a, const TrackedObject *b)
{
    TrackedObject a_copy = *a;
    a_copy.poser_scratch = b->poser_scratch;
    return memcmp(&a_copy, b, sizeof a_copy) == 0;
}

/* Messages other than a full scene or a release allocate the block once,
 * change nothing else and print nothing. */
static void case_other_types(void)
{
    static const int types[] = {0, 1, 2, 5, 6, -1, INT_MIN, INT_MAX};
    for (size_t t = 0; t < sizeof types / sizeof *types; ++t) {
        static HostScene s;
        host_scene_init(&s);
        s.msg.type = types[t];
        const TrackedObject obj_before = s.obj;
        const SceneMessage msg_before = s.msg;

        StdoutCapture out;
        capture_begin(&out);
        CHECK(poser->entry(&s.obj, &s.msg) == 0);
        void *block = s.obj.poser_scratch;
        CHECK(poser->entry(&s.obj, &s.msg) == 0);
        capture_end(&out);

        CHECK(block != NULL);
        CHECK(s.obj.poser_scratch == block);
        CHECK(out.text[0] == '\0');
        CHECK(memcmp(&s.msg, &msg_before, sizeof msg_before) == 0);
        CHECK(same_but_scratch(&s.obj, &obj_before));
        poser->check_nothing_solved(&s.obj);
        capture_free(&out);
        release(&s.obj);
    }
}

/* A release as the first message allocates and frees at once; the record
 * ends as it began. */
static void case_release_first(void)
{
    static HostScene s;
    host_scene_init(&s);
    s.msg.type = SCENE_MESSAGE_RELEASE;
    const TrackedObject obj_before = s.obj;
    const SceneMessage msg_before = s.msg;

    StdoutCapture out;
    capture_begin(&out);
    CHECK(poser->entry(&s.obj, &s.msg) == 0);
    capture_end(&out);

    CHECK(s.obj.poser_scratch == NULL);
    CHECK(memcmp(&s.obj, &obj_before, sizeof obj_before) == 0);
    CHECK(memcmp(&s.msg, &msg_before, sizeof msg_before) == 0);
    CHECK(out.text[0] == '\0');
    poser->check_nothing_solved(&s.obj);
    capture_free(&out);

    CHECK(call_poser(&s.obj, 0) == 0);
    CHECK(s.obj.poser_scratch != NULL);
    release(&s.obj);
}

/* Many allocate/release cycles over several objects, with a release now and
 * then of a record that has no block; LeakSanitizer, where it runs, reports
 * any block the poser loses. */
static void case_alloc_cycles(void)
{
    static Vec3 sensor_pos[HOST_SENSOR_COUNT];
    TrackedObject objs[3];
    for (int k = 0; k < 3; ++k)
        host_object_init(&objs[k], sensor_pos);
    for (int cycle = 0; cycle < 1000; ++cycle) {
        TrackedObject *obj = &objs[cycle % 3];
        CHECK(call_poser(obj, cycle % 3) == 0);
        CHECK(obj->poser_scratch != NULL);
        release(obj);
        if (cycle % 7 == 0)
            release(obj);
    }
}

int main(int argc, char **argv)
{
    static const CCase cases[] = {
        {"other_types", case_other_types},
        {"release_first", case_release_first},
        {"alloc_cycles", case_alloc_cycles},
    };
    for (size_t k = 0; argc == 3 && k < sizeof posers / sizeof *posers; ++k) {
        if (strcmp(argv[1], posers[k].name) == 0) {
            poser = &posers[k];
            char *case_argv[] = {argv[0], argv[2], NULL};
            return c_run_case(2, case_argv, cases, sizeof cases / sizeof *cases);
        }
    }
    fprintf(stderr, "usage: %s ortho|mle CASE\n", argv[0]);
    return 2;
}
