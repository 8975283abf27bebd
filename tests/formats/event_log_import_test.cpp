// SPDX-License-Identifier: MIT
#include <orthopose/formats/event_log_import.h>

#include <gtest/gtest.h>
#include <test_support/receiver_log.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;
using fmt::EstimateSource;
using fmt::Measurement;
using fmt::PositionEstimate;
using orthopose::test::ReceiverLog;

// Through the bytes, as a log on a card is read.
fmt::ImportedEventLog import(const ReceiverLog &log)
{
    // Going through ParseEventLog also gives the records and types the byte offsets that the
    // importer's messages quote. "log00" is the name those messages start with.
    return fmt::ImportEventLog(fmt::ParseEventLog(log.bytes(), "log00"));
}

TEST(EventLogImport, AngleEventsBecomeMeasurementsInTheLogsOrder)
{
    ReceiverLog log;
    // The log's angle calls take the sensor before the station, while a Measurement has the
    // station first: sensor 3 and station 15 below become {11.2241, 15, 3, 1, 0.125}. The two
    // float arguments of lhAngle are the angle and the corrected angle.
    log.markers(11000000, 1)
        .kalman(11217189, -1.1535058f, -0.77796900f, 0.73553675f)
        .lhAngle(11224220, 0, 0, 0, -0.23751108f, -0.23368274f)
        .uartFrame(11224221)
        .lhAngle(11224229, 0, 0, 1, -0.44317722f, -0.44f)
        .estSweepAngle(11224100, 3, 15, 1, 0.125f) // an older timestamp, after
        .crossingBeam(11241023, -1.1515660f, -0.77619296f, 0.73524046f)
        .lhAngle(11224239, 31, 1, 0, 0.0f, 0.01f)
        .estSweepAngle(26037075, 2, 1, 0, -0.5f);
    const fmt::ImportedEventLog got = import(log);

    // The times do not ascend, since 11.2241 follows 11.224229: the importer keeps the order of
    // the log and does not sort. The angle is the first float of lhAngle, not the corrected one.
    // double(-0.23751108f) is needed because a float32 widened to double differs from the same
    // decimals read as a double.
    const std::vector<Measurement> measurements = {
        {11.22422, 0, 0, 0, double(-0.23751108f)},
        {11.224229, 0, 0, 1, double(-0.44317722f)},
        {11.2241, 15, 3, 1, 0.125},
        {11.224239, 1, 31, 0, 0.0},
        {26.037075, 1, 2, 0, -0.5},
    };
    EXPECT_EQ(got.measurements, measurements);
    // 3 and 2 add up to the five measurements, so the marker and UART records added nothing.
    EXPECT_EQ(got.lhAngles, 3u);
    EXPECT_EQ(got.estSweepAngles, 2u);

    const std::vector<PositionEstimate> estimates = {
        {11.217189, EstimateSource::Kalman, double(-1.1535058f), double(-0.77796900f), double(0.73553675f)},
        {11.241023, EstimateSource::CrossingBeam, double(-1.1515660f), double(-0.77619296f), double(0.73524046f)},
    };
    EXPECT_EQ(got.estimates, estimates);
    EXPECT_EQ(got.crossingBeams, 1u);
    EXPECT_EQ(got.kalman, 1u);
    EXPECT_EQ(got.nonFiniteEstimates, 0u);
}

TEST(EventLogImport, TimestampsAreMicrosecondsCorrectlyRounded)
{
    ReceiverLog log;
    // The stamps go up to 2^53, and up to there a double holds each integer exactly. Turning the
    // stamp into a double therefore loses nothing, and the division by 1e6 is the one rounding.
    const std::uint64_t stamps[] = {0, 1, 999999, 1000000, 123456789, 4294967295u, 1ull << 53};
    for (std::uint64_t t : stamps)
        log.lhAngle(t, 0, 0, 0, 0.0f, 0.0f);
    const fmt::ImportedEventLog got = import(log);
    ASSERT_EQ(got.measurements.size(), std::size(stamps));
    for (std::size_t i = 0; i < std::size(stamps); ++i)
        EXPECT_EQ(got.measurements[i].time, double(stamps[i]) / 1e6) << stamps[i];
    // Literals check the result without repeating the division of the loop. 1e6 is exact as a
    // double, so 1 / 1e6 is the double nearest to 1e-6; multiplying by an already rounded 1e-6
    // could be off in the last bit for other stamps.
    EXPECT_EQ(got.measurements[1].time, 1e-6);
    EXPECT_EQ(got.measurements[4].time, 123.456789);
}

TEST(EventLogImport, OnlyWhatALogHolds)
{
    // No angle or estimate types at all.
    const ReceiverLog other({{"lhUartFrame", {{"sensor", 'B'}}}});
    // This log goes to the importer directly, not through bytes. Missing event types are no fault:
    // the result is just empty.
    const fmt::ImportedEventLog none = fmt::ImportEventLog(other.log());
    EXPECT_TRUE(none.measurements.empty());
    EXPECT_TRUE(none.estimates.empty());

    // A periodic record without a position gives no estimates; one that
    // holds no finite position is left out and counted.
    ReceiverLog log({{"fixedFrequency", {{"gyro.x", 'f'}}},
                     {"lhCrossingBeam", {{"x", 'f'}, {"y", 'f'}, {"z", 'f'}}}});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The record at 6 has a NaN for y and is dropped whole, so the one estimate left is that at 7
    // microseconds, 7e-6 s.
    log.add("fixedFrequency", 5, {0.5}).add("lhCrossingBeam", 6, {1.0, nan, 2.0}).add("lhCrossingBeam", 7, {1.0, 0.5, 2.0});
    const fmt::ImportedEventLog got = import(log);
    ASSERT_EQ(got.estimates.size(), 1u);
    EXPECT_EQ(got.estimates[0], (PositionEstimate{7e-6, EstimateSource::CrossingBeam, 1.0, 0.5, 2.0}));
    EXPECT_EQ(got.nonFiniteEstimates, 1u);
    // The fixedFrequency record holds only gyro.x, so it does not count as a position.
    EXPECT_EQ(got.kalman, 0u);
}

// Each fault names the log and the byte of the record, or of the type, to
// blame.
TEST(EventLogImport, RefusesWhatACaptureCannotHold)
{
    struct Case {
        const char *name;
        ReceiverLog log;
        std::string message; // after "log00: byte N: "
        bool at_record;      // the record's byte, else the type's
    };
    // A valid record goes in first, so the faulty one is the last of the log and its offset
    // differs from that of the first record.
    auto angle = [](int sensor, int station, int sweep, float value) {
        ReceiverLog log;
        log.lhAngle(5, 1, 1, 0, 0.5f, 0.5f).lhAngle(6, sensor, station, sweep, value, value);
        return log;
    };
    ReceiverLog est_sweep;
    est_sweep.estSweepAngle(6, 32, 0, 0, 0.5f);
    // No record is added here: the declaration of the type alone is enough for the importer to
    // refuse the log.
    ReceiverLog no_sweep_angle({{"estSweepAngle", {{"sensorId", 'B'}, {"baseStationId", 'B'}, {"sweepId", 'B'}}}});
    ReceiverLog float_station({{"lhAngle", {{"sensor", 'B'}, {"basestation", 'f'}, {"sweep", 'B'}, {"angle", 'f'}}}});
    ReceiverLog signed_sensor({{"lhAngle", {{"sensor", 'b'}, {"basestation", 'B'}, {"sweep", 'B'}, {"angle", 'f'}}}});
    // The signed type code is accepted for a sensor; it is the value -1 that is out of range.
    // Values are given as the signed, unsigned or floating-point alternative that fits the
    // declared code.
    signed_sensor.add("lhAngle", 6, {std::int64_t(-1), std::uint64_t(0), std::uint64_t(0), 0.5});
    // Only y is missing. A type with none of the three position variables is accepted, as gyro.x
    // alone shows above, but one with some of them is refused.
    ReceiverLog part_position({{"fixedFrequency", {{"stateEstimate.x", 'f'}, {"stateEstimate.z", 'f'}}}});
    const float inf = std::numeric_limits<float>::infinity();

    const Case cases[] = {
        {"station 16", angle(0, 16, 0, 0.5f), "expected lhAngle basestation 0 to 15, found 16", true},
        {"sensor 32", est_sweep, "expected estSweepAngle sensorId 0 to 31, found 32", true},
        {"negative sensor", signed_sensor, "expected lhAngle sensor 0 to 31, found -1", true},
        {"sweep 2", angle(0, 0, 2, 0.5f), "expected lhAngle sweep 0 or 1, found 2", true},
        {"infinite angle", angle(0, 0, 1, -inf), "expected a finite lhAngle angle, found -inf", true},
        {"no sweepAngle", no_sweep_angle, "expected a variable sweepAngle in event type 'estSweepAngle'", false},
        {"floating-point station", float_station,
         "expected an integer variable basestation in event type 'lhAngle', found type code 'f'", false},
        {"part of a position", part_position,
         "expected all of stateEstimate.x, stateEstimate.y, stateEstimate.z in event type 'fixedFrequency', "
         "missing stateEstimate.y",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed outside the try block, so these logs must be readable as they are and the fault
        // has to come from the importer.
        const fmt::EventLog log = fmt::ParseEventLog(c.log.bytes(), "log00");
        // Cases that blame a record have the bad one last. Those that blame a type declare a
        // single type, so the first is the right one.
        const std::size_t offset = c.at_record ? log.events.back().offset : log.types.front()->offset;
        try {
            fmt::ImportEventLog(log);
            ADD_FAILURE() << "no error";
        } catch (const fmt::EventLogError &e) {
            EXPECT_EQ(e.offset(), offset);
            EXPECT_EQ(std::string(e.what()), "log00: byte " + std::to_string(offset) + ": " + c.message);
        }
    }
}

// A damaged log never reaches the importer: the reader refuses it and says
// why.
TEST(EventLogImport, DamagedLogsAreRefusedWithTheirFault)
{
    ReceiverLog log;
    for (int i = 0; i < 20; ++i)
        log.lhAngle(1000 * std::uint64_t(i), i % 4, i % 2, i / 2 % 2, 0.01f * float(i), 0.0f);
    const std::vector<std::uint8_t> good = log.bytes();
    // The undamaged log must import in full, so the errors below can come only from the damage.
    ASSERT_EQ(import(log).measurements.size(), 20u);

    std::vector<std::uint8_t> flipped = good;
    // The last 4 bytes are the CRC-32, so size - 5 is the last byte of the record before it. The
    // layout stays whole and only the checksum can show the change.
    flipped[good.size() - 5] ^= 0x40; // in the last correctedAngle
    std::vector<std::uint8_t> cut = good;
    // Dropping 9 bytes takes the 4 of the CRC-32 and 5 of the last 11 bytes of variables. Of the 6
    // left, the reader takes the last 4 as the CRC-32, which leaves the 2 bytes named in the
    // message.
    cut.resize(good.size() - 9); // inside the last record
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::string says;
    };
    const Case cases[] = {
        {"bad CRC-32", flipped, "expected the CRC-32 of the"},
        {"truncated record", cut,
         "expected the 11 bytes of variables of a 'lhAngle' record, found only 2 bytes before the last 4, which "
         "hold the CRC-32 (the CRC-32 at the end does not match either: the file is damaged or cut short)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fmt::ParseEventLog(c.bytes, "log00");
            ADD_FAILURE() << "no error";
        } catch (const fmt::EventLogError &e) {
            // The offset is left open here; only the start of the message and the part given in
            // the case are compared.
            EXPECT_EQ(std::string(e.what()).rfind("log00: byte ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

} // namespace
