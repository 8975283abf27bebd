// SPDX-License-Identifier: MIT
/*
 * Simulated rooms for the room calibration's tests, evaluation and
 * benchmark: base stations on the walls of a room at about 3 m, looking
 * inwards and down, each with a factory calibration drawn from the ranges
 * real stations have; a sensor board (the four-sensor deck or the headset)
 * at the wizard's origin, x-axis and floor points, then carried around;
 * the raw angles the stations report, with noise, reflections and a board
 * whose true size differs from its layout; and the truth.
 *
 * World frame: the wizard's. The origin board lies flat at (0, 0, 0), the
 * x-axis board at (d, 0, 0), the floor boards at z = 0 (each turned about z
 * by up to 10 degrees); the room spans [-w/2, w/2] x [-l/2, l/2] around the
 * origin, the floor at z = 0.
 *
 * Stations: evenly spaced along the walls (0.2 m inside them) at 3 m +-
 * 0.15 m, each looking at a point near the middle of the room at 0.8 m
 * height (within 1 m of it), rolled by up to 5 degrees. Each sees a sensor
 * whose direction from it lies within its field of view (LH2: 65 degrees
 * either side horizontally, 50 up and down; LH1: 60 and 60), within
 * max_range, and at an incidence of at most 80 degrees (the deck) or 70
 * (the headset) to the sensor's normal.
 *
 * Calibrations, per sweep (radians): LH2 tilt0 in -[0.040, 0.052], tilt1 in
 * +[0.040, 0.052], phase0 0, phase1 and gibmag within +-0.008, gibphase any;
 * LH1 phase within +-0.055, tilt and curve within +-0.007, gibmag within
 * +-0.017, gibphase any.
 *
 * Captures: each static capture lasts static_seconds with every station
 * sweeping both sweeps 50 times a second; the moving capture holds one
 * window of `window` seconds per moving sample, the board held at one pose
 * through the window (a pose drawn anywhere in the room: 0.3 to 1.8 m up,
 * tilted by up to 20 degrees, turned any way about z) and every station
 * sweeping both sweeps once in it (also LH1, which sweeps more slowly in
 * reality). A station misses a moving sample with the probability
 * `occlusion` (the person carrying it). Every angle gets Gaussian noise;
 * with the probability `reflections` an angle is replaced by a reflection
 * (the angle of the sensor's mirror image in the floor).
 *
 * Everything comes from sim::NoiseSource(seed) (the noise and reflections
 * from NoiseSource(noise_seed) when that is set): the same options give the
 * same room on every machine.
 */
#ifndef ORTHOPOSE_TESTING_ROOM_SIM_H
#define ORTHOPOSE_TESTING_ROOM_SIM_H

#include <cstdint>
#include <filesystem>
#include <vector>

#include <orthopose/formats/system_config.h>
#include <orthopose/room/calibrate_room.h>
#include <orthopose/formats/capture.h>
#include <orthopose/testing/scene_sim.h>

namespace orthopose::sim {

enum class RoomBoard { kDeck, kHeadset };

struct RoomSimOptions {
    int stations = 4; // 1 to 16
    // Room size in metres; 0 takes the size for the station count: 4 x 4 m
    // for up to 2 stations, 6 x 6 for up to 4, 8 x 8 for up to 8, else 8 x 16.
    double width = 0, length = 0;
    StationGeneration generation = STATION_LH2;
    RoomBoard board = RoomBoard::kDeck;
    int samples = 400;          // moving samples
    double window = 0.02;       // seconds
    double noise = 0;           // radians; 0: 3e-5 for LH2, 6.5e-5 for LH1
    double reflections = 0.01;  // the share of angles replaced by a reflection
    double scale_error = 0.03;  // the board is 1 + scale_error times its layout
    bool world_samples = true;  // the origin, x-axis and floor captures
    int floor_samples = 4;
    double x_axis_distance = 1.0;
    double static_seconds = 1.0;
    double max_range = 8.0;
    double occlusion = 0.1;
    // This station (an index, or -1 for none) sees only the first
    // sparse_samples moving samples it would see, and no static capture.
    int sparse_station = -1;
    int sparse_samples = 0;
    // Moving samples (the first ones after every tenth) in which each
    // station sees the board somewhere else, 0.3 to 0.6 m away: views that
    // cannot agree.
    int outlier_samples = 0;
    std::uint64_t seed = 1;
    // Non-zero: the noise and the reflections come from a stream of their
    // own with this seed, so that the same room (stations, calibrations,
    // board poses, occlusions) is measured anew for every noise_seed.
    std::uint64_t noise_seed = 0;
};

struct SimRoom {
    RoomSimOptions options;
    // Calibrations of stations 0 to n-1; geos hold the truth
    // (world_from_station for points of frame E).
    formats::SystemConfig system;
    std::vector<Vec3> layout; // as the user gives it
    double true_scale = 1;    // the board's true size over its layout's
    std::vector<formats::Measurement> origin, x_axis;
    std::vector<std::vector<formats::Measurement>> floor;
    std::vector<formats::Measurement> moving;
    // The start times of the moving windows that hold injected outliers.
    std::vector<double> outlier_times;
};

SimRoom SimulateRoom(const RoomSimOptions &options);

// The calibration's input: the system without its geos, the layout, the
// samples of every capture (the moving capture by the simulated window),
// and the x-axis distance when there are world samples.
room::RoomInput RoomInputOf(const SimRoom &room);

// The room's files as a user has them, in an existing folder: layout.txt
// (one line "x y z" per sensor), system.yaml (the calibrations, no geos),
// truth.yaml (with the true geos), and the captures origin.csv,
// x_axis.csv, floor_0.csv ... (when there are world samples) and
// moving.csv. std::runtime_error when a file cannot be written.
struct RoomFiles {
    std::filesystem::path layout, system, truth, origin, x_axis, moving;
    std::vector<std::filesystem::path> floor;
};
RoomFiles WriteRoomFiles(const SimRoom &room, const std::filesystem::path &folder);

} // namespace orthopose::sim

#endif
