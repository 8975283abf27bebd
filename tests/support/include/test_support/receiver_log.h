// SPDX-License-Identifier: MIT
// Event logs as a receiver writes them, made in a test: the event types of
// the receivers' logs (ids as they give them), records added one by one, and
// the bytes through the formats library's writer. Tests that use it link
// orthopose::formats.
#ifndef ORTHOPOSE_TEST_SUPPORT_RECEIVER_LOG_H
#define ORTHOPOSE_TEST_SUPPORT_RECEIVER_LOG_H

#include <orthopose/formats/event_log.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orthopose::test {

// Builds an event log in memory and encodes it to bytes. The constructors and declare append event
// types to log_; add then looks a type up by name and appends a record, and the helpers after it
// supply the values for one type each. A type has to be declared before its first record, and a
// record's values have to follow the order of the type's fields. The adders return the object, so
// calls can be chained.
class ReceiverLog {
public:
    using Fields = std::vector<std::pair<std::string, char>>;

    ReceiverLog()
    {
        declare(65535, "fixedFrequency",
                         {{"lighthouse.delta", 'f'}, {"stateEstimate.x", 'f'}, {"stateEstimate.y", 'f'},
                          {"stateEstimate.z", 'f'}, {"gyro.x", 'f'}});
        declare(0, "activeMarkerModeChanged", {{"mode", 'B'}});
        declare(1, "lhAngle",
                         {{"sensor", 'B'}, {"basestation", 'B'}, {"sweep", 'B'}, {"angle", 'f'},
                          {"correctedAngle", 'f'}});
        declare(2, "lhUartFrame",
                        {{"sensor", 'B'}, {"basestation", 'B'}, {"offset", 'I'}, {"timestampFPGA", 'I'},
                         {"timestamp2FPGA", 'I'}});
        declare(3, "lhCrossingBeam", {{"x", 'f'}, {"y", 'f'}, {"z", 'f'}, {"delta", 'f'}});
        declare(4, "estSweepAngle",
                         {{"sensorId", 'B'}, {"baseStationId", 'B'}, {"sweepId", 'B'}, {"t", 'I'},
                          {"sweepAngle", 'f'}});
    }

    // A log of only the given types (each as declare takes it).
    explicit ReceiverLog(std::vector<std::pair<std::string, Fields>> types)
    {
        // Ids count up from 10 in list order, so three types get 10, 11 and 12. The named helpers
        // find their type by name and so need it in this list.
        std::uint16_t id = 10;
        for (auto &[name, fields] : types)
            declare(id++, name, fields);
    }

    void declare(std::uint16_t id, const std::string &name, const Fields &fields)
    {
        auto type = std::make_shared<formats::EventType>();
        type->id = id;
        type->name = name;
        for (const auto &[field, code] : fields)
            type->fields.push_back({field, code});
        log_.types.push_back(type);
    }

    // A record of any declared type.
    ReceiverLog &add(const std::string &type, std::uint64_t us, std::vector<formats::EventValue> values)
    {
        // The values are not checked here against the type's fields, neither in number nor in
        // kind.
        log_.events.push_back({log_.findType(type), us, 0, std::move(values)});
        return *this;
    }

    ReceiverLog &lhAngle(std::uint64_t us, int sensor, int station, int sweep, float angle, float corrected)
    {
        return add("lhAngle", us, {u(sensor), u(station), u(sweep), double(angle), double(corrected)});
    }
    // The field t is 123456 in each record, whatever us is.
    ReceiverLog &estSweepAngle(std::uint64_t us, int sensor, int station, int sweep, float angle)
    {
        return add("estSweepAngle", us, {u(sensor), u(station), u(sweep), u(123456), double(angle)});
    }
    ReceiverLog &crossingBeam(std::uint64_t us, float x, float y, float z)
    {
        // Widening 0.001f gives about 0.00100000005, a value a float holds exactly, so it can come
        // back unchanged from a float field; the double 0.001 could not.
        return add("lhCrossingBeam", us, {double(x), double(y), double(z), double(0.001f)});
    }
    ReceiverLog &kalman(std::uint64_t us, float x, float y, float z)
    {
        return add("fixedFrequency", us, {0.0, double(x), double(y), double(z), 0.25});
    }
    ReceiverLog &uartFrame(std::uint64_t us)
    {
        // Five different values in field order, so that two swapped fields would show.
        return add("lhUartFrame", us, {u(0), u(1), u(2), u(3), u(4)});
    }
    ReceiverLog &markers(std::uint64_t us, int mode) { return add("activeMarkerModeChanged", us, {u(mode)}); }

    const formats::EventLog &log() const { return log_; }
    std::vector<std::uint8_t> bytes() const { return formats::EncodeEventLog(log_); }

private:
    // Gives integer fields one type, unsigned 64-bit. A negative int would wrap: -1 becomes
    // 18446744073709551615.
    static formats::EventValue u(int v) { return std::uint64_t(v); }

    formats::EventLog log_;
};

} // namespace orthopose::test

#endif
