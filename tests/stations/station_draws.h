// SPDX-License-Identifier: MIT
// Random stations and points for the station model tests: calibrations from
// the ranges seen on real units, points across the field of view.
#ifndef ORTHOPOSE_TESTS_STATIONS_STATION_DRAWS_H
#define ORTHOPOSE_TESTS_STATIONS_STATION_DRAWS_H

#include <orthopose/stations/station_model.h>

#include <cmath>
#include <numbers>
#include <random>

namespace station_test {

struct Point {
    double v[3];
};

struct Direction {
    double v[2];
};

inline double uniform(std::mt19937_64 &rng, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// LH2: tilt0 in -[0.040, 0.052], tilt1 in +[0.040, 0.052], phase0 0, phase1
// and gibmag within +-0.008, gibphase any, and the curve and ogee values of
// real units (carried, not applied). LH1: phase within +-0.055, tilt and
// curve within +-0.007, gibmag within +-0.017, gibphase any.
inline StationModel random_model(StationGeneration generation, std::mt19937_64 &rng)
{
    constexpr double pi = std::numbers::pi;
    StationModel m{};
    m.generation = generation;
    for (int s = 0; s < 2; ++s) {
        SweepCalibration &c = m.sweep[s];
        if (generation == STATION_LH2) {
            c.tilt = (s == 0 ? -1 : 1) * uniform(rng, 0.040, 0.052);
            c.phase = s == 0 ? 0.0 : uniform(rng, -0.008, 0.008);
            c.gibmag = uniform(rng, -0.008, 0.008);
            c.curve = uniform(rng, -0.45, 0.45);
            c.ogeemag = uniform(rng, -0.5, 0.0);
            c.ogeephase = uniform(rng, 0.0, 2.5);
        } else {
            c.phase = uniform(rng, -0.055, 0.055);
            c.tilt = uniform(rng, -0.007, 0.007);
            c.curve = uniform(rng, -0.007, 0.007);
            c.gibmag = uniform(rng, -0.017, 0.017);
        }
        c.gibphase = uniform(rng, -pi, pi);
    }
    return m;
}

// A point of frame S between 0.3 and 8 m away, within 70 degrees left or
// right of the station's axis and 55 degrees above or below it.
inline Point random_point(std::mt19937_64 &rng)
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
