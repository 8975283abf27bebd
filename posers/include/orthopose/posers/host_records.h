// SPDX-License-Identifier: MIT
/*
 * The host tracking system's records, as far as the poser uses them.
 *
 * The host owns both records and lays them out for a 64-bit platform
 * (8-byte pointers). Only the named fields below belong to the poser's
 * interface; every reserved_* run stands for host bytes the poser neither
 * reads nor writes. The offsets are checked at compile time, in C and C++
 * alike, so a record that drifts from the host's layout does not build.
 *
 *   TrackedObject   station_pose[0] at 60, station_pose[1] at 88,
 *                   poser_scratch at 120, sensor_pos at 144
 *   SceneMessage    type at 0, sweep_hit at 4, sweep_angle at 516
 */
#ifndef ORTHOPOSE_POSERS_HOST_RECORDS_H
#define ORTHOPOSE_POSERS_HOST_RECORDS_H

#include <stddef.h>

#include <orthopose/linmath.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_SENSOR_COUNT 32
#define HOST_STATION_COUNT 2

/* Message types the poser acts on; every other type is ignored. */
enum {
    SCENE_MESSAGE_FULL_SCENE = 3, /* solve both base stations */
    SCENE_MESSAGE_RELEASE = 4     /* free the poser's block */
};

/* One base station's solved pose: seven floats without gaps, taken from the
 * station_from_object transform T that maps an object point p to
 * T (p, 1) in the station's frame.
 *
 * position is T's translation column: the tracked object's origin in the
 * base station's frame. It is not where the station stands in the object's
 * frame; that is -R^T t, with R the pose's rotation and t this translation.
 *
 * orientation is a unit quaternion (w, x, y, z) of T's 3x3. PoserBraxMle
 * stores the quaternion of that 3x3, a proper rotation (w >= 0).
 * PoserBraxOrtho stores the normalised quatfrommatrix of OrthoSolve's 3x3,
 * whose row 1 is negated (determinant -1): no rotation has that matrix, and
 * the quaternion is not that of the pose's rotation (the 3x3 with row 1
 * negated back) either. */
typedef struct StationPose {
    Vec3 position;    /* T's translation: the object's origin, station frame */
    Quat orientation; /* w, x, y, z; normalised */
} StationPose;

typedef struct TrackedObject {
    unsigned char reserved_head[60];
    StationPose station_pose[HOST_STATION_COUNT]; /* written by the poser */
    unsigned char reserved_after_poses[4];
    void *poser_scratch; /* the poser's 4-byte block, or null */
    unsigned char reserved_after_scratch[16];
    Vec3 *sensor_pos; /* HOST_SENSOR_COUNT positions, object frame; read only */
} TrackedObject;

/* Arrays are indexed [sensor][base station][axis]. */
typedef struct SceneMessage {
    int type;
    float sweep_hit[HOST_SENSOR_COUNT][HOST_STATION_COUNT][2]; /* > 0 on axis 0: seen */
    float sweep_angle[HOST_SENSOR_COUNT][HOST_STATION_COUNT][2]; /* radians */
} SceneMessage;

#ifdef __cplusplus
#define HOST_RECORD_ASSERT(cond, what) static_assert(cond, what)
#else
#define HOST_RECORD_ASSERT(cond, what) _Static_assert(cond, what)
#endif

HOST_RECORD_ASSERT(sizeof(void *) == 8, "host records are laid out for 8-byte pointers");
HOST_RECORD_ASSERT(sizeof(StationPose) == 28, "StationPose is seven floats");
HOST_RECORD_ASSERT(offsetof(StationPose, orientation) == 12, "StationPose orientation");
HOST_RECORD_ASSERT(offsetof(TrackedObject, station_pose) == 60, "TrackedObject station_pose[0]");
HOST_RECORD_ASSERT(offsetof(TrackedObject, station_pose) + sizeof(StationPose) == 88,
                   "TrackedObject station_pose[1]");
HOST_RECORD_ASSERT(offsetof(TrackedObject, poser_scratch) == 120, "TrackedObject poser_scratch");
HOST_RECORD_ASSERT(offsetof(TrackedObject, sensor_pos) == 144, "TrackedObject sensor_pos");
HOST_RECORD_ASSERT(sizeof(TrackedObject) == 152, "TrackedObject ends after sensor_pos");
HOST_RECORD_ASSERT(offsetof(SceneMessage, type) == 0 && sizeof(int) == 4, "SceneMessage type");
HOST_RECORD_ASSERT(offsetof(SceneMessage, sweep_hit) == 4, "SceneMessage sweep_hit");
HOST_RECORD_ASSERT(offsetof(SceneMessage, sweep_angle) == 516, "SceneMessage sweep_angle");
HOST_RECORD_ASSERT(sizeof(SceneMessage) == 1028, "SceneMessage ends after sweep_angle");

#undef HOST_RECORD_ASSERT

#ifdef __cplusplus
}
#endif

#endif
