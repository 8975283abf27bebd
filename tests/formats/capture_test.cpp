// SPDX-License-Identifier: MIT
#include <orthopose/formats/capture.h>

#include <gtest/gtest.h>
#include <test_support/scratch_dir.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;
namespace fs = std::filesystem;
using fmt::Measurement;

// Checks the text form of captures in both directions: ParseCapture is given literal texts and
// must return the expected measurements or a fault with its line, and the output of FormatCapture
// is compared with literals and parsed again. WriteCapture and ReadCapture run on files in a
// scratch folder. There the small helpers put a known file in place before the call, then read
// back its bytes and list the folder, so that a refused or failed write can be seen to have
// changed nothing.
std::string file_text(const fs::path &path)
{
    // Binary mode keeps line breaks as they are in the file. A file that cannot be opened comes
    // back as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path &path, const std::string &text)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller goes on to use it. Older content is dropped.
    std::ofstream(path, std::ios::binary) << text;
}

// The files in a folder, to see that a writer leaves nothing of its own.
std::vector<std::string> names_in(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no set order, so they are sorted to compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Capture, ReadsWhatTheFormatAllows)
{
    struct Case {
        const char *name;
        std::string text;
        std::vector<Measurement> expected;
    };
    // The members stand in the order of the columns: time, station 0, sensor 3, sweep 1, angle.
    const Measurement a{11.22422, 0, 3, 1, -0.23751108348369598};
    const Case cases[] = {
        {"plain", "time,station,sensor,sweep,angle\n11.22422,0,3,1,-0.23751108348369598\n", {a}},
        {"no final line break", "time,station,sensor,sweep,angle\n11.22422,0,3,1,-0.23751108348369598", {a}},
        {"header only", "time,station,sensor,sweep,angle\n", {}},
        {"comments everywhere",
         "# made by hand\n#\ntime,station,sensor,sweep,angle\n# first\n11.22422,0,3,1,-0.23751108348369598\n"
         "   # indented, after a blank line\n\n\t\n15,15,31,0,0\n#end",
         {a, {15, 15, 31, 0, 0}}},
        {"CR LF", "time,station,sensor,sweep,angle\r\n11.22422,0,3,1,-0.23751108348369598\r\n", {a}},
        {"spaces and tabs around fields",
         " time , station,sensor ,\tsweep,angle\t\n 11.22422 ,\t0, 3 ,1 , -0.23751108348369598 \n", {a}},
        {"number forms", "time,station,sensor,sweep,angle\n-0,007,00,0,1e-3\n.5,1,2,1,5.\n1E2,2,0,0,-2.5E-308\n",
         {{-0.0, 7, 0, 0, 1e-3}, {0.5, 1, 2, 1, 5.0}, {100, 2, 0, 0, -2.5e-308}}},
        {"subnormal and extremes", "time,station,sensor,sweep,angle\n5e-324,0,0,0,1.7976931348623157e308\n",
         {{5e-324, 0, 0, 0, 1.7976931348623157e308}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Measurement> read = fmt::ParseCapture(c.text, "test.csv");
        EXPECT_EQ(read, c.expected);
        // -0.0 and 0.0 compare equal as doubles, so the sign of the time is checked apart; the
        // "-0" of the number forms case needs this. The loop is bounded by both sizes because a
        // size mismatch above does not end the test.
        for (std::size_t i = 0; i < read.size() && i < c.expected.size(); ++i)
            EXPECT_EQ(std::signbit(read[i].time), std::signbit(c.expected[i].time)) << "line " << i;
    }
}

// Each fault names the file and the line (comment and blank lines counted)
// and says what was expected there.
TEST(Capture, SaysWhereAndWhatIsWrong)
{
    struct Case {
        const char *name;
        std::string text;
        int line;
        std::string message;
    };
    const std::string h = "time,station,sensor,sweep,angle\n";
    // A field is quoted in the message as found, with bytes such as NUL shown as \x00. That case
    // passes a length of 15, 13 characters and two control bytes, because a string built from the
    // bare literal would end at the NUL. Numbers out of range are quoted from the text too, so a
    // sensor too large for any integer type keeps its digits.
    const Case cases[] = {
        {"empty file", "", 1, "expected the header \"time,station,sensor,sweep,angle\", found the end of the file"},
        {"comments only", "# a\n\n# b\n", 4,
         "expected the header \"time,station,sensor,sweep,angle\", found the end of the file"},
        {"other header", "# x\nt,station,sensor,sweep,angle\n", 2,
         "expected the header \"time,station,sensor,sweep,angle\", found \"t,station,sensor,sweep,angle\""},
        {"header in another order", "time,sensor,station,sweep,angle\n", 1,
         "expected the header \"time,station,sensor,sweep,angle\", found \"time,sensor,station,sweep,angle\""},
        {"header with a sixth column", "time,station,sensor,sweep,angle,strength\n", 1,
         "expected the header \"time,station,sensor,sweep,angle\", found \"time,station,sensor,sweep,angle,strength\""},
        {"no header", "0.5,1,2,0,0.1\n", 1,
         "expected the header \"time,station,sensor,sweep,angle\", found \"0.5,1,2,0,0.1\""},
        {"four fields", h + "0.5,1,2,0\n", 2, "expected 5 fields (time,station,sensor,sweep,angle), found 4"},
        {"trailing comma", h + "0.5,1,2,0,0.1,\n", 2, "expected 5 fields (time,station,sensor,sweep,angle), found 6"},
        {"station 16", h + "0.5,16,2,0,0.1\n", 2, "expected station 0 to 15, found \"16\""},
        {"negative station", h + "0.5,-1,2,0,0.1\n", 2, "expected station 0 to 15, found \"-1\""},
        {"sensor 32", h + "# c\n0.5,1,32,0,0.1\n", 3, "expected sensor 0 to 31, found \"32\""},
        {"huge sensor", h + "0.5,1,99999999999999999999,0,0.1\n", 2,
         "expected sensor 0 to 31, found \"99999999999999999999\""},
        {"sweep 2", h + "0.5,1,2,2,0.1\n", 2, "expected sweep 0 or 1, found \"2\""},
        {"fractional sweep", h + "0.5,1,2,1.0,0.1\n", 2, "expected sweep 0 or 1, found \"1.0\""},
        {"signed sweep", h + "0.5,1,2,+1,0.1\n", 2, "expected sweep 0 or 1, found \"+1\""},
        {"word for a time", h + "noon,1,2,0,0.1\n", 2, "expected time as a finite number, found \"noon\""},
        {"empty time", h + ",1,2,0,0.1\n", 2, "expected time as a finite number, found \"\""},
        {"NaN angle", h + "0.5,1,2,0,nan\n", 2, "expected angle as a finite number, found \"nan\""},
        {"infinite time", h + "-inf,1,2,0,0.1\n", 2, "expected time as a finite number, found \"-inf\""},
        {"angle beyond a double", h + "0.5,1,2,0,1e400\n", 2,
         "expected angle as a finite number within the range of a double, found \"1e400\""},
        {"trailing garbage", h + "0.5,1,2,0,0.1x\n", 2, "expected angle as a finite number, found \"0.1x\""},
        {"comment after a value", h + "0.5,1,2,0,0.1 # seen twice\n", 2,
         "expected angle as a finite number, found \"0.1 # seen twice\""},
        {"two numbers in a field", h + "0.5 0.6,1,2,0,0.1\n", 2, "expected time as a finite number, found \"0.5 0.6\""},
        {"hexadecimal", h + "0x10,1,2,0,0.1\n", 2, "expected time as a finite number, found \"0x10\""},
        {"control bytes shown", h + std::string("0.5,1,2,0,0.1\0\x7f", 15) + "\n", 2,
         "expected angle as a finite number, found \"0.1\\x00\\x7F\""},
        {"fault after CR LF lines", "time,station,sensor,sweep,angle\r\n\r\n0.5,1,2,0,0.1\r\n0.5,1,2,0,oops\r\n", 4,
         "expected angle as a finite number, found \"oops\""},
        {"second header", h + "0.5,1,2,0,0.1\n" + h, 3, "expected time as a finite number, found \"time\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fmt::ParseCapture(c.text, "test.csv");
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "no error";
        } catch (const fmt::TextFileError &e) {
            EXPECT_EQ(e.file(), "test.csv");
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(std::string(e.what()), "test.csv: line " + std::to_string(c.line) + ": " + c.message);
        }
    }
}

// Doubles of every kind: random bit patterns (every exponent), the ends of
// the range, subnormals, both zeros, and values without a short decimal form.
std::vector<double> hard_doubles(std::size_t count)
{
    using L = std::numeric_limits<double>;
    // 2.2250738585072009e-308 is the largest subnormal, just below L::min(). 9007199254740993 is
    // 2^53 + 1, which no double holds, so the literal becomes 9007199254740992. These 18 values
    // are returned even when count is smaller.
    std::vector<double> v = {0.0,         -0.0,        L::min(),   -L::min(),      L::denorm_min(),
                             L::max(),    L::lowest(), L::epsilon(), 0.1,          1.0 / 3.0,
                             2.0 / 3.0,   1e23,        5e-324,     2.2250738585072009e-308, 9007199254740993.0,
                             std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 3.141592653589793};
    // The seed is fixed and the standard defines this generator's output, so a failing index names
    // the same value on each run.
    std::mt19937_64 random(20240611);
    while (v.size() < count) {
        const double d = std::bit_cast<double>(random());
        // Patterns with all exponent bits set are infinities or NaNs, which a capture refuses.
        // They are skipped, and the loop draws again until count is reached.
        if (std::isfinite(d))
            v.push_back(d);
    }
    return v;
}

TEST(Capture, WrittenNumbersReadBackBitForBit)
{
    const std::vector<double> values = hard_doubles(20000);
    std::vector<Measurement> written;
    // The angle takes the values from the far end, so each value is written once as a time and
    // once as an angle. The integer columns stay in range while they vary: i = 5 gives station 5,
    // sensor 35 % 32 = 3 and sweep 5 / 3 % 2 = 1.
    for (std::size_t i = 0; i < values.size(); ++i)
        written.push_back({values[i], int(i % 16), int(i * 7 % 32), int(i / 3 % 2), values[values.size() - 1 - i]});

    const std::string text = fmt::FormatCapture(written);
    const std::vector<Measurement> read = fmt::ParseCapture(text, "round trip");
    // Fatal, because the loop below indexes both vectors with the same i.
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Comparing the bits tells -0.0 from 0.0, which == on doubles would not. The checks in
        // this loop stop at the first difference instead of reporting thousands.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(read[i].time), std::bit_cast<std::uint64_t>(written[i].time)) << i;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(read[i].angle), std::bit_cast<std::uint64_t>(written[i].angle)) << i;
        ASSERT_EQ(read[i], written[i]) << i;
    }
    // Writing what was read must give the same text, so a capture does not change when it is
    // loaded and saved again.
    EXPECT_EQ(fmt::FormatCapture(read), text);
}

TEST(Capture, WritesTheHeaderCommentsAndShortestNumbers)
{
    const std::vector<Measurement> m = {{11.22422, 0, 3, 1, -0.23751108348369598}, {0.1, 15, 31, 0, -0.0}};
    // A comment is split at its line breaks and each piece gets its own "#". "two\nlines\r\n" ends
    // in a break, so it leaves an empty third piece; that one and the empty comment give the two
    // bare "#" lines.
    const std::vector<std::string> comments = {"imported from log00", "two\nlines\r\n", ""};
    EXPECT_EQ(fmt::FormatCapture(m, comments),
              "# imported from log00\n# two\n# lines\n#\n#\n"
              "time,station,sensor,sweep,angle\n"
              "11.22422,0,3,1,-0.23751108348369598\n"
              "0.1,15,31,0,-0\n");
    // No measurements still give a header, which ParseCapture needs to accept the text.
    EXPECT_EQ(fmt::FormatCapture({}), "time,station,sensor,sweep,angle\n");
}

TEST(Capture, RefusesToWriteWhatItCouldNotRead)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        Measurement m;
        std::string why;
    };
    const Case cases[] = {
        {{0, 16, 0, 0, 0}, "station 16 is not 0 to 15"}, {{0, -1, 0, 0, 0}, "station -1 is not 0 to 15"},
        {{0, 0, 32, 0, 0}, "sensor 32 is not 0 to 31"},  {{0, 0, 0, 2, 0}, "sweep 2 is not 0 or 1"},
        {{nan, 0, 0, 0, 0}, "its time is not finite"},   {{0, 0, 0, 0, -inf}, "its angle is not finite"},
    };
    const orthopose::test::ScratchDir dir("capture_test");
    const fs::path path = dir / "capture.csv";
    // The known content shows after the loop whether a refused write touched the file.
    write_text(path, "before\n");
    for (const Case &c : cases) {
        // A valid measurement comes first, so the message must name index 1, counted from 0, and a
        // writer that checked only while writing would already have put out a row.
        const std::vector<Measurement> m = {{1, 1, 1, 1, 1}, c.m};
        try {
            fmt::WriteCapture(path, m);
            ADD_FAILURE() << "no error for " << c.why;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), "capture: the measurement at index 1: " + c.why);
        }
    }
    EXPECT_EQ(file_text(path), "before\n");
    // The file must also be the only entry, so a refused write leaves no temporary file behind.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"capture.csv"});
}

TEST(Capture, ReplacesAFileWholeOrNotAtAll)
{
    const orthopose::test::ScratchDir dir("capture_test");
    const fs::path path = dir / "capture.csv";
    const std::vector<Measurement> m = {{0.25, 1, 2, 0, 0.5}};
    write_text(path, "an older, longer capture that must go entirely\n");
    fmt::WriteCapture(path, m);
    EXPECT_EQ(file_text(path), "time,station,sensor,sweep,angle\n0.25,1,2,0,0.5\n");
    EXPECT_EQ(fmt::ReadCapture(path), m);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"capture.csv"});

    struct Case {
        const char *name;
        fs::path path;
        std::string reason;
    };
    // Made only after the folder was listed above, which is why the last listing of this test has
    // two names.
    fs::create_directory(dir / "folder");
    // The first and third reasons are the system's texts for a missing folder and for a path that
    // goes through a plain file. The third case uses the capture just written as if it were a
    // folder.
    const Case cases[] = {
        {"missing folder", dir / "no" / "capture.csv", "No such file or directory"},
        {"a folder", dir / "folder", "it is a folder"},
        {"a file as folder", path / "capture.csv", "Not a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fmt::WriteCapture(c.path, m);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "cannot write " + c.path.string() + ": " + c.reason);
        }
    }
    // The failed writes, one of them to a path below this very file, must leave the earlier
    // capture as it was.
    EXPECT_EQ(file_text(path), "time,station,sensor,sweep,angle\n0.25,1,2,0,0.5\n");
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"capture.csv", "folder"}));
}

TEST(Capture, NamesAFileItCannotRead)
{
    const orthopose::test::ScratchDir dir("capture_test");
    // The scratch folder itself serves as a path that exists but cannot be read as a file.
    for (const fs::path &path : {dir / "missing.csv", dir.path()}) {
        try {
            fmt::ReadCapture(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const fmt::TextFileError &e) {
            EXPECT_EQ(e.line(), 0);
            // Searching backwards from position 0 can match only at the start, so this tests a
            // prefix. The rest of the message is left open.
            EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": cannot ", 0), 0u) << e.what();
        }
    }
    // Station 2 and sensor 3 are in range, so the sweep of 4 is the only fault in the row. The
    // message must carry the path where ParseCapture had the name it was given.
    write_text(dir / "bad.csv", "time,station,sensor,sweep,angle\n1,2,3,4,5\n");
    try {
        fmt::ReadCapture(dir / "bad.csv");
        ADD_FAILURE() << "no error";
    } catch (const fmt::TextFileError &e) {
        EXPECT_EQ(std::string(e.what()), (dir / "bad.csv").string() + ": line 2: expected sweep 0 or 1, found \"4\"");
    }
}

} // namespace
