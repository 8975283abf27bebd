// SPDX-License-Identifier: MIT
#include <orthopose/formats/system_config.h>

#include <gtest/gtest.h>
#include <test_support/scratch_dir.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

namespace fmt = orthopose::formats;

// Laid out as the drone tools write it: keys sorted, sequences in maps not
// indented.
const char *const kConfig = R"(calibs:
  0:
    sweeps:
    - curve: 0.25
      gibmag: -0.0007
      gibphase: 2.5
      ogeemag: -0.3
      ogeephase: 1.25
      phase: 0.0
      tilt: -0.05
    - curve: 0.4
      gibmag: -0.0016
      gibphase: 1.0
      ogeemag: -0.28
      ogeephase: 2.0
      phase: 0.003
      tilt: 0.049
    uid: 4294967295
  3:
    sweeps:
    - {curve: 0.0, gibmag: 0.0, gibphase: 0.0, ogeemag: 0.0, ogeephase: 0.0, phase: 0.0, tilt: 0.0}
    - {curve: 0.0, gibmag: 0.0, gibphase: 0.0, ogeemag: 0.0, ogeephase: 0.0, phase: 0.0, tilt: 1.0e-05}
    uid: 7
geos:
  0:
    origin:
    - -2.5
    - -0.25
    - 3.0
    rotation:
    - - 0.8
      - -0.05
      - 0.6
    - - 0.05
      - 0.99
      - 0.03
    - - -0.6
      - 0.01
      - 0.8
systemType: 2
type: lighthouse_system_configuration
version: '1'
)";

// Parses under the fixed name "system.yaml", which the error tests below expect at the start of a
// message.
fmt::SystemConfig parse(const std::string &text) { return fmt::ParseSystemConfig(text, "system.yaml"); }

TEST(SystemConfig, ReadsTheDroneToolsLayout)
{
    const fmt::SystemConfig c = parse(kConfig);
    EXPECT_EQ(c.systemType, STATION_LH2);
    ASSERT_EQ(c.calibs.size(), 2u);
    // The fixture has stations 0 and 3, so the keys are station ids and not positions in the list.
    ASSERT_EQ(c.calibs.count(3), 1u);
    const fmt::StationCalibration &s0 = c.calibs.at(0);
    // 4294967295 is 2^32 - 1, the largest uid that fits; a signed 32-bit reader could not hold it.
    EXPECT_EQ(s0.uid, 4294967295u);
    EXPECT_EQ(s0.sweeps[0].curve, 0.25);
    EXPECT_EQ(s0.sweeps[0].gibmag, -0.0007);
    EXPECT_EQ(s0.sweeps[0].gibphase, 2.5);
    EXPECT_EQ(s0.sweeps[0].ogeemag, -0.3);
    EXPECT_EQ(s0.sweeps[0].ogeephase, 1.25);
    EXPECT_EQ(s0.sweeps[0].phase, 0.0);
    EXPECT_EQ(s0.sweeps[0].tilt, -0.05);
    EXPECT_EQ(s0.sweeps[1].phase, 0.003);
    EXPECT_EQ(s0.sweeps[1].tilt, 0.049);
    // Station 3 writes its sweeps in braces on one line; they must read the same as the indented
    // form of station 0.
    EXPECT_EQ(c.calibs.at(3).sweeps[1].tilt, 1e-5);
    EXPECT_EQ(c.calibs.at(3).uid, 7u);
    ASSERT_EQ(c.geos.size(), 1u);
    const fmt::StationGeometry &g = c.geos.at(0);
    EXPECT_EQ(g.origin[0], -2.5);
    EXPECT_EQ(g.origin[2], 3.0);
    // The first index is the row. Elements [0][2] and [2][0] are 0.6 and -0.6, so a transposed
    // matrix would fail.
    EXPECT_EQ(g.rotation[0][2], 0.6);
    EXPECT_EQ(g.rotation[1][1], 0.99);
    EXPECT_EQ(g.rotation[2][0], -0.6);

    // The model of a station takes its generation from the whole configuration and its sweeps from
    // that station's calibration.
    const StationModel m = c.model(0);
    EXPECT_EQ(m.generation, STATION_LH2);
    EXPECT_EQ(m.sweep[1].tilt, 0.049);
    // Station 1 is in neither map, so no model can be made for it.
    EXPECT_THROW(c.model(1), std::out_of_range);
}

// Random values across the range of double, written and read back: every
// value and sign the same.
TEST(SystemConfig, RoundTripsWithoutLoss)
{
    // The fixed seed repeats the same sequence of bits on each run, so a failure can be
    // reproduced.
    std::mt19937_64 rng(31);
    auto any_double = [&rng] {
        for (;;) {
            // Random bits spread the values over the exponents of double, tiny and huge alike. The
            // patterns that are infinite or NaN are drawn again, because the writer refuses them.
            const double v = std::bit_cast<double>(rng());
            if (std::isfinite(v))
                return v;
        }
    };
    // Zeros of both signs, the limits of double, and values on both sides of the points where the
    // text changes to an exponent: 1e-4 and 1e-5, 1e15 and 1e16.
    const double special[] = {0.0, -0.0, 0.1, 1e-5, 1e-4, 1e15, 1e16, 123456789012345678.0,
                              std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::min(), 0.017868041992187500};
    for (int round = 0; round < 20; ++round) {
        fmt::SystemConfig c;
        c.systemType = round % 2 ? STATION_LH1 : STATION_LH2;
        std::size_t next_special = 0;
        auto value = [&] {
            // The 12 special values come first in round 0. Station 0 takes 2 * 7 = 14 values, so
            // they all land in its sweeps.
            if (round == 0 && next_special < std::size(special))
                return special[next_special++];
            // Rounds not divisible by 3 draw from the full range. The others, and round 0 after
            // its special values, scale a number between -1 and 1 by a power of ten from -8 to 3.
            if (round % 3)
                return any_double();
            // Values of the size that calibrations and poses have.
            return std::uniform_real_distribution<double>(-1, 1)(rng) * std::pow(10.0, int(rng() % 12) - 8);
        };
        // The last id runs from 20 to 39 over the rounds, so it never meets the three fixed ones.
        for (int id : {0, 1, 15, round + 20}) {
            fmt::StationCalibration &cal = c.calibs[id];
            for (SweepCalibration &s : cal.sweeps)
                for (double *v : {&s.phase, &s.tilt, &s.curve, &s.gibmag, &s.gibphase, &s.ogeemag, &s.ogeephase})
                    *v = value();
            cal.uid = std::uint32_t(rng());
            // Only odd ids get a geometry, so each round has stations with a calibration alone,
            // such as 0, next to stations with both, such as 1 and 15.
            if (id % 2) {
                fmt::StationGeometry &g = c.geos[id];
                for (double &v : g.origin)
                    v = value();
                for (auto &row : g.rotation)
                    for (double &v : row)
                        v = value();
            }
        }
        const std::string text = fmt::FormatSystemConfig(c);
        const fmt::SystemConfig back = parse(text);
        ASSERT_TRUE(back == c) << text;
        // == takes -0.0 for 0.0; the text keeps the sign too.
        for (const auto &[id, cal] : c.calibs)
            for (int s = 0; s < 2; ++s)
                EXPECT_EQ(std::signbit(cal.sweeps[s].phase), std::signbit(back.calibs.at(id).sweeps[s].phase));
        // Writing the result again must give the same text. As -0.0 is written with its sign, this
        // also covers the sign in the fields that the loop above leaves out.
        EXPECT_EQ(fmt::FormatSystemConfig(back), text);
    }
}

// Numbers in the form the drone tools' Python side writes, with a '.' in
// each so that a YAML 1.1 reader takes it for a float.
TEST(SystemConfig, WritesNumbersAsTheDroneToolsDo)
{
    // The text has just the digits needed to read the same double back: 4.94e-324, the smallest
    // one, becomes 5.0e-324. 1e15 is still written out in full, while 1e16 and 1e-5 take an
    // exponent of at least two digits.
    struct Case {
        double v;
        const char *text;
    } cases[] = {
        {0.0, "0.0"},           {-0.0, "-0.0"},          {1.0, "1.0"},          {0.0178680419921875, "0.0178680419921875"},
        {0.1, "0.1"},           {1e-4, "0.0001"},        {1e-5, "1.0e-05"},     {-1.5e-7, "-1.5e-07"},
        {1e15, "1000000000000000.0"}, {1e16, "1.0e+16"}, {2.5e300, "2.5e+300"}, {-3.0, "-3.0"},
        {4.9406564584124654e-324, "5.0e-324"},
    };
    for (const Case &c : cases) {
        fmt::SystemConfig config;
        config.calibs[0].sweeps[0].tilt = c.v;
        const std::string text = fmt::FormatSystemConfig(config);
        // The newline in the search text ends the number, so 0.1 does not match a longer 0.10.
        EXPECT_NE(text.find("tilt: " + std::string(c.text) + "\n"), std::string::npos) << c.text << "\n" << text;
        // Comparing the bits tells -0.0 from 0.0, which == on doubles does not.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(parse(text).calibs.at(0).sweeps[0].tilt), std::bit_cast<std::uint64_t>(c.v))
            << c.text;
    }
    // The uid is above 2^31, so a writer using signed 32-bit numbers would print it as negative.
    // The generation is not set here, so the expected 2 is the default, and the empty geometry map
    // must leave out its key altogether.
    fmt::SystemConfig config;
    config.calibs[2].uid = 3428821765u;
    const std::string text = fmt::FormatSystemConfig(config);
    EXPECT_NE(text.find("uid: 3428821765\n"), std::string::npos) << text;
    EXPECT_NE(text.find("version: '1'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("systemType: 2\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("geos"), std::string::npos) << text;
}

// A file without the geos key is valid and gives an empty map; the calibrations are read as
// before.
TEST(SystemConfig, GeometryMayBeAbsent)
{
    std::string text = kConfig;
    // Erases from "geos:" up to "systemType:", so the text stays valid YAML with just that section
    // gone.
    text.erase(text.find("geos:"), text.find("systemType:") - text.find("geos:"));
    const fmt::SystemConfig c = parse(text);
    EXPECT_TRUE(c.geos.empty());
    EXPECT_EQ(c.calibs.size(), 2u);
}

// The fixture with one line replaced: the error names the file, the line and
// column of the fault and the path of keys to it.
TEST(SystemConfig, SaysWhereAndWhatIsWrong)
{
    struct Case {
        const char *name;
        std::string line, replacement;
        int line_number, column;
        std::string message;
    } cases[] = {
        {"missing key", "      tilt: 0.049\n", "", 11, 7, "calibs[0].sweeps[1]: missing key 'tilt'"},
        {"not a number", "      phase: 0.003\n", "      phase: 0.003x\n", 16, 14,
         "calibs[0].sweeps[1].phase: expected a finite number, found '0.003x'"},
        {"a sequence", "      gibphase: 2.5\n", "      gibphase: [2.5]\n", 6, 17,
         "calibs[0].sweeps[0].gibphase: expected a number, found a sequence"},
        {"quoted number", "      gibphase: 2.5\n", "      gibphase: '2.5'\n", 6, 17,
         "calibs[0].sweeps[0].gibphase: expected a number, found the quoted '2.5'"},
        {"infinite", "      gibphase: 2.5\n", "      gibphase: .inf\n", 6, 17,
         "calibs[0].sweeps[0].gibphase: expected a finite number, found '.inf'"},
        {"empty value", "      gibphase: 2.5\n", "      gibphase:\n", 6, 7, "calibs[0].sweeps[0].gibphase: no value"},
        {"uid too large", "    uid: 4294967295\n", "    uid: 4294967296\n", 18, 10,
         "calibs[0].uid: expected an unsigned 32-bit integer, found '4294967296'"},
        {"negative uid", "    uid: 4294967295\n", "    uid: -1\n", 18, 10,
         "calibs[0].uid: expected an unsigned 32-bit integer, found '-1'"},
        {"station id", "  3:\n", "  three:\n", 19, 3,
         "calibs: expected a station id (an integer, 0 or more), found 'three'"},
        {"unknown key", "      tilt: -0.05\n", "      tlit: -0.05\n", 10, 7,
         "calibs[0].sweeps[0]: unexpected key 'tlit' (expected curve, gibmag, gibphase, ogeemag, ogeephase, phase, "
         "tilt)"},
        {"repeated key", "      tilt: -0.05\n", "      tilt: -0.05\n      tilt: -0.04\n", 11, 7,
         "calibs[0].sweeps[0]: the key 'tilt' appears twice"},
        {"one sweep", "    - {curve: 0.0, gibmag: 0.0, gibphase: 0.0, ogeemag: 0.0, ogeephase: 0.0, phase: 0.0, tilt: 1.0e-05}\n",
         "", 21, 5, "calibs[3].sweeps: expected a sequence of the 2 sweeps, found a sequence of 1"},
        {"short origin", "    - 3.0\n", "", 27, 5, "geos[0].origin: expected a sequence of 3 numbers, found a sequence of 2"},
        {"short row", "      - 0.03\n", "", 34, 7,
         "geos[0].rotation[1]: expected a sequence of 3 numbers, found a sequence of 2"},
        {"generation", "systemType: 2\n", "systemType: 3\n", 40, 13,
         "systemType: expected 1 (LH1) or 2 (LH2), found '3'"},
        {"no generation", "systemType: 2\n", "", 1, 1, "missing key 'systemType'"},
        {"type", "type: lighthouse_system_configuration\n", "type: lighthouse_config\n", 41, 7,
         "type: expected 'lighthouse_system_configuration', found 'lighthouse_config'"},
        {"version", "version: '1'\n", "version: '2'\n", 42, 10, "version: expected version '1', found the quoted '2'"},
        {"not YAML", "    uid: 7\n", "    uid: [7\n", 0, 0, "not valid YAML"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kConfig;
        // find takes the first match, so a line that occurs more than once would be replaced at
        // its first place in the fixture.
        const std::size_t at = text.find(c.line);
        // Stops the test when the fixture no longer has the line, since replacing at npos would
        // throw. An edit to kConfig must be carried over to the lines and positions in the table.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.line.size(), c.replacement);
        try {
            parse(text);
            ADD_FAILURE() << "no error";
        } catch (const fmt::SystemConfigError &e) {
            const std::string what = e.what();
            EXPECT_EQ(e.file(), "system.yaml");
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            if (c.line_number > 0) {
                EXPECT_EQ(e.line(), c.line_number) << what;
                EXPECT_EQ(e.column(), c.column) << what;
                // The position must stand in the message itself as well as in line() and column(),
                // directly after the file name.
                EXPECT_EQ(what.rfind("system.yaml: line " + std::to_string(c.line_number) + ", column " +
                                         std::to_string(c.column) + ": ",
                                     0),
                          0u)
                    << what;
            } else {
                // For text that is not YAML the exact place is not pinned; the error must still
                // name some line.
                EXPECT_GT(e.line(), 0) << what;
            }
        }
    }
    // An empty text and a sequence at the top level have no map of keys to read, and must give the
    // same error type.
    EXPECT_THROW(parse(""), fmt::SystemConfigError);
    EXPECT_THROW(parse("- 1\n- 2\n"), fmt::SystemConfigError);
}

// The writer throws on values that the reader would reject, so a bad configuration is found when
// it is saved and not when it is next loaded.
TEST(SystemConfig, RefusesToWriteWhatCannotBeRead)
{
    fmt::SystemConfig nan;
    nan.calibs[0].sweeps[1].gibmag = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(fmt::FormatSystemConfig(nan), std::invalid_argument);
    fmt::SystemConfig infinite;
    infinite.geos[0].origin[1] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(fmt::FormatSystemConfig(infinite), std::invalid_argument);
    fmt::SystemConfig negative_id;
    // Indexing the map is enough to create a default calibration under the id -1, while ids must
    // be 0 or more.
    negative_id.calibs[-1];
    EXPECT_THROW(fmt::FormatSystemConfig(negative_id), std::invalid_argument);
    fmt::SystemConfig generation;
    // 0 is neither of the two generations that the reader accepts, 1 and 2.
    generation.systemType = StationGeneration(0);
    EXPECT_THROW(fmt::FormatSystemConfig(generation), std::invalid_argument);
}

TEST(SystemConfig, ReadsAndWritesFiles)
{
    const orthopose::test::ScratchDir dir("system_config_test");
    const fmt::SystemConfig c = parse(kConfig);
    fmt::WriteSystemConfig(dir / "system.yaml", c);
    // Compares the whole configuration, so the files must keep as much as the text round trips
    // above do.
    EXPECT_TRUE(fmt::ReadSystemConfig(dir / "system.yaml") == c);
    try {
        fmt::ReadSystemConfig(dir / "missing.yaml");
        ADD_FAILURE() << "no error";
    } catch (const fmt::SystemConfigError &e) {
        // A file that cannot be opened has no line or column, so the message is just the path and
        // the reason. The full text is compared to keep a position from appearing in it.
        EXPECT_EQ(std::string(e.what()), (dir / "missing.yaml").string() + ": cannot open");
    }
}

} // namespace
