// SPDX-License-Identifier: MIT
// orthopose room (path in ORTHOPOSE) on a simulated room written as a user
// has it: the layout, the system file and the wizard's captures.
#include <orthopose/formats/capture.h>
#include <orthopose/formats/system_config.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/testing/room_sim.h>

#include <gtest/gtest.h>
#include <test_support/run_program.h>
#include <test_support/scratch_dir.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;
namespace fs = std::filesystem;
namespace sim = orthopose::sim;
using orthopose::linalg::Mat33;
using orthopose::linalg::Vec3;
using orthopose::linalg::operator-;
using orthopose::linalg::operator*;
using orthopose::test::ProgramRun;

ProgramRun orthopose_run(const std::vector<std::string> &args) { return orthopose::test::RunProgram(ORTHOPOSE, args); }

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string file_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split(const std::string &line, char by)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string item; std::getline(in, item, by);)
        out.push_back(item);
    return out;
}

// One simulated room of three stations on disk, shared by the cases.
class RoomCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim::RoomSimOptions o;
        o.stations = 3;
        o.samples = 240;
        o.seed = 21;
        truth_ = new sim::SimRoom(sim::SimulateRoom(o));
    }
    static void TearDownTestSuite()
    {
        delete truth_;
        truth_ = nullptr;
    }

    void SetUp() override { files = sim::WriteRoomFiles(*truth_, dir.path()); }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    // The command line for the room's files, and more arguments.
    std::vector<std::string> args(std::vector<std::string> more = {}) const
    {
        std::vector<std::string> a = {"room",     "--layout", files.layout.string(), "--system",
                                      files.system.string(), "--origin", files.origin.string(), "--x-axis",
                                      files.x_axis.string(), "--x-axis-distance", "1", "--floor"};
        for (const fs::path &f : files.floor)
            a.push_back(f.string());
        a.push_back("--samples");
        a.push_back(files.moving.string());
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    static sim::SimRoom *truth_;
    orthopose::test::ScratchDir dir{"orthopose_room_test"};
    sim::RoomFiles files;
};

sim::SimRoom *RoomCommand::truth_ = nullptr;

// The whole path: every station within 1 cm and 0.2 degrees in the system
// configuration written, the stations table in its format and agreeing
// with it, the report and the picture written, progress on stderr.
TEST_F(RoomCommand, CalibratesTheRoomFromItsFiles)
{
    const ProgramRun run = orthopose_run(args({"-o", path("out.yaml"), "--stations", path("stations.csv"),
                                               "--report", path("report.md"), "--plot", path("room.svg")}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "orthopose room: reading " + files.moving.string())) << run.err;
    EXPECT_TRUE(contains(run.err, "the origin sample, seen by 3 stations")) << run.err;
    EXPECT_TRUE(contains(run.err, "joint solve")) << run.err;
    EXPECT_TRUE(contains(run.err, "3 of 3 stations ok")) << run.err;

    const fmt::SystemConfig out = fmt::ReadSystemConfig(path("out.yaml"));
    EXPECT_EQ(out.calibs, truth_->system.calibs);
    ASSERT_EQ(out.geos.size(), 3u);
    for (const auto &[id, geo] : out.geos) {
        SCOPED_TRACE("station " + std::to_string(id));
        const fmt::StationGeometry &t = truth_->system.geos.at(id);
        EXPECT_LT(orthopose::linalg::Norm(Vec3(geo.origin) - Vec3(t.origin)), 0.01);
        const double angle =
            orthopose::linalg::RotationAngle(Mat33(geo.rotation) * orthopose::linalg::Transposed(Mat33(t.rotation)));
        EXPECT_LT(angle * 180 / std::numbers::pi, 0.2);
    }

    const std::vector<std::string> lines = split(file_text(path("stations.csv")), '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "station,x,y,z,sigma_x,sigma_y,sigma_z,sigma_rotation_deg,residual_rms_rad,samples,status");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split(lines[i], ',');
        ASSERT_EQ(f.size(), 11u) << lines[i];
        const int id = std::stoi(f[0]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(std::stod(f[1 + k]), out.geos.at(id).origin[k]) << lines[i];
            EXPECT_GT(std::stod(f[4 + k]), 0) << lines[i];
        }
        EXPECT_GE(std::stoi(f[9]), 50) << lines[i];
        EXPECT_EQ(f[10], "ok");
    }
    EXPECT_TRUE(contains(file_text(path("report.md")), "# Room calibration"));
    EXPECT_TRUE(contains(file_text(path("room.svg")), ">Top view<"));

    // Again over its own outputs with wider windows and a PNG picture
    // (which needs librsvg's rsvg-convert, and says so without it); then
    // quietly: nothing on stderr.
    const ProgramRun png = orthopose_run(args({"-o", path("out.yaml"), "--window", "0.04", "--plot", path("room.png")}));
    if (png.status == 0) {
        EXPECT_EQ(file_text(path("room.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    } else {
        EXPECT_EQ(png.status, 1);
        EXPECT_TRUE(contains(png.err, "a PNG picture needs rsvg-convert")) << png.err;
    }
    const ProgramRun silent = orthopose_run([&] {
        std::vector<std::string> a = args({"-o", path("out.yaml")});
        a.insert(a.begin(), "-q");
        return a;
    }());
    EXPECT_EQ(silent.status, 0) << silent.err;
    EXPECT_EQ(silent.err, "");
}

// Files that break their format, or captures that name what the system or
// the layout do not have: exit status 1, the message names the file and the
// line, and no output is written.
TEST_F(RoomCommand, BadInputNamesTheFileAndLine)
{
    std::vector<fmt::Measurement> moving = truth_->moving;
    moving[5].station = 9; // the system has stations 0 to 2
    fmt::WriteCapture(path("foreign_station.csv"), moving);
    moving = truth_->moving;
    moving[7].sensor = 4; // the deck has sensors 0 to 3
    fmt::WriteCapture(path("foreign_sensor.csv"), moving);
    std::string broken = file_text(files.moving);
    broken.insert(broken.find('\n', broken.find('\n', broken.find("time,")) + 1) + 1, "1.5,0,1,2,0.25\n");
    { std::ofstream(path("broken.csv")) << broken; }
    { std::ofstream(path("layout_bad.txt")) << "0.015 0.0075 0\n0.015 -0.0075\n"; }
    { std::ofstream(path("system_bad.yaml")) << "type: lighthouse_system_configuration\nversion: '1'\n"; }

    const auto with = [&](const std::string &flag, const std::string &value) {
        std::vector<std::string> a = args({"-o", path("out.yaml"), "--stations", path("stations.csv")});
        for (std::size_t i = 0; i + 1 < a.size(); ++i)
            if (a[i] == flag)
                a[i + 1] = value;
        return a;
    };
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        // The header on line 1, measurement i on line i + 2.
        {"station not in the system", with("--samples", path("foreign_station.csv")),
         {path("foreign_station.csv") + ": line 7: station 9 is not in the system file " + files.system.string()}},
        {"sensor not in the layout", with("--samples", path("foreign_sensor.csv")),
         {path("foreign_sensor.csv") + ": line 9: sensor 4 is not in the layout"}},
        {"sweep out of range", with("--samples", path("broken.csv")), {path("broken.csv") + ": line 4:", "sweep"}},
        {"missing capture", with("--origin", path("missing.csv")), {path("missing.csv"), "cannot open"}},
        {"bad layout line", with("--layout", path("layout_bad.txt")), {path("layout_bad.txt") + ": line 2:"}},
        {"bad system file", with("--system", path("system_bad.yaml")), {path("system_bad.yaml")}},
        {"output folder missing", args({"-o", path("none/out.yaml")}), {"cannot write " + path("none/out.yaml")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = orthopose_run(c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        const std::string message = run.err.substr(run.err.rfind("orthopose room: "));
        for (const std::string &part : c.says)
            EXPECT_TRUE(contains(message, part)) << part << " in: " << run.err;
        EXPECT_FALSE(fs::exists(path("out.yaml")));
        EXPECT_FALSE(fs::exists(path("stations.csv")));
    }
}

// A station that the system lists but no capture saw is said to be unseen
// in the table and on stderr, and gets no pose in the system written; a
// plot that cannot be written leaves every output unwritten.
TEST_F(RoomCommand, UnseenStationIsSaidAndOutputsAreAllOrNone)
{
    fmt::SystemConfig system = fmt::ReadSystemConfig(files.system);
    system.calibs[5] = system.calibs[0];
    fmt::WriteSystemConfig(path("system5.yaml"), system);
    std::vector<std::string> a = args({"-o", path("out.yaml"), "--stations", path("stations.csv")});
    a[4] = path("system5.yaml");
    const ProgramRun run = orthopose_run(a);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "warning: station 5 is unseen")) << run.err;
    EXPECT_TRUE(contains(file_text(path("stations.csv")), "\n5,nan,nan,nan,nan,nan,nan,nan,nan,0,unseen\n"));
    EXPECT_EQ(fmt::ReadSystemConfig(path("out.yaml")).geos.count(5), 0u);

    fs::remove(path("out.yaml"));
    fs::remove(path("stations.csv"));
    fs::create_directory(path("plot.svg"));
    a.insert(a.end(), {"--plot", path("plot.svg")});
    const ProgramRun blocked = orthopose_run(a);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_TRUE(contains(blocked.err, "cannot write " + path("plot.svg"))) << blocked.err;
    EXPECT_FALSE(fs::exists(path("out.yaml")));
    EXPECT_FALSE(fs::exists(path("stations.csv")));
}

// Command lines that cannot be carried out: exit status 2, nothing written.
TEST_F(RoomCommand, BadCommandLinesExitWithTwo)
{
    const std::string out = path("out.yaml");
    const std::vector<std::vector<std::string>> lines = {
        {"room", "--system", files.system.string(), "--samples", files.moving.string(), "-o", out}, // no layout
        {"room", "--layout", files.layout.string(), "--system", files.system.string(), "-o", out},  // no capture
        {"room", "--layout", files.layout.string(), "--system", files.system.string(), "--samples",
         files.moving.string(), "--x-axis-distance", "1", "-o", out},
        {"room", "--layout", files.layout.string(), "--system", files.system.string(), "--x-axis",
         files.x_axis.string(), "--samples", files.moving.string(), "-o", out}, // x-axis without origin
        args({"-o", out, "--x-axis-distance", "-1"}),
        args({"-o", out, "--window", "0"}),
        args({"-o", out, "--plot", path("room.jpg")}),
        args({"-o", files.system.string()}),                                     // would replace the system
        args({"-o", out, "--stations", files.moving.string()}),                  // would replace a capture
        args({"-o", out, "--report", path("sub/../out.yaml")}),                  // two outputs in one file
        args({"-o", out, "--samples"}),
    };
    for (const auto &line : lines) {
        std::string text;
        for (const std::string &a : line)
            text += " " + a;
        SCOPED_TRACE(text);
        const ProgramRun run = orthopose_run(line);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err, "");
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(fmt::ReadCapture(files.moving), truth_->moving);
}

} // namespace
