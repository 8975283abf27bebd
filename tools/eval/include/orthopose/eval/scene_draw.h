// SPDX-License-Identifier: MIT
// Random scenes for the evaluation: a station at a set distance from the
// object, the object somewhere in its field of view, and the angles it
// measures.
//
// Scene `index` of a run depends only on the run's seed, the setting and the
// index, never on the thread that draws it. The geometry and the noise come
// from two streams keyed by (seed, index) alone, so settings that differ
// only in the noise level share the same geometry and the same standard
// normal draws, scaled; settings of other distances share the directions.
#ifndef ORTHOPOSE_EVAL_SCENE_DRAW_H
#define ORTHOPOSE_EVAL_SCENE_DRAW_H

#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include <orthopose/eval/solver_adapter.h>

namespace orthopose::eval {

inline constexpr double kDegree = std::numbers::pi / 180;

// Scenes where the station sees fewer sensors are drawn again: the iterative
// peer method needs six points, OrthoSolve four. A run may ask for more.
inline constexpr int kMinPoints = 6;

struct Setting {
    double distance = 2;    // metres from the station to the sensors' centroid
    double noise_sigma = 0; // Gaussian angle noise, radians
    // A real station of this generation, its calibration drawn for each
    // scene from the ranges of real units (sim::RandomCalibration); none: the
    // ideal station.
    std::optional<StationGeneration> station = std::nullopt;
    // Sensors seen whose angle on one sweep (either, at random) is off by a
    // gross error, as a reflection or a stale angle would put it: an error
    // uniform in [kOutlierMin, kOutlierMax] rad, of either sign. The ideal
    // station only.
    int outliers = 0;
};

inline constexpr double kOutlierMin = 0.01; // five times MLE_DEFAULT_INLIER_THRESHOLD
inline constexpr double kOutlierMax = 0.1;

// "LH1", "LH2", or "ideal".
const char* StationName(const Setting& setting);

struct DrawOptions {
    std::uint64_t seed = 1;
    // The largest angle off the station's axis at which a sensor is seen and
    // at which the sensors' centroid is placed.
    double field_of_view = 60 * kDegree;
    double max_incidence = sim::SimOptions{}.max_incidence;
    // The fewest sensors a scene may show on both sweeps, at least kMinPoints.
    int min_points = kMinPoints;
    // The chance that a sensor seen misses one sweep (sim::SimOptions).
    double axis_dropout = 0;
    // Real stations: raw angles of each scene contaminated by a gross error
    // (ContaminateRawAngles), before the receivers' correction.
    int station_outliers = 0;
};

struct Scene {
    sim::Pose truth;
    Problem problem;
    double off_axis = 0; // angle of the centroid off the station's +y, radians
    // The columns of problem whose angles carry a gross error, ascending.
    std::vector<int> outliers;
};

// The station looks at the centroid from an azimuth uniform over the full
// turn and an elevation uniform in [-20, 60] degrees, rolled uniformly within
// +-30 degrees, then turned so that the centroid appears in a direction
// uniform over the cone of the field of view. A real station's calibration
// is drawn before the pose, from the same stream, and its angles are its
// model's (sim::SimulateStation). Draws again, up to a limit, until at least
// options.min_points sensors are seen on both sweeps; throws
// std::runtime_error when the limit is reached (a layout the station cannot
// see enough of). The outliers' columns and errors come from a third
// stream keyed by (seed, index), after the scene is drawn, so that a scene
// with outliers is the clean scene of the same index with some angles
// changed.
Scene DrawScene(const sim::Layout& layout, const Setting& setting, const DrawOptions& options, int index);

} // namespace orthopose::eval

#endif
