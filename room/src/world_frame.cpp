// SPDX-License-Identifier: MIT
// The start moved from the root station's frame into the room's world
// frame, and the samples that define it put onto their constraints.
#include <cmath>
#include <cstdio>

#include <orthopose/linalg/symmetric_eigen.h>

#include "room_internal.h"

namespace orthopose::room::detail {

using namespace linalg;

namespace {

// Floor samples nearer than this to the x-axis do not tell its tilt.
constexpr double kOffAxis = 0.01; // metres

std::string metres(double m)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g m", m);
    return text;
}

const SampleState &placed(const Room &room, int sample, const char *what)
{
    const SampleState &s = room.samples[sample];
    if (!s.linked || s.ambiguous)
        throw RoomError(std::string("the ") + what + " sample (" + room.input->samples[sample].source +
                        ") could not be placed: " +
                        (s.ambiguous ? "its mirror pose fits as well"
                                     : "fewer than two linked stations saw it with a board pose that agrees"));
    return s;
}

// Every pose of the start through p_world = k Q (p - o).
void transform(Room &room, double k, const Mat33 &Q, const Vec3 &o)
{
    for (Station &station : room.stations) {
        if (!station.linked)
            continue;
        station.world_from_station.R = Q * station.world_from_station.R;
        station.world_from_station.t = k * (Q * (station.world_from_station.t - o));
    }
    for (SampleState &sample : room.samples) {
        sample.world_from_board.R = Q * sample.world_from_board.R;
        sample.world_from_board.t = k * (Q * (sample.world_from_board.t - o));
    }
    room.layout_scale *= k;
}

} // namespace

// R_y(beta) R_z(alpha) nearest to R: beta from where R takes the z axis
// (its tilt in the x-z plane), alpha from what is left.
Mat33 Levelled(const Mat33 &R)
{
    const Vec3 z{R[0][2], R[1][2], R[2][2]};
    const double beta = std::atan2(z[0], z[2]);
    const Mat33 Ry = RotationFromVector({0, beta, 0});
    const Mat33 rest = Transposed(Ry) * R;
    const double alpha = std::atan2(rest[1][0], rest[0][0]);
    return Ry * RotationFromVector({0, 0, alpha});
}

void MoveIntoWorld(Room &room)
{
    const std::vector<Sample> &samples = room.input->samples;
    if (room.origin < 0) {
        // The first sample's board frame.
        int first = -1;
        for (std::size_t s = 0; s < samples.size() && first < 0; ++s)
            if (room.samples[s].linked && !room.samples[s].ambiguous)
                first = static_cast<int>(s);
        if (first < 0)
            throw RoomError("no sample could be placed among the linked stations");
        const Pose inverse = Inverse(room.samples[first].world_from_board);
        transform(room, 1.0, inverse.R, room.samples[first].world_from_board.t);
        room.samples[first].world_from_board = Pose{};
        room.world_frame = "the board frame of the first sample placed (" + samples[first].source + ")";
        room.origin = -1;
        room.reference = first;
        return;
    }
    const SampleState &origin = placed(room, room.origin, "origin");
    if (room.x_axis < 0) {
        const Pose inverse = Inverse(origin.world_from_board);
        transform(room, 1.0, inverse.R, origin.world_from_board.t);
        room.samples[room.origin].world_from_board = Pose{};
        room.world_frame = "the board frame of the origin sample (" + samples[room.origin].source + ")";
        room.reference = room.origin;
        return;
    }
    const SampleState &x_axis = placed(room, room.x_axis, "x-axis");
    const Vec3 o = origin.world_from_board.t;
    const Vec3 along = x_axis.world_from_board.t - o;
    const double length = Norm(along);
    if (!(length > kOffAxis))
        throw RoomError("the x-axis sample lies at the origin sample");
    const Vec3 x = (1.0 / length) * along;

    // The floor's normal: across x, the direction across which the floor
    // samples spread least; without floor samples off the axis, the origin
    // board's z axis.
    Mat33 scatter{};
    int off_axis = 0;
    std::vector<int> floor;
    for (int f : room.floor) {
        const SampleState &s = room.samples[f];
        if (!s.linked || s.ambiguous)
            continue;
        floor.push_back(f);
        Vec3 d = s.world_from_board.t - o;
        d = d - Dot(d, x) * x;
        off_axis += Norm(d) > kOffAxis;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                scatter[r][c] += d[r] * d[c];
    }
    room.floor = floor;
    Vec3 z;
    room.levelled_origin = off_axis == 0;
    if (!room.levelled_origin) {
        const SymmetricEigen eig = SymmetricEigen3(scatter);
        const Vec3 in_floor{eig.vectors[0][0], eig.vectors[1][0], eig.vectors[2][0]};
        z = Normalized(Cross(x, in_floor));
        // +z towards the stations.
        double up = 0;
        for (const Station &station : room.stations)
            if (station.linked)
                up += Dot(station.world_from_station.t - o, z);
        if (up < 0)
            z = -1.0 * z;
    } else {
        const Mat33 &R = origin.world_from_board.R;
        const Vec3 zb{R[0][2], R[1][2], R[2][2]};
        z = Normalized(zb - Dot(zb, x) * x);
    }
    const Vec3 y = Cross(z, x);
    const Mat33 Q{x, y, z};
    const double k = room.input->x_axis_distance ? *room.input->x_axis_distance / length : 1.0;
    transform(room, k, Q, o);

    // Onto the constraints exactly.
    room.samples[room.origin].world_from_board.t = {0, 0, 0};
    if (room.levelled_origin)
        room.samples[room.origin].world_from_board.R = Levelled(room.samples[room.origin].world_from_board.R);
    Vec3 &xt = room.samples[room.x_axis].world_from_board.t;
    xt = {room.input->x_axis_distance ? *room.input->x_axis_distance : xt[0], 0, 0};
    for (int f : room.floor)
        room.samples[f].world_from_board.t[2] = 0;

    room.world_frame = "origin sample (" + samples[room.origin].source + ") at (0, 0, 0), x-axis sample (" +
                       samples[room.x_axis].source + ") on +x";
    if (room.input->x_axis_distance)
        room.world_frame += " at " + metres(*room.input->x_axis_distance) + ", which sets the scale";
    if (!room.levelled_origin)
        room.world_frame += ", " + std::to_string(room.floor.size()) + " floor samples at z = 0";
    else
        room.world_frame += ", the floor's tilt about x from the origin board's z axis";
    room.reference = -1;
}

} // namespace orthopose::room::detail
