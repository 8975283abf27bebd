// SPDX-License-Identifier: MIT
// ortho_pose_driver's whole job run in-process on files and tables of the
// test's own: what it builds, what it prints, and the exit status it returns
// instead of ending the program. The program's bytes are checked end to end
// in ortho_pose_driver_test.
#include <orthopose/driver/offline_job.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <test_support/scratch_dir.h>
#include <test_support/text.h>

namespace fs = std::filesystem;

namespace {

// Scene files in a folder of the test's own, and the tables to read them into.
class JobFolder : public testing::Test {
protected:
    OfflineScene scene() { return {points_.c_str(), angles_.c_str(), pos_, angle_}; }

    orthopose::test::ScratchDir dir_{"offline_job_test"};
    std::string points_ = (dir_.path() / SCENE_POINTS_FILE).string();
    std::string angles_ = (dir_.path() / SCENE_ANGLES_FILE).string();
    float pos_[SCENE_SENSORS][3] = {};
    float angle_[SCENE_SENSORS][2] = {};
};

std::string record(int sensor, int station, int axis, float angle)
{
    char line[96];
    std::snprintf(line, sizeof line, "%d %d %d 0 %.9g 0 0 0 0 0\n", sensor, station, axis, angle);
    return line;
}

TEST_F(JobFolder, RunsTheWholeJobOnTheTablesItIsGiven)
{
    // Sensors 0 to 5 on both axes, sensor 6 on axis 0 alone, and a record of
    // base station 1 that the job leaves alone.
    std::string points, angles;
    for (int i = 0; i < 8; ++i) {
        points += std::to_string(0.1 * (i % 3)) + " " + std::to_string(0.05 * (i % 2)) + " " +
                  std::to_string(0.07 * (i / 3)) + "\n";
        if (i < 7)
            angles += record(i, 0, 0, 0.01f * i);
        if (i < 6)
            angles += record(i, 0, 1, -0.02f * i);
    }
    angles += record(7, 1, 0, 0.5f);
    std::ofstream(points_) << points;
    std::ofstream(angles_) << angles;
    auto work = std::make_unique<OfflineWork>();

    testing::internal::CaptureStdout();
    const int status = RunOfflineJob(*work, scene());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(work->nPlanes, 13);
    EXPECT_EQ(work->nPoints, 6);
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(work->S_in[0][n], 0.01f * n);
        EXPECT_EQ(work->S_in[1][n], -0.02f * n);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(work->X_in[k][n], pos_[n][k]);
    }
    EXPECT_EQ(pos_[4][0], 0.1f);
    EXPECT_EQ(angle_[6][0], 0.01f * 6);
    EXPECT_EQ(angle_[6][1], ANGLE_MISSING);
    EXPECT_EQ(angle_[7][0], ANGLE_MISSING);
    for (int i = 0; i < SCENE_SENSORS; ++i)
        EXPECT_TRUE(hmd_pos[i][0] == 0.0f && hmd_angle[i][0] == 0.0f)
            << "the job touches only the tables it is given";

    const auto lines = orthopose::test::lines_of(out);
    ASSERT_GT(lines.size(), 16u);
    EXPECT_EQ(lines[12].rfind("plane 12 O 0.000 0.000 0.140 1.000  N ", 0), 0u) << lines[12];
    EXPECT_EQ(lines[13], "nPlanes 13");
    EXPECT_EQ(lines[14], "Tcalc");
    EXPECT_EQ(lines[19], "OrthoSolve nPoints 6");
    EXPECT_EQ(lines.back().rfind("T2quat : ", 0), 0u) << lines.back();
}

struct FailureCase {
    const char *name;
    bool points_readable, angles_readable;
    const char *message;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class JobFailure : public JobFolder, public testing::WithParamInterface<FailureCase> {};

// The job stops at the first file that fails, prints the driver's message
// and returns 1; ptinfo.csv is not even reset when HMD_points.csv fails.
TEST_P(JobFailure, Returns1AfterTheMessageOfTheFirstFileThatFails)
{
    const FailureCase &c = GetParam();
    if (c.points_readable)
        std::ofstream(points_) << "1 2 3\n";
    else
        fs::create_directory(points_);
    if (c.angles_readable)
        std::ofstream(angles_) << record(0, 0, 0, 0.5f);
    auto work = std::make_unique<OfflineWork>();

    testing::internal::CaptureStdout();
    const int status = RunOfflineJob(*work, scene());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(pos_[0][2], c.points_readable ? 3.0f : 0.0f);
    EXPECT_EQ(angle_[0][0], c.points_readable ? ANGLE_MISSING : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JobFailure,
    testing::Values(
        FailureCase{"points_unreadable", false, true,
                    "ERROR: could not open HMD_points.csv for reading\n"},
        FailureCase{"both_fail", false, false, "ERROR: could not open HMD_points.csv for reading\n"},
        FailureCase{"angles_missing", true, false, "ERROR: could not open ptinfo.csv for reading\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
