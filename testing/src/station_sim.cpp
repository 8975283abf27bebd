// SPDX-License-Identifier: MIT
// Real stations in the simulator: calibrations of real units, and the raw
// angles packed for MleSolveStation or as ideal angles for MleSolve.
#include <orthopose/testing/station_sim.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace orthopose::sim {
namespace {

double UniformIn(NoiseSource& rng, double lo, double hi) { return lo + (hi - lo) * rng.Uniform(); }

// An enum variable can hold values outside its named ones, and the callers below treat whatever is
// not LH1 or LH2 as the other generation.
void CheckGeneration(StationGeneration generation) {
    if (generation != STATION_LH1 && generation != STATION_LH2)
        throw std::invalid_argument("a station generation is STATION_LH1 or STATION_LH2");
}

} // namespace

double RealisticNoise(StationGeneration generation) {
    CheckGeneration(generation);
    return generation == STATION_LH1 ? kLh1Noise : kLh2Noise;
}

// Starts from the ideal model and overwrites fields with uniform draws whose ranges depend on the
// generation. The order of the draws is part of the result for a given seed.
StationModel RandomCalibration(StationGeneration generation, NoiseSource& rng) {
    CheckGeneration(generation);
    constexpr double pi = std::numbers::pi;
    StationModel m;
    StationModelIdeal(&m, generation);
    for (int s = 0; s < 2; ++s) {
        SweepCalibration& c = m.sweep[s];
        if (generation == STATION_LH2) {
            // The two planes lean opposite ways: sweep 0 gets a tilt of -0.052 to -0.040, sweep 1
            // one of 0.040 to 0.052.
            c.tilt = (s == 0 ? -1 : 1) * UniformIn(rng, 0.040, 0.052);
            // The first sweep's phase is fixed at zero and takes no draw, so an LH2 station uses 6
            // draws for sweep 0 and 7 for sweep 1.
            c.phase = s == 0 ? 0.0 : UniformIn(rng, -0.008, 0.008);
            c.gibmag = UniformIn(rng, -0.008, 0.008);
            c.gibphase = UniformIn(rng, -pi, pi);
            c.curve = UniformIn(rng, -0.45, 0.45);
            c.ogeemag = UniformIn(rng, -0.5, 0.0);
            c.ogeephase = UniformIn(rng, 0.0, 2.5);
        } else {
            c.phase = UniformIn(rng, -0.055, 0.055);
            c.tilt = UniformIn(rng, -0.007, 0.007);
            c.curve = UniformIn(rng, -0.007, 0.007);
            c.gibmag = UniformIn(rng, -0.017, 0.017);
            c.gibphase = UniformIn(rng, -pi, pi);
        }
    }
    return m;
}

// Unlike PackSeen, this stores the position of each sensor at its own index, and a sensor caught
// by just one sweep still contributes that measurement.
StationPoints PackStation(const Layout& layout, const Observation& observation) {
    if (layout.size() > static_cast<std::size_t>(kMaxSensors) || observation.size() != layout.size())
        throw std::invalid_argument("PackStation needs one reading per sensor of a layout of at most 32");
    StationPoints out;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const int sensor = static_cast<int>(i);
        for (int k = 0; k < 3; ++k) out.X_in[k][sensor] = static_cast<float>(layout[i].position[k]);
        for (int sweep = 0; sweep < 2; ++sweep)
            if (observation[i].seen[sweep])
                out.measurements.push_back({sensor, sweep, static_cast<float>(observation[i].angle[sweep])});
    }
    return out;
}

double StationReprojectionRms(const Pose& pose, const StationModel& model, const StationPoints& points) {
    PreparedStation station;
    // The model is prepared once and then used for each measurement. The result is the root mean
    // square over single sweep angles, so at least one measurement is needed.
    StationPrepare(&station, &model);
    double sum = 0;
    for (const StationMeasurement& m : points.measurements) {
        const Vec3 p = Apply(pose, {points.X_in[0][m.sensor], points.X_in[1][m.sensor], points.X_in[2][m.sensor]});
        double angle;
        PreparedSweepAngle(&angle, nullptr, &station, m.sweep, p.data());
        const double d = angle - m.angle;
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(points.measurements.size()));
}

// Turns raw sweep angles into the pairs SolverPoints holds. Each sensor with both sweeps goes
// through the optional calibration correction, then for LH2 from two tilted planes to a pair, then
// the sign change. With correct false the calibration stays in the angles.
SolverPoints PackIdealPairs(const StationPoints& points, const StationModel& model, bool correct) {
    CheckGeneration(model.generation);
    // Left unset on purpose of the flags below: an entry is read only where both of its sensor's
    // seen flags are true.
    float angle[2][kMaxSensors];
    bool seen[2][kMaxSensors] = {};
    for (const StationMeasurement& m : points.measurements) {
        // Both numbers index the arrays just below, so they are checked before the write. If a
        // sensor and sweep occur twice, the later angle wins.
        if (m.sensor < 0 || m.sensor >= kMaxSensors || (m.sweep != 0 && m.sweep != 1))
            throw std::invalid_argument("PackIdealPairs: a measurement names no sensor or sweep");
        angle[m.sweep][m.sensor] = m.angle;
        seen[m.sweep][m.sensor] = true;
    }
    SolverPoints p;
    for (int s = 0; s < kMaxSensors; ++s) {
        if (!seen[0][s] || !seen[1][s]) continue;
        const double raw[2] = {angle[0][s], angle[1][s]};
        double ideal[2] = {raw[0], raw[1]};
        if (correct) StationCorrectAngles(ideal, &model, raw);
        double pair[2] = {ideal[0], ideal[1]};
        if (model.generation == STATION_LH2) Lh2PlanesToPair(pair, ideal);
        // The first angle changes sign between the station model's convention and that of
        // SolverPoints; the second does not.
        p.S_in[0][p.n] = static_cast<float>(-pair[0]);
        p.S_in[1][p.n] = static_cast<float>(pair[1]);
        for (int k = 0; k < 3; ++k) p.X_in[k][p.n] = points.X_in[k][s];
        ++p.n;
    }
    return p;
}

} // namespace orthopose::sim
