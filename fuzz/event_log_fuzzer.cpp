// SPDX-License-Identifier: MIT
// Arbitrary bytes as an SD-card event log, read as they are and once more
// with their last 4 bytes replaced by the right CRC-32, so that the records
// past a broken CRC are reached too.
//
// Properties beyond the sanitizers' own:
//   - the only failure is an EventLogError, whose offset lies inside the file
//     (or is npos for no byte);
//   - a fault of the layout is the same fault with the right CRC-32: the
//     layout is checked before the CRC-32, and the CRC-32 only adds a note;
//   - a log that reads writes back to the same bytes, unless it holds a
//     float32 NaN (widening quiets a signalling NaN): then it reads again,
//     and writes back to the same bytes from there;
//   - lhAngles and PairSweeps take whatever reads: pairs at most half the
//     angle events.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <orthopose/formats/event_log.h>
#include "fuzz_support.h"

namespace fmt = orthopose::formats;

namespace {

struct Outcome {
    std::optional<fmt::EventLog> log;
    std::string error;
    std::size_t offset = 0;
};

Outcome read(const std::vector<std::uint8_t> &bytes)
{
    Outcome out;
    try {
        out.log = fmt::ParseEventLog(bytes, "fuzz");
    } catch (const fmt::EventLogError &e) {
        out.error = e.what();
        out.offset = e.offset();
        FUZZ_CHECK(e.offset() == std::string::npos || e.offset() <= bytes.size());
    }
    return out;
}

void check_log(const fmt::EventLog &log, const std::vector<std::uint8_t> &bytes)
{
    const std::vector<std::uint8_t> again = fmt::EncodeEventLog(log);
    if (again != bytes) {
        const fmt::EventLog second = fmt::ParseEventLog(again, "fuzz again");
        FUZZ_CHECK(second.events.size() == log.events.size());
        FUZZ_CHECK(fmt::EncodeEventLog(second) == again);
    }
    try {
        const std::vector<fmt::LhAngle> angles = log.lhAngles();
        FUZZ_CHECK(fmt::PairSweeps(angles).size() * 2 <= angles.size());
    } catch (const fmt::EventLogError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    const Outcome as_is = read(bytes);
    if (as_is.log)
        check_log(*as_is.log, bytes);
    if (size <= 4) // the CRC-32 would overwrite the magic byte
        return 0;

    std::vector<std::uint8_t> fixed = bytes;
    const std::uint32_t crc = fmt::Crc32({fixed.data(), size - 4});
    for (int i = 0; i < 4; ++i)
        fixed[size - 4 + std::size_t(i)] = std::uint8_t(crc >> (8 * i));
    const Outcome with_crc = read(fixed);
    if (with_crc.log) {
        check_log(*with_crc.log, fixed);
    } else {
        // The same fault of the layout, without the note on the CRC-32.
        FUZZ_CHECK(!as_is.log && as_is.offset == with_crc.offset);
        FUZZ_CHECK(as_is.error.rfind(with_crc.error, 0) == 0);
    }
    return 0;
}
