// SPDX-License-Identifier: MIT
#include <orthopose/formats/capture.h>

#include "text_table.h"

#include <cmath>
#include <stdexcept>

namespace orthopose::formats {
namespace {

// The fault of a measurement that a capture cannot hold, or empty.
std::string fault(const Measurement &m)
{
    // A NaN or an infinity fails this test and the one on the angle, so text from FormatCapture
    // holds finite numbers in both real columns.
    if (!std::isfinite(m.time))
        return "its time is not finite";
    if (m.station < 0 || m.station >= kCaptureStations)
        return "station " + std::to_string(m.station) + " is not 0 to 15";
    if (m.sensor < 0 || m.sensor >= kCaptureSensors)
        return "sensor " + std::to_string(m.sensor) + " is not 0 to 31";
    if (m.sweep != 0 && m.sweep != 1)
        return "sweep " + std::to_string(m.sweep) + " is not 0 or 1";
    if (!std::isfinite(m.angle))
        return "its angle is not finite";
    // An empty string means no fault was found; FormatCapture tests for it with empty().
    return {};
}

} // namespace

// Builds one measurement per table row, in row order. The column numbers must agree with the order
// in which FormatCapture appends: time, station, sensor, sweep, angle.
std::vector<Measurement> ParseCapture(std::string_view text, const std::string &source)
{
    std::vector<Measurement> out;
    detail::TableReader table(text, source, kCaptureHeader);
    while (table.next()) {
        Measurement m;
        m.time = table.real(0);
        // The bound passed is the last valid number, hence the - 1; fault() draws the same limit
        // with >= kCaptureStations.
        m.station = table.integer(1, 0, kCaptureStations - 1);
        m.sensor = table.integer(2, 0, kCaptureSensors - 1);
        m.sweep = table.integer(3, 0, 1);
        m.angle = table.real(4);
        out.push_back(m);
    }
    return out;
}

std::vector<Measurement> ReadCapture(const std::filesystem::path &path)
{
    return ParseCapture(ReadTextFile(path), path.string());
}

std::string FormatCapture(std::span<const Measurement> measurements, std::span<const std::string> comments)
{
    std::string out = detail::table_text(comments, kCaptureHeader, measurements.size(), 64);
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        const Measurement &m = measurements[i];
        // Checked before anything of this row is appended. The throw discards the whole text, so a
        // caller never receives a partial capture.
        if (const std::string why = fault(m); !why.empty())
            throw std::invalid_argument("capture: the measurement at index " + std::to_string(i) + ": " + why);
        detail::append_number(out, m.time);
        out += ',';
        detail::append_number(out, m.station);
        out += ',';
        detail::append_number(out, m.sensor);
        out += ',';
        detail::append_number(out, m.sweep);
        out += ',';
        detail::append_number(out, m.angle);
        out += '\n';
    }
    return out;
}

// The text is complete before the file is touched: a measurement that fault() rejects throws from
// FormatCapture, and WriteFileAtomically is then not called.
void WriteCapture(const std::filesystem::path &path, std::span<const Measurement> measurements,
                  std::span<const std::string> comments)
{
    WriteFileAtomically(path, FormatCapture(measurements, comments));
}

} // namespace orthopose::formats
