// SPDX-License-Identifier: MIT
/*
 * Room simulator for the tracker: calibrated stations of one generation in
 * the corners of a room, an object (the receiver board or the headset)
 * moving along a path with known truth, and the raw sweep angles the
 * stations' models give for its sensors, with noise, dropouts, occlusions
 * of whole stations, reflections and an IMU.
 *
 * World frame: metres, z up, the floor at z = 0, the room's walls at
 * x = +-kRoomHalfWidth and y = +-kRoomHalfWidth.
 *
 * Sweep timing. Station s turns with period T_s (LH2 about 1/50 s, each
 * station a little different; LH1 1/60 s) from a phase of its own; in turn
 * k, starting at t_k, sweep j crosses a sensor at
 *   t = t_k + T_s (j / 2 + (a + pi/2) / (2 pi)),
 * a the angle it reports, evaluated at the object's pose at that time (the
 * equation is solved by three fixed-point steps): the angles of a moving
 * object belong to the times they were measured.
 *
 * Visibility. A station sees a sensor when it is not occluded, the sensor
 * lies in front of it within its field of view (LH2: 60 degrees either side
 * of its front horizontally and where both planes reach; LH1: 60 degrees
 * on both rotors), and the sensor's normal is within max_incidence of the
 * direction to the station. Each seen sweep is then lost with probability
 * dropout.
 *
 * Reflections. With probability reflection_rate a sweep reports, in place
 * of the direct hit, the angle of a reflection off the floor or a wall: the
 * point of that surface where the line from the station to the sensor's
 * mirror image crosses it, when the station sees that point. Such angles
 * are marked.
 *
 * Every random number comes from NoiseSource in a fixed order, so a seed
 * gives the same recording everywhere.
 */
#ifndef ORTHOPOSE_TESTING_TRACKING_SIM_H
#define ORTHOPOSE_TESTING_TRACKING_SIM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <orthopose/stations/station_model.h>
#include <orthopose/testing/scene_sim.h>
#include <orthopose/tracking/measurement.h>
#include <orthopose/tracking/pose.h>
#include <orthopose/tracking/room.h>

namespace orthopose::sim {

inline constexpr double kRoomHalfWidth = 2.5;

struct SimStation {
    int id = 0;
    StationModel model{};
    Vec3 origin{};
    Mat33 world_from_E{}; // rows; columns are the station's X (front), Y (left), Z (up) in the world
    double period = 0;    // seconds per turn
    double phase = 0;     // the start of turn 0, seconds
};

// `count` (1 to 4) stations of a generation high in the corners of the
// room (2.6 m up, 2.2 m from the centre along both axes; two stations take
// opposite corners), each looking at (0, 0, 1) with a factory calibration
// drawn from the sizes real stations of its generation have.
std::vector<SimStation> MakeRoom(StationGeneration generation, int count, NoiseSource &rng);

// The tracker's room of the stations, with the angle noise of their
// generation. With pose_error > 0 the tracker is told a calibration that is
// a little off: each station's origin moved by pose_error metres and its
// rotation turned by pose_error / 3 radians (what moves a point 3 m away by
// about pose_error), both in random directions drawn from the seed.
tracking::Room TrackerRoom(const std::vector<SimStation> &stations, double pose_error = 0,
                           std::uint64_t seed = 1);

// The receiver board's four sensors facing up (+z), and the headset's
// layout with its normals (HeadsetLayout; x right, y forward, z up).
Layout BoardLayout();
tracking::Body ToBody(const Layout &layout);

// The truth: world_from_object at time t and its rates.
struct PathState {
    tracking::Pose pose;
    Vec3 velocity{};         // world, m/s
    Vec3 acceleration{};     // world, m/s^2
    Vec3 angular_rate{};     // object frame, rad/s
};

class Path {
public:
    virtual ~Path() = default;
    virtual tracking::Pose At(double t) const = 0;
    // The pose with its rates by central differences of At.
    PathState StateAt(double t) const;
};

// The board carried around at about 1 m height: a Lissajous loop 1.2 m by
// 0.8 m (periods 8 s and 5 s; up to about 0.5 m/s), turning by up to 30
// degrees about z and tilting by up to 9 degrees.
std::unique_ptr<Path> BoardPath();
// A headset worn by someone walking a circle of 1 m radius at 1.6 m height
// once in 12 s (0.5 m/s), facing along the walk and turning the head by
// up to 40 degrees, nodding by up to 15.
std::unique_ptr<Path> HeadsetPath();
// An object standing still at a pose.
std::unique_ptr<Path> StillPath(const tracking::Pose &pose);

struct Occlusion {
    int station = 0;
    double begin = 0, end = 0; // seconds
};

struct RecordingOptions {
    double duration = 10;           // seconds, from 0
    double noise_sigma = -1;        // radians; negative: the generation's default
    double dropout = 0.02;
    double max_incidence = 1.3962634015954636; // 80 degrees
    double reflection_rate = 0;
    std::vector<Occlusion> occlusions;
    double imu_rate = 0;            // Hz; 0: no IMU
    double gyro_noise = 2.6e-3;     // rad/s per sample (the receivers' IMU at 100 Hz)
    double accel_noise = 1.15e-2;   // m/s^2 per sample
    Vec3 gyro_bias{};               // rad/s
    Vec3 accel_bias{};              // m/s^2
    std::uint64_t seed = 1;
};

struct Recording {
    std::vector<tracking::Measurement> measurements; // in time order
    std::vector<std::uint8_t> reflected;             // per measurement
    std::vector<tracking::ImuSample> imu;            // in time order
};

Recording Record(const std::vector<SimStation> &stations, const Layout &layout, const Path &path,
                 const RecordingOptions &options);

// Whether a station is occluded at time t.
bool Occluded(const std::vector<Occlusion> &occlusions, int station, double t);

} // namespace orthopose::sim

#endif
