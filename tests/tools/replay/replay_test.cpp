// The replay tool's scene reading and the program end to end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <orthopose/solvers/mle_solve.h>
#include <orthopose/posers/poser_brax_mle.h>
#include <orthopose/posers/poser_brax_ortho.h>
#include "replay_scene.h"

namespace {

namespace fs = std::filesystem;
using File = std::unique_ptr<FILE, int (*)(FILE *)>;

File stream_of(const std::string &text)
{
    File f(std::tmpfile(), &std::fclose);
    std::fputs(text.c_str(), f.get());
    std::rewind(f.get());
    return f;
}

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

TEST(ReplayAngles, FillsTheSlotsTheRecordsName)
{
    const Slot valid = {5, 1, 1, 0.5f};
    const struct {
        const char *what;
        std::string text;
        std::vector<Slot> stored;
    } cases[] = {
        {"both stations and axes",
         record({3, 0, 0, 0.125f}) + record({3, 0, 1, -0.25f}) + record({3, 1, 0, 1.5f}) +
             record({31, 1, 1, -0.75f}) + record({0, 0, 0, -0.0f}),
         {{3, 0, 0, 0.125f}, {3, 0, 1, -0.25f}, {3, 1, 0, 1.5f}, {31, 1, 1, -0.75f}, {0, 0, 0, -0.0f}}},
        {"empty file", "", {}},
        {"later record wins", record({2, 0, 1, 0.1f}) + record({2, 0, 1, 0.2f}), {{2, 0, 1, 0.2f}}},
        {"missing-angle value stays missing", record({4, 0, 0, -9999.0f}) + record(valid), {valid}},
        {"no line break after the last record", "7 0 0 0 0.25 0 0 0 0 0", {{7, 0, 0, 0.25f}}},
        {"last record cut short", record(valid) + "8 0 0 0 0.25 0 0", {valid}},
        {"header line", "sensor station axis\n" + record(valid), {}},
        {"stops at a record of words",
         record(valid) + "a b c d e f g h i j\n" + record({9, 0, 0, 1.0f}), {valid}},
        // Records that name no slot are skipped and reading goes on; the
        // values beyond 32 bits would wrap into range if read narrow.
        {"sensor -1", "-1 0 0 0 1 0 0 0 0 0\n" + record(valid), {valid}},
        {"sensor 32", "32 0 0 0 1 0 0 0 0 0\n" + record(valid), {valid}},
        {"station 2", "0 2 0 0 1 0 0 0 0 0\n" + record(valid), {valid}},
        {"station -1", "0 -1 0 0 1 0 0 0 0 0\n" + record(valid), {valid}},
        {"axis 2", "0 0 2 0 1 0 0 0 0 0\n" + record(valid), {valid}},
        {"axis -1", "0 0 -1 0 1 0 0 0 0 0\n" + record(valid), {valid}},
        {"sensor 2^32", "4294967296 0 0 0 1 0 0 0 0 0\n" + record(valid), {valid}},
        {"station 2^32 + 1", "0 4294967297 0 0 1 0 0 0 0 0\n" + record(valid), {valid}},
        {"axis -2^32", "0 0 -4294967296 0 1 0 0 0 0 0\n" + record(valid), {valid}},
        {"sensor beyond 64 bits", "99999999999999999999999 0 0 0 1 0 0 0 0 0\n" + record(valid),
         {valid}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SceneMessage msg;
        std::memset(&msg, 0x5A, sizeof msg);
        File in = stream_of(c.text);
        replay_read_angles(&msg, in.get());
        expect_angles(msg, c.stored);
    }
}

TEST(ReplayPoints, ReadsUpToThirtyTwoPositions)
{
    std::string full;
    for (int i = 0; i < 33; ++i)
        full += std::to_string(i) + " " + std::to_string(-i) + "\t" + std::to_string(i * 0.5) + "\n";
    const struct {
        const char *what;
        std::string text;
        std::vector<std::vector<float>> first; // expected leading positions
    } cases[] = {
        {"fewer records", "1 2 3\n4 5 6\n", {{1, 2, 3}, {4, 5, 6}}},
        {"record cut short", "1 2 3\n4 5", {{1, 2, 3}, {4, 5, 0}}},
        {"header line", "x y z\n1 2 3\n", {}},
        {"line breaks only separate numbers", "1\n2\n3 4\n5 6", {{1, 2, 3}, {4, 5, 6}}},
        {"commas", "1,2,3\n4,5,6\n", {{1, 0, 0}}},
        // A number that fails after taking a sign or a letter leaves the scan
        // past it, so the next record reads on, as in the driver's reader.
        {"sign without digits", "1 2 3\n4 5 -\n6 7 8\n", {{1, 2, 3}, {4, 5, 0}, {6, 7, 8}}},
        {"letter that could start nan", "1N\n1\n11", {{1, 0, 0}, {1, 11, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Vec3 pos[HOST_SENSOR_COUNT];
        std::memset(pos, 0x5A, sizeof pos);
        File in = stream_of(c.text);
        replay_read_points(pos, in.get());
        for (int i = 0; i < HOST_SENSOR_COUNT; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(pos[i][k], i < int(c.first.size()) ? c.first[i][k] : 0.0f) << i << ' ' << k;
    }

    Vec3 pos[HOST_SENSOR_COUNT];
    File in = stream_of(full);
    replay_read_points(pos, in.get());
    EXPECT_EQ(pos[31][0], 31.0f);
    EXPECT_EQ(pos[31][1], -31.0f);
    EXPECT_EQ(pos[31][2], 15.5f);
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
        dir_ = root_ / REPLAY_DEFAULT_SCENE;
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

    std::memset(&scene, 0x5A, sizeof scene);
    ASSERT_EQ(replay_scene_load(&scene, dir_.c_str()), nullptr);
    EXPECT_EQ(scene.obj.sensor_pos, scene.sensor_pos);
    EXPECT_EQ(scene.obj.poser_scratch, nullptr);
    EXPECT_EQ(scene.sensor_pos[0][2], 3.0f);
    expect_angles(scene.msg, {{0, 1, 0, 0.5f}});
}

struct ReplayRun {
    int status;
    std::vector<std::string> lines;
};

ReplayRun run_replay(const fs::path &cwd, const std::string &args)
{
    const std::string command =
        "cd '" + cwd.string() + "' && '" REPLAY_EXE "' " + args + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    ReplayRun run{-1, {}};
    if (pipe == nullptr)
        return run;
    std::string line;
    for (int ch; (ch = std::fgetc(pipe)) != EOF;) {
        if (ch == '\n')
            run.lines.push_back(std::move(line)), line.clear();
        else
            line += char(ch);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
            BraxOrthoStationPose(&pose, &scene.msg, scene.sensor_pos, b);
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
}

} // namespace
