// SPDX-License-Identifier: MIT
#include <orthopose/formats/event_log.h>

#include <gtest/gtest.h>
#include <test_support/scratch_dir.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;

// Bytes laid out by hand, field by field, as the format describes them.
struct Bytes {
    // The file built so far. The appending methods return the object itself, so calls can be
    // chained in the order of the layout.
    std::vector<std::uint8_t> b;
    Bytes &u8(std::uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    // Appends the n lowest bytes of v, lowest first: le(0x0102, 2) adds 02, then 01. n may be at
    // most 8, or the shift would reach the width of v.
    Bytes &le(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            b.push_back(std::uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes &u16(std::uint16_t v) { return le(v, 2); }
    Bytes &u64(std::uint64_t v) { return le(v, 8); }
    // Stores the bit pattern of the float, not its value converted to an integer.
    Bytes &f32(float v) { return le(std::bit_cast<std::uint32_t>(v), 4); }
    // Ends the text with a NUL byte, which is how names and variable declarations are delimited.
    Bytes &text(const std::string &s)
    {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    // Takes the checksum of all bytes appended so far before its own 4 are added, so it has to be
    // the last call on a file.
    Bytes &crc() { return le(fmt::Crc32(b), 4); }
    std::size_t size() const { return b.size(); }
};

// The header of a small log: lhAngle (id 1) and lhCrossingBeam (id 3).
Bytes header()
{
    Bytes h;
    // The magic byte, the version and the number of types take 5 bytes, so the first type starts
    // at byte 5. Each type then has its id, its name, the number of its variables and their
    // declarations. No CRC-32 is added, so that callers can append records.
    h.u8(0xBC).u16(2).u16(2);
    h.u16(1).text("lhAngle").u16(5);
    h.text("sensor(B)").text("basestation(B)").text("sweep(B)").text("angle(f)").text("correctedAngle(f)");
    h.u16(3).text("lhCrossingBeam").u16(4).text("x(f)").text("y(f)").text("z(f)").text("delta(f)");
    return h;
}

// Appends a record of 21 bytes: 2 for the type id, 8 for the timestamp and 11 for the variables.
// The offsets expected in the tests are built on these sizes, and the order must match the
// declarations in header().
void lh_angle(Bytes &b, std::uint64_t t, int sensor, int station, int sweep, float angle, float corrected)
{
    b.u16(1).u64(t).u8(std::uint8_t(sensor)).u8(std::uint8_t(station)).u8(std::uint8_t(sweep));
    b.f32(angle).f32(corrected);
}

void crossing_beam(Bytes &b, std::uint64_t t)
{
    b.u16(3).u64(t).f32(0.5f).f32(-1.25f).f32(2.0f).f32(0.001f);
}

// A log of both sweeps of sensor 0, sweep 0 of sensor 1 alone, a crossing
// beam between the two sweeps of sensor 2, and sweep 1 of sensor 3 alone.
Bytes angle_log()
{
    // Seven records, with the crossing beam at index 4. Tests refer to records by index and to
    // offsets in steps of 21 bytes, so a record added or moved here changes what they expect.
    Bytes b = header();
    lh_angle(b, 100, 0, 1, 0, 0.25f, 0.26f);
    lh_angle(b, 110, 0, 1, 1, -0.5f, -0.49f);
    lh_angle(b, 120, 1, 1, 0, 0.125f, 0.13f);
    lh_angle(b, 130, 2, 0, 0, 0.75f, 0.76f);
    crossing_beam(b, 135);
    lh_angle(b, 140, 2, 0, 1, 0.0625f, 0.07f);
    lh_angle(b, 150, 3, 0, 1, -0.0625f, -0.06f);
    return b.crc();
}

fmt::EventLog parse(const Bytes &b) { return fmt::ParseEventLog(b.b, "test.log"); }

TEST(EventLog, Crc32IsZlibs)
{
    const std::string check = "123456789";
    // 0xCBF43926 is the well-known check value of this CRC-32 for the digits 1 to 9.
    EXPECT_EQ(fmt::Crc32({reinterpret_cast<const std::uint8_t *>(check.data()), check.size()}), 0xCBF43926u);
    EXPECT_EQ(fmt::Crc32({}), 0u);
}

TEST(EventLog, ReadsTypesAndRecordsGenerically)
{
    const fmt::EventLog log = parse(angle_log());
    EXPECT_EQ(log.version, 2);
    EXPECT_EQ(log.source, "test.log");
    ASSERT_EQ(log.types.size(), 2u);
    const auto angle = log.findType("lhAngle"), beam = log.findType("lhCrossingBeam");
    ASSERT_TRUE(angle && beam);
    EXPECT_EQ(angle->id, 1);
    EXPECT_EQ(beam->id, 3);
    EXPECT_EQ(angle->offset, 5u);
    ASSERT_EQ(angle->fields.size(), 5u);
    EXPECT_EQ(angle->fields[4].name, "correctedAngle");
    EXPECT_EQ(angle->fields[4].code, 'f');
    // Three one-byte integers and two 4-byte floats; the id and timestamp are not counted.
    EXPECT_EQ(angle->payloadSize(), 11u);
    EXPECT_EQ(beam->fieldIndex("z"), 2);
    EXPECT_EQ(beam->fieldIndex("w"), -1);
    EXPECT_EQ(log.findType("lhUartFrame"), nullptr);

    ASSERT_EQ(log.events.size(), 7u);
    const fmt::Event &b = log.events[4];
    // Compares pointers: an event refers to the very type object that findType returns.
    EXPECT_EQ(b.type, beam);
    EXPECT_EQ(b.timestamp, 135u);
    // Four lhAngle records of 21 bytes come before it, so it starts 84 bytes after the header.
    EXPECT_EQ(b.offset, header().size() + 4 * 21);
    EXPECT_EQ(b.number("y"), -1.25);
    EXPECT_EQ(b.number("delta"), double(0.001f));
    // A one-byte unsigned variable is widened to 64 bits, so std::get must ask for that
    // alternative and would throw for another.
    EXPECT_EQ(std::get<std::uint64_t>(log.events[1].value("sweep")), 1u);
    // The crossing beam type has no sweep. Asking an event for an unknown name throws, where
    // fieldIndex returns -1 and findType a null pointer.
    EXPECT_THROW(b.value("sweep"), std::out_of_range);
}

TEST(EventLog, OffersTheAngleEventsAndTheirPairs)
{
    const fmt::EventLog log = parse(angle_log());
    const std::vector<fmt::LhAngle> angles = log.lhAngles();
    // Six of the seven records, as the crossing beam is left out.
    ASSERT_EQ(angles.size(), 6u);
    EXPECT_EQ(angles[1].sensor, 0);
    EXPECT_EQ(angles[1].basestation, 1);
    EXPECT_EQ(angles[1].sweep, 1);
    EXPECT_EQ(angles[1].angle, -0.5);
    EXPECT_EQ(angles[1].correctedAngle, double(-0.49f));
    EXPECT_EQ(angles[1].timestamp, 110u);
    EXPECT_EQ(angles[1].offset, header().size() + 21);

    const std::vector<fmt::LhAnglePair> pairs = fmt::PairSweeps(angles);
    // Sensors 0 and 2 have both sweeps. Sensor 1 has only sweep 0 and sensor 3 only sweep 1, so
    // they give no pair.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].sensor, 0);
    EXPECT_EQ(pairs[0].basestation, 1);
    EXPECT_EQ(pairs[0].angle[0], 0.25);
    EXPECT_EQ(pairs[0].angle[1], -0.5);
    EXPECT_EQ(pairs[0].correctedAngle[0], double(0.26f));
    // The arrays of a pair are indexed by sweep, so [1] is the timestamp of sweep 1.
    EXPECT_EQ(pairs[0].timestamp[1], 110u);
    // Paired across the crossing-beam event between them.
    EXPECT_EQ(pairs[1].sensor, 2);
    EXPECT_EQ(pairs[1].basestation, 0);
    EXPECT_EQ(pairs[1].angle[1], 0.0625);
    EXPECT_EQ(pairs[1].timestamp[0], 130u);
}

// The two sweeps of one pair must belong to one sensor and one station.
TEST(EventLog, PairsOnlyOneSensorOfOneStation)
{
    auto angle = [](int sensor, int station, int sweep) {
        fmt::LhAngle a;
        a.sensor = sensor;
        a.basestation = station;
        a.sweep = sweep;
        return a;
    };
    // In turn: another sensor, another station, sweep 1 before sweep 0, and a repeated sweep 0
    // followed by sweep 1. Only the last group gives a pair, and just one in spite of the repeat.
    const std::vector<fmt::LhAngle> angles = {angle(0, 0, 0), angle(1, 0, 1), angle(2, 0, 0), angle(2, 1, 1),
                                              angle(3, 1, 1), angle(3, 1, 0), angle(4, 1, 0), angle(4, 1, 0),
                                              angle(4, 1, 1)};
    const auto pairs = fmt::PairSweeps(angles);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].sensor, 4);
}

TEST(EventLog, EncodesWhatItReads)
{
    const Bytes bytes = angle_log();
    // Equal to the last byte, so types, records and their order are kept and the new CRC-32 comes
    // out the same.
    EXPECT_EQ(fmt::EncodeEventLog(parse(bytes)), bytes.b);
}

// Every type code at the ends of its range, through writing and reading.
TEST(EventLog, KeepsEveryKindOfValue)
{
    fmt::EventLog log;
    auto type = std::make_shared<fmt::EventType>();
    // The largest id that fits the 2 bytes an id takes in the file.
    type->id = 0xFFFF;
    type->name = "allKinds";
    for (const char *declaration : {"u8B", "i8b", "u16H", "i16h", "u32I", "i32i", "u64Q", "i64q", "f32f", "f64d"}) {
        const std::string s = declaration;
        // The last character is the type code and the rest ends the name: "u8B" becomes
        // stateEstimate.u8 with code B.
        type->fields.push_back({"stateEstimate." + s.substr(0, s.size() - 1), s.back()});
    }
    log.types.push_back(type);
    using L8 = std::numeric_limits<std::int8_t>;
    using L16 = std::numeric_limits<std::int16_t>;
    using L32 = std::numeric_limits<std::int32_t>;
    using L64 = std::numeric_limits<std::int64_t>;
    // Each row follows the order of the declarations above. Integers are given as the 64-bit
    // alternative of their signedness and floats as doubles, since the encoder refuses a value of
    // the wrong kind.
    const std::vector<std::vector<fmt::EventValue>> rows = {
        {std::uint64_t(255), std::int64_t(L8::min()), std::uint64_t(65535), std::int64_t(L16::min()),
         std::uint64_t(0xFFFFFFFFu), std::int64_t(L32::min()), std::numeric_limits<std::uint64_t>::max(),
         std::int64_t(L64::min()), double(std::numeric_limits<float>::denorm_min()), -0.0},
        {std::uint64_t(0), std::int64_t(L8::max()), std::uint64_t(0), std::int64_t(L16::max()), std::uint64_t(0),
         std::int64_t(L32::max()), std::uint64_t(0), std::int64_t(L64::max()), double(-std::numeric_limits<float>::max()),
         std::numeric_limits<double>::infinity()},
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        log.events.push_back({type, 1000000 * i + 7, 0, rows[i]});

    const fmt::EventLog back = fmt::ParseEventLog(fmt::EncodeEventLog(log), "kinds");
    ASSERT_EQ(back.events.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(back.events[i].timestamp, log.events[i].timestamp);
        for (std::size_t k = 0; k < rows[i].size(); ++k)
            EXPECT_EQ(back.events[i].values[k], rows[i][k]) << "row " << i << " field " << type->fields[k].name;
    }
    // -0.0 equals 0.0 in the comparison above, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(std::get<double>(back.events[0].values[9])));
    // number() gives a double, which cannot hold 2^64 - 1. Both sides round to 2^64.
    EXPECT_EQ(back.events[0].number("stateEstimate.u64"), 18446744073709551615.0);
}

// Each fault names the file, the byte where the layout breaks and what was
// expected there; a CRC-32 that does not match is mentioned too.
TEST(EventLog, SaysWhereAFileBreaks)
{
    const Bytes good = angle_log();
    const std::size_t first_record = header().size();
    // The offset of the CRC-32, which is also the number of bytes it covers.
    const std::size_t end = good.size() - 4;

    // Replaces the old checksum, so that the changed field is the only fault and the message has
    // no note about the CRC-32. The copy taken by value leaves the caller's bytes alone.
    auto with_crc = [](Bytes b) { // the CRC-32 of a changed file
        b.b.resize(b.b.size() - 4);
        return b.crc();
    };
    struct Case {
        const char *name;
        Bytes bytes;
        std::size_t offset;
        std::string expected;
        bool crc_note;
    };
    Bytes bad_magic = good;
    bad_magic.b[0] = 0xBD;
    Bytes version = good;
    version.b[1] = 3;
    Bytes cut_header = good;
    // The last 4 of the 30 bytes count as the CRC-32, which leaves 26. The first variable starts
    // at byte 17 and its NUL would be byte 26, so its end is missing.
    cut_header.b.resize(30);
    Bytes cut_record = good;
    // Leaves 15 bytes of the second record. Less the 4 taken as the CRC-32 and the 10 of id and
    // timestamp, 1 byte of variables remains.
    cut_record.b.resize(first_record + 21 + 15);
    Bytes short_record = cut_record; // a writer that stopped inside a record
    // Here the same 15 bytes are followed by a matching CRC-32, so 5 bytes of variables remain and
    // no checksum note is expected.
    short_record.crc();
    Bytes unknown_id = good;
    unknown_id.b[first_record + 21] = 7;
    unknown_id = with_crc(unknown_id);
    Bytes flipped = good;
    // Byte 15 of a record lies inside the angle, so the layout still reads and the fault is placed
    // at the CRC-32 itself.
    flipped.b[first_record + 15] ^= 0x01;
    Bytes bad_code = header();
    // The header ends in "delta(f)" and a NUL, so the third byte from the end is the type code.
    // The fault is placed at the start of that declaration, 9 bytes before the CRC-32.
    bad_code.b[bad_code.size() - 3] = 'z'; // delta(z)
    bad_code.crc();
    // The 5 bytes at the start, the id, the name with its NUL and the variable count take 17
    // bytes, the offset expected for "sensor".
    Bytes no_parens = Bytes().u8(0xBC).u16(2).u16(1).u16(1).text("lhAngle").u16(1).text("sensor").crc();
    // The first type takes 6 bytes from byte 5, so the second id is at byte 11.
    Bytes repeated = Bytes().u8(0xBC).u16(2).u16(2).u16(4).text("a").u16(0).u16(4).text("b").u16(0).crc();

    const Case cases[] = {
        {"empty", Bytes(), 0, "expected the magic byte 0xBC, found an empty file", true},
        {"bad magic", bad_magic, 0, "expected the magic byte 0xBC, found 0xBD", true},
        {"version", version, 1, "expected version 2, found version 3", true},
        {"cut in the header", cut_header, 17,
         "expected a variable of 'lhAngle' as name(T) ending in a NUL byte, found nothing before the last 4 bytes",
         true},
        {"cut in a record", cut_record, first_record + 31,
         "expected the 11 bytes of variables of a 'lhAngle' record, found only 1 byte before the last 4", true},
        {"short record", short_record, first_record + 31,
         "expected the 11 bytes of variables of a 'lhAngle' record, found only 5 bytes before the last 4", false},
        {"unknown type id", unknown_id, first_record + 21, "expected the id of a declared event type (1, 3), found 7",
         false},
        {"bad type code", bad_code, bad_code.size() - 4 - 9, "expected a type code of BbHhIiQqfd in \"delta(z)\"",
         false},
        {"no type code", no_parens, 17, "expected a variable of 'lhAngle' as name(T), found \"sensor\"", false},
        {"repeated id", repeated, 11, "expected a new type id, found id 4 declared before", false},
        {"CRC-32", flipped, end, "expected the CRC-32 of the " + std::to_string(end) + " bytes before it", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse(c.bytes);
            ADD_FAILURE() << "no error";
        } catch (const fmt::EventLogError &e) {
            const std::string what = e.what();
            EXPECT_EQ(e.file(), "test.log");
            EXPECT_EQ(e.offset(), c.offset) << what;
            EXPECT_EQ(what.rfind("test.log: byte " + std::to_string(c.offset) + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.expected), std::string::npos) << what;
            // Both ways matter: the note must be there when the checksum is wrong as well, and
            // must be absent when it matches or is itself the reported fault.
            EXPECT_EQ(what.find("CRC-32 at the end does not match") != std::string::npos, c.crc_note) << what;
        }
    }
}

TEST(EventLog, AngleEventsMustHaveTheirFields)
{
    // sweep 2
    Bytes b = header();
    // 2 fits the one-byte variable, so the log parses; it is lhAngles() that checks the range and
    // blames the record.
    lh_angle(b, 100, 0, 0, 2, 0.1f, 0.1f);
    b.crc();
    try {
        parse(b).lhAngles();
        ADD_FAILURE() << "no error";
    } catch (const fmt::EventLogError &e) {
        EXPECT_EQ(std::string(e.what()), "test.log: byte " + std::to_string(header().size()) +
                                             ": expected lhAngle sweep 0 or 1, found 2");
    }
    // No correctedAngle; a float sensor.
    const Bytes missing = Bytes().u8(0xBC).u16(2).u16(1).u16(1).text("lhAngle").u16(4).text("sensor(B)")
                              .text("basestation(B)").text("sweep(B)").text("angle(f)").crc();
    // This log has no records, so the missing variable is refused on the declaration alone.
    EXPECT_THROW(parse(missing).lhAngles(), fmt::EventLogError);
    Bytes float_sensor = Bytes().u8(0xBC).u16(2).u16(1).u16(1).text("lhAngle").u16(5).text("sensor(f)")
                             .text("basestation(B)").text("sweep(B)").text("angle(f)").text("correctedAngle(f)");
    // The sensor is written as 4 bytes to match its float declaration, so the record can be read.
    // Even the whole number 1.0 is refused as a sensor.
    float_sensor.u16(1).u64(5).f32(1.0f).u8(0).u8(0).f32(0.1f).f32(0.1f).crc();
    EXPECT_THROW(parse(float_sensor).lhAngles(), fmt::EventLogError);
    // A log without angle events has none.
    const Bytes none = Bytes().u8(0xBC).u16(2).u16(0).crc();
    EXPECT_TRUE(parse(none).lhAngles().empty());
}

TEST(EventLog, RefusesToEncodeWhatItCouldNotRead)
{
    // Builds a log of one type with one variable and one record, so that each case below differs
    // from a valid log in a single point.
    auto log_with = [](char code, fmt::EventValue v) {
        fmt::EventLog log;
        auto t = std::make_shared<fmt::EventType>();
        t->id = 1;
        t->name = "t";
        t->fields = {{"v", code}};
        log.types.push_back(t);
        log.events.push_back({t, 0, 0, {v}});
        return log;
    };
    struct Case {
        const char *name;
        fmt::EventLog log;
    };
    fmt::EventLog version = log_with('B', std::uint64_t(1));
    version.version = 1;
    fmt::EventLog foreign = log_with('B', std::uint64_t(1));
    // A copy with the same id, name and fields, but another object than the one in log.types. An
    // event must point to a type of its own log.
    foreign.events[0].type = std::make_shared<fmt::EventType>(*foreign.types[0]);
    fmt::EventLog twice = log_with('B', std::uint64_t(1));
    twice.types.push_back(twice.types[0]);
    fmt::EventLog count = log_with('B', std::uint64_t(1));
    count.events[0].values.push_back(std::uint64_t(2));
    // Each of these would be lost or changed in the file. 0.1, for example, has no exact float32
    // and would read back as another double, and 256 does not fit the single byte of code B.
    const Case cases[] = {
        {"version", version},
        {"foreign type", foreign},
        {"type twice", twice},
        {"value count", count},
        {"unknown code", log_with('x', std::uint64_t(1))},
        {"u8 range", log_with('B', std::uint64_t(256))},
        {"i16 range", log_with('h', std::int64_t(-32769))},
        {"signed for unsigned", log_with('I', std::int64_t(1))},
        {"integer for float", log_with('f', std::uint64_t(1))},
        {"float for integer", log_with('Q', 1.0)},
        {"inexact float32", log_with('f', 0.1)},
    };
    for (const Case &c : cases)
        EXPECT_THROW(fmt::EncodeEventLog(c.log), std::invalid_argument) << c.name;
    // The lowest 16-bit value is accepted, so the refusal of -32769 starts exactly at the limit.
    EXPECT_NO_THROW(fmt::EncodeEventLog(log_with('h', std::int64_t(-32768))));
}

TEST(EventLog, ReadsAndWritesFiles)
{
    const orthopose::test::ScratchDir dir("event_log_test");
    const std::filesystem::path path = dir / "log00";
    const fmt::EventLog log = parse(angle_log());
    fmt::WriteEventLog(path, log);
    const fmt::EventLog back = fmt::ReadEventLog(path);
    // Removed once it has been read, so the same path then serves as the missing file below.
    std::filesystem::remove(path);
    EXPECT_EQ(back.source, path.string());
    EXPECT_EQ(fmt::EncodeEventLog(back), angle_log().b);
    try {
        fmt::ReadEventLog(path);
        ADD_FAILURE() << "no error";
    } catch (const fmt::EventLogError &e) {
        EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": cannot open", 0), 0u) << e.what();
        // No byte is to blame when the file cannot be opened, and npos stands for that.
        EXPECT_EQ(e.offset(), std::string::npos);
    }
}

} // namespace
