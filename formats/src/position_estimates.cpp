// SPDX-License-Identifier: MIT
#include <orthopose/formats/position_estimates.h>

#include "text_table.h"

#include <cmath>
#include <stdexcept>

namespace orthopose::formats {

// Converts position estimates to and from a comma-separated text table with the columns time,
// source, x, y and z. Reading goes through TableReader, which checks the header and the numbers,
// and writing builds the whole text before the file is replaced. Both directions take the source
// names from the same switch, so a name that is written can be read back.
std::string_view EstimateSourceName(EstimateSource source)
{
    switch (source) {
    case EstimateSource::CrossingBeam: return "crossing_beam";
    case EstimateSource::Kalman: return "kalman";
    }
    // Reached for a value outside the enumerators. FormatEstimates relies on the empty name to
    // refuse such an estimate.
    return {};
}

std::optional<EstimateSource> EstimateSourceNamed(std::string_view name)
{
    // A new source must be added to this list as well as to the switch, or its name would be
    // written but not recognised.
    for (EstimateSource s : {EstimateSource::CrossingBeam, EstimateSource::Kalman})
        if (name == EstimateSourceName(s))
            return s;
    return std::nullopt;
}

std::vector<PositionEstimate> ParseEstimates(std::string_view text, const std::string &source)
{
    std::vector<PositionEstimate> out;
    // The header is checked by the first next(), so empty text throws while a header without rows
    // gives an empty vector.
    detail::TableReader table(text, source, kEstimatesHeader);
    while (table.next()) {
        PositionEstimate e;
        e.time = table.real(0);
        const auto named = EstimateSourceNamed(table.word(1));
        // expected() throws, so named holds a value below.
        if (!named)
            table.expected("source crossing_beam or kalman", 1);
        e.source = *named;
        e.x = table.real(2);
        e.y = table.real(3);
        e.z = table.real(4);
        out.push_back(e);
    }
    return out;
}

std::vector<PositionEstimate> ReadEstimates(const std::filesystem::path &path)
{
    return ParseEstimates(ReadTextFile(path), path.string());
}

std::string FormatEstimates(std::span<const PositionEstimate> estimates, std::span<const std::string> comments)
{
    std::string out = detail::table_text(comments, kEstimatesHeader, estimates.size(), 80);
    for (std::size_t i = 0; i < estimates.size(); ++i) {
        const PositionEstimate &e = estimates[i];
        const std::string_view name = EstimateSourceName(e.source);
        // TableReader::real refuses infinities and NaN, so writing one would make a table that
        // cannot be read back.
        if (!std::isfinite(e.time) || !std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.z) ||
            name.empty())
            throw std::invalid_argument("position estimates: the estimate at index " + std::to_string(i) +
                                        (name.empty() ? " has an unknown source" : " holds a number that is not finite"));
        detail::append_number(out, e.time);
        out.append(",").append(name);
        for (double v : {e.x, e.y, e.z}) {
            out += ',';
            detail::append_number(out, v);
        }
        out += '\n';
    }
    return out;
}

void WriteEstimates(const std::filesystem::path &path, std::span<const PositionEstimate> estimates,
                    std::span<const std::string> comments)
{
    WriteFileAtomically(path, FormatEstimates(estimates, comments));
}

} // namespace orthopose::formats
