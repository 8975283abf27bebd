// SPDX-License-Identifier: MIT
// What the tracker reads: sweep angles, one sweep of one sensor by one
// station each, and the object's inertial samples where it has an IMU.
#ifndef ORTHOPOSE_TRACKING_MEASUREMENT_H
#define ORTHOPOSE_TRACKING_MEASUREMENT_H

#include <orthopose/formats/capture.h>
#include <orthopose/linalg/matrix3.h>

namespace orthopose::tracking {

// One raw sweep angle, as the receiver measured it (the station's factory
// calibration still in it): a capture's measurement. station is the
// station's id as in the system configuration, sensor an index into the
// object's sensor layout, sweep 0 or 1 (LH1 horizontal / vertical rotor,
// LH2 first / second plane).
using Measurement = formats::Measurement;

// One inertial sample of the object, in the object's own frame. A sample
// without a gyroscope reading (or an accelerometer reading) has
// has_gyro (has_accel) false; the values are then not read.
struct ImuSample {
    double time = 0;     // seconds, the receiver's clock
    bool has_gyro = false;
    bool has_accel = false;
    linalg::Vec3 gyro{};  // angular rate, rad/s, right-handed about the object's axes
    linalg::Vec3 accel{}; // specific force (acceleration minus gravity), m/s^2: +9.81 up at rest
};

} // namespace orthopose::tracking

#endif
