// SPDX-License-Identifier: MIT
#include <orthopose/driver/scene_files.h>

#include <cstdio>
#include <cstdlib>

// Puts the driver's messages and exit policy around the scene library's readers. The Load
// functions fill the caller's table and report failure by message and return value; the Read
// functions apply them to these two globals and exit instead. The stream forms pass the globals
// straight to the library, adding no message or exit.
float hmd_pos[SCENE_SENSORS][3];
float hmd_angle[SCENE_SENSORS][2];

// The driver reads base station 0 alone.
constexpr int kStation = 0;

extern "C" bool LoadHmdPoints(float pos[SCENE_SENSORS][3], const char *path)
{
    if (ReadScenePointsFile(pos, path).status == SCENE_OK)
        return true;
    std::puts("ERROR: could not open HMD_points.csv for reading");
    return false;
}

extern "C" bool LoadPtinfo(float angle[SCENE_SENSORS][2], const char *path)
{
    if (ReadStationAnglesFile(angle, kStation, path).status == SCENE_OK)
        return true;
    std::puts("ERROR: could not open ptinfo.csv for reading");
    return false;
}

extern "C" void ReadHmdPoints(void)
{
    // std::exit flushes standard output, so the message just printed is not lost in the buffer.
    if (!LoadHmdPoints(hmd_pos, HMD_POINTS_PATH))
        std::exit(1);
}

extern "C" void ReadPtinfo(void)
{
    if (!LoadPtinfo(hmd_angle, PTINFO_PATH))
        std::exit(1);
}

extern "C" void ReadHmdPointsFrom(std::FILE *f)
{
    ReadScenePoints(hmd_pos, f);
}

extern "C" void ReadPtinfoFrom(std::FILE *f)
{
    ReadStationAngles(hmd_angle, kStation, f);
}
