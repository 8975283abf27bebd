// SPDX-License-Identifier: MIT
// End-to-end runs of ortho_pose_driver, each in a fresh working directory
// holding its own full_test_triangle_on_floor/ scene.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <orthopose/solvers/ortho_solve.h>
#include <test_support/run_program.h>
#include <test_support/text.h>

namespace fs = std::filesystem;
using orthopose::test::lines_of;
using orthopose::test::unsigned_nan;

namespace {

// Starts the built ortho_pose_driver in a throwaway directory and compares what it prints and its
// exit status with text worked out here. The helpers create the directory, write the two scene
// files into it and run the driver there; run_driver_in deletes the directory afterwards, so each
// one serves a single run. The tests go from scene files that cannot be read, through the exact
// listing of planes and points, to complete reports, one of them checked against OrthoSolve called
// in the test process. The last group varies standard output and puts a FIFO in place of a scene
// file.
struct DriverRun {
    std::string out;
    // The driver's exit status, or -1 when it did not exit normally, for example when a signal
    // ended it. No test expects -1, so a crash can't pass for a reported failure.
    int status;
};

// A fresh working directory with an empty full_test_triangle_on_floor/.
fs::path fresh_working_directory()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and `tmpl`
    // holds the real name only after the call.
    std::string tmpl = (fs::temp_directory_path() / "ortho_pose_driver_XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    const fs::path dir = tmpl;
    fs::create_directory(dir / "full_test_triangle_on_floor");
    return dir;
}

// Runs the driver in dir, and removes dir.
DriverRun run_driver_in(const fs::path &dir)
{
    // The cd makes the scene folder resolve relative to this directory. The exec replaces the
    // shell with the driver, so pclose reports the driver's own status. Standard error is not
    // redirected and so does not appear in `out`.
    const std::string command =
        "cd '" + dir.string() + "' && exec '" ORTHO_POSE_DRIVER "' </dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " ORTHO_POSE_DRIVER);
    DriverRun run{"", -1};
    std::array<char, 4096> buf;
    // The pipe is drained to its end before pclose. Closing it early could end a driver that is
    // still writing, and waiting without reading could block on a full pipe.
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;)
        run.out.append(buf.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    fs::remove_all(dir);
    return run;
}

// Runs the driver on a scene; a file given as nullopt is left out.
DriverRun run_driver(const std::optional<std::string> &hmd, const std::optional<std::string> &ptinfo)
{
    // An empty string and nullopt are different scenes: the first creates an empty file that opens
    // normally, the second leaves the file out.
    const fs::path dir = fresh_working_directory();
    if (hmd)
        std::ofstream(dir / "full_test_triangle_on_floor" / "HMD_points.csv") << *hmd;
    if (ptinfo)
        std::ofstream(dir / "full_test_triangle_on_floor" / "ptinfo.csv") << *ptinfo;
    return run_driver_in(dir);
}

// A ptinfo.csv record of station 0.
std::string rec(const std::string &sensor, const std::string &axis, const std::string &angle)
{
    // The ten fields are sensor, station, axis, an unused 0, the angle and five more zeros. The
    // arguments are strings so that a case can write what no int or float argument could carry,
    // such as nan or 4294967296.
    return sensor + " 0 " + axis + " 0 " + angle + " 0 0 0 0 0\n";
}

// 32 position records, sensor i at (i, i / 4, -i).
std::string positions()
{
    // Each sensor has a position of its own, so a plane taken from the wrong sensor shows in the
    // listing. Sensor 2 is written as "2 0.5 -2" and comes back as "O 2.000 0.500 -2.000".
    std::string text;
    for (int i = 0; i < 32; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%d %g %d\n", i, i / 4.0, -i);
        text += line;
    }
    return text;
}

// The driver prints this matrix as zeros in every listing expected here, whatever the scene holds.
// Each value, the last of a row included, is followed by a tab.
const std::string kTcalc = "Tcalc\n"
                           "0.000000\t0.000000\t0.000000\t0.000000\t\n"
                           "0.000000\t0.000000\t0.000000\t0.000000\t\n"
                           "0.000000\t0.000000\t0.000000\t0.000000\t\n"
                           "0.000000\t0.000000\t0.000000\t0.000000\t\n";

// Everything the driver prints before the solver's first line.
std::string assembly(const std::string &planes, int nPlanes, int nPoints)
{
    // `planes` must already end in a line break, or be empty when no angle is present.
    return planes + "nPlanes " + std::to_string(nPlanes) + "\n" + kTcalc + "OrthoSolve nPoints " +
           std::to_string(nPoints) + "\n";
}

std::string assembly_part(const std::string &out)
{
    // Cuts the output just after the point count line, where the solver's own lines begin. Without
    // that line the whole output is returned, so a failed comparison shows everything the driver
    // printed.
    const std::string marker = "OrthoSolve nPoints ";
    const std::size_t at = out.find(marker);
    return at == std::string::npos ? out : out.substr(0, out.find('\n', at) + 1);
}

// ---- failures --------------------------------------------------------------

// How a failure case lays out one scene file: a readable file, nothing, or
// a folder of the file's name, which opens for reading but cannot be read.
enum class Entry { file, missing, folder };

struct MissingCase {
    const char *name;
    Entry hmd, ptinfo;
    const char *message;
};

// gtest finds this by overload and prints the case's name in its messages instead of the bytes of
// the struct.
void PrintTo(const MissingCase &c, std::ostream *os)
{
    *os << c.name;
}

class MissingSceneFile : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingSceneFile, PrintsOneLineAndExitsWith1)
{
    const MissingCase &c = GetParam();
    const fs::path dir = fresh_working_directory();
    // Entry::missing matches neither branch, so nothing is created under that name.
    const auto lay_out = [&](Entry entry, const char *name, const std::string &text) {
        const fs::path path = dir / "full_test_triangle_on_floor" / name;
        if (entry == Entry::file)
            std::ofstream(path) << text;
        else if (entry == Entry::folder)
            fs::create_directory(path);
    };
    lay_out(c.hmd, "HMD_points.csv", positions());
    lay_out(c.ptinfo, "ptinfo.csv", rec("0", "0", "0.5"));
    const DriverRun run = run_driver_in(dir);
    // The comparison is exact: the message must be the only output, with no part of a listing
    // before it.
    EXPECT_EQ(run.out, c.message);
    EXPECT_EQ(run.status, 1);
}

constexpr const char *kHmdFails = "ERROR: could not open HMD_points.csv for reading\n";
constexpr const char *kPtinfoFails = "ERROR: could not open ptinfo.csv for reading\n";

// HMD_points.csv is read first, so when both files fail only its message is expected. The names
// end up in the test names, where gtest allows just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, MissingSceneFile,
    testing::Values(MissingCase{"both", Entry::missing, Entry::missing, kHmdFails},
                    MissingCase{"hmd", Entry::missing, Entry::file, kHmdFails},
                    MissingCase{"ptinfo", Entry::file, Entry::missing, kPtinfoFails},
                    MissingCase{"hmd_folder", Entry::folder, Entry::file, kHmdFails},
                    MissingCase{"ptinfo_folder", Entry::file, Entry::folder, kPtinfoFails},
                    MissingCase{"both_folders", Entry::folder, Entry::folder, kHmdFails}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- scene assembly -----------------------------------------------------------

struct ListingCase {
    const char *name;
    std::string hmd, ptinfo;
    // Compared after unsigned_nan, so a NaN is written here without a sign.
    std::string expected; // the output up to "OrthoSolve nPoints"
};

void PrintTo(const ListingCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<ListingCase> kListingCases = {
    {"planes_numbered_over_present_angles",
     positions(),
     rec("4", "1", "0") + rec("2", "0", "0") + rec("2", "1", "0.5") + rec("9", "0", "-0.25"),
     assembly("plane 0 O 2.000 0.500 -2.000 1.000  N -1.000 -0.000 0.000  D 0.000\n"
              "plane 1 O 2.000 0.500 -2.000 1.000  N 0.000 -0.479 0.878  D 0.000\n"
              "plane 2 O 4.000 1.000 -4.000 1.000  N 0.000 -0.000 1.000  D 0.000\n"
              "plane 3 O 9.000 2.250 -9.000 1.000  N -0.969 0.247 0.000  D 0.000\n",
              4, 1)},
    {"ptinfo_header_line_stores_nothing",
     positions(),
     "sensor lh axis id angle a b c d e\n" + rec("0", "0", "0.5"),
     assembly("", 0, 0)},
    {"hmd_header_line_leaves_positions_zero",
     "x y z\n" + positions(),
     rec("31", "0", "0"),
     assembly("plane 0 O 0.000 0.000 0.000 1.000  N -1.000 -0.000 0.000  D 0.000\n", 1, 0)},
    {"last_record_without_line_break",
     positions(),
     rec("3", "0", "0.5") + "3 0 1 0 0.5 0 0 0 0 0",
     assembly("plane 0 O 3.000 0.750 -3.000 1.000  N -0.878 -0.479 0.000  D 0.000\n"
              "plane 1 O 3.000 0.750 -3.000 1.000  N 0.000 -0.479 0.878  D 0.000\n",
              2, 1)},
    {"last_record_cut_short",
     positions(),
     rec("3", "0", "0.5") + "3 0 1 0 0.5 0 0",
     assembly("plane 0 O 3.000 0.750 -3.000 1.000  N -0.878 -0.479 0.000  D 0.000\n", 1, 0)},
    {"sensor_31_stored_32_and_station_1_skipped",
     positions(),
     rec("31", "1", "0.5") + rec("32", "0", "0.5") + "30 1 0 0 0.5 0 0 0 0 0\n",
     assembly("plane 0 O 31.000 7.750 -31.000 1.000  N 0.000 -0.479 0.878  D 0.000\n", 1, 0)},
    {"angle_minus_9999_is_missing",
     positions(),
     rec("6", "0", "-9999.0") + rec("6", "1", "0"),
     assembly("plane 0 O 6.000 1.500 -6.000 1.000  N 0.000 -0.000 1.000  D 0.000\n", 1, 0)},
    {"later_record_wins",
     positions(),
     rec("6", "0", "0.1") + rec("6", "1", "0.1") + rec("6", "0", "0.5") + rec("6", "1", "-0.25"),
     assembly("plane 0 O 6.000 1.500 -6.000 1.000  N -0.878 -0.479 0.000  D 0.000\n"
              "plane 1 O 6.000 1.500 -6.000 1.000  N 0.000 0.247 0.969  D 0.000\n",
              2, 1)},
    {"nan_angle_is_present",
     positions(),
     rec("1", "0", "nan") + rec("1", "1", "0"),
     assembly("plane 0 O 1.000 0.250 -1.000 1.000  N nan nan 0.000  D 0.000\n"
              "plane 1 O 1.000 0.250 -1.000 1.000  N 0.000 -0.000 1.000  D 0.000\n",
              2, 1)},
    {"comma_separated_positions_give_one_number",
     "1.5,2.5,3.5\n4,5,6\n",
     rec("0", "0", "0") + rec("1", "0", "0"),
     assembly("plane 0 O 1.500 0.000 0.000 1.000  N -1.000 -0.000 0.000  D 0.000\n"
              "plane 1 O 0.000 0.000 0.000 1.000  N -1.000 -0.000 0.000  D 0.000\n",
              2, 0)},
    {"fewer_than_32_positions",
     "1 2 3\n4 5 6\n",
     rec("1", "1", "0") + rec("20", "1", "0"),
     assembly("plane 0 O 4.000 5.000 6.000 1.000  N 0.000 -0.000 1.000  D 0.000\n"
              "plane 1 O 0.000 0.000 0.000 1.000  N 0.000 -0.000 1.000  D 0.000\n",
              2, 0)},
    // Each skipped record below names sensor 0 or 1 and axis 0 or 1 once its
    // integers are narrowed to 32 bits, or lies just outside the table.
    {"fields_naming_no_slot_skipped",
     positions(),
     rec("-1", "1", "0.5") + rec("0", "2", "0.5") + rec("1", "-1", "0.5") +
         rec("4294967296", "0", "0.5") + rec("-4294967295", "1", "0.5") +
         "0 4294967296 0 0 0.5 0 0 0 0 0\n" + "1 -18446744073709551616 0 0 0.5 0 0 0 0 0\n" +
         rec("0", "4294967297", "0.5") + rec("99999999999999999999999", "0", "0.5") +
         rec("9", "0", "-0.25"),
     assembly("plane 0 O 9.000 2.250 -9.000 1.000  N -0.969 0.247 0.000  D 0.000\n", 1, 0)},
};

class Listing : public testing::TestWithParam<ListingCase> {};

TEST_P(Listing, PrintsPlanesTcalcAndPointCount)
{
    const ListingCase &c = GetParam();
    const DriverRun run = run_driver(c.hmd, c.ptinfo);
    // Only the part up to the point count is compared, because the solver's lines after it depend
    // on more than the scene's assembly. The header cases matter here: a first line that isn't
    // numeric ends the reading of its file, so valid records after it have no effect.
    EXPECT_EQ(unsigned_nan(assembly_part(run.out)), c.expected);
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Listing, testing::ValuesIn(kListingCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The fullest scene the table can hold: 32 sensors with two angles each give 64 planes and 32
// points. An angle of 0 must count as present, since the mark for a missing one is -9999.
TEST(Listing, EveryOneOf64PresentAnglesIsListed)
{
    std::string ptinfo;
    for (int i = 0; i < 32; ++i)
        ptinfo += rec(std::to_string(i), "0", "0") + rec(std::to_string(i), "1", "0");
    std::string planes;
    for (int k = 0; k < 64; ++k) {
        // Inverts the numbering: plane k belongs to sensor k / 2 and axis k % 2. Plane 5 is sensor
        // 2 on axis 1, so it has origin 2.000 0.500 -2.000 and normal 0.000 -0.000 1.000.
        const int i = k / 2;
        char line[128];
        std::snprintf(line, sizeof line, "plane %d O %d.000 %.3f %d.000 1.000  N %s  D 0.000\n", k,
                      i, i / 4.0, -i, k % 2 == 0 ? "-1.000 -0.000 0.000" : "0.000 -0.000 1.000");
        planes += line;
    }

    const DriverRun run = run_driver(positions(), ptinfo);

    EXPECT_EQ(assembly_part(run.out), assembly(planes, 64, 32));
    EXPECT_EQ(run.status, 0);
}

// ---- the whole run ---------------------------------------------------------------

TEST(WholeRun, NoPointsPrintsEveryLineWithNaNsWhereTheSolverHasThem)
{
    // Both files exist but are empty, which is a valid scene with no planes and no points, not a
    // failure. The run goes through to the last line of the report and exits with 0 although the
    // pose is NaN.
    const DriverRun run = run_driver("", "");

    // A NaN prints the same at any precision, so this row serves both the solver's matrix with six
    // decimals and the report's with three. The bottom row has digits and fits only the report.
    const std::string nan_row = "nan\tnan\tnan\tnan\t\n";
    const std::string bottom = "0.000\t0.000\t0.000\t1.000\t\n";
    EXPECT_EQ(unsigned_nan(run.out),
              assembly("", 0, 0) +
                  // the solver's lines
                  "ydist nan\n"
                  "T\n" +
                  nan_row + "0.000000\t-0.000000\t0.000000\tnan\t\n" + nan_row +
                  "0.000000\t0.000000\t0.000000\t1.000000\t\n"
                  "QM: nan\n"
                  "T2\n"
                  "nan\tnan\tnan\t0.000000\t\n"
                  "nan\tnan\tnan\t0.000000\t\n"
                  "nan\tnan\tnan\t0.000000\t\n"
                  "0.000000\t0.000000\t0.000000\t1.000000\t\n"
                  "rot nan nan nan len nan\n"
                  // the report
                  "POS: nan nan nan\n"
                  "Tortho\n" +
                  nan_row + nan_row + nan_row + bottom + "\n" + "Rortho\n" + nan_row + nan_row +
                  nan_row + bottom + "\n" +
                  "Tquat  : nan nan nan nan = nan\n"
                  "TquatTr: nan nan nan nan = nan\n"
                  "Rquat  : nan nan nan nan = nan\n"
                  "RquatTr: nan nan nan nan = nan\n"
                  "T2\n"
                  "nan\tnan\tnan\t0.000\t\n"
                  "nan\tnan\tnan\t0.000\t\n"
                  "nan\tnan\tnan\t0.000\t\n" +
                  bottom + "\n" + "T2quat : nan nan nan nan = nan\n");
    EXPECT_EQ(run.status, 0);
}

// A base station 2.5 units away sees ten sensors on both axes and one on
// axis 0 only; one more record belongs to base station 1.
struct SolvableScene {
    // The scene as the text of the two files; the arrays below hold the same scene as the solver
    // should receive it.
    std::string hmd, ptinfo;
    // Column n of S_in and of X_in belongs to the n-th fully seen sensor, not to sensor n. Columns
    // from nPoints on stay zero.
    float S_in[2][ORTHO_MAX_POINTS] = {};
    float X_in[3][ORTHO_MAX_POINTS] = {};
    int nPoints = 0;

    SolvableScene()
    {
        // Ascending, because the driver goes through the sensors by index; in another order the
        // columns packed below would not match the driver's.
        const int seen[] = {0, 1, 2, 3, 5, 8, 13, 21, 30, 31};
        const double ex = 0.3, ey = -0.2, ez = 0.5;
        const double cx = std::cos(ex), sx = std::sin(ex), cy = std::cos(ey), sy = std::sin(ey),
                     cz = std::cos(ez), sz = std::sin(ez);
        // The product of rotations about z, y and x, in that order, so it is orthonormal and the
        // scene is a true rigid pose.
        const double R[3][3] = {
            {cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
            {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
            {-sy, cy * sx, cy * cx},
        };
        // y is the viewing direction. The sensors lie within about 0.14 of the body's origin, so
        // with 2.5 along y every p[1] below stays positive.
        const double t[3] = {0.1, 2.5, -0.3};

        float pos[32][3] = {};
        char line[128];
        for (int i = 0; i < 32; ++i) {
            pos[i][0] = float(0.1 * std::cos(1.7 * i));
            pos[i][1] = float(0.08 * std::sin(2.3 * i));
            pos[i][2] = float(0.05 * std::cos(0.9 * i + 1.0));
            // Nine significant digits bring a float back exactly, so the driver works with the
            // same bits as `pos`. The angles are written the same way further down.
            std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", pos[i][0], pos[i][1], pos[i][2]);
            hmd += line;
        }
        auto angles = [&](int i, float a[2]) {
            double p[3];
            for (int r = 0; r < 3; ++r)
                p[r] = R[r][0] * pos[i][0] + R[r][1] * pos[i][1] + R[r][2] * pos[i][2] + t[r];
            // Axis 0 is the angle of x against y, axis 1 that of z against y. A point at the
            // body's origin would land on t and give atan2(0.1, 2.5) = 0.040 and atan2(-0.3, 2.5)
            // = -0.119.
            a[0] = float(std::atan2(p[0], p[1]));
            a[1] = float(std::atan2(p[2], p[1]));
        };
        auto record = [&](int i, int station, int axis, float a) {
            std::snprintf(line, sizeof line, "%d %d %d 0 %.9g 0 0 0 0 0\n", i, station, axis, a);
            ptinfo += line;
        };
        // Each sensor seen on both axes goes into the file text and, under the next free column,
        // into the arrays. That leaves nPoints at 10.
        for (int i : seen) {
            float a[2];
            angles(i, a);
            record(i, 0, 0, a[0]);
            record(i, 0, 1, a[1]);
            S_in[0][nPoints] = a[0];
            S_in[1][nPoints] = a[1];
            for (int k = 0; k < 3; ++k)
                X_in[k][nPoints] = pos[i][k];
            ++nPoints;
        }
        float a[2];
        // Sensor 7 has axis 0 alone and so adds a plane but no point; the record for sensor 12
        // names station 1 and adds neither. The scene therefore has 10 * 2 + 1 = 21 planes and 10
        // points.
        angles(7, a);
        record(7, 0, 0, a[0]);
        record(12, 1, 0, a[0]);
    }
};

std::vector<double> numbers_in(const std::string &text)
{
    std::vector<double> v;
    // Everything but digits, minus signs and points becomes a blank. A digit in a label would
    // count as a number: "T2quat" yields a leading 2, so callers cut such a label off first.
    std::istringstream in(std::regex_replace(text, std::regex("[^-0-9.]+"), " "));
    for (double x; in >> x;)
        v.push_back(x);
    return v;
}

TEST(WholeRun, SolvableSceneReportsTheSolvedPoseInOrder)
{
    const SolvableScene scene;
    const DriverRun run = run_driver(scene.hmd, scene.ptinfo);
    ASSERT_EQ(run.status, 0);
    // A NaN would fit none of the number patterns below; stopping here shows the whole output
    // instead of a puzzling mismatch.
    ASSERT_EQ(run.out.find("nan"), std::string::npos) << run.out;

    // The driver hands the solver exactly the packed scene.
    testing::internal::CaptureStdout();
    float T[4][4];
    float S_out[2][ORTHO_MAX_POINTS];
    // Called for the lines it prints; T and S_out are not looked at. The inputs are equal to the
    // last bit, so the driver's solver lines must match this text exactly, and a sensor packed in
    // the wrong order would change them.
    OrthoSolve(T, S_out, scene.S_in, scene.X_in, scene.nPoints);
    const std::string solver_lines = testing::internal::GetCapturedStdout();

    const std::string head = assembly_part(run.out);
    EXPECT_NE(head.find("\nnPlanes 21\n" + kTcalc + "OrthoSolve nPoints 10\n"), std::string::npos);
    // The solver's lines must begin right after the point count line, with nothing between them.
    ASSERT_EQ(run.out.compare(head.size(), solver_lines.size(), solver_lines), 0) << run.out;

    // The report, line by line.
    const std::string f = "-?[0-9]+\\.[0-9]{6}", f3 = "-?[0-9]+\\.[0-9]{3}";
    const std::string row3 = "(" + f3 + "\t){4}";
    const std::string quat = ": (" + f + " ){4}= " + f;
    // 24 lines, which the fixed indexes further down rely on: POS at 0, the rows of Tortho from 2,
    // of Rortho from 8 and of T2 from 18, the four quaternions at 13 to 16 and T2quat at 23. A
    // line added to the report shifts them all.
    const std::vector<std::string> pattern = {
        "POS: " + f + " " + f + " " + f,
        "Tortho", row3, row3, row3, row3, "",
        "Rortho", row3, row3, row3, row3, "",
        "Tquat  " + quat, "TquatTr" + quat, "Rquat  " + quat, "RquatTr" + quat,
        "T2", row3, row3, row3, row3, "",
        "T2quat " + quat,
    };
    const std::vector<std::string> report = lines_of(run.out.substr(head.size() + solver_lines.size()));
    // Asserted before any line is used, because the indexes below would otherwise run past the end
    // of a short report.
    ASSERT_EQ(report.size(), pattern.size()) << run.out;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        ASSERT_TRUE(std::regex_match(report[i], std::regex(pattern[i])))
            << "line " << i << ": " << report[i];

    const std::vector<double> pos = numbers_in(report[0]);
    std::vector<std::vector<double>> tortho, rortho, t2;
    for (int r = 0; r < 4; ++r) {
        tortho.push_back(numbers_in(report[2 + r]));
        rortho.push_back(numbers_in(report[8 + r]));
        t2.push_back(numbers_in(report[18 + r]));
    }
    for (int r = 0; r < 3; ++r) {
        // POS has six decimals and the matrix three, so the same value can differ by half a unit
        // of the third decimal. The 1e-9 covers the conversion to double.
        EXPECT_NEAR(pos[r], tortho[r][3], 0.0005 + 1e-9) << "POS " << r;
        // Compared as text over the whole row, so Rortho must also repeat the translation column.
        EXPECT_EQ(report[8 + r], report[2 + r]) << "Rortho row " << r;
        EXPECT_EQ(t2[r][0], tortho[r][0]);
        // T2 swaps the second and third columns of Tortho and negates both: a row a, b, c becomes
        // a, -c, -b. Exact equality works because rounding to three decimals treats both signs
        // alike, and -0.000 equals 0.000 as a number.
        EXPECT_EQ(t2[r][1], -tortho[r][2]);
        EXPECT_EQ(t2[r][2], -tortho[r][1]);
        // T2 carries no translation, so its last column is zero even though Tortho's is not.
        EXPECT_TRUE(report[18 + r].ends_with("\t0.000\t")) << report[18 + r];
    }
    EXPECT_EQ(report[5], "0.000\t0.000\t0.000\t1.000\t");
    EXPECT_EQ(report[11], "0.000\t0.000\t0.000\t1.000\t");
    EXPECT_EQ(report[21], "0.000\t0.000\t0.000\t1.000\t");
    // The labels are all padded to seven characters, so cutting those leaves just the numbers to
    // compare.
    EXPECT_EQ(report[15].substr(7), report[13].substr(7)); // Rquat, Tquat
    EXPECT_EQ(report[16].substr(7), report[14].substr(7)); // RquatTr, TquatTr
    // Index 4 is the number after the equals sign, behind the four components. A rotation gives a
    // unit quaternion, and the tolerance leaves room for float arithmetic and for printing six
    // decimals.
    EXPECT_NEAR(numbers_in(report[23].substr(7))[4], 1.0, 2e-6); // T2quat magnitude
}

} // namespace

namespace {

// How the driver is started: where its standard output goes, and which scene
// file is a FIFO (which no one ever writes) instead of a file.
struct OutputCase {
    const char *name;
    const char *stdout_to; // shell redirection of standard output
    const char *fifo;      // scene file made a FIFO, or null
    int status;
    const char *err; // what standard error must hold
};

class DriverOutput : public testing::TestWithParam<OutputCase> {};

// Output that cannot be written is a failure with a message, never exit 0;
// a FIFO as a scene file fails at once like a file that cannot be opened,
// instead of waiting for a writer (timeout's 124 shows a hang).
TEST_P(DriverOutput, FailsLoudlyInsteadOfHangingOrLosingOutput)
{
    const OutputCase &c = GetParam();
    const fs::path dir = fresh_working_directory();
    const fs::path scene = dir / "full_test_triangle_on_floor";
    // The smallest scene that gives a plane. The "written" case runs the same files with a usable
    // standard output and must exit with 0, so the other failures come from the output or the FIFO
    // and not from the scene.
    std::ofstream(scene / "HMD_points.csv") << "0 0 0\n";
    std::ofstream(scene / "ptinfo.csv") << "0 0 0 0 0.1 0 0 0 0 0\n";
    if (c.fifo) {
        // mkfifo fails when the name already exists, so the regular file written above has to go
        // first.
        fs::remove(scene / c.fifo);
        ASSERT_EQ(mkfifo((scene / c.fifo).c_str(), 0600), 0);
    }
    // timeout passes on the driver's exit status when it ends in time, and the driver inherits the
    // redirection given here.
    const orthopose::test::ProgramRun run = orthopose::test::RunShell(
        "cd '" + dir.string() + "' && exec timeout 10 '" ORTHO_POSE_DRIVER "' </dev/null " +
        c.stdout_to);
    fs::remove_all(dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
}

// /dev/full can be opened but refuses every write for lack of space, so the failure may appear
// only when buffered output is flushed. With >&- the driver starts with no standard output at all.
// Both must end in the same message and status 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverOutput,
    testing::Values(
        OutputCase{"full_device", ">/dev/full", nullptr, 1,
                   "ortho_pose_driver: cannot write standard output"},
        OutputCase{"closed_stdout", ">&-", nullptr, 1,
                   "ortho_pose_driver: cannot write standard output"},
        OutputCase{"points_fifo", ">/dev/null", "HMD_points.csv", 1, ""},
        OutputCase{"angles_fifo", ">/dev/null", "ptinfo.csv", 1, ""},
        OutputCase{"written", ">/dev/null", nullptr, 0, ""}),
    [](const testing::TestParamInfo<OutputCase> &info) { return std::string(info.param.name); });

} // namespace
