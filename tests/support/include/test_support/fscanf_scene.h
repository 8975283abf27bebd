// SPDX-License-Identifier: MIT
// Reads a scene directory back the way the driver does: with fscanf and the
// formats "%f %f %f" and "%d %d %d %d %f %f %f %f %f %f\n".
#ifndef ORTHOPOSE_TEST_SUPPORT_FSCANF_SCENE_H
#define ORTHOPOSE_TEST_SUPPORT_FSCANF_SCENE_H

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct PtinfoRecord {
    int sensor, lh, axis, sweep;
    float angle, t_hit, pulse, t_sweep, strength, reserved;
};

struct FscanfScene {
    std::array<std::array<float, 3>, 32> positions{};
    std::vector<PtinfoRecord> records;
    bool points_end_after_32 = false; // nothing but white space after record 32
    bool ptinfo_fully_read = false;   // every record converted, up to end of file
};

inline FscanfScene ReadSceneWithFscanf(const std::string& dir) {
    FscanfScene scene;
    FILE* f = std::fopen((dir + "/HMD_points.csv").c_str(), "r");
    EXPECT_NE(f, nullptr) << dir;
    if (f == nullptr) return scene;
    for (auto& p : scene.positions) EXPECT_EQ(std::fscanf(f, "%f %f %f", &p[0], &p[1], &p[2]), 3);
    char rest;
    scene.points_end_after_32 = std::fscanf(f, " %c", &rest) == EOF;
    std::fclose(f);

    f = std::fopen((dir + "/ptinfo.csv").c_str(), "r");
    EXPECT_NE(f, nullptr) << dir;
    if (f == nullptr) return scene;
    for (PtinfoRecord r; !std::feof(f);) {
        if (std::fscanf(f, "%d %d %d %d %f %f %f %f %f %f\n", &r.sensor, &r.lh, &r.axis, &r.sweep, &r.angle,
                        &r.t_hit, &r.pulse, &r.t_sweep, &r.strength, &r.reserved) != 10)
            break;
        scene.records.push_back(r);
    }
    scene.ptinfo_fully_read = std::feof(f) != 0;
    std::fclose(f);
    return scene;
}

#endif
