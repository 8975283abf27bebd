// SPDX-License-Identifier: MIT
#include <orthopose/eval/scene_draw.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <orthopose/eval/station_outliers.h>
#include <orthopose/linalg/matrix3.h>

namespace orthopose::eval {
namespace {

// Bounds the redraws in DrawScene, so a setting in which the station cannot see enough sensors
// ends in an exception instead of an endless loop.
constexpr int kMaxAttempts = 1000;

// The SplitMix64 finaliser: spreads nearby keys over the whole seed space.
std::uint64_t Mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// Depends on nothing but its arguments, so a scene can be drawn again from its index without
// drawing those before it.
std::uint64_t StreamSeed(std::uint64_t seed, int index, int stream) {
    return Mix(Mix(seed) ^ (2 * static_cast<std::uint64_t>(index) + stream));
}

double UniformIn(sim::NoiseSource& rng, double lo, double hi) { return lo + (hi - lo) * rng.Uniform(); }

// Puts the station at the given distance from the layout's centroid. The order of the draws is
// part of the result: swapping two of them changes every scene of a given seed.
sim::Pose DrawPose(const sim::Layout& layout, double distance, double field_of_view, sim::NoiseSource& rng) {
    sim::Placement placement;
    placement.target = sim::Centroid(layout);
    placement.distance = distance;
    placement.azimuth = UniformIn(rng, -std::numbers::pi, std::numbers::pi);
    // The elevation is drawn between -20 and 60 degrees and turned into a height: at a distance of
    // 2 m, 30 degrees give 1 m.
    placement.height = distance * std::sin(UniformIn(rng, -20 * kDegree, 60 * kDegree));
    placement.roll = UniformIn(rng, -30 * kDegree, 30 * kDegree);
    // Aims the station so that the centroid falls on a random direction in the field of view
    // instead of always on the axis.
    const std::array<double, 2> aim = sim::SweepAngles(sim::RandomConeDirection(rng, field_of_view));
    placement.aim0 = aim[0];
    placement.aim1 = aim[1];
    return sim::PlaceStation(placement);
}

// What a real station of the model measures at the pose: the corrected
// angles for the solvers of ideal stations, and the raw ones.
Problem MeasureStation(const sim::Layout& layout, const sim::Pose& pose, const StationModel& model,
                       const sim::SimOptions& options, sim::NoiseSource& noise, int outliers,
                       sim::NoiseSource& contamination) {
    StationInput input;
    input.model = model;
    input.raw = sim::PackStation(layout, sim::SimulateStation(layout, pose, model, options, noise));
    // The gross errors go in before either packing, so the raw angles and both ideal versions
    // carry the same ones.
    ContaminateRawAngles(input.raw, outliers, contamination);
    input.ignored = sim::PackIdealPairs(input.raw, model, false);
    Problem problem = sim::PackIdealPairs(input.raw, model, true);
    // Moved last, since both packings still read input.raw.
    problem.station = std::move(input);
    return problem;
}

// Gives `count` distinct columns of the problem a gross error on one sweep.
void Contaminate(Scene& scene, int count, sim::NoiseSource& rng) {
    // Without this check the resize below would lengthen the order with zeros and hit column 0
    // repeatedly.
    if (count > scene.problem.n) throw std::invalid_argument("more outliers than sensors seen");
    // The first entries of a random permutation are distinct columns, with no need to redraw
    // duplicates.
    std::vector<int> order = sim::RandomOrder(scene.problem.n, rng);
    order.resize(static_cast<std::size_t>(count));
    // Ascending order is required by the binary search in FitAtTruth.
    std::sort(order.begin(), order.end());
    for (int column : order) {
        const int axis = rng.Uniform() < 0.5 ? 0 : 1;
        // Size and sign are drawn apart, so the error lies between kOutlierMin and kOutlierMax on
        // either side and not in the gap around zero.
        const double magnitude = UniformIn(rng, kOutlierMin, kOutlierMax);
        float& angle = scene.problem.S_in[axis][column];
        angle = static_cast<float>(angle + (rng.Uniform() < 0.5 ? -magnitude : magnitude));
    }
    scene.outliers = std::move(order);
}

} // namespace

const char* StationName(const Setting& setting) {
    if (!setting.station) return "ideal";
    return *setting.station == STATION_LH1 ? "LH1" : "LH2";
}

// Draws poses until the station sees at least min_points sensors. Geometry and noise have
// generators of their own, so noise draws do not shift the poses.
Scene DrawScene(const sim::Layout& layout, const Setting& setting, const DrawOptions& options, int index) {
    sim::NoiseSource geometry(StreamSeed(options.seed, index, 0));
    sim::NoiseSource noise(StreamSeed(options.seed, index, 1));
    sim::NoiseSource contamination(StreamSeed(options.seed, index, 2));
    const sim::SimOptions sim_options{options.max_incidence, options.field_of_view, setting.noise_sigma,
                                      options.axis_dropout};
    // The generators are not reseeded between attempts; each attempt continues their sequences,
    // otherwise it would repeat the rejected scene.
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Scene scene;
        if (setting.station) {
            // The calibration is taken from the geometry stream before the pose, so the same index
            // gives a different pose here than for an ideal station.
            const StationModel model = sim::RandomCalibration(*setting.station, geometry);
            scene.truth = DrawPose(layout, setting.distance, options.field_of_view, geometry);
            scene.problem =
                MeasureStation(layout, scene.truth, model, sim_options, noise, options.station_outliers, contamination);
        } else {
            scene.truth = DrawPose(layout, setting.distance, options.field_of_view, geometry);
            scene.problem = sim::PackSeen(layout, sim::Simulate(layout, scene.truth, sim_options, noise));
        }
        if (scene.problem.n < options.min_points) continue;
        scene.problem.noise_sigma = setting.noise_sigma;
        if (setting.outliers > 0) {
            if (setting.station) throw std::invalid_argument("outliers are drawn for the ideal station only");
            // Seeded afresh after the scene is accepted, so the random choices do not depend on
            // how many numbers the attempts used up.
            sim::NoiseSource contamination(Mix(StreamSeed(options.seed, index, 1) ^ 0x6f75746c69657273u));
            Contaminate(scene, setting.outliers, contamination);
        }
        // The centroid in the station's frame; its angle from the y axis, in radians, is the
        // off-axis angle. A centroid at (1, 1, 0) gives pi / 4.
        const sim::Vec3 c = sim::Apply(scene.truth, sim::Centroid(layout));
        scene.off_axis = std::acos(c[1] / linalg::Norm(c));
        return scene;
    }
    throw std::runtime_error("the station sees fewer than " + std::to_string(options.min_points) +
                             " sensors in every one of " + std::to_string(kMaxAttempts) + " draws");
}

} // namespace orthopose::eval
