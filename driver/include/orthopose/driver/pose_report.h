// SPDX-License-Identifier: MIT
// The driver's report on a solved transform: the position, the transform and
// two matrices derived from it, and the quaternions of five matrices.
#ifndef ORTHOPOSE_DRIVER_POSE_REPORT_H
#define ORTHOPOSE_DRIVER_POSE_REPORT_H

#include <orthopose/linmath.h>

// Everything the report derives from the transform T that OrthoSolve returns.
// Each quaternion is quatfrommatrix of the matrix in its name, not
// normalised; quatfrommatrix reads only the upper-left 3x3, so Rquat equals
// Tquat and RquatTr equals TquatTr.
struct PoseReport {
    float Rortho[4][4]; // T with [3][0], [3][1], [3][2] set to 0
    float T2[4][4];     // rows (T[r][0], -T[r][2], -T[r][1], 0), bottom row (0, 0, 0, 1)
    Quat Tquat;         // of T
    Quat TquatTr;       // of T transposed
    Quat Rquat;         // of Rortho
    Quat RquatTr;       // of Rortho transposed
    Quat T2quat;        // of T2
};

PoseReport DerivePoseReport(const float (&T)[4][4]);

// Prints "POS: ...", the blocks "Tortho" and "Rortho", the lines of Tquat,
// TquatTr, Rquat and RquatTr, the block "T2" and the line of T2quat; each
// quaternion line ends with its magnitude.
void PrintPoseReport(const float (&T)[4][4]);

#endif
