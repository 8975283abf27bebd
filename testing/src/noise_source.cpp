// SPDX-License-Identifier: MIT
// Portable uniform and Gaussian numbers from std::mt19937_64.
#include <cmath>
#include <numbers>

#include <orthopose/testing/scene_sim.h>

namespace orthopose::sim {

double NoiseSource::Uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

std::array<double, 2> NoiseSource::GaussianPair() {
    const double u1 = 1.0 - Uniform(); // in (0, 1], so the logarithm is finite
    const double u2 = Uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double theta = 2.0 * std::numbers::pi * u2;
    return {r * std::cos(theta), r * std::sin(theta)};
}

} // namespace orthopose::sim
