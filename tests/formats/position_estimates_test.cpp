// SPDX-License-Identifier: MIT
#include <orthopose/formats/position_estimates.h>

#include <gtest/gtest.h>
#include <test_support/scratch_dir.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;
using fmt::EstimateSource;
using fmt::PositionEstimate;

TEST(PositionEstimates, SourcesHaveOneNameEach)
{
    // Going from source to name and back shows that the two functions agree; the literal names
    // below pin the spelling that files contain.
    for (EstimateSource s : {EstimateSource::CrossingBeam, EstimateSource::Kalman})
        EXPECT_EQ(fmt::EstimateSourceNamed(fmt::EstimateSourceName(s)), s);
    EXPECT_EQ(fmt::EstimateSourceName(EstimateSource::CrossingBeam), "crossing_beam");
    EXPECT_EQ(fmt::EstimateSourceName(EstimateSource::Kalman), "kalman");
    // The lookup is case-sensitive and gives an empty result for a name it does not know.
    EXPECT_FALSE(fmt::EstimateSourceNamed("Kalman"));
}

TEST(PositionEstimates, WrittenAndReadBackExactly)
{
    // The second row holds the smallest subnormal, negative zero and the largest finite double;
    // the third holds fractions without a finite decimal form. Too few digits in the text would
    // change them.
    const std::vector<PositionEstimate> written = {
        {11.241023, EstimateSource::CrossingBeam, -1.1515660285949707, -0.7761929631233215, 0.7352404594421387},
        {11.217189, EstimateSource::Kalman, 5e-324, -0.0, 1.7976931348623157e308},
        {0.1, EstimateSource::Kalman, 1.0 / 3.0, 0, -2.0 / 3.0},
    };
    const std::string text = fmt::FormatEstimates(written, std::vector<std::string>{"from log00"});
    // The inner find gives the first newline and the outer one the second, so the substring is the
    // first two lines: the comment, then the header.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1), "# from log00\ntime,source,x,y,z\n");
    // The newlines at both ends make this match a whole row, so extra digits in a number would
    // fail.
    EXPECT_NE(text.find("\n11.241023,crossing_beam,-1.1515660285949707,-0.7761929631233215,0.7352404594421387\n"),
              std::string::npos);

    const orthopose::test::ScratchDir dir("position_estimates_test");
    fmt::WriteEstimates(dir / "estimates.csv", written);
    const std::vector<PositionEstimate> read = fmt::ReadEstimates(dir / "estimates.csv");
    ASSERT_EQ(read, written);
    // -0.0 == 0.0 holds for doubles, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(read[1].y));
}

TEST(PositionEstimates, SaysWhereAndWhatIsWrong)
{
    struct Case {
        const char *name;
        std::string text;
        int line;
        std::string message;
    };
    const std::string h = "time,source,x,y,z\n";
    const Case cases[] = {
        {"capture header", "time,station,sensor,sweep,angle\n", 1,
         "expected the header \"time,source,x,y,z\", found \"time,station,sensor,sweep,angle\""},
        {"unknown source", h + "# c\n1,mocap,0,0,0\n", 3,
         "expected source crossing_beam or kalman, found \"mocap\""},
        {"NaN z", h + "1,kalman,0,0,nan\n", 2, "expected z as a finite number, found \"nan\""},
        {"missing z", h + "1,kalman,0,0\n", 2, "expected 5 fields (time,source,x,y,z), found 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fmt::ParseEstimates(c.text, "e.csv");
            ADD_FAILURE() << "no error";
        } catch (const fmt::TextFileError &e) {
            // The whole message is compared, so a change of wording in the parser has to be made
            // here too.
            EXPECT_EQ(std::string(e.what()), "e.csv: line " + std::to_string(c.line) + ": " + c.message);
        }
    }
    // The writer refuses an infinity, as the reader takes finite numbers only.
    const std::vector<PositionEstimate> bad = {
        {0, EstimateSource::Kalman, 0, std::numeric_limits<double>::infinity(), 0}};
    EXPECT_THROW(fmt::FormatEstimates(bad), std::invalid_argument);
}

} // namespace
