// SPDX-License-Identifier: MIT
// The capture: this project's text file of raw sweep measurements, one per
// line, as the receivers report them (docs/capture-format.md).
//
//   # any comment lines, also before the header
//   time,station,sensor,sweep,angle
//   11.22422,0,0,0,-0.23751108348369598
//   11.224236,0,0,1,0.10093869268894196
//
//   time     seconds, a finite number (the receiver's clock)
//   station  the base station, 0 to 15
//   sensor   the photosensor, 0 to 31
//   sweep    0 or 1: the first generation's horizontal and vertical rotor;
//            the second generation's plane tilted by -30 and by +30 degrees
//   angle    the raw sweep angle in radians, before any correction of the
//            station's factory calibration; a finite number
//
// Lines end in LF or CR LF; spaces and tabs around a field are allowed; a
// line that is blank, or whose first character other than a space or tab is
// '#', is skipped wherever it is. Anything else is a TextFileError naming the
// file, the line and what was expected there. The lines need not be in time
// order; the reader keeps their order.
//
// The writer writes every number in the fewest digits that read back to
// exactly the same double, so a capture written and read again is equal bit
// for bit, and replaces the file atomically.
#ifndef ORTHOPOSE_FORMATS_CAPTURE_H
#define ORTHOPOSE_FORMATS_CAPTURE_H

#include <orthopose/formats/text_file.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orthopose/formats_export.h>

namespace orthopose::formats {

inline constexpr std::string_view kCaptureHeader = "time,station,sensor,sweep,angle";
inline constexpr int kCaptureStations = 16; // station 0 to 15
inline constexpr int kCaptureSensors = 32;  // sensor 0 to 31

// One sweep of one sensor by one station.
struct Measurement {
    double time = 0;  // seconds
    int station = 0;  // 0 to 15
    int sensor = 0;   // 0 to 31
    int sweep = 0;    // 0 or 1
    double angle = 0; // radians, raw

    friend bool operator==(const Measurement &, const Measurement &) = default;
};

// The measurements of a capture file, in its order; TextFileError.
ORTHOPOSE_FORMATS_EXPORT std::vector<Measurement> ReadCapture(const std::filesystem::path &path);
// The same on text in memory; source names it in messages.
ORTHOPOSE_FORMATS_EXPORT std::vector<Measurement> ParseCapture(std::string_view text, const std::string &source);

// The text of a capture: each comment line as "# <line>" (a comment with
// line breaks gives several), the header, then one line per measurement.
// std::invalid_argument naming the measurement for one that a capture
// cannot hold: a station, sensor or sweep out of range, or a time or angle
// that is not finite.
ORTHOPOSE_FORMATS_EXPORT std::string FormatCapture(std::span<const Measurement> measurements,
                          std::span<const std::string> comments = {});
// Formats and writes atomically (WriteFileAtomically): std::invalid_argument
// as FormatCapture, before anything is written; std::runtime_error
// "cannot write <path>: <reason>".
ORTHOPOSE_FORMATS_EXPORT void WriteCapture(const std::filesystem::path &path, std::span<const Measurement> measurements,
                  std::span<const std::string> comments = {});

} // namespace orthopose::formats

#endif
