// SPDX-License-Identifier: MIT
// Arbitrary bytes as a capture and as a position estimates file.
//
// Properties beyond the sanitizers' own:
//   - the only failure is a TextFileError naming the source and a line of
//     the text (or the one after its last);
//   - what reads writes back to a text that reads to the same values, bit
//     for bit, and writes again to the same text.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <orthopose/formats/capture.h>
#include <orthopose/formats/position_estimates.h>
#include "fuzz_support.h"

namespace fmt = orthopose::formats;

namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

template <class Parse>
auto read(std::string_view text, Parse parse) -> std::optional<decltype(parse(text, std::string()))>
{
    try {
        return parse(text, "fuzz");
    } catch (const fmt::TextFileError &e) {
        std::size_t lines = 1;
        for (char c : text)
            lines += c == '\n';
        FUZZ_CHECK(e.file() == "fuzz");
        FUZZ_CHECK(e.line() >= 1 && std::size_t(e.line()) <= lines + 1);
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    if (const auto capture = read(text, fmt::ParseCapture)) {
        const std::string written = fmt::FormatCapture(*capture);
        const std::vector<fmt::Measurement> again = fmt::ParseCapture(written, "written");
        FUZZ_CHECK(again.size() == capture->size());
        for (std::size_t i = 0; i < again.size(); ++i) {
            FUZZ_CHECK(again[i] == (*capture)[i]);
            FUZZ_CHECK(same_bits(again[i].time, (*capture)[i].time));
            FUZZ_CHECK(same_bits(again[i].angle, (*capture)[i].angle));
        }
        FUZZ_CHECK(fmt::FormatCapture(again) == written);
    }

    if (const auto estimates = read(text, fmt::ParseEstimates)) {
        const std::string written = fmt::FormatEstimates(*estimates);
        const std::vector<fmt::PositionEstimate> again = fmt::ParseEstimates(written, "written");
        FUZZ_CHECK(again == *estimates);
        FUZZ_CHECK(fmt::FormatEstimates(again) == written);
    }
    return 0;
}
