// SPDX-License-Identifier: MIT
// Runs the ortho_scene_gen program (path in ORTHO_SCENE_GEN) on small cases.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <test_support/fscanf_scene.h>
#include <test_support/scratch_dir.h>
#include <orthopose/testing/scene_sim.h>

namespace {

namespace fs = std::filesystem;
using namespace orthopose::sim;

struct GenRun {
    // The exit status, or -1 if the pipe did not open or the shell did not exit normally.
    int status;
    std::string output; // standard output and standard error
};

// Runs the generator through the shell, which splits args at spaces, so one string can carry
// several options. Both output streams are merged, so the tests look for summaries and error
// messages in the same text.
GenRun Generate(const std::string& args) {
    const std::string command = std::string(ORTHO_SCENE_GEN) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    GenRun run{-1, ""};
    if (pipe == nullptr) return run;
    char buf[4096];
    // Reads to the end before pclose, so the program can finish writing however long its output
    // is. The length n is needed because fread adds no terminating zero.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.output.append(buf, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Gives an empty string for a file that cannot be opened, so two missing files would compare
// equal; a test that compares files must also check that one has content.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SceneGen : public ::testing::Test {
protected:
    // A folder of the test's own, so that builds testing at the same time
    // never share one.
    orthopose::test::ScratchDir scratch_{"scene_gen"};
    // Must stay declared after scratch_, from which it is initialised, as members are built in
    // order of declaration.
    const fs::path dir_ = scratch_.path();
    std::string Dir(const char* name) const { return (dir_ / name).string(); }
};

// Ends in a space so that an output folder or further options can be appended directly.
constexpr const char* kScene =
    "--up 0,1,0 --forward 0,0,1 --lh0 2.8,2,35,10,4,-3 --lh1 3.2,2.2,215 --noise 1e-4 --dropout 0.15 --seed 99 ";

TEST_F(SceneGen, FixedSeedGivesTheSameFilesAndSummary) {
    const GenRun a = Generate(kScene + Dir("a"));
    const GenRun b = Generate(kScene + Dir("b"));
    // The option given last wins, so seed 100 replaces the 99 in kScene.
    const GenRun other = Generate(std::string(kScene) + "--seed 100 " + Dir("c"));
    ASSERT_EQ(a.status, 0) << a.output;
    ASSERT_EQ(b.status, 0) << b.output;
    // The two runs differ only in their output folder, so the summary must not mention it.
    EXPECT_EQ(a.output, b.output);
    for (const char* file : {"HMD_points.csv", "ptinfo.csv", "true_pose.txt"}) {
        EXPECT_FALSE(FileText(dir_ / "a" / file).empty()) << file;
        EXPECT_EQ(FileText(dir_ / "a" / file), FileText(dir_ / "b" / file)) << file;
    }
    // Another seed changes the measured angles but not the true poses. As true_pose.txt of "a" is
    // known to have content, the second comparison also shows that the third run wrote its files.
    EXPECT_NE(FileText(dir_ / "a" / "ptinfo.csv"), FileText(dir_ / "c" / "ptinfo.csv"));
    EXPECT_EQ(FileText(dir_ / "a" / "true_pose.txt"), FileText(dir_ / "c" / "true_pose.txt"));
}

// Counts the sensors again from the written records and expects the printed summary to agree, for
// each station in turn.
TEST_F(SceneGen, SummaryCountsWhatThePtinfoFileHolds) {
    const GenRun run = Generate(kScene + Dir("s"));
    ASSERT_EQ(run.status, 0) << run.output;
    const FscanfScene scene = ReadSceneWithFscanf(Dir("s"));
    for (int lh = 0; lh < 2; ++lh) {
        // Flags and not counts, so a sensor with several records on an axis is still counted once.
        int axes[2][32] = {};
        for (const PtinfoRecord& r : scene.records)
            if (r.lh == lh) axes[r.axis][r.sensor] = 1;
        int seen0 = 0, seen1 = 0, both = 0;
        for (int i = 0; i < 32; ++i) {
            seen0 += axes[0][i];
            seen1 += axes[1][i];
            both += axes[0][i] && axes[1][i];
        }
        char line[128];
        std::snprintf(line, sizeof line, "seen on axis 0: %d, axis 1: %d, both: %d of 32 sensors", seen0, seen1,
                      both);
        const std::size_t station = run.output.find("lh " + std::to_string(lh) + " station_from_object");
        ASSERT_NE(station, std::string::npos) << run.output;
        // The first "seen on" after the station's heading must be where the expected line begins.
        // Searching for the line alone could match the other station's summary.
        EXPECT_EQ(run.output.find(line, station), run.output.find("seen on", station)) << run.output << line;
    }
}

TEST_F(SceneGen, ExplicitTransformIsTheTruthAndGivesItsAngles) {
    // Half a turn about z, 2.5 m away: the station faces the visor's front.
    const GenRun run = Generate("--lh0-transform -1,0,0,0.01,0,-1,0,2.5,0,0,1,-0.02 " + Dir("t"));
    ASSERT_EQ(run.status, 0) << run.output;
    const auto poses = ReadTruePoses(Dir("t") + "/true_pose.txt");
    ASSERT_EQ(poses.size(), 1u);
    // Exact comparison: the pose must come back from the text file without losing a digit.
    EXPECT_EQ(poses[0].pose.R, (Mat33{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}));
    EXPECT_EQ(poses[0].pose.t, (Vec3{0.01, 2.5, -0.02}));

    const FscanfScene scene = ReadSceneWithFscanf(Dir("t"));
    // What 14 sensors seen on both axes would give, 28 records.
    EXPECT_GE(scene.records.size(), 2u * 14);
    for (const PtinfoRecord& r : scene.records) {
        const auto& p = scene.positions[r.sensor];
        // Applies the transform by hand, independently of the simulator. A sensor at the origin
        // would land on (0.01, 2.5, -0.02), giving about 0.004 rad on axis 0 and -0.008 on axis 1.
        const double x = -double(p[0]) + 0.01, y = -double(p[1]) + 2.5, z = double(p[2]) - 0.02;
        // No noise was asked for, so the angles must match to within a few units in the last place
        // of a float.
        EXPECT_FLOAT_EQ(r.angle, float(r.axis == 0 ? std::atan2(x, y) : std::atan2(z, y))) << r.sensor;
        EXPECT_GT(HeadsetLayout()[r.sensor].normal[1], 0.5) << r.sensor; // only the front is seen
    }
}

TEST_F(SceneGen, ReadsALayoutFile) {
    // Each line holds a position and then a normal; the line starting with # is skipped.
    std::ofstream(dir_ / "layout.txt") << "# four sensors\n0 0 0 0 -1 0\n0.1 0 0 0 -1 0\n0 0 0.1 0 -1 0\n"
                                          "0.1 0.05 0.1 0 -1 0\n";
    const GenRun run = Generate("--layout " + Dir("layout.txt") + " --lh0 2,0.5,180 " + Dir("l"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("both: 4 of 4 sensors"), std::string::npos) << run.output;
    const FscanfScene scene = ReadSceneWithFscanf(Dir("l"));
    EXPECT_EQ(scene.positions[3], (std::array<float, 3>{0.1f, 0.05f, 0.1f}));
    // Entries past the four sensors of the layout read as zero.
    EXPECT_EQ(scene.positions[4], (std::array<float, 3>{0, 0, 0}));
    // Four sensors on two axes each, with no dropout asked for.
    EXPECT_EQ(scene.records.size(), 8u);
}

TEST_F(SceneGen, RejectsBadArguments) {
    // OUT stands for the output folder and is filled in below. Status 2 is for a command line that
    // is wrong in itself, status 1 for one that parses but cannot be carried out, such as a height
    // of 3 at a distance of 2. Of the two bad rotations, the one with a 2 is not orthonormal,
    // while the one with a -1 is, but mirrors.
    const struct {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "no output directory"},
        {"--noise -1 OUT", 2, "--noise must not be negative"},
        {"--dropout 1.5 OUT", 2, "--dropout must lie between 0 and 1"},
        {"--seed -3 OUT", 2, "--seed needs an unsigned integer"},
        {"--lh0 2,1 OUT", 2, "--lh0 needs D,H,AZ"},
        {"--lh0 2,1,x OUT", 2, "not a number: \"x\""},
        {"--lh0 none --lh1 2,1,0 OUT", 2, "station 1 needs a station 0"},
        {"--lh0-transform 1,0,0,0 OUT", 2, "--lh0-transform needs 12 numbers"},
        {"--lh0-transform 1,0,0,0,0,2,0,3,0,0,1,0 OUT", 2, "orthonormal"},
        {"--lh0-transform 1,0,0,0,0,-1,0,3,0,0,1,0 OUT", 2, "determinant +1"},
        {"--up 0,0 OUT", 2, "expected X,Y,Z"},
        {"--bogus OUT", 2, "unexpected argument \"--bogus\""},
        {"OUT OTHER", 2, "unexpected argument \"OTHER\""},
        {"--noise", 2, "--noise needs a value"},
        {"--lh0 2,3,0 OUT", 1, "|height| < distance"},
        {"--layout /nonexistent/layout.txt OUT", 1, "cannot open layout file"},
    };
    for (const auto& c : cases) {
        std::string args = c.args;
        // Cases without OUT run as they stand, among them the one that expects the complaint about
        // a missing folder.
        if (const std::size_t at = args.find("OUT"); at != std::string::npos) args.replace(at, 3, Dir("out"));
        const GenRun run = Generate(args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << "\n" << run.output;
        // Every case shares this folder, and none may create it, even when the fault is found only
        // after the arguments are read.
        EXPECT_FALSE(fs::exists(dir_ / "out")) << c.args;
    }
}

} // namespace
