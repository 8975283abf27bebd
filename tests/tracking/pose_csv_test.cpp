// SPDX-License-Identifier: MIT
// Pose files: every value reads back to the same double, unknown values are
// nan, the statuses are their words, and a file that breaks the format is
// an error naming the line and the field.
#include <orthopose/tracking/pose_csv.h>

#include <gtest/gtest.h>
#include <test_support/scratch_dir.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <orthopose/linalg/rotation.h>

namespace {

using namespace orthopose;
using tracking::PoseRecord;
using tracking::PoseStatus;

// Round-trips pose tracks through the CSV formatter and parser, in memory and on disk, and feeds
// the parser broken text to check what its errors say. Records are built by hand, and fields that
// a test leaves alone keep PoseRecord's defaults, so the tests lean on those defaults too. The
// in-memory round trip compares records through ExpectSame, which goes through SameDouble because
// nan marks an unknown value and nan never equals itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two nans count as the same; numbers must match exactly, with no tolerance. 0.0 and -0.0 also
// pass, since == holds them equal.
bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Uses EXPECT throughout, so one wrong field does not hide the others. A field added to PoseRecord
// must be added here as well, or the round trip will not check it.
void ExpectSame(const PoseRecord &a, const PoseRecord &b)
{
    EXPECT_TRUE(SameDouble(a.time, b.time));
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(SameDouble(a.position[k], b.position[k])) << "position " << k;
        EXPECT_TRUE(SameDouble(a.sigma[k], b.sigma[k])) << "sigma " << k;
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(SameDouble(a.orientation[k], b.orientation[k])) << "q " << k;
    EXPECT_EQ(a.status, b.status);
}

TEST(PoseCsv, EveryValueReadsBackToTheSameDouble)
{
    tracking::PoseTrack track;
    PoseRecord a;
    a.time = 12.345678901234567;
    // Thirds and sevenths have no finite binary or decimal form, so a writer that prints too few
    // digits reads back a neighbouring double. 1e-300 tries a very small exponent.
    a.position = {-1.0 / 3, 2.0 / 7, 1e-300};
    a.orientation = linalg::QuaternionFromRotation(linalg::RotationFromVector({0.1, -0.2, 0.3}));
    a.sigma = {1.5e-4, 2e-4, std::ldexp(1.0, -40)};
    track.push_back(a);
    // Copies the orientation and sigmas of the first record, so a status other than ok is written
    // together with a full set of values.
    PoseRecord held = a;
    held.time = 12.36;
    held.status = PoseStatus::kPositionOnly;
    track.push_back(held);
    PoseRecord mocap; // no orientation, no sigmas
    mocap.time = 13;
    mocap.position = {1, 2, 3};
    track.push_back(mocap);
    PoseRecord failed;
    failed.time = 14;
    failed.position = {kNaN, kNaN, kNaN};
    failed.status = PoseStatus::kNoConvergence;
    track.push_back(failed);

    const std::string text = tracking::FormatPoseCsv(track);
    EXPECT_EQ(text.substr(0, text.find('\n')), tracking::kPoseCsvHeader);
    // The twelve fields are the time, three positions, seven nans for the four quaternion parts
    // and three sigmas, and the status. The line ends at both sides pin the whole row, and the
    // time 13 has to print without a decimal point.
    EXPECT_NE(text.find("\n13,1,2,3,nan,nan,nan,nan,nan,nan,nan,ok\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",position_only\n"), std::string::npos);
    EXPECT_NE(text.find(",no_convergence\n"), std::string::npos);
    const tracking::PoseTrack back = tracking::ParsePoseCsv(text, "poses.csv");
    // Fatal, because the loop below indexes both tracks by the same i.
    ASSERT_EQ(back.size(), track.size());
    for (std::size_t i = 0; i < track.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSame(back[i], track[i]);
    }
    EXPECT_TRUE(back[0].has_orientation());
    EXPECT_FALSE(back[2].has_orientation());
    EXPECT_FALSE(back[3].has_position());
}

TEST(PoseCsv, ARecordOfAnEstimateHasItsQuaternionAndSigmas)
{
    tracking::PoseEstimate e;
    e.time = 1;
    e.status = PoseStatus::kOk;
    // A turn of 3 rad about z has w = cos(1.5), about 0.07, and z = sin(1.5), about 0.997. Since q
    // and -q are the same rotation, the checks below pin the sign with w not negative.
    e.pose.R = linalg::RotationFromVector({0, 0, 3.0}); // near a half turn: w small
    e.pose.t = {1, 2, 3};
    e.covariance = {};
    // Indices 3 to 5 of the covariance are the position's, and a sigma is the root of its
    // variance: 4e-6 gives 2e-3 and 9e-6 gives 3e-3.
    e.covariance[3][3] = 4e-6, e.covariance[4][4] = 9e-6, e.covariance[5][5] = 1e-6;
    const PoseRecord r = tracking::ToRecord(e);
    EXPECT_GE(r.orientation[0], 0);
    EXPECT_NEAR(r.orientation[3], std::sin(1.5), 1e-15);
    EXPECT_NEAR(r.sigma[0], 2e-3, 1e-15);
    EXPECT_NEAR(r.sigma[1], 3e-3, 1e-15);
    // The pose and covariance stay filled in, so it is the status alone that must make the
    // record's position and orientation unknown. The time is kept.
    e.status = PoseStatus::kTooFew;
    const PoseRecord failed = tracking::ToRecord(e);
    EXPECT_FALSE(failed.has_position());
    EXPECT_FALSE(failed.has_orientation());
    EXPECT_EQ(failed.time, 1);
}

TEST(PoseCsv, ABrokenFileNamesTheLineAndTheField)
{
    const std::string header = std::string(tracking::kPoseCsvHeader) + "\n";
    struct Case {
        const char *name;
        std::string text;
        std::size_t line;
        const char *what;
    };
    const Case cases[] = {
        {"empty", "", 1, "empty file"},
        {"another header", "t,x,y,z\n", 1, "expected the header"},
        {"too few fields", header + "1,2,3\n", 2, "expected 12 fields, found 3"},
        {"too many fields", header + "1,0,0,0,1,0,0,0,0,0,0,ok,9\n", 2, "more than 12 fields"},
        {"not a number", header + "1,0,zero,0,1,0,0,0,0,0,0,ok\n", 2, "field y: expected a number, found \"zero\""},
        {"a blank number", header + "1,0,0,0,1,0,0,0,,0,0,ok\n", 2, "field sigma_x"},
        {"an unknown status", header + "1,0,0,0,1,0,0,0,0,0,0,fine\n", 2, "field status"},
        {"no time", header + "nan,0,0,0,1,0,0,0,0,0,0,ok\n", 2, "the time must be finite"},
        {"not a unit quaternion", header + "1,0,0,0,0.5,0,0,0,0,0,0,ok\n", 2, "not a unit quaternion"},
        {"the third line", header + "1,0,0,0,1,0,0,0,0,0,0,ok\n\n1,0,0,0,1,0,0,0,0,0,0,OK\n", 4, "field status"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            tracking::ParsePoseCsv(c.text, "poses.csv");
            // Reached only when the parser accepts the text. An exception of another type is not
            // caught here and fails the test through the framework.
            ADD_FAILURE() << "no error";
        } catch (const tracking::PoseCsvError &e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.file(), "poses.csv");
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
    // Blank lines, a missing final line end and "\r\n" are fine.
    EXPECT_EQ(tracking::ParsePoseCsv(header + "\r\n1,0,0,0,1,0,0,0,0,0,0,ok\r\n\n2,0,0,0,1,0,0,0,0,0,0,ok", "p").size(), 2u);
}

TEST(PoseCsv, AFileIsWrittenWholeAndReadBack)
{
    test::ScratchDir dir("pose_csv_test");
    tracking::PoseTrack track(3);
    for (int i = 0; i < 3; ++i) {
        track[i].time = i;
        track[i].position = {double(i), 0, 0};
    }
    tracking::WritePoseCsv(dir / "poses.csv", track);
    // The temporary name must be gone once the write returns, leaving just the finished file.
    EXPECT_FALSE(std::filesystem::exists(dir / "poses.csv.partial"));
    const tracking::PoseTrack back = tracking::ReadPoseCsv(dir / "poses.csv");
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2].position[0], 2);
    EXPECT_THROW(tracking::ReadPoseCsv(dir / "missing.csv"), std::runtime_error);
    // The writer reports a missing parent folder and does not create it.
    EXPECT_THROW(tracking::WritePoseCsv(dir / "no" / "such" / "folder.csv", track), std::runtime_error);
    std::ostringstream out;
    tracking::WritePoseCsv(out, track);
    EXPECT_EQ(out.str(), tracking::FormatPoseCsv(track));
}

} // namespace
