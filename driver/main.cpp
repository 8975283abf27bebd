// ortho_pose_driver: solves the base station's pose for the scene recorded
// in full_test_triangle_on_floor/ and prints every step on the way.
#include <cstdio>

#include <orthopose/driver/pose_report.h>
#include <orthopose/driver/scene_assembly.h>
#include <orthopose/driver/scene_files.h>
#include <orthopose/solvers/ortho_solve.h>

int main()
{
    ReadHmdPoints();
    ReadPtinfo();

    PlaneList planes;
    ListSweepPlanes(planes, hmd_pos, hmd_angle);
    PrintTcalc();

    float S_in[2][ORTHO_MAX_POINTS] = {};
    float X_in[3][ORTHO_MAX_POINTS] = {};
    const int nPoints = PackSolverInput(S_in, X_in, hmd_pos, hmd_angle);
    std::printf("OrthoSolve nPoints %d\n", nPoints);

    float T[4][4];
    float S_out[2][ORTHO_MAX_POINTS];
    OrthoSolve(T, S_out, S_in, X_in, nPoints);
    PrintPoseReport(T);
    return 0;
}
