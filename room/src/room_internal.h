// SPDX-License-Identifier: MIT
// The stages of the room calibration and what they hand each other.
//
// Frames: W the world (during the start, the frame of the root station, and
// after world_frame.cpp the room's), E a station's frame as the system
// configuration stores it, B the board's (its layout's) frame. A Pose named
// a_from_b maps points of frame b into frame a: p_a = R p_b + t.
#ifndef ORTHOPOSE_ROOM_INTERNAL_H
#define ORTHOPOSE_ROOM_INTERNAL_H

#include <cstdint>
#include <limits>
#include <vector>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/room/calibrate_room.h>
#include <orthopose/stations/station_model.h>

namespace orthopose::room::detail {

using linalg::Mat33;
using linalg::Vec3;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Pose {
    Mat33 R = linalg::kIdentity3;
    Vec3 t{};
};

Vec3 Apply(const Pose &a_from_b, const Vec3 &p_b);
Pose Compose(const Pose &a_from_b, const Pose &b_from_c);
Pose Inverse(const Pose &a_from_b);
// The angle between two rotations, radians.
double RotationDistance(const Mat33 &a, const Mat33 &b);

// The rigid motion a_from_b that carries the points p_b[i] onto q_a[i] in
// the least-squares sense (Kabsch), over the indices given; false when the
// points are (nearly) collinear.
bool FitRigid(Pose *a_from_b, const std::vector<Vec3> &p_b, const std::vector<Vec3> &q_a,
              const std::vector<int> &indices);

// The board's layout and what the stages want to know of it.
struct Board {
    std::vector<Vec3> layout; // sensor i at layout[i], frame B
    Vec3 centre{};            // the mean of the layout: the point the start triangulates
    bool planar = false;      // every sensor within a thousandth of its extent of one plane
    Vec3 normal{};            // of that plane, frame B, when planar
};
Board MakeBoard(const std::vector<Vec3> &layout);

// A measured direction of one sensor, corrected for the station's
// calibration: a unit vector of frame E.
struct Ray {
    int sensor = 0;
    Vec3 direction{};
};

// One station's sight of one sample.
struct View {
    int sample = 0;
    int station = 0; // the station's id
    int slot = 0;    // its index among the system's stations
    // Its angles are sample.angles[first, first + count).
    int first = 0, count = 0;
    std::vector<Ray> rays; // sensors seen on both sweeps
    // station_from_board from MleSolve and, for a planar board, its mirror;
    // candidates is 0 when there was no pose.
    int candidates = 0;
    Pose board[2];
    double rms = kNaN; // of the ideal angles at board[0]
    Vec3 centre{};     // the board's centre in frame E, at board[0]
    bool inlier = true;
    bool rejected = false; // by the joint solve
};

// Every station of the system, in id order.
struct Station {
    int id = 0;
    StationModel model{};
    PreparedStation prepared{};
    bool linked = false;
    Pose world_from_station; // frame E to W
    double noise = 0;        // radians, per measurement
};

struct SampleState {
    bool linked = false;    // placed by the consensus
    bool ambiguous = false; // its mirror could not be told
    bool rejected = false;  // too few views agree
    Pose world_from_board;
};

// The whole state of a calibration, stage by stage.
struct Room {
    const RoomInput *input = nullptr;
    const RoomOptions *options = nullptr;
    Board board;
    std::vector<Station> stations;
    std::vector<int> slot_of_id; // kMaxStations entries, -1 where the system has none
    std::vector<View> views;
    std::vector<std::vector<int>> views_of_sample; // indices into views
    std::vector<SampleState> samples;
    double start_noise = 0; // the angle noise as the views' fits tell it
    double layout_scale = 1;
    int origin = -1, x_axis = -1; // sample indices
    std::vector<int> floor;
    // The sample whose pose is the world frame (no origin and x-axis
    // samples), or -1.
    int reference = -1;
    // The origin board's rotation is kept to R_y(beta) R_z(alpha): no floor
    // sample tells the floor's tilt about the x-axis.
    bool levelled_origin = false;
    std::string world_frame;

    void Progress(const std::string &line) const;
};

// views.cpp: the views of every sample, with their poses.
void BuildViews(Room &room);

// consensus.cpp: links stations and places the samples, in the root
// station's frame; throws RoomError when no two stations link.
void LinkStations(Room &room);
void PlaceSamples(Room &room);

// world_frame.cpp: moves the start into the room's world frame and puts the
// samples that define it onto their constraints.
void MoveIntoWorld(Room &room);
// R_y(beta) R_z(alpha) nearest to R (the same z axis tilt in the x-z plane).
Mat33 Levelled(const Mat33 &R);

// joint_problem.cpp: the joint refinement and the covariances.
struct JointSolution {
    std::vector<StationReport> stations; // in slot order; status not yet set
    double layout_scale_sigma = 0;
    int measurements_used = 0, measurements_rejected = 0;
    int iterations = 0;
    bool converged = false;
};
JointSolution RefineJointly(Room &room);

} // namespace orthopose::room::detail

#endif
