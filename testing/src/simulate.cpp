// SPDX-License-Identifier: MIT
// The measurement model: visibility, sweep angles (ideal, or through a
// station's model), noise and dropout.
#include <cmath>
#include <numbers>

#include <orthopose/testing/scene_sim.h>
#include <orthopose/testing/station_sim.h>
#include <orthopose/testing/vector_ops.h>

namespace orthopose::sim {

std::array<double, 2> SweepAngles(const Vec3& p) { return {std::atan2(p[0], p[1]), std::atan2(p[2], p[1])}; }

namespace {

// Simulate with the angles of a point of the station's frame that
// angles(p) gives.
template <class Angles>
Observation Observe(const Layout& layout, const Pose& pose, const SimOptions& options, NoiseSource& noise,
                    Angles&& angles) {
    const double min_facing = std::cos(options.max_incidence);
    const double min_on_axis = std::cos(options.field_of_view);
    // Limits of pi or more hold everywhere, also where rounding puts the
    // cosines just beyond -1.
    const bool any_facing = options.max_incidence >= std::numbers::pi;
    const bool any_direction = options.field_of_view >= std::numbers::pi;
    Observation out;
    out.reserve(layout.size());
    for (const Sensor& sensor : layout) {
        const std::array<double, 2> n = noise.GaussianPair();
        const std::array<double, 2> drop = {noise.Uniform(), noise.Uniform()};

        const Vec3 p = Apply(pose, sensor.position);
        Reading reading;
        reading.range = Norm(p);
        // Cosine of the angle between the normal and the way back to the station.
        const double facing = -Dot(pose.R * sensor.normal, p) / reading.range;
        reading.incidence = std::acos(std::fmin(1.0, std::fmax(-1.0, facing)));
        const bool visible = (any_facing || facing >= min_facing) &&
                             (any_direction || p[1] >= min_on_axis * reading.range);
        const std::array<double, 2> angle = angles(p);
        for (int axis = 0; axis < 2; ++axis) {
            reading.seen[axis] = visible && !(drop[axis] < options.axis_dropout);
            reading.angle[axis] = angle[axis] + options.noise_sigma * n[axis];
        }
        out.push_back(reading);
    }
    return out;
}

} // namespace

Observation Simulate(const Layout& layout, const Pose& pose, const SimOptions& options, NoiseSource& noise) {
    return Observe(layout, pose, options, noise, SweepAngles);
}

Observation SimulateStation(const Layout& layout, const Pose& pose, const StationModel& model,
                            const SimOptions& options, NoiseSource& noise) {
    PreparedStation station;
    StationPrepare(&station, &model);
    return Observe(layout, pose, options, noise, [&station](const Vec3& p) {
        std::array<double, 2> angle;
        PreparedAngles(angle.data(), nullptr, &station, p.data());
        return angle;
    });
}

} // namespace orthopose::sim
