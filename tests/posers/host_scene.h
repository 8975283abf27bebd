/*
 * A simulated host: one tracked object with 32 sensors seen by two base
 * stations standing a few metres away, and the host records that carry it.
 */
#ifndef ORTHOPOSE_TESTS_POSERS_HOST_SCENE_H
#define ORTHOPOSE_TESTS_POSERS_HOST_SCENE_H

#include <orthopose/posers/host_records.h>

/* Every host byte of a fresh record holds this pattern. */
#define HOST_PATTERN 0xA5

/* Angle given to a sensor that a base station does not see, so that packing
 * it would spoil the solve. */
#define UNSEEN_ANGLE 99.0f

typedef struct HostScene {
    Vec3 sensor_pos[HOST_SENSOR_COUNT];
    TrackedObject obj; /* obj.sensor_pos points into this scene */
    SceneMessage msg;  /* type 3; station 0 sees every sensor, station 1 half */
    /* Ground truth per station: p_station = R p_object + t. */
    double R[HOST_STATION_COUNT][3][3];
    double t[HOST_STATION_COUNT][3];
} HostScene;

/* Fills a scene in place (obj refers to the scene's own sensor table). The
 * sensors come in pairs p, -p, so every seen set has its centroid at the
 * object's origin. */
void host_scene_init(HostScene *s);

/* Turns station b to the rotation of angle (radians) about the unit axis and
 * measures anew the angles of every sensor it sees. */
void host_scene_turn_station(HostScene *s, int b, const double axis[3], double angle);

/* Whether station 1 of a fresh scene sees sensor i. */
int host_scene_station1_sees(int i);

/* Measures anew, from R[b] and t[b], the angles of every sensor that
 * station b hits on axis 0: atan2(x', y') and atan2(z', y') of its position
 * in the station's frame, rounded to float. */
void host_scene_measure(HostScene *s, int b);

/* Sets every byte of obj to HOST_PATTERN, then poser_scratch to null and
 * sensor_pos to the given table. */
void host_object_init(TrackedObject *obj, Vec3 *sensor_pos);

/* The unit quaternion (w, x, y, z, in double) of the rotation whose rows are
 * R0, -R1, R2, which is how the poser's transform holds rotation R. */
void host_expected_orientation(double q[4], const double R[3][3]);

#endif
