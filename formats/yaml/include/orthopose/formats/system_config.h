// SPDX-License-Identifier: MIT
// The drone tools' system configuration (YAML): the generation of the
// stations, each station's factory calibration and, where known, its pose.
//
//   calibs:
//     0:                        station id
//       sweeps:                 two, sweep 0 then sweep 1
//       - {curve: .., gibmag: .., gibphase: .., ogeemag: .., ogeephase: ..,
//          phase: .., tilt: ..}
//       - {...}
//       uid: 4255386550         unsigned 32-bit
//   geos:                       may be absent
//     0:
//       origin: [x, y, z]       metres
//       rotation: [[r00, r01, r02], [r10, r11, r12], [r20, r21, r22]]
//   systemType: 2               1 = LH1, 2 = LH2
//   type: lighthouse_system_configuration
//   version: '1'
//
// A point q of a station's frame E (X out of its front, Y to its left, Z up)
// lies at origin + rotation q in the world frame.
//
// Reading is strict: every key above must be there (geos excepted), with a
// value of its kind; numbers must be finite; a key not listed above is an
// error too, so that nothing read is silently dropped when written back.
// Every error is a SystemConfigError naming the file, line and column.
// Writing gives the same layout, keys in the order above, every number with
// the fewest digits that read back to the same double.
#ifndef ORTHOPOSE_FORMATS_SYSTEM_CONFIG_H
#define ORTHOPOSE_FORMATS_SYSTEM_CONFIG_H

#include <orthopose/stations/station_model.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <orthopose/formats_export.h>

namespace orthopose::formats {

struct StationCalibration {
    std::array<SweepCalibration, 2> sweeps{};
    std::uint32_t uid = 0;
};

struct StationGeometry {
    std::array<double, 3> origin{};
    // Rows: world_from_station for points of frame E.
    std::array<std::array<double, 3>, 3> rotation{};
};

struct SystemConfig {
    StationGeneration systemType = STATION_LH2;
    std::map<int, StationCalibration> calibs;
    std::map<int, StationGeometry> geos;

    // Station id's model: the generation and its calibration.
    // std::out_of_range when calibs has no such station.
    ORTHOPOSE_FORMATS_EXPORT StationModel model(int id) const;
};

// Equal when every value is equal (the doubles compared with ==).
ORTHOPOSE_FORMATS_EXPORT bool operator==(const StationCalibration &a, const StationCalibration &b);
ORTHOPOSE_FORMATS_EXPORT bool operator==(const StationGeometry &a, const StationGeometry &b);
ORTHOPOSE_FORMATS_EXPORT bool operator==(const SystemConfig &a, const SystemConfig &b);

class ORTHOPOSE_FORMATS_EXPORT SystemConfigError : public std::runtime_error {
public:
    // "file: line L, column C: what"; line and column count from 1, and 0
    // leaves them out ("file: what").
    SystemConfigError(const std::string &file, int line, int column, const std::string &what);

    const std::string &file() const { return file_; }
    int line() const { return line_; }
    int column() const { return column_; }

private:
    std::string file_;
    int line_, column_;
};

ORTHOPOSE_FORMATS_EXPORT SystemConfig ReadSystemConfig(const std::filesystem::path &path);
// The same on text in memory; source names it in messages.
ORTHOPOSE_FORMATS_EXPORT SystemConfig ParseSystemConfig(std::string_view text, const std::string &source);

// The file's text. std::invalid_argument for a systemType other than 1 or 2,
// a negative station id or a number that is not finite.
ORTHOPOSE_FORMATS_EXPORT std::string FormatSystemConfig(const SystemConfig &config);
// Formats and writes; std::runtime_error naming the file when writing fails.
ORTHOPOSE_FORMATS_EXPORT void WriteSystemConfig(const std::filesystem::path &path, const SystemConfig &config);

} // namespace orthopose::formats

#endif
