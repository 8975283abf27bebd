// SPDX-License-Identifier: MIT
// Runs ortho_angle_noise and ortho_extract_angles on logs and system
// configurations that the test writes itself.
#include <orthopose/formats/event_log.h>
#if __has_include(<orthopose/formats/system_config.h>)
#include <orthopose/formats/system_config.h>
// The ExtractAngles tests below build only where this is defined; without the system configuration
// header the AngleNoise tests still compile and run.
#define HAVE_SYSTEM_CONFIG 1
#endif

#include <gtest/gtest.h>
#include <test_support/run_program.h>
#include <test_support/scratch_dir.h>
#include <test_support/text.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;
using orthopose::test::RunShell;
using orthopose::test::ScratchDir;

// A log with lhAngle and activeMarkerModeChanged events, filled by the test.
struct LogBuilder {
    // Both events and the type list hold the same shared type objects, so an event's type is one
    // that the log declares.
    fmt::EventLog log;
    std::shared_ptr<fmt::EventType> angle = std::make_shared<fmt::EventType>();
    std::shared_ptr<fmt::EventType> marker = std::make_shared<fmt::EventType>();
    // Advanced by 10 before each event of either kind, so the first is stamped 1010 and times
    // strictly rise in the order of the calls.
    std::uint64_t time = 1000;

    LogBuilder()
    {
        angle->id = 1;
        angle->name = "lhAngle";
        // add() pushes its values in this order, so a field moved here must move there too. The
        // 'B' fields get integers and the 'f' fields doubles.
        angle->fields = {{"sensor", 'B'}, {"basestation", 'B'}, {"sweep", 'B'}, {"angle", 'f'}, {"correctedAngle", 'f'}};
        marker->id = 0;
        marker->name = "activeMarkerModeChanged";
        marker->fields = {{"mode", 'B'}};
        // Listed by id, marker 0 before angle 1.
        log.types = {marker, angle};
    }
    // Appends one angle event; raw goes into "angle" and corrected into "correctedAngle". Widening
    // float to double is exact, so no digit changes before the log is written.
    void add(int sensor, int station, int sweep, float raw, float corrected)
    {
        log.events.push_back({angle, time += 10, 0,
                              {std::uint64_t(sensor), std::uint64_t(station), std::uint64_t(sweep), double(raw),
                               double(corrected)}});
    }
    // Uses the same clock as add(), so a mode holds for the angles added after it, until the next
    // call.
    void markers(int mode) { log.events.push_back({marker, time += 10, 0, {std::uint64_t(mode)}}); }
};

// Makes a path one word for the shell, even with spaces in it.
std::string quoted(const std::filesystem::path &p) { return "'" + p.string() + "'"; }

// Station 0, sweep 0: sensors 0 and 1 at 0.125 and 0.25, each alternating by
// +-d = 2^-13 rad while the markers are on; before that, sensor 0 once 0.0625
// away. Sweep 1 of station 0 and both sweeps of station 1: no scatter.
TEST(AngleNoise, PoolsTheSensorsOfEachStationAndSweep)
{
    const ScratchDir dir("angle_noise_test");
    // A power of two, so 0.125 and 0.25 plus or minus d are exact as floats and the expected
    // scatter needs no allowance for rounding of the input.
    const double d = std::ldexp(1.0, -13);
    LogBuilder b;
    // These two come before markers(1), so they count for the whole log but not for the markers-on
    // column. The corrected angle is 0 throughout, so the scatter expected below can come only
    // from the raw angle.
    b.add(0, 0, 0, 0.125f + 0.0625f, 0.0f);
    b.add(0, 0, 0, 0.125f - 0.0625f, 0.0f);
    b.markers(1);
    for (int i = 0; i < 10; ++i)
        for (int sensor = 0; sensor < 2; ++sensor) {
            const double mean = sensor == 0 ? 0.125 : 0.25;
            // Five odd and five even rounds put as many angles above the mean as below it, which
            // keeps each sensor's mean exactly at 0.125 or 0.25.
            b.add(sensor, 0, 0, float(mean + (i % 2 ? d : -d)), 0.0f);
            b.add(sensor, 0, 1, 0.5f, 0.0f);
            b.add(sensor, 1, 0, -0.5f, 0.0f);
            b.add(sensor, 1, 1, -0.25f, 0.0f);
        }
    b.markers(0);
    fmt::WriteEventLog(dir / "log00", b.log);

    const auto run = RunShell(std::string(ORTHO_ANGLE_NOISE) + " " + quoted(dir / "log00") + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    const auto lines = orthopose::test::lines_of(run.out);
    // Station 0 sweep 0 is at index 1, station 1 sweep 1 at index 4, and the range over the logs
    // comes last.
    ASSERT_EQ(lines.size(), 6u) << run.out;
    // Whole log: 22 angles about two means (the pair 0.0625 away moves sensor
    // 0's mean not at all); markers on: 20.
    const double whole = std::sqrt((20 * d * d + 2 * 0.0625 * 0.0625) / 20);
    // The divisor is the number of angles less one for each sensor's mean: 22 - 2 = 20 above and
    // 20 - 2 = 18 here. That gives about 1.98e-02 for the whole log and 1.29e-04 with the markers
    // on.
    const double inside = std::sqrt(20 * d * d / 18);
    char expected[200];
    // The table names a log by its folder and file name, not by its full path.
    const std::string name = dir.path().filename().string() + "/log00";
    // After the name come station, sweep, number of sensors, number of angles and the two
    // scatters. The widths must match the program's, since the line is compared as text.
    std::snprintf(expected, sizeof expected, "%-34s %7d %5d %7d %6d %10.2e %15.2e", name.c_str(), 0, 0, 2, 22, whole,
                  inside);
    EXPECT_EQ(lines[1], expected);
    std::snprintf(expected, sizeof expected, "%-34s %7d %5d %7d %6d %10.2e %15.2e", name.c_str(), 1, 1, 2, 20, 0.0,
                  0.0);
    EXPECT_EQ(lines[4], expected);
    // The low end is 0 because three of the four groups never vary; the high end is the scatter of
    // station 0, sweep 0.
    std::snprintf(expected, sizeof expected, "range over the logs: %.2e to %.2e rad (markers on: %.2e to %.2e rad)",
                  0.0, whole, 0.0, inside);
    EXPECT_EQ(lines[5], expected);
}

TEST(AngleNoise, SaysWhatItCannotRead)
{
    const ScratchDir dir("angle_noise_test");
    std::ofstream(dir / "log00") << "not a log";
    auto run = RunShell(std::string(ORTHO_ANGLE_NOISE) + " " + quoted(dir / "log00") + " 2>&1");
    EXPECT_EQ(run.status, 1);
    // 0x6E is the 'n' that begins "not a log".
    EXPECT_NE(run.out.find("log00: byte 0: expected the magic byte 0xBC, found 0x6E"), std::string::npos)
        << run.out;
    // No log at all is a usage error with status 2, apart from the status 1 of a log that cannot
    // be read.
    run = RunShell(std::string(ORTHO_ANGLE_NOISE) + " 2>&1");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("usage: ortho_angle_noise LOG..."), std::string::npos) << run.out;
}

#ifdef HAVE_SYSTEM_CONFIG
// Ten pairs of station 0 and two of station 1, with a lone sweep 0 and a
// lone sweep 1 between them; --pairs 3 keeps pairs 0, 4 and 9 of station 0
// and both of station 1.
TEST(ExtractAngles, KeepsPairsSpreadOverEachLogWithTheCalibration)
{
    const ScratchDir dir("extract_angles_test");
    fmt::SystemConfig config;
    config.systemType = STATION_LH1;
    // The calibration rows expected below show the order: phase first, then tilt, then the other
    // five values. Fields that are not set here come out as 0.
    config.calibs[0].sweeps[0] = {0.0178680419921875, -0.005260467529296875, 0.004421234130859375,
                                  0.016876220703125, 1.705078125, 0.0, 0.0};
    config.calibs[0].sweeps[1].phase = 0.054107666015625;
    config.calibs[1].sweeps[1].tilt = -1e-7;
    fmt::WriteSystemConfig(dir / "config.yaml", config);
    LogBuilder b;
    for (int i = 0; i < 10; ++i) {
        // Sweep 0 followed by sweep 1 of the same sensor makes a pair. Pair 4 is sensor 0 at 0.4;
        // pair 9 is sensor 1, where the float product prints as 0.90000004. Pair 0 has a raw sweep
        // 1 of negative zero, which must print as -0.
        b.add(i % 4, 0, 0, 0.1f * float(i), 0.5f);
        b.add(i % 4, 0, 1, -0.1f * float(i), -0.5f);
        if (i == 3) {
            // The two events name different sensors, 2 and 3, so they must not be joined into a
            // pair.
            b.add(2, 1, 0, 0.7f, 0.7f);
            b.add(3, 1, 1, 0.7f, 0.7f);
        }
    }
    // Sensor 1 comes before sensor 0, so the expected rows show that pairs keep the order of the
    // log. The tiny angles check that small values of either sign survive the writing.
    b.add(1, 1, 0, 0.3f, 0.25f);
    b.add(1, 1, 1, 1e-8f, 2e-8f);
    b.add(0, 1, 0, 0.3f, 0.25f);
    b.add(0, 1, 1, -1e-8f, -2e-8f);
    // Pair rows begin with the log's folder and file name, so a folder of known name gives the
    // fixed text "set/log00".
    std::filesystem::create_directory(dir / "set");
    fmt::WriteEventLog(dir / "set" / "log00", b.log);

    const auto run = RunShell(std::string(ORTHO_EXTRACT_ANGLES) + " --config " + quoted(dir / "config.yaml") +
                                " -o " + quoted(dir / "pairs.csv") + " --pairs 3 --comment 'from a test' " +
                                quoted(dir / "set" / "log00") + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    std::ifstream in(dir / "pairs.csv");
    std::stringstream text;
    text << in.rdbuf();
    // Compares the whole file, so an extra row, another order or another number format fails. The
    // configuration appears by file name only, which keeps the scratch path out of the text.
    EXPECT_EQ(text.str(), "# from a test\n"
                          "# Written by ortho_extract_angles from 1 log and config.yaml.\n"
                          "systemType,1\n"
                          "calibration,0,0,0.0178680419921875,-0.005260467529296875,0.004421234130859375,"
                          "0.016876220703125,1.705078125,0,0\n"
                          "calibration,0,1,0.054107666015625,0,0,0,0,0,0\n"
                          "calibration,1,0,0,0,0,0,0,0,0\n"
                          "calibration,1,1,0,-1e-07,0,0,0,0,0\n"
                          "pair,set/log00,0,0,0,-0,0.5,-0.5\n"
                          "pair,set/log00,0,0,0.4,-0.4,0.5,-0.5\n"
                          "pair,set/log00,0,1,0.90000004,-0.90000004,0.5,-0.5\n"
                          "pair,set/log00,1,1,0.3,1e-08,0.25,2e-08\n"
                          "pair,set/log00,1,0,0.3,-1e-08,0.25,-2e-08\n");
}

TEST(ExtractAngles, NeedsACalibrationForEveryStation)
{
    const ScratchDir dir("extract_angles_test");
    fmt::SystemConfig config;
    config.calibs[0];
    fmt::WriteSystemConfig(dir / "config.yaml", config);
    LogBuilder b;
    // A complete pair, so that what stops the run is the calibration missing for station 2 and not
    // a missing partner sweep.
    b.add(0, 2, 0, 0.1f, 0.1f);
    b.add(0, 2, 1, 0.1f, 0.1f);
    fmt::WriteEventLog(dir / "log00", b.log);
    auto run = RunShell(std::string(ORTHO_EXTRACT_ANGLES) + " --config " + quoted(dir / "config.yaml") + " -o " +
                          quoted(dir / "pairs.csv") + " " + quoted(dir / "log00") + " 2>&1");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("log00: station 2 has no calibration in"), std::string::npos) << run.out;
    // A failed run must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "pairs.csv"));
    // Only --config is left out here, yet the message names everything that the command line
    // needs.
    run = RunShell(std::string(ORTHO_EXTRACT_ANGLES) + " -o x " + quoted(dir / "log00") + " 2>&1");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("needs --config, -o and at least one log"), std::string::npos) << run.out;
}
#endif

} // namespace
