// SPDX-License-Identifier: MIT
// The replay tool's host records made from a scene, and the program end to
// end, its command line included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <orthopose/solvers/mle_solve.h>
#include <orthopose/posers/poser_brax_mle.h>
#include <orthopose/posers/poser_brax_ortho.h>
#include <test_support/run_program.h>
#include <test_support/text.h>
#include "replay_scene.h"

namespace {

namespace fs = std::filesystem;
using File = std::unique_ptr<FILE, int (*)(FILE *)>;

struct Slot {
    int sensor, station, axis;
    float angle;
};

std::string record(const Slot &s)
{
    char line[128];
    std::snprintf(line, sizeof line, "%d %d %d 0 %.9g 0 0 0 0 0\n", s.sensor, s.station, s.axis,
                  s.angle);
    return line;
}

// Every slot of msg is as `stored` says and all others hold no angle.
void expect_angles(const SceneMessage &msg, const std::vector<Slot> &stored)
{
    EXPECT_EQ(msg.type, SCENE_MESSAGE_FULL_SCENE);
    SceneMessage expected;
    std::memset(&expected, 0, sizeof expected);
    for (const Slot &s : stored) {
        expected.sweep_hit[s.sensor][s.station][s.axis] = 1.0f;
        expected.sweep_angle[s.sensor][s.station][s.axis] = s.angle;
    }
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i)
        for (int b = 0; b < HOST_STATION_COUNT; ++b)
            for (int a = 0; a < 2; ++a) {
                SCOPED_TRACE(testing::Message() << "sensor " << i << " station " << b << " axis " << a);
                EXPECT_EQ(msg.sweep_hit[i][b][a], expected.sweep_hit[i][b][a]);
                EXPECT_EQ(std::memcmp(&msg.sweep_angle[i][b][a], &expected.sweep_angle[i][b][a],
                                      sizeof(float)),
                          0);
            }
}

// A present angle is a hit with its value, whatever the value (negative
// zero and NaN included); a missing one is no hit and no value.
TEST(ReplayMessage, HitsExactlyThePresentAngles)
{
    float angle[SCENE_SENSORS][SCENE_STATIONS][2];
    for (auto &sensor : angle)
        for (auto &station : sensor)
            station[0] = station[1] = ANGLE_MISSING;
    const std::vector<Slot> present = {
        {0, 0, 0, -0.0f}, {3, 1, 0, 1.5f}, {31, 1, 1, -0.75f}, {7, 0, 1, NAN}};
    for (const Slot &s : present)
        angle[s.sensor][s.station][s.axis] = s.angle;
    SceneMessage msg;
    std::memset(&msg, 0x5A, sizeof msg);

    replay_scene_message(&msg, angle);

    expect_angles(msg, present);
}

// A folder of its own for each test, removed afterwards.
class SceneFolder : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() /
                ("replay_test_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "_" + std::to_string(getpid()));
        fs::remove_all(root_);
        dir_ = root_ / SCENE_DEFAULT_FOLDER;
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const char *name, const std::string &text)
    {
        File f(std::fopen((dir_ / name).c_str(), "w"), &std::fclose);
        ASSERT_TRUE(f);
        std::fputs(text.c_str(), f.get());
    }

    fs::path root_, dir_;
};

TEST_F(SceneFolder, LoadNamesTheFileItCannotOpen)
{
    ReplayScene scene;
    EXPECT_STREQ(replay_scene_load(&scene, (root_ / "absent").c_str()), "HMD_points.csv");
    EXPECT_STREQ(replay_scene_load(&scene, dir_.c_str()), "HMD_points.csv");
    write("HMD_points.csv", "1 2 3\n");
    EXPECT_STREQ(replay_scene_load(&scene, dir_.c_str()), "ptinfo.csv");
    // A folder of the file's name opens for reading but cannot be read.
    fs::create_directory(dir_ / "ptinfo.csv");
    EXPECT_STREQ(replay_scene_load(&scene, dir_.c_str()), "ptinfo.csv");
    fs::remove(dir_ / "ptinfo.csv");
    write("ptinfo.csv", record({0, 1, 0, 0.5f}));
    fs::remove(dir_ / "HMD_points.csv");
    fs::create_directory(dir_ / "HMD_points.csv");
    EXPECT_STREQ(replay_scene_load(&scene, dir_.c_str()), "HMD_points.csv");
    fs::remove(dir_ / "HMD_points.csv");
    write("HMD_points.csv", "1 2 3\n");

    // A path too long to open fails like a file that is not there.
    EXPECT_STREQ(replay_scene_load(&scene, (dir_ / std::string(5000, 'x')).c_str()),
                 "HMD_points.csv");

    std::memset(&scene, 0x5A, sizeof scene);
    ASSERT_EQ(replay_scene_load(&scene, dir_.c_str()), nullptr);
    EXPECT_EQ(scene.obj.sensor_pos, scene.recorded.sensor_pos);
    EXPECT_EQ(scene.obj.poser_scratch, nullptr);
    EXPECT_EQ(scene.recorded.sensor_pos[0][2], 3.0f);
    EXPECT_EQ(scene.recorded.sensor_pos[1][0], 0.0f);
    expect_angles(scene.msg, {{0, 1, 0, 0.5f}});
}

struct ReplayRun {
    int status;
    std::vector<std::string> lines; // standard output
    std::string err;                // standard error
};

ReplayRun run_replay(const fs::path &cwd, const std::string &args)
{
    const fs::path err_file =
        fs::temp_directory_path() / ("replay_test_stderr_" + std::to_string(getpid()));
    const std::string command =
        "cd '" + cwd.string() + "' && '" REPLAY_EXE "' " + args + " 2>'" + err_file.string() + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ReplayRun run{-1, {}, {}};
    if (pipe == nullptr)
        return run;
    std::string out;
    for (int ch; (ch = std::fgetc(pipe)) != EOF;)
        out += char(ch);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.lines = orthopose::test::lines_of(out);
    std::ifstream err(err_file);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    fs::remove(err_file);
    return run;
}

// Writes a scene of 32 sensors (pairs p, -p on a sphere of radius 0.1) seen
// by station 0 from `t0` and by station 1 from `t1`, both looking straight at
// the object's origin, with some records that name no slot in between.
// Station 1 sees the first `seen1` sensors.
void write_simulated_scene(const fs::path &dir, const double t0[3], const double t1[3],
                           int seen1 = HOST_SENSOR_COUNT)
{
    std::string points, angles;
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        const int j = i / 2;
        const double z = 1.0 - (j + 0.5) / 16.0, r = std::sqrt(1.0 - z * z), phi = 2.4 * j;
        const double sign = i % 2 ? -1.0 : 1.0;
        const float p[3] = {float(sign * 0.1 * r * std::cos(phi)), float(sign * 0.1 * r * std::sin(phi)),
                            float(sign * 0.1 * z)};
        char line[128];
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", p[0], p[1], p[2]);
        points += line;
        const double *t[2] = {t0, t1};
        for (int b = 0; b < (i < seen1 ? 2 : 1); ++b) {
            const double x = p[0] + t[b][0], y = p[1] + t[b][1], zz = p[2] + t[b][2];
            angles += record({i, b, 0, float(std::atan2(x, y))});
            angles += record({i, b, 1, float(std::atan2(zz, y))});
        }
        if (i % 5 == 0)
            angles += "40 0 0 0 1 0 0 0 0 0\n" + std::to_string(i) + " 3 0 0 1 0 0 0 0 0\n";
    }
    File f(std::fopen((dir / "HMD_points.csv").c_str(), "w"), &std::fclose);
    std::fputs(points.c_str(), f.get());
    File g(std::fopen((dir / "ptinfo.csv").c_str(), "w"), &std::fclose);
    std::fputs(angles.c_str(), g.get());
}

std::string pose_line(const char *prefix, int station, const StationPose &pose)
{
    char line[256];
    std::snprintf(line, sizeof line, "%sstation %d position %f %f %f orientation %f %f %f %f", prefix,
                  station, pose.position[0], pose.position[1], pose.position[2], pose.orientation[0],
                  pose.orientation[1], pose.orientation[2], pose.orientation[3]);
    return line;
}

// The poses that PoserBraxMle stores from the loaded records, and its
// statuses.
struct MlePoses {
    StationPose pose[HOST_STATION_COUNT];
    int status[HOST_STATION_COUNT];
};

MlePoses mle_poses(const ReplayScene &scene)
{
    TrackedObject obj = scene.obj;
    PoserBraxMle(&obj, &scene.msg);
    MlePoses out;
    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        out.pose[b] = obj.station_pose[b];
        out.status[b] = PoserBraxMleStatus(&obj, b);
    }
    const SceneMessage release = {SCENE_MESSAGE_RELEASE, {}, {}};
    PoserBraxMle(&obj, &release);
    return out;
}

// The orthographic poser's lines and stored poses come first, as they did
// before the maximum-likelihood poser joined; its two poses and statuses
// follow.
TEST_F(SceneFolder, ProgramPrintsThePosesBothPosersStore)
{
    const double t0[3] = {0.05, 3.0, -0.04}, t1[3] = {-0.03, 2.2, 0.02};
    write_simulated_scene(dir_, t0, t1);
    ReplayScene scene;
    ASSERT_EQ(replay_scene_load(&scene, dir_.c_str()), nullptr);
    const MlePoses mle = mle_poses(scene);

    for (const auto &[cwd, args] : {std::pair{root_, std::string()}, std::pair{fs::path("/"), dir_.string()}}) {
        SCOPED_TRACE(args.empty() ? "default folder" : "folder argument");
        const ReplayRun run = run_replay(cwd, args);
        ASSERT_EQ(run.status, 0);
        ASSERT_GE(run.lines.size(), 4u);
        const std::size_t ortho_at = run.lines.size() - 4, mle_at = run.lines.size() - 2;

        int quat_lines = 0, mle_lines = 0;
        for (std::size_t i = 0; i < mle_at; ++i) {
            quat_lines += run.lines[i].rfind("QUAT: ", 0) == 0;
            mle_lines += run.lines[i].rfind("mle ", 0) == 0;
        }
        EXPECT_EQ(quat_lines, 2);
        EXPECT_EQ(mle_lines, 0);

        const double *t[2] = {t0, t1};
        for (int b = 0; b < 2; ++b) {
            StationPose pose;
            BraxOrthoStationPose(&pose, &scene.msg, scene.recorded.sensor_pos, b);
            EXPECT_EQ(run.lines[ortho_at + b], pose_line("", b, pose));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(pose.position[k], t[b][k], 0.005) << "station " << b;

            EXPECT_EQ(mle.status[b], MLE_SUCCESS);
            EXPECT_EQ(run.lines[mle_at + b], pose_line("mle ", b, mle.pose[b]) + " status MLE_SUCCESS");
            // Exact angles of an object not turned: the pose to rounding.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(mle.pose[b].position[k], t[b][k], 1e-5) << "station " << b;
            EXPECT_NEAR(mle.pose[b].orientation[0], 1.0f, 1e-6) << "station " << b;
        }
    }
}

// A station that the maximum-likelihood poser cannot solve keeps the slot
// of the record as loaded, and its status says why.
TEST_F(SceneFolder, ProgramPrintsTheStatusOfAStationLeftUnsolved)
{
    const double t0[3] = {0.05, 3.0, -0.04}, t1[3] = {-0.03, 2.2, 0.02};
    write_simulated_scene(dir_, t0, t1, 3);
    const ReplayRun run = run_replay(root_, "");
    ASSERT_EQ(run.status, 0);
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 1],
              "mle station 1 position 0.000000 0.000000 0.000000 orientation 0.000000 0.000000 "
              "0.000000 0.000000 status MLE_TOO_FEW_POINTS");
    EXPECT_EQ(run.lines[run.lines.size() - 2].rfind("mle station 0 position 0.05", 0), 0u)
        << run.lines[run.lines.size() - 2];
}

TEST_F(SceneFolder, ProgramFailsOnAMissingScene)
{
    const ReplayRun run = run_replay(root_, "absent");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(run.err, "ortho_pose_replay: cannot open absent/HMD_points.csv for reading\n");
}

// ---- the command line ------------------------------------------------------

TEST(ReplayCommandLine, HelpGoesToStandardOutput)
{
    for (const char *help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const ReplayRun run = run_replay("/", help);
        EXPECT_EQ(run.status, 0);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines[0], "usage: ortho_pose_replay [scene-folder]");
        EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                            "  -h, --help  print this help and exit"),
                  run.lines.end());
        EXPECT_EQ(run.err, "");
    }
}

// Anything else that starts with '-' is an option the program does not
// know, not a folder; a second argument is one too many. Both print what is
// wrong and the usage on standard error, nothing on standard output.
TEST(ReplayCommandLine, BadCommandLinesExitWith2)
{
    std::string usage;
    for (const std::string &line : run_replay("/", "--help").lines)
        usage += line + "\n";
    const struct {
        const char *args;
        const char *what;
    } cases[] = {
        {"-x", "unknown option \"-x\""},
        {"--helpme", "unknown option \"--helpme\""},
        {"-", "unknown option \"-\""},
        {"--", "unknown option \"--\""},
        {"a b", "unexpected argument \"b\""},
        {"--help b", "unexpected argument \"b\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const ReplayRun run = run_replay("/", c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.lines.empty());
        EXPECT_EQ(run.err, "ortho_pose_replay: " + std::string(c.what) + "\n" + usage);
    }
}

} // namespace

// Output that cannot be written is a failure with a message, never exit 0;
// a FIFO as a scene file fails at once instead of waiting for a writer
// (timeout's 124 shows a hang).
TEST_F(SceneFolder, ProgramFailsLoudlyInsteadOfHangingOrLosingOutput)
{
    write("HMD_points.csv", "0 0 0\n");
    write("ptinfo.csv", "0 0 0 0 0.1 0 0 0 0 0\n");
    const std::string replay = "cd '" + root_.string() + "' && exec timeout 10 '" REPLAY_EXE "'";
    const auto full = orthopose::test::RunShell(replay + " >/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("ortho_pose_replay: cannot write standard output"), std::string::npos)
        << full.err;

    fs::remove(dir_ / "ptinfo.csv");
    ASSERT_EQ(mkfifo((dir_ / "ptinfo.csv").c_str(), 0600), 0);
    const auto fifo = orthopose::test::RunShell(replay + " >/dev/null");
    EXPECT_EQ(fifo.status, 1);
    EXPECT_NE(fifo.err.find("cannot open " SCENE_DEFAULT_FOLDER "/ptinfo.csv for reading"),
              std::string::npos)
        << fifo.err;
}
