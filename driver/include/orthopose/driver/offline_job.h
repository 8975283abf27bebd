// SPDX-License-Identifier: MIT
// The whole job of ortho_pose_driver as one function: read a recorded scene,
// list its sweep planes, pack and solve base station 0, and print the report.
#ifndef ORTHOPOSE_DRIVER_OFFLINE_JOB_H
#define ORTHOPOSE_DRIVER_OFFLINE_JOB_H

#include <orthopose/driver/scene_assembly.h>
#include <orthopose/driver/scene_files.h>
#include <orthopose/solvers/ortho_solve.h>

// The two files the job reads and the tables it reads them into, each of
// SCENE_SENSORS entries. Positions that the file does not give keep what
// `pos` held; `angle` is reset to ANGLE_MISSING before its file is opened.
struct OfflineScene {
    const char *points_path; // an HMD_points.csv
    const char *angles_path; // a ptinfo.csv
    float (*pos)[3];
    float (*angle)[2];
};

// The scene ortho_pose_driver runs on: HMD_POINTS_PATH and PTINFO_PATH, into
// hmd_pos and hmd_angle.
inline OfflineScene RecordedOfflineScene()
{
    return {HMD_POINTS_PATH, PTINFO_PATH, hmd_pos, hmd_angle};
}

// What the job builds on the way, in storage its caller owns, so that a
// caller can look at it (or fence what must not be touched) while the job
// runs. Of S_in, X_in and S_out only columns 0 to nPoints - 1 are written.
struct OfflineWork {
    float S_in[2][ORTHO_MAX_POINTS];
    float X_in[3][ORTHO_MAX_POINTS];
    float S_out[2][ORTHO_MAX_POINTS];
    float T[4][4];
    int nPlanes; // present angles listed
    int nPoints; // sensors packed, with both angles present
    PlaneList planes; // the first 32 planes listed
};

// Reads points_path, then angles_path, and runs the rest of the driver on the
// tables, printing everything the driver prints. Returns the program's exit
// status: 0 after the report, or 1 after the driver's message for the first
// file that cannot be opened or read (ptinfo.csv is not opened when
// HMD_points.csv fails). Never ends the program itself.
int RunOfflineJob(OfflineWork &work, const OfflineScene &scene);

#endif
