// SPDX-License-Identifier: MIT
// Runs orthopose track and orthopose compare (path in ORTHOPOSE) on a short
// simulated recording: the board carried past two LH2 stations, as a
// capture and as a receiver's log, against the simulation's truth.
#include <orthopose/formats/capture.h>
#include <orthopose/formats/system_config.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/testing/tracking_sim.h>
#include <orthopose/tracking/pose_csv.h>

#include <gtest/gtest.h>
#include <test_support/receiver_log.h>
#include <test_support/run_program.h>
#include <test_support/scratch_dir.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;
namespace fs = std::filesystem;
namespace sim = orthopose::sim;
namespace tr = orthopose::tracking;
using orthopose::test::ProgramRun;

// Runs the orthopose program as a child process and checks its exit status, its two output streams
// and the files it writes. The fixture simulates one recording before the first test and writes it
// to a scratch directory as a sensor layout, a system file, a capture, a receiver log and a table
// of true poses. One test tracks the capture and the log and measures each track by the RMS that
// the compare command prints. The other feeds in broken files and command lines. Both tests share
// the directory, so a file name used by one must not overwrite an input of the other.
ProgramRun orthopose_run(const std::vector<std::string> &args) { return orthopose::test::RunProgram(ORTHOPOSE, args); }

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string file_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The number after `label` in text ("position error: RMS 0.123 mm"), NaN
// when it is not there.
double number_after(const std::string &text, const std::string &label)
{
    // strtod skips the blanks after the label and stops at the unit. With NaN for a missing label,
    // EXPECT_LT and EXPECT_NEAR fail, because comparisons with NaN are false.
    const std::size_t at = text.find(label);
    return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + label.size(), nullptr);
}

// The simulated recording and the files made of it, shared by the tests.
class TrackCommand : public ::testing::Test {
public:
    // Public because rms_against_truth, a free function, needs the paths too. It dereferences
    // dir_, so it may be called only between SetUpTestSuite and TearDownTestSuite.
    static std::string at(const std::string &name) { return (*dir_ / name).string(); }

protected:
    static void SetUpTestSuite()
    {
        dir_ = new orthopose::test::ScratchDir("orthopose_track_test");
        sim::NoiseSource rng(5);
        const std::vector<sim::SimStation> stations = sim::MakeRoom(STATION_LH2, 2, rng);
        const sim::Layout layout = sim::BoardLayout();
        const auto path = sim::BoardPath();
        sim::RecordingOptions options;
        options.duration = 1.5;
        options.reflection_rate = 0.01;
        const sim::Recording recording = sim::Record(stations, layout, *path, options);

        std::string sensors;
        // The tracker gets the sensors in the body frame, one a line, and the line's position is
        // the sensor's index. With %.17g a double survives the trip through text unchanged.
        for (const orthopose::linalg::Vec3 &s : sim::ToBody(layout).sensors) {
            char line[96];
            std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", s[0], s[1], s[2]);
            sensors += line;
        }
        write_text(at("layout.txt"), sensors);

        fmt::SystemConfig config;
        config.systemType = STATION_LH2;
        // The system file repeats the very stations that produced the angles, keyed by station id,
        // so calibration and geometry add no error of their own to the tracks.
        for (const sim::SimStation &s : stations) {
            fmt::StationCalibration calibration;
            calibration.sweeps = {s.model.sweep[0], s.model.sweep[1]};
            config.calibs[s.id] = calibration;
            fmt::StationGeometry geometry;
            for (int r = 0; r < 3; ++r) {
                geometry.origin[std::size_t(r)] = s.origin[r];
                for (int c = 0; c < 3; ++c)
                    geometry.rotation[std::size_t(r)][std::size_t(c)] = s.world_from_E[r][c];
            }
            config.geos[s.id] = geometry;
        }
        fmt::WriteSystemConfig(at("system.yaml"), config);

        orthopose::test::ReceiverLog log;
        // The log takes whole microseconds and float angles: a time of 0.0123456 s is stored as
        // 12346. The capture below is written from the same measurements, so these roundings are
        // the difference between the two inputs.
        for (const tr::Measurement &m : recording.measurements)
            log.lhAngle(std::uint64_t(std::llround(m.time * 1e6)), m.sensor, m.station, m.sweep, float(m.angle),
                        float(m.angle));
        fmt::WriteCapture(at("capture.csv"), recording.measurements);
        const std::vector<std::uint8_t> bytes = log.bytes();
        std::ofstream(at("log00"), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        // Kept for the messages of the track command, which must report this same count.
        angles_ = recording.measurements.size();

        tr::PoseTrack truth;
        // 151 poses from 0 to 1.50 s, 10 ms apart, span the recording's duration. Taking k * 0.01
        // instead of adding up steps keeps rounding errors from accumulating in the times.
        for (int k = 0; k <= 150; ++k) {
            tr::PoseEstimate e;
            e.time = k * 0.01;
            e.pose = path->At(e.time);
            e.status = tr::PoseStatus::kOk;
            tr::PoseRecord r = tr::ToRecord(e);
            // The truth has no estimated uncertainty, so the sigmas are set to NaN after ToRecord
            // has filled the record.
            r.sigma = {std::nan(""), std::nan(""), std::nan("")};
            truth.push_back(r);
        }
        tr::WritePoseCsv(at("truth.csv"), truth);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // Static because gtest builds a new fixture object for each test, while the recording is made
    // once for the suite.
    static orthopose::test::ScratchDir *dir_;
    static std::size_t angles_;
};

orthopose::test::ScratchDir *TrackCommand::dir_ = nullptr;
std::size_t TrackCommand::angles_ = 0;

// The position error against the truth on the same clock and frame.
double rms_against_truth(const std::string &track)
{
    // With the offset fixed at 0, no search and no alignment, nothing can absorb an error: a track
    // that is late or displaced as a whole shows it in the RMS. The synchronisation line is
    // checked to prove that the options took effect.
    const ProgramRun run = orthopose_run(
        {"compare", TrackCommand::at("truth.csv"), track, "--time-offset", "0", "--search", "0", "--no-align"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "synchronised: first guess from the given offset; time offset 0.0000 s (given); "
                                  "no alignment (same frames)"))
        << run.out;
    return number_after(run.out, "position error: RMS ");
}

TEST_F(TrackCommand, TracksACaptureAndALogAndComparesThemWithTheTruth)
{
    const ProgramRun run = orthopose_run({"track", "--layout", at("layout.txt"), "--system", at("system.yaml"),
                                          at("capture.csv"), "-o", at("filter.csv")});
    // An assertion, not an expectation: the rest of the test reads the file this run writes.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The angles read and the angles tracked must both equal the number simulated, so none is
    // dropped on the way in.
    EXPECT_TRUE(contains(run.err, "read " + std::to_string(angles_) + " angles from the capture")) << run.err;
    EXPECT_TRUE(contains(run.err, "tracked " + std::to_string(angles_) + " angles in ")) << run.err;
    EXPECT_TRUE(contains(run.err, "poses of the filter to " + at("filter.csv"))) << run.err;

    // The file: the header, twelve fields a line, the statuses' words.
    std::istringstream lines(file_text(at("filter.csv")));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "time,x,y,z,qw,qx,qy,qz,sigma_x,sigma_y,sigma_z,status");
    std::size_t poses = 0;
    while (std::getline(lines, line)) {
        ++poses;
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 11) << line;
        EXPECT_TRUE(line.ends_with(",ok") || line.ends_with(",position_only")) << line;
    }
    // The full recording holds 1.5 * 50 = 75 frames, so the bound leaves about 25 for the filter
    // to start.
    EXPECT_GT(poses, 50u); // 1.5 s at 50 frames a second, from the filter's start
    const double rms = rms_against_truth(at("filter.csv"));
    EXPECT_LT(rms, 1.0); // mm: a fraction of a millimetre after the filter's first frames

    // The per-frame poses: one a frame, failures with their word.
    const ProgramRun frames = orthopose_run({"track", "-q", "--layout", at("layout.txt"), "--system",
                                             at("system.yaml"), at("capture.csv"), "-o", at("frames.csv"),
                                             "--per-frame"});
    ASSERT_EQ(frames.status, 0) << frames.err;
    // With -q a successful run keeps standard error empty as well, unlike the first run above.
    EXPECT_EQ(frames.err, "");
    const tr::PoseTrack per_frame = tr::ReadPoseCsv(at("frames.csv"));
    // Frames without a pose still get a row here, so this file cannot be shorter than the
    // filter's.
    EXPECT_GE(per_frame.size(), poses);
    EXPECT_LT(rms_against_truth(at("frames.csv")), 20.0); // the first frames of one station are off by centimetres

    // The same angles from a receiver's log (times in microseconds, angles
    // as floats): the same track, to what those roundings move.
    const ProgramRun from_log = orthopose_run({"track", "--layout", at("layout.txt"), "--system",
                                               at("system.yaml"), at("log00"), "-o", at("log_filter.csv")});
    ASSERT_EQ(from_log.status, 0) << from_log.err;
    EXPECT_TRUE(contains(from_log.err, "angles from the event log")) << from_log.err;
    // The two RMS values may differ by 0.05 mm, which is much tighter than the 1 mm limit on the
    // first.
    EXPECT_NEAR(rms_against_truth(at("log_filter.csv")), rms, 0.05);

    // Against the truth with the offset searched and the frames fitted,
    // with the plot and the errors of every matched pose.
    const ProgramRun compare = orthopose_run({"compare", at("truth.csv"), at("filter.csv"), "--plot",
                                              at("plot.svg"), "--errors", at("errors.csv")});
    ASSERT_EQ(compare.status, 0) << compare.err;
    for (const char *part : {"synchronised: first guess from the two tracks' starts", "(searched within 1 s)",
                             "rigid fit reference_from_track: rotation", "poses matched", "position error: RMS",
                             "median", "p95", "max", "rotation error: RMS"})
        EXPECT_TRUE(contains(compare.out, part)) << part << " in:\n" << compare.out;
    EXPECT_TRUE(file_text(at("plot.svg")).starts_with("<svg")) << file_text(at("plot.svg")).substr(0, 80);
    const std::string errors = file_text(at("errors.csv"));
    EXPECT_TRUE(errors.starts_with("time,reference_x,reference_y,reference_z,x,y,z,position_error,rotation_error\n"));
    // More than 40 line breaks means the header and at least 40 matched poses.
    EXPECT_GT(std::count(errors.begin(), errors.end(), '\n'), 40);
}

// Bad input exits with 1 and names the file (and the line); a command line
// that cannot be carried out exits with 2; neither replaces an output.
TEST_F(TrackCommand, RefusesBadInputAndSaysWhere)
{
    std::string capture = file_text(at("capture.csv"));
    const std::size_t third = capture.find('\n', capture.find('\n') + 1) + 1;
    write_text(at("bad_capture.csv"), capture.substr(0, third) + "0.5,0,1,2,0.1\n" + capture.substr(third));
    // Two lines define sensors 0 and 1 only, so sensor 2 of the capture is the one to be reported.
    write_text(at("two_sensors.txt"), "-0.015 0.0075 0\n-0.015 -0.0075 0\n");
    write_text(at("bad_poses.csv"), "time,x,y,z\n0,1,2,3\n");
    // Stands for an output from an earlier run. Most cases below name it as their -o, and it is
    // compared once after all of them.
    write_text(at("kept.csv"), "kept\n");

    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says;
    };
    const std::vector<std::string> track = {"track", "--layout", at("layout.txt"), "--system", at("system.yaml")};
    // Takes the common arguments by value, so each case extends a copy and `track` stays as it is.
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const Case cases[] = {
        {"a capture line with sweep 2", with(track, {at("bad_capture.csv"), "-o", at("kept.csv")}), 1,
         {at("bad_capture.csv"), "line 3", "sweep"}},
        {"a sensor the layout does not have",
         {"track", "--layout", at("two_sensors.txt"), "--system", at("system.yaml"), at("capture.csv"), "-o",
          at("kept.csv")},
         1,
         {at("capture.csv"), "sensor 2", at("two_sensors.txt")}},
        {"no system file",
         {"track", "--layout", at("layout.txt"), "--system", at("missing.yaml"), at("capture.csv"), "-o",
          at("kept.csv")},
         1,
         {at("missing.yaml")}},
        {"no input", with(track, {at("missing.csv"), "-o", at("kept.csv")}), 1, {at("missing.csv")}},
        {"the output is the input", with(track, {at("capture.csv"), "-o", at("capture.csv")}), 2,
         {"would replace " + at("capture.csv")}},
        {"no --layout", {"track", "--system", at("system.yaml"), at("capture.csv"), "-o", at("kept.csv")}, 2,
         {"--layout"}},
        {"a reference that is no pose file", {"compare", at("bad_poses.csv"), at("truth.csv")}, 1,
         {at("bad_poses.csv"), "line 1"}},
        {"a plot that is not SVG", {"compare", at("truth.csv"), at("truth.csv"), "--plot", at("plot.png")}, 2,
         {"--plot " + at("plot.png"), ".svg"}},
        {"a negative search", {"compare", at("truth.csv"), at("truth.csv"), "--search", "-1"}, 2, {"--search"}},
        {"both --time-offset and --markers",
         {"compare", at("truth.csv"), at("truth.csv"), "--time-offset", "0", "--markers", at("log00")}, 2,
         {"--markers"}},
        {"markers the log does not have", {"compare", at("truth.csv"), at("truth.csv"), "--markers", at("log00")}, 1,
         {at("log00"), "activeMarkerModeChanged"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = orthopose_run(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // A refused run must leave standard output empty, so a message can't be mistaken for a
        // result.
        EXPECT_EQ(run.out, "");
        for (const std::string &part : c.says)
            EXPECT_TRUE(contains(run.err, part)) << part << " in: " << run.err;
    }
    // No case writes this text back, so a single run that truncated or replaced the file would
    // still show here, after the loop.
    EXPECT_EQ(file_text(at("kept.csv")), "kept\n");
    EXPECT_FALSE(fs::exists(at("plot.png")));
}

} // namespace
