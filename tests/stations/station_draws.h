// SPDX-License-Identifier: MIT
// Random stations and points for the station model tests: calibrations from
// the ranges seen on real units (the simulator's RandomCalibration), points
// across the field of view.
#ifndef ORTHOPOSE_TESTS_STATIONS_STATION_DRAWS_H
#define ORTHOPOSE_TESTS_STATIONS_STATION_DRAWS_H

#include <orthopose/stations/station_model.h>
#include <orthopose/testing/station_sim.h>

#include <cmath>
#include <numbers>

namespace station_test {

using Rng = orthopose::sim::NoiseSource;

struct Point {
    double v[3];
};

struct Direction {
    double v[2];
};

inline double uniform(Rng &rng, double lo, double hi) { return lo + (hi - lo) * rng.Uniform(); }

inline StationModel random_model(StationGeneration generation, Rng &rng)
{
    return orthopose::sim::RandomCalibration(generation, rng);
}

// A point of frame S between 0.3 and 8 m away, within 70 degrees left or
// right of the station's axis and 55 degrees above or below it.
inline Point random_point(Rng &rng)
{
    constexpr double deg = std::numbers::pi / 180;
    const double azimuth = uniform(rng, -70 * deg, 70 * deg);
    const double elevation = uniform(rng, -55 * deg, 55 * deg);
    const double d = uniform(rng, 0.3, 8.0);
    return {{d * std::cos(elevation) * std::sin(azimuth), d * std::cos(elevation) * std::cos(azimuth),
             d * std::sin(elevation)}};
}

} // namespace station_test

#endif
