// SPDX-License-Identifier: MIT
// The calibrated stations the tracker measures with, and the tracked object.
//
// Frames
//   world   the frame of the system configuration (metres; z up in the
//           drone tools' rooms, though nothing here depends on it).
//   E       a station's ecosystem frame (X out of its front, Y left, Z up),
//           in which its factory calibration is defined: a point q of E lies
//           at origin + world_from_E q in the world, as the configuration's
//           `geos` store it.
//   S       the same station's frame of the station models (looking along
//           +y): p_S = StationFromEcosystemRotation p_E.
//   object  the tracked object's frame, in which its sensors are given.
#ifndef ORTHOPOSE_TRACKING_ROOM_H
#define ORTHOPOSE_TRACKING_ROOM_H

#include <filesystem>
#include <span>
#include <vector>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/stations/station_model.h>
#include <orthopose/tracking_export.h>

namespace orthopose::tracking {

using linalg::Mat33;
using linalg::Vec3;

struct ORTHOPOSE_TRACKING_EXPORT TrackedStation {
    int id = 0;
    StationModel model{};
    PreparedStation prepared{};
    Vec3 origin{};           // the station's centre in the world
    Mat33 world_from_E{};    // rows; a proper rotation
    Mat33 S_from_world{};    // p_S = S_from_world (p_world - origin)

    // The station's angle noise in radians (one standard deviation).
    double sigma = 0;

    // p_S of a world point.
    Vec3 ToStation(const Vec3 &p_world) const;
    // The world direction of a direction of frame S.
    Vec3 DirectionToWorld(const Vec3 &d_S) const;
};

// The receivers' angle noise, one standard deviation of one raw angle of a
// still receiver, as measured on real units (ortho_angle_noise on the
// recordings: 5.4e-5 to 7.1e-5 rad for LH1, 2.7e-5 to 5.0e-5 rad for LH2).
inline constexpr double kLh1AngleSigma = 6.5e-5;
inline constexpr double kLh2AngleSigma = 3e-5;
ORTHOPOSE_TRACKING_EXPORT double DefaultAngleSigma(StationGeneration generation);

class ORTHOPOSE_TRACKING_EXPORT Room {
public:
    // Adds station id with its model and pose. sigma 0 takes
    // DefaultAngleSigma of its generation. std::invalid_argument for an id
    // outside [0, 4095], an id already added, an invalid generation, a
    // world_from_E that is not a rotation (to 1e-6) or a value that is not
    // finite.
    void Add(int id, const StationModel &model, const Vec3 &origin, const Mat33 &world_from_E, double sigma = 0);

    // The station of that id, or null.
    const TrackedStation *Find(int id) const
    {
        return id >= 0 && std::size_t(id) < index_.size() && index_[std::size_t(id)] >= 0
                   ? &stations_[std::size_t(index_[std::size_t(id)])]
                   : nullptr;
    }

    std::span<const TrackedStation> stations() const { return stations_; }
    bool empty() const { return stations_.empty(); }

private:
    std::vector<TrackedStation> stations_;
    std::vector<int> index_;
};

// The tracked object: sensor i at sensors[i], in metres in its own frame.
struct Body {
    std::vector<Vec3> sensors;
};

// The receiver board of the drone ecosystem's positioning deck: four
// photodiodes in one plane, X forward, Y left, Z up (metres):
// (-0.015, +0.0075, 0), (-0.015, -0.0075, 0), (+0.015, +0.0075, 0),
// (+0.015, -0.0075, 0).
ORTHOPOSE_TRACKING_EXPORT Body ReceiverBoard();

// A layout file: one sensor per line, "x y z" or "x y z nx ny nz" (metres;
// a normal is allowed and ignored), separated by blanks, tabs or commas;
// blank lines and lines starting with '#' are skipped; line i of the
// sensors is sensor i. std::runtime_error naming the file and line for a
// line that is not three or six numbers, or no sensor at all.
ORTHOPOSE_TRACKING_EXPORT Body ReadBodyLayout(const std::filesystem::path &path);

} // namespace orthopose::tracking

#endif
