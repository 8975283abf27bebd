// The scene readers, run on memory streams through the same code the driver
// runs on its files.
#include <orthopose/driver/scene_files.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void read_with(void (*reader)(FILE *), const std::string &text)
{
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(f, nullptr);
    reader(f);
    std::fclose(f);
}

// Fills both tables with values no reader writes, so that a stray write into
// either table shows.
void fill_tables(float pos, float angle)
{
    for (auto &p : hmd_pos)
        p[0] = p[1] = p[2] = pos;
    for (auto &a : hmd_angle)
        a[0] = a[1] = angle;
}

// Cases are named by their description, in test names and in messages.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case> &info)
{
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

bool same_float(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// ---- ptinfo.csv -----------------------------------------------------------

struct Slot {
    int sensor;
    int axis;
    float angle;
};

struct PtinfoCase {
    const char *name;
    std::string text;
    std::vector<Slot> stored; // every other slot must hold ANGLE_MISSING
};

// A record of station 0 with the given sensor, axis and angle text.
std::string rec(const std::string &sensor, const std::string &axis, const std::string &angle)
{
    return sensor + " 0 " + axis + " 0 " + angle + " 0 0 0 0 0\n";
}

const std::vector<PtinfoCase> kPtinfoCases = {
    {"empty file", "", {}},
    {"header line stops reading", "sensor lh axis id angle a b c d e\n" + rec("0", "0", "0.5"), {}},
    {"records one per line", rec("0", "0", "0.25") + rec("0", "1", "-0.5") + rec("17", "1", "3"),
     {{0, 0, 0.25f}, {0, 1, -0.5f}, {17, 1, 3.0f}}},
    {"layout is white space, not lines", "4\t0 1\n9 0.125 1 2\n3 4 5 6 0 0 0 0.75 0 0 0 0 0",
     {{4, 1, 0.125f}, {6, 0, 0.75f}}},
    {"last record without line break", "3 0 1 7 0.125 1 2 3 4 5", {{3, 1, 0.125f}}},
    {"last record cut short", rec("3", "1", "0.125") + "4 0 0 0 0.5 1 2\n", {{3, 1, 0.125f}}},
    {"unconvertible field stops reading for good",
     "1 0 0 0 0.5 x 0 0 0 0\n" + rec("2", "0", "0.5"), {}},
    {"sensor 31 stored, 32 skipped", rec("31", "0", "0.5") + rec("32", "1", "0.75"),
     {{31, 0, 0.5f}}},
    {"station other than 0 skipped",
     "5 1 0 0 0.5 0 0 0 0 0\n5 -1 1 0 0.5 0 0 0 0 0\n" + rec("6", "0", "1"), {{6, 0, 1.0f}}},
    {"-9999.0 is stored and reads as missing", rec("2", "0", "0.5") + rec("2", "0", "-9999.0"), {}},
    {"later record wins", rec("6", "1", "0.1") + rec("6", "1", "0.2"), {{6, 1, 0.2f}}},
    {"nan is stored", rec("7", "0", "nan"), {{7, 0, NAN}}},
    // The rows below would land on a valid slot, or just outside the table,
    // if the integers were indexed as read or narrowed to 32 bits.
    {"negative sensor skipped", rec("-1", "1", "0.5") + rec("-32", "0", "0.5"), {}},
    {"axis other than 0 or 1 skipped", rec("0", "2", "0.5") + rec("1", "-1", "0.5"), {}},
    {"sensor wrapping to a valid index skipped",
     rec("4294967296", "0", "0.5") + rec("-4294967296", "1", "0.5") + rec("4294967327", "0", "0.5"),
     {}},
    {"axis wrapping to 0 or 1 skipped", rec("3", "4294967296", "0.5") + rec("3", "4294967297", "0.5"),
     {}},
    {"station wrapping to 0 skipped",
     "3 4294967296 0 0 0.5 0 0 0 0 0\n3 -18446744073709551616 1 0 0.5 0 0 0 0 0\n", {}},
    {"integers beyond 64 bits skipped",
     rec("99999999999999999999999", "0", "0.5") + rec("0", "-99999999999999999999999", "0.5"), {}},
    {"skipped records do not stop reading", rec("-1", "0", "0.5") + rec("8", "0", "0.25"),
     {{8, 0, 0.25f}}},
    {"unused integer field of any size", "8 0 0 99999999999999999999 0.5 0 0 0 0 0\n",
     {{8, 0, 0.5f}}},
};

void PrintTo(const PtinfoCase &c, std::ostream *os)
{
    *os << c.name;
}

class PtinfoReader : public testing::TestWithParam<PtinfoCase> {};

TEST_P(PtinfoReader, StoresExactlyTheSlotsItsRecordsName)
{
    const PtinfoCase &c = GetParam();
    fill_tables(7.0f, 42.0f);

    read_with(ReadPtinfoFrom, c.text);

    float expected[SCENE_SENSORS][2];
    for (auto &a : expected)
        a[0] = a[1] = ANGLE_MISSING;
    for (const Slot &s : c.stored)
        expected[s.sensor][s.axis] = s.angle;
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int axis = 0; axis < 2; ++axis)
            EXPECT_PRED2(same_float, hmd_angle[i][axis], expected[i][axis])
                << "sensor " << i << " axis " << axis;
    for (const auto &p : hmd_pos)
        for (float v : p)
            ASSERT_EQ(v, 7.0f) << "write outside hmd_angle";
}

INSTANTIATE_TEST_SUITE_P(Records, PtinfoReader, testing::ValuesIn(kPtinfoCases),
                         case_name<PtinfoCase>);

// ---- HMD_points.csv -------------------------------------------------------

struct Position {
    int sensor;
    float x, y, z;
};

struct HmdCase {
    const char *name;
    std::string text;
    std::vector<Position> stored; // every other position must stay (0, 0, 0)
};

std::string numbered_records(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(i) + " " + std::to_string(i) + ".5 -" + std::to_string(i) + "\n";
    return text;
}

std::vector<Position> numbered_positions(int count)
{
    std::vector<Position> p;
    for (int i = 0; i < count; ++i)
        p.push_back({i, float(i), float(i) + 0.5f, -float(i)});
    return p;
}

const std::vector<HmdCase> kHmdCases = {
    {"32 records", numbered_records(32), numbered_positions(32)},
    {"extra records ignored", numbered_records(40), numbered_positions(32)},
    {"fewer than 32 records", "1 2 3\n4 5 6\n", {{0, 1, 2, 3}, {1, 4, 5, 6}}},
    {"line breaks only separate numbers", "1 2\n3\t4\n\n5 6", {{0, 1, 2, 3}, {1, 4, 5, 6}}},
    {"header line converts nothing", "x y z\n1 2 3\n", {}},
    {"commas stop after the first number", "1.5,2.5,3.5\n4,5,6\n", {{0, 1.5f, 0, 0}}},
    {"unconvertible value stops the rest", "1 2 oops 4 5 6\n", {{0, 1, 2, 0}}},
    {"a failed number that used up a sign reads on", "1 2 3\n4 5 -\n6 7 8\n",
     {{0, 1, 2, 3}, {1, 4, 5, 0}, {2, 6, 7, 8}}},
};

void PrintTo(const HmdCase &c, std::ostream *os)
{
    *os << c.name;
}

class HmdReader : public testing::TestWithParam<HmdCase> {};

TEST_P(HmdReader, StoresThePositionsTheStreamGives)
{
    const HmdCase &c = GetParam();
    fill_tables(0.0f, 42.0f);

    read_with(ReadHmdPointsFrom, c.text);

    float expected[SCENE_SENSORS][3] = {};
    for (const Position &p : c.stored) {
        expected[p.sensor][0] = p.x;
        expected[p.sensor][1] = p.y;
        expected[p.sensor][2] = p.z;
    }
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(hmd_pos[i][k], expected[i][k]) << "sensor " << i << " component " << k;
    for (const auto &a : hmd_angle)
        ASSERT_TRUE(a[0] == 42.0f && a[1] == 42.0f) << "write outside hmd_pos";
}

INSTANTIATE_TEST_SUITE_P(Files, HmdReader, testing::ValuesIn(kHmdCases),
                         case_name<HmdCase>);

TEST(HmdReaderState, ValueThatDoesNotConvertKeepsItsEarlierContent)
{
    fill_tables(0.0f, 42.0f);
    read_with(ReadHmdPointsFrom, numbered_records(32));

    read_with(ReadHmdPointsFrom, "9 8\n");

    EXPECT_EQ(hmd_pos[0][0], 9.0f);
    EXPECT_EQ(hmd_pos[0][1], 8.0f);
    EXPECT_EQ(hmd_pos[0][2], -0.0f);
    for (int i = 1; i < SCENE_SENSORS; ++i)
        EXPECT_EQ(hmd_pos[i][1], float(i) + 0.5f) << "sensor " << i;
}

} // namespace
