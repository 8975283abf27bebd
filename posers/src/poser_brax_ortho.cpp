// SPDX-License-Identifier: MIT
// The host-facing orthographic poser: packs what each base station saw from a
// host scene message, solves it with OrthoSolve and stores the pose in the
// host's object record.
#include <orthopose/posers/poser_brax_ortho.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include <orthopose/linmath.h>
#include "host_messages.h"
#include <orthopose/solvers/ortho_solve.h>
#include "poser_brax_ortho_testing.h"

// The base station being solved: 0 and 1 during a full scene, 2 once it is
// done; it keeps its value between calls.
static int LH_ID = 0;

namespace {

using orthopose::host::Seen;
using orthopose::host::StationPoints;

// Packs and solves one base station, also when it saw nothing; the pose is
// the translation column of the solved transform and its normalised
// quaternion.
void solve_station(StationPose &pose, StationPoints &pts, const SceneMessage &msg,
                   const Vec3 *sensor_pos, int station, bool verbose)
{
    // Only the axis-0 hit decides whether a sensor was seen.
    orthopose::host::PackStation(pts, msg, sensor_pos, station, Seen::AxisZeroHit);
    float T[4][4];
    float S_out[2][ORTHO_MAX_POINTS];
    if (verbose)
        OrthoSolve(T, S_out, pts.S_in, pts.X_in, pts.nPoints);
    else
        OrthoSolveQuiet(T, S_out, pts.S_in, pts.X_in, pts.nPoints, nullptr);
    for (int r = 0; r < 3; ++r)
        pose.position[r] = T[r][3];
    Mat44 copy;
    matrix44copy(copy, &T[0][0]);
    quatfrommatrix(pose.orientation, copy);
    quatnormalize(pose.orientation, pose.orientation);
}

void print_pose(const StationPose &pose)
{
    const float *q = pose.orientation;
    const float *p = pose.position;
    std::printf("QUAT: %f %f %f %f = %f [%f %f %f]\n", q[0], q[1], q[2], q[3], quatmagnitude(q),
                p[0], p[1], p[2]);
}

// Moves every packed sensor by the pose and prints where it lands, its
// measured angles and the angles at which the station would see it there.
void print_moved_points(const StationPose &pose, const StationPoints &pts)
{
    for (int k = 0; k < pts.nPoints; ++k) {
        Vec3 v = {pts.X_in[0][k], pts.X_in[1][k], pts.X_in[2][k]};
        quatrotatevector(v, pose.orientation, v);
        add3d(v, v, pose.position);
        std::printf("OUT %f %f %f ANGLE %f %f AOUT %f %f\n", v[0], v[1], v[2], pts.S_in[0][k],
                    pts.S_in[1][k], std::atan2(double(v[0]), double(v[1])),
                    std::atan2(double(v[2]), double(v[1])));
    }
}

// The stations are solved by a local index; LH_ID follows it as the
// counter that the poser keeps, but never indexes anything, so that an
// overlapping call (which the poser does not allow) cannot make this one
// read or write outside the two station slots and the message.
void solve_scene(TrackedObject &obj, const SceneMessage &msg)
{
    LH_ID = 0;
    for (int station = 0; station < HOST_STATION_COUNT; ++station) {
        StationPose pose;
        StationPoints pts;
        solve_station(pose, pts, msg, obj.sensor_pos, station, true);
        print_pose(pose);
        print_moved_points(pose, pts);
        obj.station_pose[station] = pose;
        LH_ID = station + 1;
    }
}

} // namespace

extern "C" int PoserBraxOrtho(TrackedObject *obj, const SceneMessage *msg)
{
    // The block holds nothing of this poser's: it is allocated, cleared so
    // that no reader of the record meets uninitialised bytes, and released.
    return orthopose::host::HandleMessage(
        obj, msg, orthopose::host::kOrthoBlockSize,
        [](void *block) { std::memset(block, 0, orthopose::host::kOrthoBlockSize); }, solve_scene);
}

extern "C" void REGISTERPoserBraxOrtho(void) {}

extern "C" void BraxOrthoStationPose(StationPose *pose, const SceneMessage *msg,
                                     const Vec3 *sensor_pos, int station)
{
    StationPoints pts;
    solve_station(*pose, pts, *msg, sensor_pos, station, false);
}

extern "C" int PoserBraxOrthoStationCounter(void) { return LH_ID; }
