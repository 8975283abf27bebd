// SPDX-License-Identifier: MIT
// Runs the orthopose command (path in ORTHOPOSE) on logs made here.
#include <orthopose/formats/capture.h>
#include <orthopose/formats/position_estimates.h>

#include <gtest/gtest.h>
#include <test_support/receiver_log.h>
#include <test_support/run_program.h>
#include <test_support/scratch_dir.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;
namespace fs = std::filesystem;
using orthopose::test::ProgramRun;
using orthopose::test::ReceiverLog;

// Tests the import command from outside: each case runs the program on files in a scratch folder,
// then checks its exit status, its messages and the files it left. Most inputs come from
// small_log, whose bytes are used whole or damaged on purpose. Status 0 stands for success or
// help, 2 for a command line that cannot be carried out, and 1 for input or output that fails.
ProgramRun orthopose_run(const std::vector<std::string> &args) { return orthopose::test::RunProgram(ORTHOPOSE, args); }

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The stream is a temporary, so the file is closed when the statement ends and is complete before
// the program is started on it.
void write_bytes(const fs::path &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Trailing newlines go first, or the result would be empty. Without any newline left, rfind gives
// npos, and npos + 1 wraps to 0, which returns the whole text. "a\nb\n" gives "b".
std::string last_line(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

std::string file_text(const fs::path &path)
{
    // Binary mode keeps line ends as they are, so sizes and exact text can be compared.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A small log with both kinds of angle events and both kinds of estimates.
ReceiverLog small_log()
{
    ReceiverLog log;
    // Times are in microseconds, and the sensor comes before the station, the reverse of the
    // capture's columns. The angles to be imported are exact binary fractions, so they print
    // short; the second value of each lhAngle, such as 0.13, differs from the first so that a
    // mix-up would show in the capture.
    log.kalman(1000000, 0.5f, 0.25f, 1.0f)
        .lhAngle(1000100, 0, 1, 0, 0.125f, 0.13f)
        .lhAngle(1000110, 0, 1, 1, -0.25f, -0.26f)
        .crossingBeam(1000200, 0.5f, 0.25f, 1.0f)
        .estSweepAngle(1000300, 3, 0, 1, 0.0625f);
    return log;
}

// GoogleTest builds a new fixture object for each test, so every test constructs its own dir.
class Orthopose : public ::testing::Test {
protected:
    orthopose::test::ScratchDir dir{"orthopose_test"};
    std::string path(const std::string &name) const { return (dir / name).string(); }
};

TEST_F(Orthopose, HelpSaysEverything)
{
    const ProgramRun run = orthopose_run({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const char *part : {"Usage: orthopose", "import", "LOG", "-o,--output CAPTURE", "--estimates FILE",
                             "lhAngle", "estSweepAngle", "lhCrossingBeam", "stateEstimate", "CRC-32",
                             "time,station,sensor,sweep,angle", "time,source,x,y,z", "crossing_beam", "kalman",
                             "Exit status", "-q,--quiet"})
        EXPECT_TRUE(contains(run.out, part)) << part << " in:\n" << run.out;

    // The subcommand has a help text of its own, told apart by its usage line.
    const ProgramRun sub = orthopose_run({"import", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_TRUE(contains(sub.out, "Usage: orthopose import")) << sub.out;
}

TEST_F(Orthopose, BadCommandLinesExitWithTwo)
{
    // The log is there and valid, so a refusal comes from the command line and not from a missing
    // input.
    write_bytes(path("log00"), small_log().bytes());
    // The last entry spells c.csv by way of sub/.., so comparing the two output names as plain
    // text would not catch the clash.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"--frobnicate"},
        {"calibrate"},
        {"import", path("log00")},                                   // no -o
        {"import", "-o", path("capture.csv")},                       // no LOG
        {"import", path("log00"), path("log01"), "-o", path("c.csv")}, // two LOGs
        {"import", path("log00"), "-o", path("c.csv"), "--estimates"},
        {"import", path("log00"), "-o", path("log00")}, // would replace the log
        {"import", path("log00"), "-o", path("c.csv"), "--estimates", path("c.csv")},
        {"import", path("log00"), "-o", path("c.csv"), "--estimates", path("sub/../c.csv")},
    };
    for (const auto &args : lines) {
        // Joins the arguments so that a failure shows which command line it came from.
        std::string line;
        for (const std::string &a : args)
            line += " " + a;
        SCOPED_TRACE(line);
        const ProgramRun run = orthopose_run(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err, "");
        EXPECT_EQ(run.out, "");
    }
    // One command line names the log as its own output, so the log must still have its full size
    // afterwards.
    EXPECT_EQ(file_text(path("log00")).size(), small_log().bytes().size());
    EXPECT_FALSE(fs::exists(path("c.csv")));
}

TEST_F(Orthopose, ImportsALog)
{
    write_bytes(path("log00"), small_log().bytes());
    const ProgramRun run = orthopose_run({"import", path("log00"), "-o", path("capture.csv"), "--estimates",
                                          path("estimates.csv")});
    // Stops here on failure, since the checks below read the files this run should have written.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "orthopose import: reading " + path("log00"))) << run.err;
    EXPECT_TRUE(contains(run.err, "3 angles (2 lhAngle, 1 estSweepAngle), 2 position estimates (1 crossing_beam, "
                                  "1 kalman)"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "wrote 3 measurements to " + path("capture.csv"))) << run.err;

    // Microseconds become seconds, so 1000110 is written as 1.00011. The event logged with sensor
    // 3, station 0 and sweep 1 comes out as 0,3,1.
    EXPECT_EQ(file_text(path("capture.csv")), "# imported by orthopose import from " + path("log00") +
                                                  "\n"
                                                  "time,station,sensor,sweep,angle\n"
                                                  "1.0001,1,0,0,0.125\n"
                                                  "1.00011,1,0,1,-0.25\n"
                                                  "1.0003,0,3,1,0.0625\n");
    const std::vector<fmt::PositionEstimate> estimates = fmt::ReadEstimates(path("estimates.csv"));
    // The estimates keep the order of the log, with both sources in one list.
    EXPECT_EQ(estimates, (std::vector<fmt::PositionEstimate>{
                             {1.0, fmt::EstimateSource::Kalman, 0.5, 0.25, 1.0},
                             {1.0002, fmt::EstimateSource::CrossingBeam, 0.5, 0.25, 1.0},
                         }));

    // Quiet, and again over the files it wrote.
    const ProgramRun quiet = orthopose_run({"import", "-q", path("log00"), "-o", path("capture.csv")});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    // Reading the capture back shows that -q silences the messages but not the output.
    EXPECT_EQ(fmt::ReadCapture(path("capture.csv")).size(), 3u);
}

// Bad input and files that cannot be written exit with 1, and the message
// names the file and what was wrong with it; nothing is written.
TEST_F(Orthopose, BadInputExitsWithOneAndSaysWhy)
{
    const std::vector<std::uint8_t> good = small_log().bytes();
    std::vector<std::uint8_t> flipped = good, cut = good;
    // One flipped bit leaves the length unchanged, so the damage has to be found by the checksum.
    flipped[good.size() - 5] ^= 0x01;
    // Dropping seven bytes ends the file inside its last record.
    cut.resize(good.size() - 7);
    write_bytes(path("flipped"), flipped);
    write_bytes(path("cut"), cut);
    write_bytes(path("good"), good);
    // A well-formed log holding one estimate and no angle, so that the lack of angles is the sole
    // reason to fail.
    write_bytes(path("no_angles"), ReceiverLog().kalman(5, 0, 0, 0).bytes());

    struct Case {
        const char *name;
        std::vector<std::string> args;
        // Each of these must occur in the last line of stderr.
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"missing log", {"import", path("missing"), "-o", path("c.csv")}, {path("missing"), "cannot open"}},
        {"log is a folder", {"import", dir.path().string(), "-o", path("c.csv")},
         {dir.path().string() + ": cannot read: it is a folder"}},
        {"bad CRC-32", {"import", path("flipped"), "-o", path("c.csv")}, {path("flipped"), "CRC-32", "damaged"}},
        {"truncated record", {"import", path("cut"), "-o", path("c.csv")}, {path("cut"), "record", "cut short"}},
        {"no angles", {"import", path("no_angles"), "-o", path("c.csv")},
         {path("no_angles"), "no lhAngle or estSweepAngle events"}},
        {"capture not writable", {"import", path("good"), "-o", path("none/c.csv")},
         {"cannot write " + path("none/c.csv"), "No such file or directory"}},
        {"estimates not writable", {"import", path("good"), "-o", path("c2.csv"), "--estimates", dir.path().string()},
         {"cannot write " + dir.path().string(), "folder"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = orthopose_run(c.args);
        EXPECT_EQ(run.status, 1);
        // Progress lines may come before the error, so only the last line is taken as the message.
        const std::string message = last_line(run.err);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(message.rfind("orthopose import: ", 0), 0u) << run.err;
        for (const std::string &part : c.says)
            EXPECT_TRUE(contains(message, part)) << part << " in: " << run.err;
    }
    // Checked once after the loop, because several cases share c.csv and none of them may leave it
    // behind.
    EXPECT_FALSE(fs::exists(path("c.csv")));
    EXPECT_FALSE(fs::exists(path("c2.csv"))); // not without its estimates
}

} // namespace
