// SPDX-License-Identifier: MIT
#include <orthopose/driver/offline_job.h>

#include <cstdio>

#include <orthopose/driver/pose_report.h>

// Runs load, plane listing, packing, solve and report in that order, returning 1 at the first
// table that fails to load.
int RunOfflineJob(OfflineWork &work, const OfflineScene &scene)
{
    if (!LoadHmdPoints(scene.pos, scene.points_path) || !LoadPtinfo(scene.angle, scene.angles_path))
        return 1;

    work.nPlanes = ListSweepPlanes(work.planes, scene.pos, scene.angle);
    PrintTcalc();

    // One angle alone gives a plane but no column, so nPoints cannot be derived from nPlanes.
    work.nPoints = PackSolverInput(work.S_in, work.X_in, scene.pos, scene.angle);
    std::printf("OrthoSolve nPoints %d\n", work.nPoints);

    OrthoSolve(work.T, work.S_out, work.S_in, work.X_in, work.nPoints);
    PrintPoseReport(work.T);
    return 0;
}
