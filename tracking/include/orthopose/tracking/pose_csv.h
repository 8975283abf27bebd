// SPDX-License-Identifier: MIT
// Pose files: one pose per line, comma-separated, under the header
//   time,x,y,z,qw,qx,qy,qz,sigma_x,sigma_y,sigma_z,status
// time in seconds; x, y, z the object's origin in the world frame (metres);
// qw..qz the unit quaternion of world_from_object (w >= 0); sigma_x..z the
// standard deviations of the position (metres); status a word of
// StatusWord: ok, position_only (the orientation was held from an earlier
// pose), or the failure's word. A value that is unknown is "nan": the
// orientation of a track that has none, the sigmas of a peer that gives
// none, every number but the time of a failure.
//
// Numbers are written with the fewest digits that read back to the same
// double. The reader takes exactly this header and twelve fields a line
// (blank lines and a final line end are allowed, so is "\r\n"); anything
// else is a PoseCsvError naming the file, line and field.
#ifndef ORTHOPOSE_TRACKING_POSE_CSV_H
#define ORTHOPOSE_TRACKING_POSE_CSV_H

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <orthopose/tracking/pose.h>
#include <orthopose/tracking_export.h>

namespace orthopose::tracking {

inline constexpr std::string_view kPoseCsvHeader = "time,x,y,z,qw,qx,qy,qz,sigma_x,sigma_y,sigma_z,status";

// One line of a pose file.
struct ORTHOPOSE_TRACKING_EXPORT PoseRecord {
    double time = 0;
    Vec3 position{};
    Quaternion orientation{PoseEstimate::kNaN, PoseEstimate::kNaN, PoseEstimate::kNaN, PoseEstimate::kNaN};
    Vec3 sigma{PoseEstimate::kNaN, PoseEstimate::kNaN, PoseEstimate::kNaN};
    PoseStatus status = PoseStatus::kOk;

    bool has_position() const;
    bool has_orientation() const;
};

// A sequence of poses in time order: a track.
using PoseTrack = std::vector<PoseRecord>;

// The record of an estimate: its quaternion from R (w >= 0), its position
// sigmas; NaN where the status has no position (and no orientation for
// failures).
ORTHOPOSE_TRACKING_EXPORT PoseRecord ToRecord(const PoseEstimate &estimate);
ORTHOPOSE_TRACKING_EXPORT PoseTrack ToTrack(std::span<const PoseEstimate> estimates);

class ORTHOPOSE_TRACKING_EXPORT PoseCsvError : public std::runtime_error {
public:
    // "file: line L: what"
    PoseCsvError(const std::string &file, std::size_t line, const std::string &what);
    const std::string &file() const { return file_; }
    std::size_t line() const { return line_; }

private:
    std::string file_;
    std::size_t line_;
};

// The file's text, header first.
ORTHOPOSE_TRACKING_EXPORT std::string FormatPoseCsv(std::span<const PoseRecord> poses);
ORTHOPOSE_TRACKING_EXPORT void WritePoseCsv(std::ostream &out, std::span<const PoseRecord> poses);
// Writes the file whole through a temporary file beside it, renamed over
// it at the end; std::runtime_error naming the file when it cannot.
ORTHOPOSE_TRACKING_EXPORT void WritePoseCsv(const std::filesystem::path &path, std::span<const PoseRecord> poses);

ORTHOPOSE_TRACKING_EXPORT PoseTrack ParsePoseCsv(std::string_view text, const std::string &source);
ORTHOPOSE_TRACKING_EXPORT PoseTrack ReadPoseCsv(const std::filesystem::path &path);

} // namespace orthopose::tracking

#endif
