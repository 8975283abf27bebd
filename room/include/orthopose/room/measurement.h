// SPDX-License-Identifier: MIT
// One raw sweep measurement, as a capture file holds it: the time, the
// station, the sensor, the sweep and the raw angle (before the station's
// factory calibration is taken out).
#ifndef ORTHOPOSE_ROOM_MEASUREMENT_H
#define ORTHOPOSE_ROOM_MEASUREMENT_H

namespace orthopose::room {

inline constexpr int kMaxStations = 16; // station 0 to 15
inline constexpr int kMaxSensors = 32;  // sensor 0 to 31

struct Measurement {
    double time = 0;  // seconds
    int station = 0;  // 0 to kMaxStations - 1
    int sensor = 0;   // 0 to kMaxSensors - 1
    int sweep = 0;    // 0 or 1
    double angle = 0; // radians, raw

    friend bool operator==(const Measurement &, const Measurement &) = default;
};

} // namespace orthopose::room

#endif
