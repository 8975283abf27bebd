// SPDX-License-Identifier: MIT
// The outputs of a room calibration besides the system configuration: the
// stations table for programs, the markdown report for people, and the
// picture of the room.
//
// Stations table (CSV): the header
//   station,x,y,z,sigma_x,sigma_y,sigma_z,sigma_rotation_deg,residual_rms_rad,samples,status
// then one line per station of the system, in id order: world frame, metres
// and degrees as in StationReport, numbers in the fewest digits that read
// back to the same double, "nan" where a station has no value (unseen).
//
// Picture (SVG, written directly): a top view (x right, y up) and a side view
// (x right, z up) of the room at one scale, with a metre grid: every station
// a triangle pointing along its view direction, its ring three position
// standard deviations wide (drawn at least 4 px), in a colour by status;
// samples as dots (used, rejected, ambiguous in their colours); origin,
// x-axis and floor samples as squares; a legend.
//
// The writers replace a file whole (formats::WriteFileAtomically) and throw
// std::runtime_error "cannot write <path>: <reason>" when they cannot.
#ifndef ORTHOPOSE_ROOM_ROOM_REPORT_H
#define ORTHOPOSE_ROOM_ROOM_REPORT_H

#include <filesystem>
#include <string>
#include <string_view>

#include <orthopose/room/calibrate_room.h>
#include <orthopose/room_export.h>

namespace orthopose::room {

inline constexpr std::string_view kStationsHeader =
    "station,x,y,z,sigma_x,sigma_y,sigma_z,sigma_rotation_deg,residual_rms_rad,samples,status";

ORTHOPOSE_ROOM_EXPORT std::string FormatStationsCsv(const RoomResult &result);
ORTHOPOSE_ROOM_EXPORT std::string FormatRoomReport(const RoomResult &result);
ORTHOPOSE_ROOM_EXPORT std::string FormatRoomPicture(const RoomResult &result);

ORTHOPOSE_ROOM_EXPORT void WriteStationsCsv(const std::filesystem::path &path, const RoomResult &result);
ORTHOPOSE_ROOM_EXPORT void WriteRoomReport(const std::filesystem::path &path, const RoomResult &result);
ORTHOPOSE_ROOM_EXPORT void WriteRoomPicture(const std::filesystem::path &path, const RoomResult &result);

} // namespace orthopose::room

#endif
