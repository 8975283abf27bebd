// SPDX-License-Identifier: MIT
// The scene readers: every case through the stream form (a memory stream)
// and the path form (a file), for both base stations and for each alone;
// the statuses that name a failing file; a whole scene from two files.
#include <orthopose/scene/scene_files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <test_support/scratch_dir.h>
#include "c_host.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own for a test, removed afterwards, that hands out paths
// which live as long as it does.
class ScratchFolder {
public:
    // Only makes up a path and creates nothing, which is how the tests get a file that is missing.
    // The reference, and its c_str(), stay valid until this folder object is destroyed.
    const std::string &path(const std::string &name)
    {
        paths_.push_back((dir_.path() / name).string());
        return paths_.back();
    }
    const std::string &write(const std::string &name, const std::string &text)
    {
        const std::string &p = path(name);
        // The unnamed stream closes at the end of the statement, so the text is on disk before any
        // reader opens the file. Binary mode keeps the bytes as given.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    const std::string &folder(const std::string &name)
    {
        const std::string &p = path(name);
        fs::create_directory(p);
        return p;
    }
    // A FIFO that no one ever writes: opening it for reading would wait.
    const std::string &fifo(const std::string &name)
    {
        // The mode lets the owner read and write, so a reader that refuses the FIFO does so for
        // its type and not for lack of permission.
        const std::string &p = path(name);
        if (mkfifo(p.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed for " + p);
        return p;
    }

private:
    orthopose::test::ScratchDir dir_{"scene_files_test"};
    std::deque<std::string> paths_; // grows without moving the strings handed out
};

// Which form of a reader a case runs through.
enum class Form { stream, path };

const char *form_name(Form f)
{
    return f == Form::stream ? "stream" : "path";
}

// Runs a stream-form reader on text in a memory stream, or a path-form
// reader on a file holding text, and checks that it reports success.
template <class FromStream, class FromPath>
void read_text(Form form, const std::string &text, FromStream from_stream, FromPath from_path)
{
    // The stream form leaves closing to its caller, so the test closes the stream itself. The path
    // form opens the file on its own and reports the path only on failure.
    if (form == Form::stream) {
        // The cast is needed because fmemopen takes a mutable buffer; mode "r" does not write to
        // it. The empty file case passes a size of 0, which the C library's fmemopen has to
        // accept.
        FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        // ASSERT returns from this helper only; the calling test goes on and compares its tables
        // as they are.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(from_stream(f), SCENE_OK);
        std::fclose(f);
    } else {
        // Lives until the end of this block, so the file exists for as long as the reader needs
        // it.
        ScratchFolder scratch;
        const std::string &path = scratch.write("scene_file", text);
        const SceneResult r = from_path(path.c_str());
        EXPECT_EQ(r.status, SCENE_OK);
        EXPECT_EQ(r.path, nullptr);
    }
}

// A table between two guards that no reader may touch.
template <class Table> struct Guarded {
    // Four floats on each side catch writes just outside the table, such as a sensor index of -1
    // or 32. The fill must differ from 99 to be told from the guards.
    float before[4];
    Table table;
    float after[4];

    explicit Guarded(float fill)
    {
        std::fill_n(before, 4, 99.0f);
        std::fill_n(after, 4, 99.0f);
        // Treats the table as one flat run of floats whatever its dimensions: 32 sensors with
        // three coordinates make 96.
        float *v = reinterpret_cast<float *>(&table);
        std::fill_n(v, sizeof table / sizeof(float), fill);
    }
    bool guards_intact() const
    {
        return std::all_of(before, before + 4, [](float v) { return v == 99.0f; }) &&
               std::all_of(after, after + 4, [](float v) { return v == 99.0f; });
    }
};

using Positions = float[SCENE_SENSORS][3];
using AllAngles = float[SCENE_SENSORS][SCENE_STATIONS][2];
using StationTable = float[SCENE_SENSORS][2];

// NaN differs from itself, so two NaNs are matched explicitly. As 0.0 equals -0.0, the sign of a
// zero is not checked.
bool same_float(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Cases are named by their description and form, in test names and messages.
template <class Case>
std::string case_name(const testing::TestParamInfo<std::tuple<Case, Form>> &info)
{
    // GoogleTest allows only letters, digits and underscores here, so "32 records" in stream form
    // becomes "32_records_stream". Descriptions must still differ after this replacement, since
    // test names have to be unique.
    std::string name = std::string(std::get<0>(info.param).name) + "_" +
                       form_name(std::get<1>(info.param));
    // The cast matters: isalnum is undefined for a negative char.
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// ---- HMD_points.csv -------------------------------------------------------

struct Position {
    int sensor;
    float x, y, z;
};

// One text and the positions it must yield. Only the stored ones are listed, so a case also claims
// that no other position is touched.
struct PointsCase {
    const char *name;
    std::string text;
    std::vector<Position> stored; // every other position must stay (0, 0, 0)
};

// GoogleTest finds this by the type's namespace and prints the name in its messages in place of
// the whole case.
void PrintTo(const PointsCase &c, std::ostream *os)
{
    *os << c.name;
}

// Record 2, for example, is "2 2.5 -2". Each record differs from the others, so one stored under
// the wrong sensor shows.
std::string numbered_records(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(i) + " " + std::to_string(i) + ".5 -" + std::to_string(i) + "\n";
    return text;
}

// The positions that numbered_records describes. These small whole and half numbers are exact as
// floats, so the tests can compare with ==.
std::vector<Position> numbered_positions(int count)
{
    std::vector<Position> p;
    for (int i = 0; i < count; ++i)
        p.push_back({i, float(i), float(i) + 0.5f, -float(i)});
    return p;
}

// What a failed number leaves in the stream decides what follows. The "o" of "oops" and the comma
// in "1.5,2.5" are not taken, so each later attempt meets the same character and nothing more is
// stored. In "1N" the N is taken, so record 0 keeps only its 1 and the next record reads 1 and 11.
// The values converted before a failure stay stored, as the 4 and 5 of a record cut short do.
const std::vector<PointsCase> kPointsCases = {
    {"32 records", numbered_records(32), numbered_positions(32)},
    {"extra records ignored", numbered_records(40), numbered_positions(32)},
    {"empty file", "", {}},
    {"fewer than 32 records", "1 2 3\n4 5 6\n", {{0, 1, 2, 3}, {1, 4, 5, 6}}},
    {"record cut short", "1 2 3\n4 5", {{0, 1, 2, 3}, {1, 4, 5, 0}}},
    {"line breaks only separate numbers", "1 2\n3\t4\n\n5 6", {{0, 1, 2, 3}, {1, 4, 5, 6}}},
    {"header line converts nothing", "x y z\n1 2 3\n", {}},
    {"commas stop after the first number", "1.5,2.5,3.5\n4,5,6\n", {{0, 1.5f, 0, 0}}},
    {"unconvertible value stops the rest", "1 2 oops 4 5 6\n", {{0, 1, 2, 0}}},
    // A number that fails after taking a sign or a letter leaves the scan
    // past it, so the next record reads on.
    {"a failed number that used up a sign reads on", "1 2 3\n4 5 -\n6 7 8\n",
     {{0, 1, 2, 3}, {1, 4, 5, 0}, {2, 6, 7, 8}}},
    {"a letter that could start nan is used up", "1N\n1\n11", {{0, 1, 0, 0}, {1, 1, 11, 0}}},
};

class PointsReader : public testing::TestWithParam<std::tuple<PointsCase, Form>> {};

TEST_P(PointsReader, StoresThePositionsTheTextGives)
{
    const auto &[c, form] = GetParam();
    // The points readers leave a value that does not convert as it was, so the zeros expected for
    // such values come from this fill.
    Guarded<Positions> pos(0.0f);

    read_text(
        form, c.text, [&](FILE *f) { return ReadScenePoints(pos.table, f); },
        [&](const char *path) { return ReadScenePointsFile(pos.table, path); });

    // Starts at zero, then takes the case's positions; the loop below checks every slot, not just
    // the listed ones.
    Positions expected = {};
    for (const Position &p : c.stored) {
        expected[p.sensor][0] = p.x;
        expected[p.sensor][1] = p.y;
        expected[p.sensor][2] = p.z;
    }
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(pos.table[i][k], expected[i][k]) << "sensor " << i << " component " << k;
    EXPECT_TRUE(pos.guards_intact());
}

// Runs every text through both forms, so the stream and path readers are held to the same results.
INSTANTIATE_TEST_SUITE_P(Files, PointsReader,
                         testing::Combine(testing::ValuesIn(kPointsCases),
                                          testing::Values(Form::stream, Form::path)),
                         case_name<PointsCase>);

class PointsReaderForm : public testing::TestWithParam<Form> {};

TEST_P(PointsReaderForm, ValueThatDoesNotConvertKeepsItsContent)
{
    // Filled with 10 * sensor + component, so that every slot has its own value, for example 31
    // for y of sensor 3. A slot that was cleared, or written by mistake, would show.
    Positions pos;
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int k = 0; k < 3; ++k)
            pos[i][k] = float(10 * i + k);

    read_text(
        GetParam(), "9 8\n", [&](FILE *f) { return ReadScenePoints(pos, f); },
        [&](const char *path) { return ReadScenePointsFile(pos, path); });

    EXPECT_EQ(pos[0][0], 9.0f);
    EXPECT_EQ(pos[0][1], 8.0f);
    // The text has only two numbers, so z keeps the 2 it was filled with.
    EXPECT_EQ(pos[0][2], 2.0f);
    for (int i = 1; i < SCENE_SENSORS; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(pos[i][k], float(10 * i + k)) << "sensor " << i << " component " << k;
}

INSTANTIATE_TEST_SUITE_P(Forms, PointsReaderForm, testing::Values(Form::stream, Form::path),
                         [](const auto &info) { return std::string(form_name(info.param)); });

// ---- ptinfo.csv -----------------------------------------------------------

struct Slot {
    int sensor, station, axis;
    float angle;
};

// One text and the angles it must yield. A case that lists no slots claims that the whole table
// reads as missing, whether its records were skipped or never reached.
struct AnglesCase {
    const char *name;
    std::string text;
    std::vector<Slot> stored; // every other slot must hold ANGLE_MISSING
};

void PrintTo(const AnglesCase &c, std::ostream *os)
{
    *os << c.name;
}

// A record with the given sensor, station, axis and angle text.
std::string rec(const std::string &sensor, const std::string &station, const std::string &axis,
                const std::string &angle)
{
    // Ten fields: sensor, station, axis, an integer the readers do not use, the angle and five
    // more numbers. The arguments are text so that cases can pass "nan" or integers too large for
    // any C++ type.
    return sensor + " " + station + " " + axis + " 0 " + angle + " 0 0 0 0 0\n";
}

// A record of station 0.
std::string rec0(const std::string &sensor, const std::string &axis, const std::string &angle)
{
    return rec(sensor, "0", axis, angle);
}

// A record counts only when all ten fields convert: "1 0 0 0 0.5 x" stores nothing, though its
// angle was read. A complete record with an index out of range is skipped and reading goes on. The
// wrapping rows use multiples of 2^32 or 2^64: cut to 32 bits, 4294967296 would become 0,
// 4294967297 would become 1 and 4294967327 would become 31, all valid indices. In the layout row,
// the first record ends with the 5 on the second line and the next starts at the 6.
const std::vector<AnglesCase> kAnglesCases = {
    {"empty file", "", {}},
    {"header line stops reading", "sensor lh axis id angle a b c d e\n" + rec0("0", "0", "0.5"), {}},
    {"records one per line",
     rec0("0", "0", "0.25") + rec0("0", "1", "-0.5") + rec0("17", "1", "3"),
     {{0, 0, 0, 0.25f}, {0, 0, 1, -0.5f}, {17, 0, 1, 3.0f}}},
    {"both stations and axes",
     rec("3", "0", "0", "0.125") + rec("3", "0", "1", "-0.25") + rec("3", "1", "0", "1.5") +
         rec("31", "1", "1", "-0.75") + rec("0", "0", "0", "-0.0"),
     {{3, 0, 0, 0.125f}, {3, 0, 1, -0.25f}, {3, 1, 0, 1.5f}, {31, 1, 1, -0.75f}, {0, 0, 0, -0.0f}}},
    {"layout is white space, not lines", "4\t0 1\n9 0.125 1 2\n3 4 5 6 1 0 0.75 0 0 0 0 0",
     {{4, 0, 1, 0.125f}, {6, 1, 0, 0.75f}}},
    {"last record without line break", "3 0 1 7 0.125 1 2 3 4 5", {{3, 0, 1, 0.125f}}},
    {"last record cut short", rec0("3", "1", "0.125") + "4 0 0 0 0.5 1 2\n", {{3, 0, 1, 0.125f}}},
    {"unconvertible field stops reading for good",
     "1 0 0 0 0.5 x 0 0 0 0\n" + rec0("2", "0", "0.5"), {}},
    {"record of words stops reading",
     rec("5", "1", "1", "0.5") + "a b c d e f g h i j\n" + rec0("9", "0", "1"), {{5, 1, 1, 0.5f}}},
    {"sensor 31 stored, 32 skipped", rec0("31", "0", "0.5") + rec("32", "1", "1", "0.75"),
     {{31, 0, 0, 0.5f}}},
    {"station other than 0 or 1 skipped",
     rec("5", "2", "0", "0.5") + rec("5", "-1", "1", "0.5") + rec("6", "1", "0", "1"),
     {{6, 1, 0, 1.0f}}},
    {"-9999.0 is stored and reads as missing",
     rec0("2", "0", "0.5") + rec0("2", "0", "-9999.0") + rec("2", "1", "1", "-9999"), {}},
    {"later record wins", rec("6", "1", "1", "0.1") + rec("6", "1", "1", "0.2"), {{6, 1, 1, 0.2f}}},
    {"nan is stored", rec0("7", "0", "nan"), {{7, 0, 0, NAN}}},
    // The rows below would land on a valid slot, or just outside the table,
    // if the integers were indexed as read or narrowed to 32 bits.
    {"negative sensor skipped", rec0("-1", "1", "0.5") + rec0("-32", "0", "0.5"), {}},
    {"axis other than 0 or 1 skipped", rec0("0", "2", "0.5") + rec0("1", "-1", "0.5"), {}},
    {"sensor wrapping to a valid index skipped",
     rec0("4294967296", "0", "0.5") + rec0("-4294967296", "1", "0.5") +
         rec0("4294967327", "0", "0.5"),
     {}},
    {"axis wrapping to 0 or 1 skipped",
     rec0("3", "4294967296", "0.5") + rec0("3", "4294967297", "0.5") +
         rec0("3", "-4294967296", "0.5"),
     {}},
    {"station wrapping to 0 or 1 skipped",
     rec("3", "4294967296", "0", "0.5") + rec("3", "4294967297", "0", "0.5") +
         rec("3", "-18446744073709551616", "1", "0.5"),
     {}},
    {"integers beyond 64 bits skipped",
     rec0("99999999999999999999999", "0", "0.5") + rec0("0", "-99999999999999999999999", "0.5") +
         rec("0", "99999999999999999999999", "0", "0.5"),
     {}},
    {"skipped records do not stop reading", rec0("-1", "0", "0.5") + rec0("8", "0", "0.25"),
     {{8, 0, 0, 0.25f}}},
    {"unused integer field of any size", "8 1 0 99999999999999999999 0.5 0 0 0 0 0\n",
     {{8, 1, 0, 0.5f}}},
};

class AnglesReader : public testing::TestWithParam<std::tuple<AnglesCase, Form>> {};

// The table of both stations, and each station's own table, hold exactly the
// slots the records name.
TEST_P(AnglesReader, StoresExactlyTheSlotsItsRecordsName)
{
    const auto &[c, form] = GetParam();
    AllAngles expected;
    // The readers must mark every slot as missing themselves, so that is what a slot without a
    // record is expected to hold.
    for (auto &sensor : expected)
        for (auto &station : sensor)
            station[0] = station[1] = ANGLE_MISSING;
    // Replaces the marks with the case's angles, indexed by sensor, station and axis as in the
    // table itself.
    for (const Slot &s : c.stored)
        expected[s.sensor][s.station][s.axis] = s.angle;

    // The fill of 42 is neither an expected angle nor ANGLE_MISSING, so a slot the reader failed
    // to reset is caught.
    Guarded<AllAngles> all(42.0f);
    read_text(
        form, c.text, [&](FILE *f) { return ReadSceneAngles(all.table, f); },
        [&](const char *path) { return ReadSceneAnglesFile(all.table, path); });
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int b = 0; b < SCENE_STATIONS; ++b)
            for (int axis = 0; axis < 2; ++axis)
                EXPECT_PRED2(same_float, all.table[i][b][axis], expected[i][b][axis])
                    << "sensor " << i << " station " << b << " axis " << axis;
    EXPECT_TRUE(all.guards_intact());

    // The same text read for one station must give that station's part of the full table. Records
    // of the other station are skipped and must not end the reading.
    for (int b = 0; b < SCENE_STATIONS; ++b) {
        SCOPED_TRACE(testing::Message() << "station " << b << " alone");
        // A new table for each station, so nothing from the one before can hide a missing reset.
        Guarded<StationTable> one(42.0f);
        read_text(
            form, c.text, [&](FILE *f) { return ReadStationAngles(one.table, b, f); },
            [&](const char *path) { return ReadStationAnglesFile(one.table, b, path); });
        for (int i = 0; i < SCENE_SENSORS; ++i)
            for (int axis = 0; axis < 2; ++axis)
                EXPECT_PRED2(same_float, one.table[i][axis], expected[i][b][axis])
                    << "sensor " << i << " axis " << axis;
        EXPECT_TRUE(one.guards_intact());
    }
}

INSTANTIATE_TEST_SUITE_P(Records, AnglesReader,
                         testing::Combine(testing::ValuesIn(kAnglesCases),
                                          testing::Values(Form::stream, Form::path)),
                         case_name<AnglesCase>);

// Only the table of both stations is limited to 0 and 1. The reader for a single station compares
// numbers, so 3 and -2 work too.
TEST(StationAngles, AnyStationNumberSelectsItsOwnRecords)
{
    // Stations 3 and 0 give the same sensor and axis different angles, so mixing them up would
    // show as 0.25 in place of 0.5.
    const std::string text = rec("4", "3", "1", "0.5") + rec("4", "0", "1", "0.25") +
                             rec("5", "-2", "0", "0.75");
    for (const Form form : {Form::stream, Form::path})
        for (const auto &[station, sensor, axis, angle] :
             {std::tuple{3, 4, 1, 0.5f}, std::tuple{-2, 5, 0, 0.75f}}) {
            SCOPED_TRACE(testing::Message() << form_name(form) << " station " << station);
            // Left uninitialised, since the reader is expected to set every slot.
            StationTable table;
            const int chosen = station; // clang 14 cannot capture a structured binding
            read_text(
                form, text, [&](FILE *f) { return ReadStationAngles(table, chosen, f); },
                [&](const char *path) { return ReadStationAnglesFile(table, chosen, path); });
            // Exactly one slot holds the angle, for example sensor 4, axis 1 for station 3; all
            // others must be missing.
            for (int i = 0; i < SCENE_SENSORS; ++i)
                for (int a = 0; a < 2; ++a)
                    EXPECT_EQ(table[i][a], i == sensor && a == axis ? angle : ANGLE_MISSING)
                        << "sensor " << i << " axis " << a;
        }
}

// ---- failures -----------------------------------------------------------

// How a case lays out a scene file: a readable file, nothing, a folder of
// the file's name, which opens for reading but cannot be read, a FIFO, or a
// device (the path of /dev/null itself).
enum class Entry { file, missing, folder, fifo, device };

// The returned reference lives as long as scratch, or for the whole program in the case of the
// device, so callers may keep its c_str(). The text is used only for a readable file.
const std::string &lay_out(ScratchFolder &scratch, Entry entry, const std::string &name,
                           const std::string &text)
{
    if (entry == Entry::file)
        return scratch.write(name, text);
    if (entry == Entry::folder)
        return scratch.folder(name);
    if (entry == Entry::fifo)
        return scratch.fifo(name);
    // Static because a reference to it is returned. The device exists already, so it is not laid
    // out in the scratch folder.
    static const std::string device = "/dev/null";
    if (entry == Entry::device)
        return device;
    // What remains is a missing file: a path at which nothing was created.
    return scratch.path(name);
}

struct FileStatusCase {
    Entry entry;
    SceneStatus status;
};

TEST(PathForms, NameTheFileThatFailsAndHowItFailed)
{
    // Opening and reading fail apart. A folder can be opened for reading but gives an error at the
    // first read, whereas a FIFO and a device are refused for not being regular files.
    const FileStatusCase cases[] = {
        {Entry::file, SCENE_OK},
        {Entry::missing, SCENE_CANNOT_OPEN},
        {Entry::folder, SCENE_CANNOT_READ},
        {Entry::fifo, SCENE_NOT_A_FILE},
        {Entry::device, SCENE_NOT_A_FILE},
    };
    for (const FileStatusCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "expected status " << c.status);
        // A new folder for each case, since the cases use the same two file names and one case's
        // file would be in the way of the next case's folder.
        ScratchFolder scratch;
        const char *points = lay_out(scratch, c.entry, "HMD_points.csv", "1 2 3\n").c_str();
        const char *angles = lay_out(scratch, c.entry, "ptinfo.csv", rec0("0", "0", "0.5")).c_str();
        // GoogleTest compares plain char pointers by address, so the checks below demand the very
        // pointer passed in, not an equal text.
        const char *expected_path = c.status == SCENE_OK ? nullptr : points;

        Positions pos = {};
        SceneResult r = ReadScenePointsFile(pos, points);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.path, expected_path); // the caller's own pointer
        // The 3 is z of the first record. On failure the zero from the initialisation must still
        // be there.
        EXPECT_EQ(pos[0][2], c.status == SCENE_OK ? 3.0f : 0.0f);

        expected_path = c.status == SCENE_OK ? nullptr : angles;
        AllAngles all;
        // Zero is neither the file's angle nor ANGLE_MISSING, so the checks below can tell a table
        // that was reset from one left alone.
        std::memset(all, 0, sizeof all);
        r = ReadSceneAnglesFile(all, angles);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.path, expected_path);
        StationTable one;
        std::memset(one, 0, sizeof one);
        r = ReadStationAnglesFile(one, 0, angles);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.path, expected_path);
        // The angles are reset before the file is opened, whatever follows.
        EXPECT_EQ(all[0][0][0], c.status == SCENE_OK ? 0.5f : ANGLE_MISSING);
        // The only record is for station 0, so station 1 is missing whether or not the file could
        // be read.
        EXPECT_EQ(all[0][1][0], ANGLE_MISSING);
        EXPECT_EQ(one[0][0], c.status == SCENE_OK ? 0.5f : ANGLE_MISSING);
        EXPECT_EQ(one[31][1], ANGLE_MISSING);
    }
}

TEST(StreamForms, ReportAStreamThatCannotBeRead)
{
    ScratchFolder scratch;
    const std::string &folder = scratch.folder("HMD_points.csv");
    // Takes any callable, as each reader comes wrapped in a lambda of its own type. ASSERT cannot
    // be used in a function that returns a value, so a failed open is recorded and then returns
    // SCENE_OK, which fails the caller's comparison as well.
    const auto status_on_folder = [&](auto reader) {
        FILE *f = std::fopen(folder.c_str(), "r");
        EXPECT_NE(f, nullptr) << "a folder opens for reading";
        if (!f)
            return SCENE_OK;
        const SceneStatus s = reader(f);
        std::fclose(f);
        return s;
    };
    // Left uninitialised because only the statuses are checked here.
    Positions pos;
    AllAngles all;
    StationTable one;
    EXPECT_EQ(status_on_folder([&](FILE *f) { return ReadScenePoints(pos, f); }), SCENE_CANNOT_READ);
    EXPECT_EQ(status_on_folder([&](FILE *f) { return ReadSceneAngles(all, f); }), SCENE_CANNOT_READ);
    EXPECT_EQ(status_on_folder([&](FILE *f) { return ReadStationAngles(one, 1, f); }),
              SCENE_CANNOT_READ);
}

// ---- both files ---------------------------------------------------------

struct LoadCase {
    // Used unchanged as the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    Entry points, angles;
    SceneStatus status;
    bool points_named; // else the angles' file is named, or none with SCENE_OK
};

void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoadScene : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadScene, NamesTheFirstFileThatFails)
{
    const LoadCase &c = GetParam();
    ScratchFolder scratch;
    // Both pointers stay valid together: laying out the second file does not move the first path.
    const char *points = lay_out(scratch, c.points, "HMD_points.csv", "1 2 3\n").c_str();
    const char *angles =
        lay_out(scratch, c.angles, "ptinfo.csv", rec("0", "1", "0", "0.5")).c_str();

    RecordedScene scene;
    const SceneResult r = LoadRecordedScene(&scene, points, angles);

    EXPECT_EQ(r.status, c.status);
    // Compares addresses: none on success, otherwise the pointer of the file at fault.
    EXPECT_EQ(r.path, c.status == SCENE_OK ? nullptr : c.points_named ? points : angles);
}

// The last two rows fix the order of the steps. With a folder for the points and no angles file,
// the folder opens, the angles then fail to open, and that is reported before the folder is ever
// read. With two folders both opens succeed, so the first read, that of the points, is the one
// that fails.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadScene,
    testing::Values(
        LoadCase{"both_readable", Entry::file, Entry::file, SCENE_OK, false},
        LoadCase{"both_missing", Entry::missing, Entry::missing, SCENE_CANNOT_OPEN, true},
        LoadCase{"points_missing", Entry::missing, Entry::file, SCENE_CANNOT_OPEN, true},
        LoadCase{"angles_missing", Entry::file, Entry::missing, SCENE_CANNOT_OPEN, false},
        LoadCase{"points_folder", Entry::folder, Entry::file, SCENE_CANNOT_READ, true},
        LoadCase{"angles_folder", Entry::file, Entry::folder, SCENE_CANNOT_READ, false},
        LoadCase{"both_folders", Entry::folder, Entry::folder, SCENE_CANNOT_READ, true},
        // Both files are opened before either is read.
        LoadCase{"points_folder_angles_missing", Entry::folder, Entry::missing, SCENE_CANNOT_OPEN,
                 false},
        LoadCase{"points_missing_angles_folder", Entry::missing, Entry::folder, SCENE_CANNOT_OPEN,
                 true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LoadScene, StartsFromAClearedSceneAndReadsBothStations)
{
    ScratchFolder scratch;
    // The second record lacks its z, which has to come out as 0 from the cleared scene.
    const std::string &points = scratch.write("HMD_points.csv", "1 2 3\n4 5");
    // The third record is for station 3, which the scene has no place for, so sensor 9 must stay
    // missing at both stations.
    const std::string &angles = scratch.write(
        "ptinfo.csv", rec("2", "0", "1", "0.25") + rec("2", "1", "0", "-0.5") + rec("9", "3", "0", "1"));
    RecordedScene scene;
    // Fills the scene with a pattern that is neither zero nor ANGLE_MISSING, so anything the
    // loader does not set itself shows up below.
    std::memset(&scene, 0x5A, sizeof scene);

    const SceneResult r = LoadRecordedScene(&scene, points.c_str(), angles.c_str());

    ASSERT_EQ(r.status, SCENE_OK);
    EXPECT_EQ(r.path, nullptr);
    // Sensor 0 is expected to hold k + 1, that is 1, 2, 3, and sensor 1 k + 4 for its first two
    // components, that is 4 and 5. All else is 0.
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(scene.sensor_pos[i][k], i == 0 ? float(k + 1) : i == 1 && k < 2 ? float(k + 4) : 0.0f)
                << "sensor " << i << " component " << k;
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int b = 0; b < SCENE_STATIONS; ++b)
            for (int axis = 0; axis < 2; ++axis) {
                // Only the two records of sensor 2 leave an angle: 0.25 for station 0, axis 1 and
                // -0.5 for station 1, axis 0.
                const float expected = i == 2 && b == 0 && axis == 1   ? 0.25f
                                       : i == 2 && b == 1 && axis == 0 ? -0.5f
                                                                       : ANGLE_MISSING;
                EXPECT_EQ(scene.angle[i][b][axis], expected)
                    << "sensor " << i << " station " << b << " axis " << axis;
            }
}

// ---- a host in C --------------------------------------------------------

TEST(CHost, ReadsAScene)
{
    ScratchFolder scratch;
    const std::string &points = scratch.write("HMD_points.csv", "1 2 3\n4 5 6\n");
    const std::string &angles = scratch.write("ptinfo.csv", rec("1", "1", "1", "0.5"));
    // The sum of z of sensor 1, which is 6, and its angle of 0.5 at station 1, axis 1. Both terms
    // are exact as floats, and a loss of either file's data would change the result.
    EXPECT_EQ(c_host_read_scene(points.c_str(), angles.c_str()), 6.5f);
    // The angles file is readable here, so the failure has to be put down to the points file,
    // which the host reports as -1 and not -2.
    EXPECT_EQ(c_host_read_scene(scratch.path("absent").c_str(), angles.c_str()), -1.0f);
}

} // namespace
