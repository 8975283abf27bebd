// SPDX-License-Identifier: MIT
// The pipeline: checks, views, consensus, world frame, joint refinement,
// reports.
#include <orthopose/room/calibrate_room.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "room_internal.h"

namespace orthopose::room {

using namespace linalg;
using detail::Room;

// Runs the room calibration from input to result and turns internal state into reports.
// CalibrateRoom lets check_input validate the input and note which samples define the world frame,
// gives each station a slot, then passes one shared Room through the stages in a fixed order, each
// reading what earlier ones left in it. Afterwards status_of grades each station, and each
// sample's flags become one status and one count. Bad input leaves as std::invalid_argument before
// any geometry is computed.
std::string_view StationStatusName(StationStatus status)
{
    switch (status) {
    case StationStatus::kOk:
        return "ok";
    case StationStatus::kWeak:
        return "weak";
    case StationStatus::kUnseen:
        return "unseen";
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer.
    return "unknown";
}

void detail::Room::Progress(const std::string &line) const
{
    // Calling an empty std::function throws std::bad_function_call, so without a callback the line
    // is dropped.
    if (options->progress)
        options->progress(line);
}

namespace {

// Besides checking, this fills room.origin, room.x_axis and room.floor with sample indices. Every
// failure throws, so a later check may rely on the earlier ones having passed.
void check_input(const RoomInput &input, Room &room)
{
    const auto fail = [](const std::string &what) { throw std::invalid_argument(what); };
    if (input.layout.empty())
        fail("the layout has no sensors");
    if (input.layout.size() > static_cast<std::size_t>(kMaxSensors))
        fail("the layout has " + std::to_string(input.layout.size()) + " sensors, more than " +
             std::to_string(kMaxSensors));
    for (const Vec3 &p : input.layout)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            fail("the layout holds a position that is not finite");
    if (input.system.systemType != STATION_LH1 && input.system.systemType != STATION_LH2)
        fail("the system's generation is neither 1 nor 2");
    // Ids index slot_of_id, which has kMaxStations entries, so one out of range must stop here.
    for (const auto &[id, calib] : input.system.calibs)
        if (id < 0 || id >= kMaxStations)
            fail("station " + std::to_string(id) + " of the system is out of 0-15");
    const int sensors = static_cast<int>(input.layout.size());
    for (std::size_t s = 0; s < input.samples.size(); ++s) {
        const Sample &sample = input.samples[s];
        for (std::size_t i = 0; i < sample.angles.size(); ++i) {
            const SampleAngle &a = sample.angles[i];
            const std::string where = "sample " + std::to_string(s) + " (" + sample.source + ")";
            if (a.station < 0 || a.station >= kMaxStations || !input.system.calibs.count(a.station))
                fail(where + ": station " + std::to_string(a.station) + " is not in the system");
            if (a.sensor < 0 || a.sensor >= sensors)
                fail(where + ": sensor " + std::to_string(a.sensor) + " is not in the layout of " +
                     std::to_string(sensors) + " sensors");
            if (a.sweep != 0 && a.sweep != 1)
                fail(where + ": sweep " + std::to_string(a.sweep) + " is neither 0 nor 1");
            if (!std::isfinite(a.angle) || a.count < 1)
                fail(where + ": an angle that is not finite or averages no measurement");
            if (i > 0) {
                const SampleAngle &b = sample.angles[i - 1];
                // Compares the previous triple with this one. Using >= rejects a repeat as well as
                // a step back: (1, 2, 1) then (1, 3, 0) passes, while (1, 2, 1) twice fails.
                if (std::tie(b.station, b.sensor, b.sweep) >= std::tie(a.station, a.sensor, a.sweep))
                    fail(where + ": the angles are not ordered by station, sensor and sweep, once each");
            }
        }
        switch (sample.role) {
        case SampleRole::kOrigin:
            if (room.origin >= 0)
                fail("more than one origin sample");
            room.origin = static_cast<int>(s);
            break;
        case SampleRole::kXAxis:
            if (room.x_axis >= 0)
                fail("more than one x-axis sample");
            room.x_axis = static_cast<int>(s);
            break;
        case SampleRole::kFloor:
            room.floor.push_back(static_cast<int>(s));
            break;
        case SampleRole::kMoving:
            break;
        }
    }
    // Tested after the loop because samples come in any order, and the x-axis sample may precede
    // the origin.
    if (room.x_axis >= 0 && room.origin < 0)
        fail("an x-axis sample needs an origin sample");
    if (!room.floor.empty() && (room.origin < 0 || room.x_axis < 0))
        fail("floor samples need an origin sample and an x-axis sample");
    if (input.x_axis_distance) {
        if (room.x_axis < 0)
            fail("an x-axis distance needs an x-axis sample");
        // Written as !(d > 0) so that NaN is refused too; infinity passes that half and is caught
        // by the second.
        if (!(*input.x_axis_distance > 0) || !std::isfinite(*input.x_axis_distance))
            fail("the x-axis distance must be positive and finite");
    }
}

StationStatus status_of(const StationReport &s, const RoomOptions &options)
{
    // A NaN position is the mark of a station without a pose.
    if (!std::isfinite(s.position[0]))
        return StationStatus::kUnseen;
    // The worst axis decides: with the default limit of 0.005 m, deviations of 0.002, 0.006 and
    // 0.001 make the station weak. A value equal to the limit still passes.
    const double sigma = std::fmax(s.position_sigma[0], std::fmax(s.position_sigma[1], s.position_sigma[2]));
    // NaN (no covariance) fails both tests and counts as weak.
    if (!(sigma <= options.weak_position_sigma) || !(s.rotation_sigma_deg <= options.weak_rotation_sigma_deg) ||
        s.samples < options.min_samples)
        return StationStatus::kWeak;
    return StationStatus::kOk;
}

} // namespace

RoomResult CalibrateRoom(const RoomInput &input, const RoomOptions &options)
{
    const auto started = std::chrono::steady_clock::now();
    Room room;
    // The room keeps pointers to the caller's input and options, so it must not outlive this call.
    room.input = &input;
    room.options = &options;
    check_input(input, room);
    room.board = detail::MakeBoard(input.layout);
    // Maps a station id to its index in room.stations, -1 for ids the system lacks. If the first
    // station listed has id 3, slot_of_id[3] becomes 0.
    room.slot_of_id.assign(kMaxStations, -1);
    for (const auto &[id, calib] : input.system.calibs) {
        detail::Station station;
        station.id = id;
        station.model = input.system.model(id);
        StationPrepare(&station.prepared, &station.model);
        // Read before the push_back, the size is the index the new station will get.
        room.slot_of_id[id] = static_cast<int>(room.stations.size());
        room.stations.push_back(station);
    }
    room.samples.resize(input.samples.size());

    room.Progress("views: " + std::to_string(input.samples.size()) + " samples");
    detail::BuildViews(room);
    // Must precede PlaceSamples: it links the stations, marks the views that agree and leaves each
    // sample's board centre in world_from_board.t, from which PlaceSamples builds the full pose.
    // It throws RoomError when no pair of stations can be related.
    detail::LinkStations(room);
    detail::PlaceSamples(room);
    detail::MoveIntoWorld(room);
    detail::JointSolution solution = detail::RefineJointly(room);

    RoomResult result;
    result.system.systemType = input.system.systemType;
    // Only the calibrations are copied, so geometry already present in the input cannot show up
    // for a station that stayed unseen.
    result.system.calibs = input.system.calibs;
    for (StationReport &report : solution.stations) {
        report.status = status_of(report, options);
        if (report.status != StationStatus::kUnseen) {
            formats::StationGeometry geo;
            geo.origin = report.position;
            geo.rotation = report.rotation;
            result.system.geos[report.id] = geo;
        }
        result.stations.push_back(report);
    }
    for (std::size_t s = 0; s < input.samples.size(); ++s) {
        const detail::SampleState &state = room.samples[s];
        SampleReport report;
        report.role = input.samples[s].role;
        report.source = input.samples[s].source;
        // The order of the tests matters. An unlinked sample counts as rejected when LinkStations
        // found poses from at least two linked stations that disagree, and as unlinked when it had
        // fewer. Among linked samples, ambiguous wins over rejected.
        report.status = !state.linked     ? (state.rejected ? SampleStatus::kRejected : SampleStatus::kUnlinked)
                        : state.ambiguous ? SampleStatus::kAmbiguous
                        : state.rejected  ? SampleStatus::kRejected
                                          : SampleStatus::kUsed;
        const double nan = detail::kNaN;
        // LinkStations stores a position even for a sample it could not place, so the linked flag,
        // not the stored value, decides between pose and NaN.
        if (state.linked) {
            report.position = state.world_from_board.t;
            report.rotation = state.world_from_board.R;
        } else {
            report.position = {nan, nan, nan};
            report.rotation = {{{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}}};
        }
        for (int v : room.views_of_sample[s]) {
            const detail::View &view = room.views[v];
            // Adds 1 for each view of a linked station that was not rejected, whatever the
            // sample's own status: three views with one rejected give 2.
            report.stations += room.stations[view.slot].linked && !view.rejected;
        }
        switch (report.status) {
        case SampleStatus::kUsed:
            ++result.samples_used;
            break;
        case SampleStatus::kRejected:
            ++result.samples_rejected;
            break;
        case SampleStatus::kAmbiguous:
            ++result.samples_ambiguous;
            break;
        case SampleStatus::kUnlinked:
            ++result.samples_unlinked;
            break;
        }
        result.samples.push_back(report);
    }
    result.measurements_used = solution.measurements_used;
    result.measurements_rejected = solution.measurements_rejected;
    result.layout_scale = room.layout_scale;
    // Without an x-axis distance the scale is not estimated, so its deviation is reported as zero.
    result.layout_scale_sigma = input.x_axis_distance ? solution.layout_scale_sigma : 0.0;
    result.world_frame = room.world_frame;
    result.iterations = solution.iterations;
    result.converged = solution.converged;
    // The steady clock keeps the duration right even if the system time is changed during the run.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char line[160];
    std::snprintf(line, sizeof line, "done: %d samples used, %d rejected, %d ambiguous, in %.2f s",
                  result.samples_used, result.samples_rejected, result.samples_ambiguous, result.seconds);
    room.Progress(line);
    return result;
}

} // namespace orthopose::room
