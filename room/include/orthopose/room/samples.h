// SPDX-License-Identifier: MIT
// Samples: what the stations saw of the board while it held one pose.
//
// A static capture (the board lying still, as at the origin, on the x-axis
// or at a floor point) becomes one sample: per station, sensor and sweep the
// robust mean of its measurements. A moving capture (the board carried
// around the room) becomes one sample per time window that holds
// measurements of at least two stations; the windows are the intervals
// [k w, (k + 1) w) of the capture's clock, w the window length, so that the
// same measurements always fall into the same windows.
//
// The robust mean of n values is the mean of those within 3.5 robust
// standard deviations (1.4826 times the median absolute deviation) of their
// median, or within a microradian of it when more than half of the values
// are equal. Reflections, which put a few measurements far from the others,
// are left out so; of two values both are kept.
#ifndef ORTHOPOSE_ROOM_SAMPLES_H
#define ORTHOPOSE_ROOM_SAMPLES_H

#include <span>
#include <string>
#include <vector>

#include <orthopose/room/measurement.h>
#include <orthopose/room_export.h>

namespace orthopose::room {

// What a sample tells about the world frame besides its angles.
enum class SampleRole {
    kOrigin, // the board's origin is the world's origin
    kXAxis,  // the board's origin lies on the world's +x axis
    kFloor,  // the board's origin lies on the floor, z = 0
    kMoving, // anywhere
};

// The angle of one sensor in one sweep of one station in a sample: the
// robust mean of `count` measurements.
struct SampleAngle {
    int station = 0;
    int sensor = 0;
    int sweep = 0;
    double angle = 0; // radians, raw
    int count = 0;
};

struct Sample {
    SampleRole role = SampleRole::kMoving;
    std::string source; // where it came from, for reports: a file name and a time
    double time = 0;    // seconds: the start of its window, or of a static capture
    // Ordered by station, then sensor, then sweep; one entry per triple.
    std::vector<SampleAngle> angles;

    // The number of distinct stations among the angles.
    ORTHOPOSE_ROOM_EXPORT int StationCount() const;
};

// One sample from a static capture. std::invalid_argument for an empty
// capture, or a measurement whose station, sensor or sweep is out of range
// or whose time or angle is not finite (naming its index).
ORTHOPOSE_ROOM_EXPORT Sample SampleFromStaticCapture(std::span<const Measurement> capture, SampleRole role,
                                                     const std::string &source);

// The samples of a moving capture, in time order, each with role kMoving.
// Windows with measurements of fewer than two stations are left out.
// std::invalid_argument as above, or for a window that is not positive and
// finite.
ORTHOPOSE_ROOM_EXPORT std::vector<Sample> SamplesFromMovingCapture(std::span<const Measurement> capture,
                                                                   const std::string &source,
                                                                   double window = 0.02);

// The robust mean described above of a non-empty set of values (their order
// does not matter); sets *kept to the number of values it averaged.
ORTHOPOSE_ROOM_EXPORT double RobustMean(std::span<const double> values, int *kept = nullptr);

} // namespace orthopose::room

#endif
