// SPDX-License-Identifier: MIT
/*
 * The orthographic poser that a host tracking system calls.
 *
 * PoserBraxOrtho(obj, msg) acts on one scene message for one tracked object:
 *   - on every call, whatever the type, it allocates its 4-byte block in
 *     obj->poser_scratch when that is null (the block holds nothing);
 *   - SCENE_MESSAGE_FULL_SCENE: for base station 0 and then 1 it packs every
 *     sensor whose axis-0 sweep_hit is above 0 (a NaN hit is not), runs
 *     OrthoSolve on them (also with none), and stores the translation and
 *     the normalised quaternion of the solved transform in
 *     obj->station_pose[station] (the transform's 3x3 has determinant -1,
 *     so that quaternion is not the pose's rotation; see StationPose);
 *   - SCENE_MESSAGE_RELEASE: frees the block and sets the pointer to null;
 *   - any other type: nothing more.
 * It always returns 0. It reads obj->sensor_pos and writes only the fields
 * named here; the message is never written.
 *
 * For each base station it prints OrthoSolve's lines, then
 *   "QUAT: w x y z = |q| [px py pz]"
 * and for each packed sensor, moved by that quaternion and translation,
 *   "OUT x y z ANGLE measured0 measured1 AOUT atan2(x, y) atan2(z, y)".
 *
 * Not reentrant: a file-static counter walks the base stations, so calls
 * must not overlap.
 */
#ifndef ORTHOPOSE_POSERS_POSER_BRAX_ORTHO_H
#define ORTHOPOSE_POSERS_POSER_BRAX_ORTHO_H

#include <orthopose/posers/host_records.h>
#include <orthopose/posers_export.h>

#ifdef __cplusplus
extern "C" {
#endif

ORTHOPOSE_POSERS_EXPORT int PoserBraxOrtho(TrackedObject *obj, const SceneMessage *msg);

/* Registration hook; does nothing. */
ORTHOPOSE_POSERS_EXPORT void REGISTERPoserBraxOrtho(void);

/* The pose PoserBraxOrtho stores for base station `station` (0 or 1) of a
 * full scene, bit for bit, computed without printing, allocating or
 * touching any counter; it keeps no state, so calls on several threads may
 * overlap. */
ORTHOPOSE_POSERS_EXPORT void BraxOrthoStationPose(StationPose *pose, const SceneMessage *msg,
                                                  const Vec3 *sensor_pos, int station);

#ifdef __cplusplus
}
#endif

#endif
