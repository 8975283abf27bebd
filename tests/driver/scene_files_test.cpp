// SPDX-License-Identifier: MIT
// The driver's own scene tables: base station 0 read into hmd_pos and
// hmd_angle through the scene library, from the recorded scene under the
// working directory, with the driver's messages. The readers' cases are in
// tests/scene.
#include <orthopose/driver/scene_files.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <test_support/scratch_dir.h>

namespace fs = std::filesystem;

namespace {

// Fills both tables with values no reader writes, so that a stray write into
// either table shows.
void fill_tables(float pos, float angle)
{
    for (auto &p : hmd_pos)
        p[0] = p[1] = p[2] = pos;
    for (auto &a : hmd_angle)
        a[0] = a[1] = angle;
}

void read_with(void (*reader)(FILE *), const std::string &text)
{
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(f, nullptr);
    reader(f);
    std::fclose(f);
}

const std::string kPtinfo = "3 0 1 0 0.25 0 0 0 0 0\n"
                            "3 1 0 0 0.5 0 0 0 0 0\n"
                            "4 0 0 0 -0.75 0 0 0 0 0\n";

// hmd_angle holds kPtinfo's records of base station 0 and nothing else.
void expect_station_0_of_ptinfo()
{
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int axis = 0; axis < 2; ++axis) {
            const float expected = i == 3 && axis == 1   ? 0.25f
                                   : i == 4 && axis == 0 ? -0.75f
                                                         : ANGLE_MISSING;
            EXPECT_EQ(hmd_angle[i][axis], expected) << "sensor " << i << " axis " << axis;
        }
}

TEST(DriverTables, StreamFormsFillTheirOwnTableWithBaseStation0)
{
    fill_tables(7.0f, 42.0f);

    read_with(ReadPtinfoFrom, kPtinfo);
    expect_station_0_of_ptinfo();

    read_with(ReadHmdPointsFrom, "1 2 3\n");
    EXPECT_EQ(hmd_pos[0][0], 1.0f);
    EXPECT_EQ(hmd_pos[0][2], 3.0f);
    for (int i = 1; i < SCENE_SENSORS; ++i)
        EXPECT_EQ(hmd_pos[i][1], 7.0f) << "a value not converted keeps its content";
    expect_station_0_of_ptinfo();
}

// A fresh working directory with full_test_triangle_on_floor/ in it, for the
// test's duration.
class InWorkingDirectory : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(dir_.path() / SCENE_DEFAULT_FOLDER);
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(previous_); }

    void write(const char *path, const std::string &text) { std::ofstream(path) << text; }

    orthopose::test::ScratchDir dir_{"driver_scene_files_test"};
    fs::path previous_;
};

TEST_F(InWorkingDirectory, ReadersFillTheTablesFromTheRecordedScene)
{
    write(HMD_POINTS_PATH, "1 2 3\n4 5 6\n");
    write(PTINFO_PATH, kPtinfo);
    fill_tables(0.0f, 42.0f);

    ReadHmdPoints();
    ReadPtinfo();

    EXPECT_EQ(hmd_pos[1][0], 4.0f);
    EXPECT_EQ(hmd_pos[1][2], 6.0f);
    EXPECT_EQ(hmd_pos[2][0], 0.0f);
    expect_station_0_of_ptinfo();
}

// The message goes to standard output; the child sends it to standard
// error, where the death test looks for it.
void on_stderr(void (*reader)())
{
    dup2(STDERR_FILENO, STDOUT_FILENO);
    reader();
}

TEST_F(InWorkingDirectory, ReadersEndTheProgramOnAFileThatCannotBeRead)
{
    write(PTINFO_PATH, kPtinfo);
    EXPECT_EXIT(on_stderr(ReadHmdPoints), testing::ExitedWithCode(1),
                "ERROR: could not open HMD_points\\.csv for reading");

    fs::remove(PTINFO_PATH);
    fs::create_directory(PTINFO_PATH);
    write(HMD_POINTS_PATH, "1 2 3\n");
    EXPECT_EXIT(on_stderr(ReadPtinfo), testing::ExitedWithCode(1),
                "ERROR: could not open ptinfo\\.csv for reading");
}

TEST_F(InWorkingDirectory, LoadFormsReturnFalseAfterTheMessage)
{
    float pos[SCENE_SENSORS][3] = {};
    float angle[SCENE_SENSORS][2] = {};

    testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadHmdPoints(pos, HMD_POINTS_PATH));
    EXPECT_FALSE(LoadPtinfo(angle, PTINFO_PATH));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: could not open HMD_points.csv for reading\n"
              "ERROR: could not open ptinfo.csv for reading\n");
    EXPECT_EQ(angle[0][0], ANGLE_MISSING);

    write("points", "1 2 3\n");
    write("angles", kPtinfo);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(LoadHmdPoints(pos, "points"));
    EXPECT_TRUE(LoadPtinfo(angle, "angles"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pos[0][1], 2.0f);
    EXPECT_EQ(angle[3][1], 0.25f);
    EXPECT_EQ(angle[3][0], ANGLE_MISSING) << "base station 1's record is not the driver's";
}

} // namespace
