// SPDX-License-Identifier: MIT
// Arbitrary bytes as an SD-card event log, with their last 4 bytes replaced
// by the right CRC-32 so that the records are reached, imported.
//
// Properties beyond the sanitizers' own:
//   - the only failures are EventLogErrors, of the reader or the importer;
//   - what imports is what a capture and an estimates file hold: both
//     format without an error and read back to the same values, and the
//     counts of each kind add up.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <orthopose/formats/event_log_import.h>
#include "fuzz_support.h"

namespace fmt = orthopose::formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size <= 4)
        return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint32_t crc = fmt::Crc32({bytes.data(), size - 4});
    for (int i = 0; i < 4; ++i)
        bytes[size - 4 + std::size_t(i)] = std::uint8_t(crc >> (8 * i));

    fmt::ImportedEventLog imported;
    try {
        imported = fmt::ImportEventLog(fmt::ParseEventLog(bytes, "fuzz"));
    } catch (const fmt::EventLogError &) {
        return 0;
    }
    FUZZ_CHECK(imported.lhAngles + imported.estSweepAngles == imported.measurements.size());
    FUZZ_CHECK(imported.crossingBeams + imported.kalman == imported.estimates.size());
    FUZZ_CHECK(fmt::ParseCapture(fmt::FormatCapture(imported.measurements), "capture") == imported.measurements);
    FUZZ_CHECK(fmt::ParseEstimates(fmt::FormatEstimates(imported.estimates), "estimates") == imported.estimates);
    return 0;
}
