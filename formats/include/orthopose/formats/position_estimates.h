// SPDX-License-Identifier: MIT
// The receiver's own position estimates, as its event log holds them, in a
// text file of their own for comparison with what this project computes
// (docs/capture-format.md).
//
//   # any comment lines, also before the header
//   time,source,x,y,z
//   11.241023,crossing_beam,-1.1515660285949707,-0.7761929631233215,0.7352404594421387
//   11.217189,kalman,-1.153505802154541,-0.7779690027236938,0.7355367541313171
//
//   time     seconds, a finite number (the receiver's clock)
//   source   crossing_beam: the receiver crossed the rays of two stations
//                           (the log's lhCrossingBeam x, y, z)
//            kalman:        the receiver's Kalman filter (the log's
//                           fixedFrequency stateEstimate.x/y/z)
//   x, y, z  metres, in the world frame of the receiver's system
//            configuration; finite numbers
//
// The same lines as a capture (LF or CR LF, spaces and tabs around fields,
// blank and '#' lines skipped); every fault a TextFileError naming the file
// and the line. Numbers are written in their shortest exact form.
#ifndef ORTHOPOSE_FORMATS_POSITION_ESTIMATES_H
#define ORTHOPOSE_FORMATS_POSITION_ESTIMATES_H

#include <orthopose/formats/text_file.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orthopose/formats_export.h>

namespace orthopose::formats {

inline constexpr std::string_view kEstimatesHeader = "time,source,x,y,z";

enum class EstimateSource { CrossingBeam, Kalman };

// "crossing_beam" or "kalman".
ORTHOPOSE_FORMATS_EXPORT std::string_view EstimateSourceName(EstimateSource source);
// The source of that name, or none.
ORTHOPOSE_FORMATS_EXPORT std::optional<EstimateSource> EstimateSourceNamed(std::string_view name);

struct PositionEstimate {
    double time = 0; // seconds
    EstimateSource source = EstimateSource::CrossingBeam;
    double x = 0, y = 0, z = 0; // metres

    friend bool operator==(const PositionEstimate &, const PositionEstimate &) = default;
};

ORTHOPOSE_FORMATS_EXPORT std::vector<PositionEstimate> ReadEstimates(const std::filesystem::path &path);
ORTHOPOSE_FORMATS_EXPORT std::vector<PositionEstimate> ParseEstimates(std::string_view text, const std::string &source);

// As FormatCapture and WriteCapture: comment lines, the header, one line per
// estimate; std::invalid_argument naming an estimate with a number that is
// not finite or an unknown source.
ORTHOPOSE_FORMATS_EXPORT std::string FormatEstimates(std::span<const PositionEstimate> estimates,
                            std::span<const std::string> comments = {});
ORTHOPOSE_FORMATS_EXPORT void WriteEstimates(const std::filesystem::path &path, std::span<const PositionEstimate> estimates,
                    std::span<const std::string> comments = {});

} // namespace orthopose::formats

#endif
