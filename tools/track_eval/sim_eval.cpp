// SPDX-License-Identifier: MIT
// The simulated scenarios: rooms of 2 to 4 stations, the board and the
// headset on their paths, occlusions of whole stations and reflections;
// per-frame poses, the filter and crossing beams against the truth.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <orthopose/linalg/rotation.h>
#include <orthopose/testing/tracking_sim.h>
#include <orthopose/tracking/compare.h>
#include <orthopose/tracking/crossing_beams.h>
#include <orthopose/tracking/tracker.h>

#include "track_eval.h"

namespace orthopose::track_eval {

namespace {

using namespace linalg;
using tracking::PoseEstimate;
using tracking::PoseStatus;

} // namespace

// Simulates recordings whose true path is known and measures how far the tracker's poses are from
// it. For each scenario RunScenario lets Prepare build the room, body, path and recording from the
// seed, runs the tracker and passes the poses to Evaluate, which compares each one with the path
// at that pose's own time. RunSimulation prints these figures as a table. RunTuning reuses Prepare
// and Evaluate on undisturbed recordings to sweep two noise settings of the filter.
std::vector<Scenario> Scenarios()
{
    // In a room of two stations the occlusion leaves a single one for 2 s. The second occlusion is
    // used only in rooms with three or more. The last edge is at 9 s and MaxJump looks 250 ms past
    // it, which is why the command line asks for at least 10 s.
    const std::vector<sim::Occlusion> one = {{1, 4, 6}};
    const std::vector<sim::Occlusion> two = {{1, 4, 6}, {2, 8, 9}};
    // The trailing numbers are the reflection rate, the IMU rate and the error of the station
    // poses given to the tracker; rows that stop earlier take the defaults of Scenario.
    return {
        {"LH2 board, 2 stations", STATION_LH2, 2, false, one},
        {"LH2 board, 3 stations", STATION_LH2, 3, false, two},
        {"LH2 board, 4 stations", STATION_LH2, 4, false, two},
        {"LH2 headset, 2 stations", STATION_LH2, 2, true, one},
        {"LH2 headset, 3 stations", STATION_LH2, 3, true, two},
        {"LH2 headset, 4 stations", STATION_LH2, 4, true, two},
        {"LH1 board, 2 stations", STATION_LH1, 2, false, one},
        {"LH1 headset, 2 stations", STATION_LH1, 2, true, one},
        {"LH2 board, 2 stations, IMU", STATION_LH2, 2, false, one, 0.02, 100},
        {"LH2 headset, 2 stations, IMU", STATION_LH2, 2, true, one, 0.02, 100},
        {"LH2 headset, 4 stations, 2 mm off", STATION_LH2, 4, true, two, 0.02, 0, 0.002},
    };
}

namespace {

// The largest change of the error, in units of the two poses' combined
// sigma per axis, between consecutive poses from 50 ms before to 250 ms
// after each edge of an occlusion.
double MaxJump(const std::vector<PoseEstimate> &poses, const sim::Path &path,
               const std::vector<sim::Occlusion> &occlusions)
{
    // For an edge at 4 s the poses from 3.95 to 4.25 s count. If the error on one axis changes by
    // 10 mm between two poses with sigmas of 3 and 4 mm, the combined sigma is 5 mm and the jump
    // is 2. Without occlusions the result stays 0.
    double worst = 0;
    for (const sim::Occlusion &o : occlusions)
        for (double edge : {o.begin, o.end}) {
            // Reset for each edge, so that no pair joins poses from two different windows.
            const PoseEstimate *previous = nullptr;
            for (const PoseEstimate &e : poses) {
                // Poses without a position are passed over without clearing previous. The first
                // pose after such a gap is therefore compared with the last one before it, which
                // is where a jump would show.
                if (!tracking::HasPosition(e.status) || e.time < edge - 0.05)
                    continue;
                // Ending the loop here relies on the poses being in order of time.
                if (e.time > edge + 0.25)
                    break;
                if (previous) {
                    const Vec3 now = e.pose.t - path.At(e.time).t;
                    const Vec3 before = previous->pose.t - path.At(previous->time).t;
                    const Vec3 s0 = e.PositionSigma(), s1 = previous->PositionSigma();
                    for (int k = 0; k < 3; ++k)
                        worst = std::fmax(worst, std::fabs(now[k] - before[k]) / std::hypot(s0[k], s1[k]));
                }
                previous = &e;
            }
        }
    return worst;
}

// Turns a list of poses into error statistics against the path. Poses without a position are left
// out of every figure, so a tracker that gives fewer poses is judged on those it gives.
Errors Evaluate(const std::vector<PoseEstimate> &poses, const sim::Path &path,
                const std::vector<sim::Occlusion> &occlusions)
{
    std::vector<double> position, rotation;
    std::size_t within = 0;
    for (const PoseEstimate &e : poses) {
        if (!tracking::HasPosition(e.status))
            continue;
        const tracking::Pose truth = path.At(e.time);
        const Vec3 d = e.pose.t - truth.t;
        position.push_back(Norm(d));
        // A pose may have a position without being fully solved. Its rotation is counted only with
        // status kOk, so the rotation statistics can rest on fewer poses than the position's.
        if (e.status == PoseStatus::kOk)
            rotation.push_back(RotationAngle(Transposed(truth.R) * e.pose.R));
        const Vec3 s = e.PositionSigma();
        // Adds 1 only when all three axes hold. With sigmas of 1 mm, an error of (2, 2.9, 0.5) mm
        // counts and (0, 3.1, 0) mm does not.
        within += std::fabs(d[0]) <= 3 * s[0] && std::fabs(d[1]) <= 3 * s[1] && std::fabs(d[2]) <= 3 * s[2];
    }
    Errors out;
    out.position = tracking::Statistics(position);
    out.rotation = tracking::Statistics(rotation);
    // Without any position the share is set to 0 rather than dividing by zero.
    out.within_3_sigma = position.empty() ? 0 : double(within) / double(position.size());
    out.max_jump = MaxJump(poses, path, occlusions);
    return out;
}

// All that is needed to track one scenario and judge it. It owns the path, which is held by
// pointer because the board's or the headset's is chosen at run time.
struct Run {
    sim::Recording recording;
    std::unique_ptr<sim::Path> path;
    tracking::Room room;
    tracking::Body body;
    std::vector<sim::Occlusion> occlusions;
};

Run Prepare(const Scenario &s, const SimSettings &settings)
{
    Run run;
    // The station count is mixed into the seed, so rooms of different size start from different
    // seeds: seed 3 with 2 stations gives 3 * 7919 + 2 = 23759. The board and the headset with the
    // same generation and station count start from the same one.
    sim::NoiseSource rng(settings.seed * 7919 + std::uint64_t(s.stations));
    const std::vector<sim::SimStation> stations = sim::MakeRoom(s.generation, s.stations, rng);
    // This room is what the tracker is told and may be off by pose_error. The recording below is
    // made with the stations themselves, so the error lies only in the tracker's knowledge of the
    // room.
    run.room = sim::TrackerRoom(stations, s.pose_error, settings.seed + 11);
    // One layout serves both the simulated recording and the tracker's body, so the sensor
    // positions add no error of their own.
    const sim::Layout layout = s.headset ? sim::HeadsetLayout() : sim::BoardLayout();
    run.body = sim::ToBody(layout);
    run.path = s.headset ? sim::HeadsetPath() : sim::BoardPath();
    sim::RecordingOptions options;
    options.duration = settings.duration;
    options.reflection_rate = s.reflection_rate;
    options.occlusions = s.occlusions;
    options.imu_rate = s.imu_rate;
    options.seed = settings.seed;
    run.recording = sim::Record(stations, layout, *run.path, options);
    run.occlusions = s.occlusions;
    return run;
}

} // namespace

ScenarioFigures RunScenario(const Scenario &s, const SimSettings &settings)
{
    Run run = Prepare(s, settings);
    ScenarioFigures f;
    f.measurements = run.recording.measurements.size();
    // Only the call to Track is timed; simulating the recording and evaluating the poses stay
    // outside the angles per second. The steady clock is not affected by changes of the system
    // time.
    const auto start = std::chrono::steady_clock::now();
    const tracking::TrackResult result = tracking::Track(run.room, run.body, run.recording.measurements, run.recording.imu);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.frames = Evaluate(result.frames, *run.path, run.occlusions);
    f.filter = Evaluate(result.filtered, *run.path, run.occlusions);
    if (!s.headset) {
        // Crossing beams take every angle as it comes: also over the
        // frames without a reflected angle.
        std::vector<double> errors, clean, filter_there;
        // The ranges index the measurements, and the reflected flags use the same index. That lets
        // the test for a clean frame below look at the same range of flags.
        const auto ranges = tracking::SplitFrames(run.recording.measurements, tracking::DefaultWindow(run.room));
        for (const auto &[begin, end] : ranges)
            if (const auto beam = tracking::SolveCrossingBeam(
                    run.room, run.body, std::span(run.recording.measurements.data() + begin, end - begin))) {
                errors.push_back(Norm(beam->position - run.path->At(beam->time).t));
                // The filter's pose of the same frame: the nearest in time.
                const auto near = std::lower_bound(
                    result.filtered.begin(), result.filtered.end(), beam->time - 0.011,
                    [](const PoseEstimate &e, double t) { return e.time < t; });
                // The search returns the first filtered pose no earlier than 11 ms before the
                // beam, and this check drops it if it is more than 11 ms after. For a beam at
                // 2.000 s, poses from 1.989 to 2.011 s qualify. The error is taken at the filtered
                // pose's own time, so the offset does not count as error.
                if (near != result.filtered.end() && std::fabs(near->time - beam->time) <= 0.011)
                    filter_there.push_back(Norm(near->pose.t - run.path->At(near->time).t));
                if (std::none_of(run.recording.reflected.begin() + std::ptrdiff_t(begin),
                                 run.recording.reflected.begin() + std::ptrdiff_t(end),
                                 [](std::uint8_t r) { return r != 0; }))
                    clean.push_back(errors.back());
            }
        f.beams = tracking::Statistics(errors);
        f.beams_clean = tracking::Statistics(clean);
        f.filter_on_beam_frames = tracking::Statistics(filter_there);
    }
    // The tracker's flags are read at the index of the measurement they belong to. The two counts
    // need not add up to the injected reflections, since an angle can pass the frames' gate and
    // still not be accepted by the filter.
    for (std::size_t i = 0; i < run.recording.reflected.size(); ++i)
        if (run.recording.reflected[i]) {
            ++f.reflections;
            f.reflections_frame_rejected += (result.flags[i] & tracking::kFrameRejected) != 0;
            f.reflections_filter_taken += (result.flags[i] & tracking::kFilterAccepted) != 0;
        }
    f.restarts = result.counts.restarts;
    return f;
}

namespace {

// The figures are kept in metres and radians and converted only for printing.
double Mm(double metres) { return metres * 1e3; }
double Deg(double radians) { return radians * 180 / std::numbers::pi; }

} // namespace

void RunSimulation(const SimSettings &settings, std::FILE *out)
{
    std::fprintf(out,
                 "Simulated rooms (%g s each, seed %llu): the object on its path, whole stations occluded "
                 "(station 1 from 4 to 6 s; with 3 or more stations also station 2 from 8 to 9 s), 2%% of the "
                 "sweeps reflected off the floor or a wall. Errors against the truth: position RMS and p95 (mm), "
                 "rotation RMS (deg); 3s: share of poses within 3 sigma on every axis; jump: the largest change "
                 "of the error between consecutive poses at an occlusion's edges, in their combined sigma; "
                 "crossing beams: over all their frames (over the frames without a reflected angle), and the "
                 "filter's RMS over the frames where crossing beams give a position; "
                 "reflections: injected / left out by the frames' gate / taken by the filter (its frames' gate and its own left out the others).\n\n",
                 settings.duration, static_cast<unsigned long long>(settings.seed));
    std::fprintf(out,
                 "| scenario | per-frame RMS | p95 | rot | 3s | jump | filter RMS | p95 | rot | 3s | jump | "
                 "crossing beams RMS | p95 | filter RMS there | reflections | angles/s |\n"
                 "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Scenario &s : Scenarios()) {
        std::fprintf(stderr, "ortho_track_eval: %s\n", s.name.c_str());
        const ScenarioFigures f = RunScenario(s, settings);
        // Crossing beams are evaluated only for the board, so headset rows get three dashes to
        // keep the number of columns. Both forms leave out the closing bar, which the row's format
        // supplies.
        std::string beams = "| - | - | - ";
        if (!s.headset) {
            char text[160];
            std::snprintf(text, sizeof text, "| %.3f (%.3f) | %.3f (%.3f) | %.3f ", Mm(f.beams.rms),
                          Mm(f.beams_clean.rms), Mm(f.beams.p95), Mm(f.beams_clean.p95),
                          Mm(f.filter_on_beam_frames.rms));
            beams = text;
        }
        std::fprintf(out,
                     "| %s | %.3f | %.3f | %.3f | %.3f | %.1f | %.3f | %.3f | %.3f | %.3f | %.1f %s| %zu / %zu / %zu "
                     "| %.0f |\n",
                     s.name.c_str(), Mm(f.frames.position.rms), Mm(f.frames.position.p95), Deg(f.frames.rotation.rms),
                     f.frames.within_3_sigma, f.frames.max_jump, Mm(f.filter.position.rms), Mm(f.filter.position.p95),
                     Deg(f.filter.rotation.rms), f.filter.within_3_sigma, f.filter.max_jump, beams.c_str(),
                     f.reflections, f.reflections_frame_rejected, f.reflections_filter_taken,
                     double(f.measurements) / f.seconds);
    }
}

// Prints one row per combination: 2 objects, 2 station counts, 5 acceleration noises and 4 angular
// ones make 80 rows. It does not pick a best setting; that is left to the reader.
void RunTuning(const SimSettings &settings, std::FILE *out)
{
    std::fprintf(out,
                 "The filter's noise without an IMU on the simulated paths (LH2, 2 and 4 stations, no occlusion, "
                 "no reflection): position RMS (mm) and rotation RMS (deg) of the filter against the truth.\n\n"
                 "| object | stations | acceleration_noise | angular_acceleration_noise | position | rotation |\n"
                 "|---|---|---|---|---|---|\n");
    for (bool headset : {false, true})
        for (int stations : {2, 4}) {
            // No occlusions and a reflection rate of 0, so that lost stations and false angles do
            // not blur the effect of the noise settings.
            Scenario s{headset ? "headset" : "board", STATION_LH2, stations, headset, {}, 0};
            std::fprintf(stderr, "ortho_track_eval: tuning on the %s with %d stations\n", s.name.c_str(), stations);
            // Prepared once, outside the two noise loops, so all 20 settings are run on the same
            // recording and their rows differ only through the settings.
            Run run = Prepare(s, settings);
            for (double qa : {0.05, 0.1, 0.2, 0.5, 1.0})
                for (double qw : {0.2, 0.5, 1.0, 2.0}) {
                    tracking::TrackOptions options;
                    options.filter.acceleration_noise = qa;
                    options.filter.angular_acceleration_noise = qw;
                    // The IMU samples are passed as an empty list, so the filter has only the
                    // angles to work from.
                    const tracking::TrackResult result =
                        tracking::Track(run.room, run.body, run.recording.measurements, {}, options);
                    // With no occlusions given the jump is 0; the table leaves it out.
                    const Errors e = Evaluate(result.filtered, *run.path, {});
                    std::fprintf(out, "| %s | %d | %g | %g | %.3f | %.3f |\n", s.name.c_str(), stations, qa, qw,
                                 Mm(e.position.rms), Deg(e.rotation.rms));
                }
        }
}

} // namespace orthopose::track_eval
