// SPDX-License-Identifier: MIT
// The tracker's inputs and references from the project's file formats: the
// angles and inertial samples of a receiver's SD-card log, the receivers'
// own position estimates in it, the stations of a system configuration, and
// the motion capture's .npy files.
#ifndef ORTHOPOSE_TRACKING_SOURCES_H
#define ORTHOPOSE_TRACKING_SOURCES_H

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <orthopose/formats/event_log.h>
#if __has_include(<orthopose/formats/system_config.h>)
#include <orthopose/formats/system_config.h>
#define ORTHOPOSE_TRACKING_HAS_SYSTEM_CONFIG 1
#endif
#include <orthopose/tracking/measurement.h>
#include <orthopose/tracking/pose_csv.h>
#include <orthopose/tracking/room.h>
#include <orthopose/tracking_export.h>

namespace orthopose::tracking {

// The log's `lhAngle` events as raw angles: time = timestamp / 1e6 s,
// station = basestation, the raw `angle` (not `correctedAngle`).
ORTHOPOSE_TRACKING_EXPORT std::vector<Measurement> MeasurementsFromLog(const formats::EventLog &log);

// The log's inertial samples: `estGyroscope` (gyro.x/y/z, deg/s) and
// `estAcceleration` (acc.x/y/z, g) events where the log has them, otherwise
// the gyro.* and acc.* variables of `fixedFrequency`; converted to rad/s
// and m/s^2 (1 g = 9.80665 m/s^2). Empty when the log has neither.
ORTHOPOSE_TRACKING_EXPORT std::vector<ImuSample> ImuFromLog(const formats::EventLog &log);

// The receivers' own estimates in the log, in the world frame: the
// `lhCrossingBeam` positions, and the Kalman filter's `fixedFrequency`
// stateEstimate.x/y/z. Records of status ok without orientation or sigmas.
ORTHOPOSE_TRACKING_EXPORT PoseTrack CrossingBeamsFromLog(const formats::EventLog &log);
ORTHOPOSE_TRACKING_EXPORT PoseTrack StateEstimatesFromLog(const formats::EventLog &log);

// The times (seconds) of the first `activeMarkerModeChanged` to 1 and the
// last to 0 after it: the motion capture saw the object in between.
// Nothing when the log has no such pair.
ORTHOPOSE_TRACKING_EXPORT std::optional<std::pair<double, double>> MarkerWindow(const formats::EventLog &log);

#ifdef ORTHOPOSE_TRACKING_HAS_SYSTEM_CONFIG
// The stations of a configuration that have both a calibration and a
// geometry, with the angle noise of their generation. std::invalid_argument
// when none has both.
ORTHOPOSE_TRACKING_EXPORT Room RoomFromConfig(const formats::SystemConfig &config);
#endif

// A motion-capture file: a .npy array of float64, N x 4, each row the time
// in milliseconds and x, y, z in metres; rows with a NaN (the markers were
// hidden) are left out. Records of status ok at time / 1000 s, without
// orientation. formats::NpyError for a file that is no such array.
ORTHOPOSE_TRACKING_EXPORT PoseTrack ReadMocapTrack(const std::filesystem::path &path);

// A track of either kind, by the file's name: ReadMocapTrack for a name
// ending in .npy, ReadPoseCsv otherwise.
ORTHOPOSE_TRACKING_EXPORT PoseTrack ReadTrackFile(const std::filesystem::path &path);

} // namespace orthopose::tracking

#endif
