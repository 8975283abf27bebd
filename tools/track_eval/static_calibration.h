// SPDX-License-Identifier: MIT
// The stations' poses from the angles of an object standing still at a few
// places: a small bundle adjustment, standing in for the room calibration
// of a calibration library where none is linked.
//
// Unknowns: the pose of every station but the first (the first keeps the
// pose it is given, which fixes the world frame) and the object's pose at
// each place. Data: per place, the mean raw angle of each station, sensor
// and sweep, with the standard deviation of that mean (the angles'
// scatter over their count, and never below `floor` radians, what the
// model itself may be off by). The scale comes from the object's sensor
// layout alone. Levenberg-Marquardt on the angle residuals through each
// station's model, with central-difference Jacobians.
#ifndef ORTHOPOSE_TOOLS_TRACK_EVAL_STATIC_CALIBRATION_H
#define ORTHOPOSE_TOOLS_TRACK_EVAL_STATIC_CALIBRATION_H

#include <span>
#include <string>
#include <vector>

#include <orthopose/tracking/measurement.h>
#include <orthopose/tracking/pose.h>
#include <orthopose/tracking/room.h>

namespace orthopose::track_eval {

struct StaticPlace {
    std::vector<tracking::Measurement> measurements; // the object still
    tracking::Pose start;                            // world_from_object, a start
};

struct StaticCalibration {
    tracking::Room room;
    std::vector<tracking::Pose> places;
    double rms = 0;      // of the mean angles' residuals, in units of their sigma
    int iterations = 0;
    std::string summary; // what moved, for the report
};

StaticCalibration CalibrateStatic(const tracking::Room &start, const tracking::Body &body,
                                  std::span<const StaticPlace> places, double floor = 2e-5);

} // namespace orthopose::track_eval

#endif
