// SPDX-License-Identifier: MIT
// The tracker's evaluation: on simulated rooms with known truth, and on the
// real recordings against motion capture.
#ifndef ORTHOPOSE_TOOLS_TRACK_EVAL_TRACK_EVAL_H
#define ORTHOPOSE_TOOLS_TRACK_EVAL_TRACK_EVAL_H

#include <cstdint>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <string>
#include <vector>

#include <orthopose/formats/system_config.h>
#include <orthopose/stations/station_model.h>
#include <orthopose/testing/tracking_sim.h>
#include <orthopose/tracking/compare.h>
#include <orthopose/tracking/pose_csv.h>

namespace orthopose::track_eval {

struct SimSettings {
    std::uint64_t seed = 1;
    double duration = 12; // seconds per scenario
};

// A simulated scenario: a room of one generation, the board or the
// headset on its path, occlusions of whole stations, reflections, an IMU,
// and the tracker told a calibration pose_error off.
struct Scenario {
    std::string name;
    StationGeneration generation = STATION_LH2;
    int stations = 2;
    bool headset = false;
    std::vector<sim::Occlusion> occlusions;
    double reflection_rate = 0.02;
    double imu_rate = 0;
    double pose_error = 0;
};

// The scenarios of the table.
std::vector<Scenario> Scenarios();

// The errors of a track against the truth.
struct Errors {
    tracking::ErrorStats position, rotation; // metres, radians
    double within_3_sigma = 0; // share of poses with every axis within 3 sigma
    double max_jump = 0;       // at the occlusions' edges, in sigma
};

struct ScenarioFigures {
    Errors frames, filter;
    tracking::ErrorStats beams, beams_clean; // crossing beams; over frames without a reflection
    tracking::ErrorStats filter_on_beam_frames; // the filter where crossing beams give a position
    std::size_t reflections = 0, reflections_frame_rejected = 0, reflections_filter_taken = 0;
    std::size_t measurements = 0, restarts = 0;
    double seconds = 0; // the tracker's time
};

ScenarioFigures RunScenario(const Scenario &scenario, const SimSettings &settings);

// The simulated scenarios' table (stdout), progress on stderr.
void RunSimulation(const SimSettings &settings, std::FILE *out);
// The filter's noise settings swept on the simulated paths.
void RunTuning(const SimSettings &settings, std::FILE *out);

struct RealSettings {
    std::filesystem::path directory; // the recordings: one folder per set
    std::filesystem::path plots;     // where to write SVG plots; empty: none
    std::filesystem::path systems;   // where to write the calibrated configurations; empty: none
};

void RunReal(const RealSettings &settings, std::FILE *out);

// One estimator's figures on a set: the RMS position error after the rigid
// fit to the motion capture over all places, the pooled jitter (metres),
// the poses compared and the comparison itself.
struct Figures {
    double rms = std::numeric_limits<double>::quiet_NaN(), jitter = std::numeric_limits<double>::quiet_NaN();
    std::size_t count = 0;
    std::size_t places = 0; // the places with a pose in their window
    tracking::Comparison comparison;
};

struct SetFigures {
    std::string name;
    bool beam_set = false; // the receiver computed crossing beams (else its Kalman filter)
    std::string calibration; // what the calibration from the set's own angles found
    formats::SystemConfig calibrated; // the stations so calibrated
    Figures frames_file, filter_file, beams_file;
    Figures frames_calibrated, filter_calibrated, beams_calibrated;
    Figures theirs; // the receiver's own estimate of the set
};

// A set of recordings: its system-config.yaml, log00.. and mocap00.npy.. .
SetFigures EvaluateSet(const std::filesystem::path &set);
// The sets of a folder of recordings, in order.
std::vector<std::filesystem::path> RealSets(const std::filesystem::path &directory);

// The standard deviation of each coordinate of each place's positions,
// pooled as the root mean square over places and axes (metres). Places with
// fewer than two positions are left out; NaN when none is left.
double PooledJitter(const std::vector<tracking::PoseTrack> &places);

} // namespace orthopose::track_eval

#endif
