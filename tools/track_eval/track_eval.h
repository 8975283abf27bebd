// SPDX-License-Identifier: MIT
// The tracker's evaluation: on simulated rooms with known truth, and on the
// real recordings against motion capture.
#ifndef ORTHOPOSE_TOOLS_TRACK_EVAL_TRACK_EVAL_H
#define ORTHOPOSE_TOOLS_TRACK_EVAL_TRACK_EVAL_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <orthopose/tracking/pose_csv.h>

namespace orthopose::track_eval {

struct SimSettings {
    std::uint64_t seed = 1;
    double duration = 12; // seconds per scenario
};

// The simulated scenarios' table (stdout), progress on stderr.
void RunSimulation(const SimSettings &settings, std::FILE *out);
// The filter's noise settings swept on the simulated paths.
void RunTuning(const SimSettings &settings, std::FILE *out);

struct RealSettings {
    std::filesystem::path directory; // the recordings: one folder per set
    std::filesystem::path plots;     // where to write SVG plots; empty: none
};

void RunReal(const RealSettings &settings, std::FILE *out);

// The standard deviation of each coordinate of each place's positions,
// pooled as the root mean square over places and axes (metres). Places with
// fewer than two positions are left out; NaN when none is left.
double PooledJitter(const std::vector<tracking::PoseTrack> &places);

} // namespace orthopose::track_eval

#endif
