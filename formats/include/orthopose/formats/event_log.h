// SPDX-License-Identifier: MIT
// The receivers' SD-card event log: a binary file that declares its event
// types in a header and then holds typed records, with a CRC-32 at the end.
//
// Layout (integers little-endian):
//   byte 0      0xBC
//   u16         version, 2
//   u16         count of event types, then per type:
//                 u16 id, its name NUL-terminated, u16 count of variables,
//                 each variable as "name(T)" NUL-terminated, T one of the
//                 type codes B b H h I i Q q f d (as in Python's struct:
//                 u8 i8 u16 i16 u32 i32 u64 i64 float32 float64)
//   records     until the last 4 bytes, each a u16 type id, a u64 timestamp
//               (microseconds, the receiver's clock) and the variables packed
//               without padding
//   u32         CRC-32 (zlib's) of every byte before it
//
// Any event type is read generically (its name and fields); the sweep angle
// events `lhAngle` (sensor, basestation, sweep, angle, correctedAngle) are
// also offered directly. A file that breaks the layout is an EventLogError
// that names the file, the byte offset and what was expected there.
#ifndef ORTHOPOSE_FORMATS_EVENT_LOG_H
#define ORTHOPOSE_FORMATS_EVENT_LOG_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <orthopose/formats_export.h>

namespace orthopose::formats {

// The version this reader and writer know.
inline constexpr std::uint16_t kEventLogVersion = 2;

// One variable of an event type: its name and its type code.
struct EventField {
    std::string name;
    char code = 'B';
};

struct ORTHOPOSE_FORMATS_EXPORT EventType {
    std::uint16_t id = 0;
    std::string name;
    std::vector<EventField> fields;
    // Where the type was declared in the file it was read from (0 otherwise).
    std::size_t offset = 0;

    // The bytes that a record's variables take.
    std::size_t payloadSize() const;
    // The index of the field called name, or -1.
    int fieldIndex(std::string_view name) const;
};

// A variable's value: unsigned for B H I Q, signed for b h i q, floating
// point for f d (a float32 widened exactly).
using EventValue = std::variant<std::uint64_t, std::int64_t, double>;

ORTHOPOSE_FORMATS_EXPORT double ToDouble(const EventValue &value);

struct ORTHOPOSE_FORMATS_EXPORT Event {
    std::shared_ptr<const EventType> type;
    // Microseconds on the receiver's clock.
    std::uint64_t timestamp = 0;
    // Where the record starts in the file it was read from (0 otherwise).
    std::size_t offset = 0;
    // One value per field of the type, in its order.
    std::vector<EventValue> values;

    // The value of the field called name; std::out_of_range naming the field
    // and the type when it has none.
    const EventValue &value(std::string_view name) const;
    double number(std::string_view name) const { return ToDouble(value(name)); }
};

// An `lhAngle` event: one sweep of one sensor. `angle` is the raw angle as
// measured, `correctedAngle` the angle after the receiver removed the
// station's factory calibration (radians).
struct LhAngle {
    int sensor = 0;
    int basestation = 0;
    int sweep = 0;
    double angle = 0;
    double correctedAngle = 0;
    std::uint64_t timestamp = 0;
    std::size_t offset = 0;
};

// Both sweeps of one sensor and station, corrected together.
struct LhAnglePair {
    int sensor = 0;
    int basestation = 0;
    // Index 0 is sweep 0, index 1 sweep 1.
    double angle[2] = {0, 0};
    double correctedAngle[2] = {0, 0};
    std::uint64_t timestamp[2] = {0, 0};
};

class ORTHOPOSE_FORMATS_EXPORT EventLogError : public std::runtime_error {
public:
    // "file: byte offset: what"
    EventLogError(const std::string &file, std::size_t offset, const std::string &what);
    // "file: what", for a failure that no byte of the file is to blame for.
    EventLogError(const std::string &file, const std::string &what);

    const std::string &file() const { return file_; }
    // The byte offset, or std::string::npos.
    std::size_t offset() const { return offset_; }

private:
    std::string file_;
    std::size_t offset_;
};

struct ORTHOPOSE_FORMATS_EXPORT EventLog {
    std::uint16_t version = kEventLogVersion;
    std::vector<std::shared_ptr<const EventType>> types;
    std::vector<Event> events;
    // The file it was read from, for messages; empty for a log built in memory.
    std::string source;

    // The type called name, or null.
    std::shared_ptr<const EventType> findType(std::string_view name) const;

    // The `lhAngle` events in file order; none when the log declares no such
    // type. EventLogError when the type lacks one of the five fields, when
    // sensor, basestation or sweep is not an integer field, or when a sweep
    // is not 0 or 1.
    std::vector<LhAngle> lhAngles() const;
};

// Reads and checks a whole log: its layout, then its CRC-32. Where the layout
// breaks and the CRC-32 does not match either, the message says so too.
ORTHOPOSE_FORMATS_EXPORT EventLog ReadEventLog(const std::filesystem::path &path);
// The same on bytes in memory; source names them in messages.
ORTHOPOSE_FORMATS_EXPORT EventLog ParseEventLog(std::span<const std::uint8_t> bytes, const std::string &source);

// The bytes of a log, CRC-32 included. std::invalid_argument when it cannot
// be written as it stands: a version other than kEventLogVersion, two types
// with one id or one name, a name with a NUL, an unknown type code, more than
// 65535 types or fields, an event of a type not in types, or values that do
// not fit their fields (count, kind or range).
ORTHOPOSE_FORMATS_EXPORT std::vector<std::uint8_t> EncodeEventLog(const EventLog &log);
// Encodes and writes; std::runtime_error naming the file when writing fails.
ORTHOPOSE_FORMATS_EXPORT void WriteEventLog(const std::filesystem::path &path, const EventLog &log);

// zlib's CRC-32 (polynomial 0xEDB88320, reflected, initial and final value
// 0xFFFFFFFF).
ORTHOPOSE_FORMATS_EXPORT std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// The receiver logs the two sweeps of a sensor that saw both back to back,
// sweep 0 then sweep 1, and corrects them as one pair. This returns those
// pairs: an event of sweep 0 directly followed, among the lhAngle events, by
// one of sweep 1 of the same sensor and station. A sweep 0 without its sweep
// 1 (a missed sweep; the receiver corrected it with an older sweep 1) and a
// lone sweep 1 are left out.
ORTHOPOSE_FORMATS_EXPORT std::vector<LhAnglePair> PairSweeps(std::span<const LhAngle> angles);

} // namespace orthopose::formats

#endif
