// SPDX-License-Identifier: MIT
/*
 * Real base stations in the simulator: stations of both generations with a
 * factory calibration drawn from the ranges seen on real units, the raw
 * angles they report through their model (<orthopose/stations/station_model.h>)
 * with the noise measured on real units, and those angles packed for
 * MleSolveStation, or as ideal angles for MleSolve, raw or corrected.
 *
 * Frames as in scene_sim.h: a station's frame S looks along +y; Pose is
 * station_from_object into S. The random numbers come from NoiseSource, as
 * everywhere in the simulator.
 */
#ifndef ORTHOPOSE_TESTING_STATION_SIM_H
#define ORTHOPOSE_TESTING_STATION_SIM_H

#include <vector>

#include <orthopose/solvers/mle_station.h>
#include <orthopose/stations/station_model.h>
#include <orthopose/testing/scene_sim.h>

namespace orthopose::sim {

// The angle noise of real stations, one standard deviation per angle in
// radians, as measured on recordings of real units: 2.7e-5 to 5e-5 rad for
// LH2, 5.4e-5 to 7.1e-5 rad for LH1.
inline constexpr double kLh2Noise = 3e-5;
inline constexpr double kLh1Noise = 6.5e-5;

// kLh1Noise or kLh2Noise; throws std::invalid_argument for another
// generation.
double RealisticNoise(StationGeneration generation);

// A factory calibration from the ranges seen on real units, each value
// uniform in its range, sweep 0 then sweep 1, each in the order written:
//   LH2: tilt in -[0.040, 0.052] (sweep 0) or +[0.040, 0.052] (sweep 1),
//        phase 0 (sweep 0, no draw) or in [-0.008, 0.008] (sweep 1), gibmag
//        in [-0.008, 0.008], gibphase in [-pi, pi), and curve in
//        [-0.45, 0.45], ogeemag in [-0.5, 0] and ogeephase in [0, 2.5] as
//        real units carry them (the model does not apply them);
//   LH1: phase in [-0.055, 0.055], tilt and curve in [-0.007, 0.007],
//        gibmag in [-0.017, 0.017], gibphase in [-pi, pi); ogee 0.
// Throws std::invalid_argument for another generation.
StationModel RandomCalibration(StationGeneration generation, NoiseSource& rng);

// The raw angles that the station of the model reports for the sensors at
// the pose: Simulate with the model's angles (StationAngles of each sensor's
// point in frame S) in place of the ideal ones, the same visibility, noise
// and dropout, from the same random numbers in the same order.
Observation SimulateStation(const Layout& layout, const Pose& pose, const StationModel& model,
                            const SimOptions& options, NoiseSource& noise);

// What MleSolveStation reads: every angle seen, sensor by sensor in layout
// order, sweep 0 before sweep 1 (sensor i is column i), and the positions of
// the layout at single precision.
struct StationPoints {
    std::vector<StationMeasurement> measurements;
    float X_in[3][kMaxSensors] = {};
};

StationPoints PackStation(const Layout& layout, const Observation& observation);

// The root mean square over the measurements of the model's angle at the
// pose less the measured one, in radians (the model's angles lie within
// (-pi, pi] of the measured ones in front of the station); NaN for none.
double StationReprojectionRms(const Pose& pose, const StationModel& model, const StationPoints& points);

// MleSolve's input from the sensors measured on both sweeps, by sensor
// index: the float angles that MleSolveStation reads, taken as the ideal LH1
// pair (h, v) and written as MleSolve reads it, (-h, v). With `correct`
// false the raw angles are taken as ideal (an LH2 station's plane angles
// turned into the pair by Lh2PlanesToPair): the calibration ignored. With
// `correct` true the receivers' correction (StationCorrectAngles) comes
// first. Throws std::invalid_argument for a measurement that names no sensor
// or sweep, or a model of no known generation.
SolverPoints PackIdealPairs(const StationPoints& points, const StationModel& model, bool correct);

} // namespace orthopose::sim

#endif
