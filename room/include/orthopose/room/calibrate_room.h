// SPDX-License-Identifier: MIT
// Room calibration: where every base station of a system stands in the
// room's world frame, from samples of a sensor board, and how sure that is.
//
// Pipeline
//   1. Views. For every sample and every station that saw at least four of
//      the board's sensors on both sweeps, the board's pose relative to the
//      station from the corrected angles (MleSolve), and for a planar board
//      also its mirror pose, which weak perspective cannot tell apart.
//   2. Consensus. Every pair of stations that share samples is related by the
//      rigid motion that carries the board's positions seen by one onto those
//      seen by the other, chosen by RANSAC over the shared samples, so that a
//      wrong view or an outlier sample has no vote. A maximum spanning tree
//      of the station graph (edges weighted by their inliers) puts every
//      linked station into one frame; alternating averages of the samples'
//      positions and the stations' poses then spread the error over the
//      graph. Each sample's orientation is the view candidate (either mirror,
//      from any station) whose shape fits every station that saw it; a sample
//      whose best and second-best orientations fit equally well is ambiguous
//      and left out.
//   3. World frame (below): the start is moved into it.
//   4. Joint refinement with Ceres Solver of every station pose, every sample
//      pose and the layout scale, on the raw angles through each station's
//      model (its factory calibration), with a Huber loss at three times the
//      angle noise; the noise is estimated per station from the residuals,
//      single measurements beyond five of it are dropped as reflections (a
//      static sample's robust means have had theirs taken out), views whose
//      angles' RMS exceeds four, or with more than a quarter of their
//      angles (and at least two) beyond five, are rejected, and samples left
//      with fewer than two views; then the problem is solved again. The
//      linear solver eliminates the samples (Schur complement) and factors
//      the reduced system of at most 16 stations densely.
//   5. Covariance of every station pose: the samples marginalised out of the
//      Jacobian's J^T J through its Schur complement (what ceres::Covariance
//      gives, in a fraction of its time), scaled by the reduced chi-square of
//      the residuals where that exceeds 1.
//
// World frame, as the wizard of the drone tools defines it: the origin
// sample's board origin at (0, 0, 0); the x-axis sample's on +x, at
// x_axis_distance when that is given (which then sets the scale: the layout
// scale is estimated, board layouts being often off by a few percent); the
// floor samples' at z = 0, +z towards the stations. Without floor samples
// (or with floor samples all on the x-axis) the origin board's z axis sets
// the floor's tilt about the x-axis. With an origin sample alone the world
// frame is the origin board's frame; without one, the first sample's board
// frame. Frames of the stations: E (X out of the front, Y left, Z up), as the
// system configuration stores them.
//
// Errors: std::invalid_argument for input that cannot describe a room (no
// layout or more than kMaxSensors sensors, an x-axis sample without an origin
// sample, floor samples without both, several origin or x-axis samples, a
// distance without an x-axis sample or not positive, a station of a sample
// that the system does not list); RoomError when the samples do not link any
// two stations, or a sample that defines the world frame could not be placed.
#ifndef ORTHOPOSE_ROOM_CALIBRATE_ROOM_H
#define ORTHOPOSE_ROOM_CALIBRATE_ROOM_H

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <orthopose/formats/system_config.h>
#include <orthopose/linalg/matrix3.h>
#include <orthopose/room/samples.h>
#include <orthopose/room_export.h>

namespace orthopose::room {

using linalg::Mat33;
using linalg::Vec3;

struct RoomInput {
    // The generation and every station's calibration; geos are ignored.
    formats::SystemConfig system;
    // Sensor i of the board at layout[i], metres, in the board's frame.
    std::vector<Vec3> layout;
    // Every sample; at most one with role kOrigin and one with kXAxis.
    std::vector<Sample> samples;
    // The distance of the x-axis sample from the origin sample, metres.
    std::optional<double> x_axis_distance;
};

// A line of progress, for the caller to show (the library prints nothing).
using ProgressCallback = std::function<void(std::string_view line)>;

struct RoomOptions {
    // Angle noise of one measurement, radians; 0 estimates it per station
    // from the residuals.
    double angle_noise = 0;
    // A station is weak when its position's largest standard deviation or its
    // rotation's exceeds these, or fewer than min_samples samples saw it.
    double weak_position_sigma = 0.005;   // metres
    double weak_rotation_sigma_deg = 0.1; // degrees
    int min_samples = 10;
    // Ceres' iterations per solve.
    int max_iterations = 100;
    ProgressCallback progress;
};

enum class StationStatus { kOk, kWeak, kUnseen };

// "ok", "weak", "unseen".
ORTHOPOSE_ROOM_EXPORT std::string_view StationStatusName(StationStatus status);

struct StationReport {
    int id = 0;
    StationStatus status = StationStatus::kUnseen;
    // world_from_station for points of frame E; NaN when unseen.
    Vec3 position{};
    Mat33 rotation{};
    // Standard deviations of the position along the world axes, metres, and
    // the root mean square of the rotation's error angle (the square root of
    // the trace of its covariance), degrees.
    Vec3 position_sigma{};
    double rotation_sigma_deg = 0;
    // Covariance of the pose error: the rotation vector d (radians, world
    // axes) with R_true = exp([d]x) R, then the position (metres).
    std::array<std::array<double, 6>, 6> covariance{};
    // The residual RMS of its angles at the solution (radians) and its angle
    // noise as estimated (or as given).
    double residual_rms = 0;
    double angle_noise = 0;
    // Samples in the joint solve that this station saw.
    int samples = 0;
};

enum class SampleStatus {
    kUsed,      // in the joint solve
    kRejected,  // its views did not agree: an outlier
    kAmbiguous, // its orientation could not be told from its mirror
    kUnlinked,  // fewer than two linked stations saw it
};

struct SampleReport {
    SampleRole role = SampleRole::kMoving;
    SampleStatus status = SampleStatus::kUnlinked;
    std::string source;
    // world_from_board of the solution (kUsed) or of the start (others, NaN
    // when there was none).
    Vec3 position{};
    Mat33 rotation{};
    int stations = 0; // stations whose angles entered (or would enter) the solve
};

struct RoomResult {
    // The input's generation and calibrations, with geos for every station
    // that is not unseen.
    formats::SystemConfig system;
    std::vector<StationReport> stations; // one per station of the system, in id order
    std::vector<SampleReport> samples;   // one per sample of the input, in its order
    int samples_used = 0;
    int samples_rejected = 0;
    int samples_ambiguous = 0;
    int samples_unlinked = 0;
    int measurements_used = 0;
    int measurements_rejected = 0; // angles beyond five times the noise
    // The board's true size over its layout's (1 unless the x-axis distance
    // sets the scale), with its standard deviation.
    double layout_scale = 1;
    double layout_scale_sigma = 0;
    std::string world_frame; // how the world frame was defined, in words
    int iterations = 0;      // Ceres' iterations over every solve
    bool converged = false;  // the last solve ended on a convergence test
    double seconds = 0;      // the pipeline's wall time
};

class ORTHOPOSE_ROOM_EXPORT RoomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

ORTHOPOSE_ROOM_EXPORT RoomResult CalibrateRoom(const RoomInput &input, const RoomOptions &options = {});

} // namespace orthopose::room

#endif
