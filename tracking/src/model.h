// SPDX-License-Identifier: MIT
// The station model as the tracker evaluates it: the angle of one sweep at
// a world point with its gradient in the world frame, and the rays of
// corrected angles.
#ifndef ORTHOPOSE_TRACKING_SRC_MODEL_H
#define ORTHOPOSE_TRACKING_SRC_MODEL_H

#include <cmath>
#include <numbers>

#include <orthopose/linalg/matrix3.h>
#include <orthopose/stations/station_model.h>
#include <orthopose/tracking/room.h>

namespace orthopose::tracking::detail {

using linalg::Mat33;
using linalg::Vec3;

// a wrapped into (-pi, pi].
inline double WrapAngle(double a)
{
    if (a > std::numbers::pi || a <= -std::numbers::pi)
        a -= 2 * std::numbers::pi * std::ceil((a - std::numbers::pi) / (2 * std::numbers::pi));
    return a;
}

// The angle of `sweep` of the station at p_world and its gradient with
// respect to p_world. False where the point is not in front of the station
// (y' <= 0 in frame S, where the model means nothing) or the angle is not
// finite.
inline bool PredictAngle(const TrackedStation &station, int sweep, const Vec3 &p_world, double &angle,
                         Vec3 &gradient_world)
{
    const Vec3 p_S = station.ToStation(p_world);
    if (!(p_S[1] > 0))
        return false;
    double g[3];
    PreparedSweepAngle(&angle, g, &station.prepared, sweep, p_S.data());
    const Mat33 &M = station.S_from_world;
    for (int j = 0; j < 3; ++j)
        gradient_world[j] = M[0][j] * g[0] + M[1][j] * g[1] + M[2][j] * g[2];
    return std::isfinite(angle);
}

// The world ray along which the station saw a sensor on both sweeps (raw
// angles, calibration removed by the receivers' correction): a unit
// direction from the station's origin. False when the correction did not
// converge or the direction is not finite.
inline bool SensorRay(const TrackedStation &station, const double raw[2], Vec3 &direction_world)
{
    double ideal[2];
    if (!StationCorrectAngles(ideal, &station.model, raw))
        return false;
    Vec3 d_S;
    StationIdealDirection(d_S.data(), station.model.generation, ideal);
    direction_world = linalg::Normalized(station.DirectionToWorld(d_S));
    return std::isfinite(direction_world[0]) && std::isfinite(direction_world[1]) && std::isfinite(direction_world[2]);
}

} // namespace orthopose::tracking::detail

#endif
