// SPDX-License-Identifier: MIT
/*
 * The maximum-likelihood poser that a host tracking system calls, with the
 * host records and messages of PoserBraxOrtho.
 *
 * PoserBraxMle(obj, msg) acts on one scene message for one tracked object:
 *   - on every call, whatever the type, it allocates its block in
 *     obj->poser_scratch when that is null (a block that PoserBraxOrtho
 *     allocated on the same record is replaced by this poser's own at the
 *     next full scene);
 *   - SCENE_MESSAGE_FULL_SCENE: for base station 0 and then 1 it packs every
 *     sensor whose sweep_hit on both axes is above 0 (a NaN hit is not),
 *     with its two angles, and runs MleSolve on them. (PoserBraxOrtho packs
 *     by the axis-0 hit alone; a sensor seen on axis 0 only would enter
 *     here with whatever its axis-1 angle holds, and one wrong angle pulls
 *     a least-squares pose far off.) When that succeeds (MLE_SUCCESS) it
 *     stores the translation of the solved station_from_object transform
 *     (the object's origin in the station's frame) and the unit quaternion
 *     (w, x, y, z, with w >= 0) of its rotation in
 *     obj->station_pose[station]; otherwise that slot keeps what it held,
 *     also on MLE_AMBIGUOUS, where a second pose fits the angles nearly as
 *     well as the best and the data do not tell which holds. Either way the
 *     block keeps the solve's MleStatus, RMS and covariance for that station
 *     (PoserBraxMleStatus, PoserBraxMleFit); on MLE_AMBIGUOUS they are
 *     those of the better pose, which the slot does not hold;
 *   - SCENE_MESSAGE_RELEASE: frees the block and sets the pointer to null;
 *   - any other type: nothing more.
 * It always returns 0 and prints nothing. It reads obj->sensor_pos and
 * writes only the fields named here; the message is never written. It
 * keeps no state of its own, so calls for different objects may overlap.
 */
#ifndef ORTHOPOSE_POSERS_POSER_BRAX_MLE_H
#define ORTHOPOSE_POSERS_POSER_BRAX_MLE_H

#include <orthopose/posers/host_records.h>
#include <orthopose/posers_export.h>

#ifdef __cplusplus
extern "C" {
#endif

ORTHOPOSE_POSERS_EXPORT int PoserBraxMle(TrackedObject *obj, const SceneMessage *msg);

/* Registration hook; does nothing. */
ORTHOPOSE_POSERS_EXPORT void REGISTERPoserBraxMle(void);

/* The MleStatus of the last full scene's solve for base station `station`
 * (0 or 1), read from obj's block; -1 when obj has no block of this poser's
 * (none, or one that PoserBraxOrtho allocated), when no full scene has come
 * since the block was allocated, or when station is neither 0 nor 1. */
ORTHOPOSE_POSERS_EXPORT int PoserBraxMleStatus(const TrackedObject *obj, int station);

/* The same status, and the fit of that solve: the reprojection RMS in
 * radians and the 6x6 covariance of the stored pose, as MleResult gives them
 * (rotation vector in the station's frame, then the translation that
 * station_pose[station].position holds; NaN when the solve gave no pose; on
 * MLE_AMBIGUOUS those of the better of its two poses, which is not stored).
 * rms and cov may each be null; they are written only when the result is
 * not -1. */
ORTHOPOSE_POSERS_EXPORT int PoserBraxMleFit(const TrackedObject *obj, int station, double *rms,
                                            double cov[6][6]);

#ifdef __cplusplus
}
#endif

#endif
