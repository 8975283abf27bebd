// SPDX-License-Identifier: MIT
// ortho_scene_gen: writes a simulated recorded scene (HMD_points.csv,
// ptinfo.csv, true_pose.txt) and prints a summary of what each station sees.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <orthopose/cli/command_line.h>
#include <orthopose/linalg/matrix3.h>
#include <orthopose/testing/scene_sim.h>

namespace cli = orthopose::cli;
namespace linalg = orthopose::linalg;
namespace sim = orthopose::sim;

namespace {

constexpr const char* kUsage = R"(usage: ortho_scene_gen [options] OUTPUT_DIR

Simulates base stations 0 and 1 looking at a rigid object and writes
OUTPUT_DIR/HMD_points.csv, ptinfo.csv and true_pose.txt.

  --layout FILE        sensors, one "x y z nx ny nz" per line, metres
                       (default: the built-in 32-sensor headset)
  --up X,Y,Z           object-frame direction of the room's up (default 0,0,1)
  --forward X,Y,Z      object-frame direction of azimuth 0 (default 0,1,0)
  --target X,Y,Z       object point the stations aim at (default: the
                       centroid of the sensors)
  --lhN D,H,AZ[,ROLL[,AIM0,AIM1]]
                       station N (0 or 1): distance from the target and
                       height above it in metres; azimuth, roll and the
                       angles at which it sees the target in degrees
                       (default: --lh0 2.5,2,0 and no station 1)
  --lhN-transform R00,R01,R02,T0,R10,R11,R12,T1,R20,R21,R22,T2
                       station N given by its station_from_object transform
  --lhN none           no station N
  --noise SIGMA        Gaussian angle noise in radians (default 0)
  --dropout P          chance that a seen sensor misses one sweep (default 0)
  --max-incidence DEG  largest angle between a sensor's normal and the
                       direction to the station (default 70)
  --fov DEG            largest angle off the station's axis (default 60)
  --seed N             seed of the noise and dropout (default 1)
)";

using cli::UsageError;

// Turns the degrees of the command line into the radians of Placement and SimOptions. --noise is
// already in radians and is not scaled.
constexpr double kDegree = std::numbers::pi / 180;

// Every number of this command line is finite.
double ParseNumber(std::string_view text) { return cli::ParseNumber<double>(text, "not a number", true); }

std::vector<double> ParseList(std::string_view text) { return cli::ParseList(text, "not a number", true); }

// Takes exactly three numbers; a shorter or longer list is refused, never padded or cut.
sim::Vec3 ParseVec3(std::string_view text) {
    const std::vector<double> v = ParseList(text);
    if (v.size() != 3) throw UsageError("expected X,Y,Z: \"" + std::string(text) + "\"");
    return {v[0], v[1], v[2]};
}

// What the command line says of one station.
struct StationArg {
    // kNone is the default, so assigning {} is how a station is switched off.
    enum { kNone, kPlaced, kTransform } kind = kNone;
    // 12 numbers for kTransform, and 3, 4 or 6 for kPlaced. ParseArgs checks the count, so
    // StationPose and TransformPose index without checking again.
    std::vector<double> numbers;
};

// Reads three rows of four, rotation first and translation last: v[4] to v[6] are row 1 of R and
// v[7] is t[1].
sim::Pose TransformPose(const std::vector<double>& v) {
    sim::Pose pose{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) pose.R[r][c] = v[4 * r + c];
        pose.t[r] = v[4 * r + 3];
    }
    // The rows must have length 1 and be at right angles to each other. The tolerance allows for
    // rounded input, but not much: 0.70710678 for the sine and cosine of 45 degrees passes, while
    // 0.7071 is about 2e-5 off and is refused.
    const sim::Mat33& R = pose.R;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            if (std::abs(linalg::Dot(R[a], R[b]) - (a == b ? 1.0 : 0.0)) > 1e-6)
                throw UsageError("the rotation of a transform must be orthonormal");
    // The row test alone lets a mirroring through: diag(1, 1, -1) has orthonormal rows but
    // determinant -1.
    if (linalg::Determinant(R) < 0) throw UsageError("the rotation of a transform must have determinant +1");
    return pose;
}

struct Options {
    std::optional<std::string> layout_file;
    sim::Placement base; // target, up and forward shared by both stations
    // Kept apart from base.target because the default is the centroid of the layout, which is
    // known only once Run has read it.
    std::optional<sim::Vec3> target;
    // Station 0 stands at 2.5 m distance and 2 m height, azimuth 0, unless told otherwise; station
    // 1 is absent.
    StationArg station[2] = {{StationArg::kPlaced, {2.5, 2, 0}}, {}};
    sim::SimOptions sim;
    std::uint64_t seed = 1;
    std::string output;
};

Options ParseArgs(int argc, char** argv) {
    Options opt;
    // Takes i by reference to step onto the value. The error text is built before the step, so it
    // names the option itself.
    const auto value = [&](int& i) -> std::string_view {
        if (i + 1 >= argc) throw UsageError(std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--layout") {
            opt.layout_file = std::string(value(i));
        } else if (arg == "--up") {
            opt.base.up = ParseVec3(value(i));
        } else if (arg == "--forward") {
            opt.base.forward = ParseVec3(value(i));
        } else if (arg == "--target") {
            opt.target = ParseVec3(value(i));
        } else if (arg == "--lh0" || arg == "--lh1" || arg == "--lh0-transform" || arg == "--lh1-transform") {
            // In "--lh1" and "--lh1-transform" alike, character 4 is the station's digit. The
            // whole entry is replaced each time, so the last option for a station wins.
            StationArg& given = opt.station[arg[4] - '0'];
            const std::string_view text = value(i);
            // "--lhN" has 5 characters, so a longer name is the transform form. That form does not
            // know "none" and would refuse it as a number.
            if (arg.size() > 5) {
                given = {StationArg::kTransform, ParseList(text)};
                if (given.numbers.size() != 12) throw UsageError(std::string(arg) + " needs 12 numbers");
            } else if (text == "none") {
                given = {};
            } else {
                given = {StationArg::kPlaced, ParseList(text)};
                // Roll is optional alone, but the two aim angles come only as a pair and after a
                // roll, so 5 numbers are refused.
                const std::size_t n = given.numbers.size();
                if (n != 3 && n != 4 && n != 6)
                    throw UsageError(std::string(arg) + " needs D,H,AZ[,ROLL[,AIM0,AIM1]]");
            }
        } else if (arg == "--noise") {
            opt.sim.noise_sigma = ParseNumber(value(i));
        } else if (arg == "--dropout") {
            opt.sim.axis_dropout = ParseNumber(value(i));
        } else if (arg == "--max-incidence") {
            opt.sim.max_incidence = ParseNumber(value(i)) * kDegree;
        } else if (arg == "--fov") {
            opt.sim.field_of_view = ParseNumber(value(i)) * kDegree;
        } else if (arg == "--seed") {
            const std::string_view text = value(i);
            // from_chars accepts no sign for an unsigned type and reports a number too large
            // through ec. It stops at the first character that doesn't fit, so "12x" is caught by
            // ptr falling short of the end.
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), opt.seed);
            if (ec != std::errc() || ptr != text.data() + text.size())
                throw UsageError("--seed needs an unsigned integer");
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg.starts_with("-") || !opt.output.empty()) {
            // Also reached by a second argument without a dash, since the output is then already
            // set.
            throw UsageError("unexpected argument \"" + std::string(arg) + "\"");
        } else {
            opt.output = std::string(arg);
        }
    }
    if (opt.output.empty()) throw UsageError("no output directory");
    // Run stops at the first absent station and the output numbers stations by position, so a lone
    // station 1 would be dropped. Having neither station is accepted.
    if (opt.station[0].kind == StationArg::kNone && opt.station[1].kind != StationArg::kNone)
        throw UsageError("station 1 needs a station 0");
    if (!(opt.sim.noise_sigma >= 0)) throw UsageError("--noise must not be negative");
    if (!(opt.sim.axis_dropout >= 0 && opt.sim.axis_dropout <= 1))
        throw UsageError("--dropout must lie between 0 and 1");
    return opt;
}

// placement is a copy, so what one station sets does not carry over to the other; up, forward and
// target come from the shared base. Numbers not given keep the Placement defaults: "2.5,2,90,10"
// sets distance 2.5, height 2, azimuth 1.5708 and roll 0.1745 radians, and leaves both aims alone.
sim::Pose StationPose(const StationArg& given, sim::Placement placement) {
    if (given.kind == StationArg::kTransform) return TransformPose(given.numbers);
    const std::vector<double>& v = given.numbers;
    placement.distance = v[0];
    placement.height = v[1];
    placement.azimuth = v[2] * kDegree;
    if (v.size() >= 4) placement.roll = v[3] * kDegree;
    if (v.size() == 6) {
        placement.aim0 = v[4] * kDegree;
        placement.aim1 = v[5] * kDegree;
    }
    return sim::PlaceStation(placement);
}

void PrintSummary(int lh, const sim::StationView& view, int sensors) {
    const sim::Mat44 m = sim::Matrix44(view.pose);
    const sim::Vec3 s = sim::StationPosition(view.pose);
    std::printf("lh %d station_from_object\n", lh);
    for (int r = 0; r < 4; ++r)
        std::printf("  %12.9f %12.9f %12.9f %12.9f\n", m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3]);
    // The position is that of the station in the object's frame. The distance is the length of the
    // translation, so it is measured from the object's origin and differs from a given D when the
    // target lies elsewhere.
    std::printf("  position %.6f %.6f %.6f  distance %.6f\n", s[0], s[1], s[2], linalg::Norm(view.pose.t));
    int seen[2] = {0, 0}, both = 0;
    for (const sim::Reading& r : view.observation) {
        seen[0] += r.seen[0];
        seen[1] += r.seen[1];
        // Counts sensors hit by both sweeps, so it is never more than either single count; dropout
        // can make it smaller than both.
        both += r.seen[0] && r.seen[1];
    }
    std::printf("  seen on axis 0: %d, axis 1: %d, both: %d of %d sensors\n", seen[0], seen[1], both, sensors);
}

int Run(const Options& opt) {
    const sim::Layout layout = opt.layout_file ? sim::ReadLayout(*opt.layout_file) : sim::HeadsetLayout();
    if (layout.empty()) throw std::runtime_error("the layout has no sensors");
    // Options is const, so the target is filled in on a copy, and both stations then aim at the
    // same point.
    sim::Placement base = opt.base;
    base.target = opt.target ? *opt.target : sim::Centroid(layout);

    // Created once, outside the loop: a source seeded anew for each station would start both on
    // the same noise.
    sim::NoiseSource noise(opt.seed);
    std::vector<sim::StationView> views;
    for (const StationArg& given : opt.station) {
        // Stopping here keeps the index in views equal to the station number, which the summary
        // prints.
        if (given.kind == StationArg::kNone) break;
        const sim::Pose pose = StationPose(given, base);
        views.push_back({pose, sim::Simulate(layout, pose, opt.sim, noise)});
    }
    // The scene is written first, so if writing throws, no summary appears for files that are not
    // there.
    sim::WriteScene(opt.output, layout, views);
    for (std::size_t lh = 0; lh < views.size(); ++lh)
        PrintSummary(static_cast<int>(lh), views[lh], static_cast<int>(layout.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv) { return cli::Main("ortho_scene_gen", kUsage, argc, argv, ParseArgs, Run); }
