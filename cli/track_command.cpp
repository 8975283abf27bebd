// SPDX-License-Identifier: MIT
// orthopose track --layout FILE --system FILE INPUT -o POSES [--per-frame]:
// the object's poses from a capture or a receiver's SD-card log, through
// the stations of a system configuration.
#include "command.h"

#include <orthopose/formats/capture.h>
#include <orthopose/formats/event_log.h>
#include <orthopose/formats/event_log_import.h>
#include <orthopose/formats/system_config.h>
#include <orthopose/tracking/pose_csv.h>
#include <orthopose/tracking/room.h>
#include <orthopose/tracking/sources.h>
#include <orthopose/tracking/tracker.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace orthopose::command {
namespace {

namespace fmt = orthopose::formats;
namespace tr = orthopose::tracking;

// Registers the track subcommand and runs it from input file to poses file. run_track loads the
// layout and the system, ReadInput brings a capture or an event log into one common Input, and
// CheckInput compares its sensors and stations with what was loaded. Track then computes per-frame
// and filtered results together, and per_frame only chooses which of the two is written. Failures
// are thrown, and the poses file is written last, after the chosen track has proved not to be
// empty.
struct TrackCommandOptions {
    std::string layout;
    std::string system;
    std::string input;
    std::string output;
    bool per_frame = false;
};

// Both kinds of file end up in this form, so the steps after ReadInput need not know which one was
// read. For a capture, imu stays empty.
struct Input {
    std::vector<tr::Measurement> measurements;
    std::vector<tr::ImuSample> imu;
    std::string kind; // "capture" or "event log"
};

// An event log starts with the byte 0xBC, which no capture (text) does.
bool IsEventLog(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot read it");
    // get() returns an int from 0 to 255, so the comparison with 0xBC works even where char is
    // signed. An empty file gives the end-of-file value, which is no match, and so goes to the
    // capture reader.
    return in.get() == 0xBC;
}

Input ReadInput(const std::string &path)
{
    Input input;
    if (IsEventLog(path)) {
        // The log is decoded once and used twice, for the angles and for the inertial samples.
        const fmt::EventLog log = fmt::ReadEventLog(path);
        input.measurements = fmt::ImportEventLog(log).measurements;
        input.imu = tr::ImuFromLog(log);
        input.kind = "event log";
    } else {
        input.measurements = fmt::ReadCapture(path);
        input.kind = "capture";
    }
    return input;
}

// A measurement of a sensor beyond the layout means the layout is not the
// object's: an error. Stations the system does not calibrate are left out
// (with a word on stderr): a room may hold stations not yet calibrated.
void CheckInput(const Input &input, const TrackCommandOptions &o, const tr::Room &room, const tr::Body &body,
                const Progress &progress)
{
    // The set names each station once and in rising order, while the counter beside it counts
    // angles.
    std::set<int> unknown_stations;
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < input.measurements.size(); ++i) {
        const tr::Measurement &m = input.measurements[i];
        // A negative sensor number becomes huge in the cast and is refused here too. One such
        // measurement stops the run, even when its station is unknown, because this test comes
        // first.
        if (std::size_t(m.sensor) >= body.sensors.size()) {
            char what[160];
            // Measurements are counted from 1 in the message. Only numbers go into the fixed
            // buffer; the paths are joined as strings, so their length does not matter.
            std::snprintf(what, sizeof what, ": measurement %zu (time %.6f s) is of sensor %d, which the layout ",
                          i + 1, m.time, m.sensor);
            throw std::runtime_error(o.input + what + o.layout + " does not have (it has " +
                                     std::to_string(body.sensors.size()) + " sensors, 0 to " +
                                     std::to_string(body.sensors.size() - 1) + ")");
        }
        // Nothing is removed here: the input is const, and run_track passes the whole list to
        // Track along with the same room.
        if (!room.Find(m.station)) {
            unknown_stations.insert(m.station);
            ++unknown;
        }
    }
    // With no measurements at all this would hold as 0 == 0 and give a misleading message, so
    // run_track rejects an empty input before it calls this.
    if (unknown == input.measurements.size())
        throw std::runtime_error(o.input + ": none of its stations has a calibration and a pose in " + o.system);
    // Two angles of station 4 and three of station 1 give "leaving out 5 angles of stations 1, 4".
    if (unknown) {
        std::string ids;
        for (const int id : unknown_stations)
            ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        progress.say("leaving out " + std::to_string(unknown) + " angles of station" +
                     (unknown_stations.size() == 1 ? " " : "s ") + ids + ", which " + o.system +
                     " does not place");
    }
}

void run_track(const TrackCommandOptions &o, const Progress &progress)
{
    // These tests come before any reading, so an output path that names one of the inputs is
    // refused at once.
    RequireDistinct(o.input, o.output, "the poses file");
    RequireDistinct(o.layout, o.output, "the poses file");
    RequireDistinct(o.system, o.output, "the poses file");

    const tr::Body body = tr::ReadBodyLayout(o.layout);
    const fmt::SystemConfig config = fmt::ReadSystemConfig(o.system);
    tr::Room room;
    // The exception knows nothing of the file, so it is thrown again with the system's path in
    // front.
    try {
        room = tr::RoomFromConfig(config);
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(o.system + ": " + e.what());
    }

    progress.say("reading " + o.input);
    auto start = std::chrono::steady_clock::now();
    const Input input = ReadInput(o.input);
    if (input.measurements.empty())
        throw std::runtime_error(o.input + ": no angles to track");
    char line[256];
    // The system's path is part of this line, and snprintf cuts the text to fit the buffer if it
    // is long. The temporary string with the inertial count lives until the call returns.
    std::snprintf(line, sizeof line, "read %zu angles%s from the %s in %.2f s; %zu stations placed by %s, %zu sensors",
                  input.measurements.size(),
                  input.imu.empty() ? "" : (" and " + std::to_string(input.imu.size()) + " inertial samples").c_str(),
                  input.kind.c_str(), SecondsSince(start), room.stations().size(), o.system.c_str(),
                  body.sensors.size());
    progress.say(line);
    CheckInput(input, o, room, body, progress);

    tr::TrackOptions options;
    // The last call, with done equal to total, says nothing, as the summary below covers it. The
    // test also keeps total above zero for the division, which rounds down: 50 of 120 angles shows
    // 41 %.
    options.progress = [&](std::size_t done, std::size_t total) {
        if (done < total)
            progress.say("tracked " + std::to_string(done) + " of " + std::to_string(total) + " angles (" +
                         std::to_string(done * 100 / total) + " %)");
    };
    // The clock is restarted so that the rate below covers the tracking alone, without the
    // reading.
    start = std::chrono::steady_clock::now();
    const tr::TrackResult result = tr::Track(room, body, input.measurements, input.imu, options);
    const double took = SecondsSince(start);
    const tr::TrackCounts &c = result.counts;
    // The floor of 1e-9 s keeps the rate from dividing by zero when the clock shows no time
    // passed.
    std::snprintf(line, sizeof line,
                  "tracked %zu angles in %.2f s (%.0f per second): %zu frames, %zu ok, %zu position_only; "
                  "%zu angles left out by the frames, %zu by the filter; the filter started %zu time%s",
                  c.measurements, took, double(c.measurements) / std::max(took, 1e-9), c.frames, c.frames_ok,
                  c.frames_position_only, c.frame_rejected, c.filter_rejected, c.restarts,
                  c.restarts == 1 ? "" : "s");
    progress.say(line);

    // Both tracks are in the result whichever is wanted. They can be empty for different reasons,
    // which is why the error below has two wordings.
    const tr::PoseTrack poses = tr::ToTrack(o.per_frame ? result.frames : result.filtered);
    if (poses.empty())
        throw std::runtime_error(o.input + ": " +
                                 (o.per_frame ? "no frame to solve" : "the filter never started: no frame gave a "
                                                                      "position to start it from") +
                                 "; nothing written");
    tr::WritePoseCsv(o.output, poses);
    progress.say("wrote " + std::to_string(poses.size()) + (o.per_frame ? " per-frame poses" : " poses of the filter") +
                 " to " + o.output);
}

} // namespace

Command AddTrackCommand(CLI::App &orthopose, const GlobalOptions &global)
{
    CLI::App *app = orthopose.add_subcommand("track", "Follow an object through calibrated stations: its poses.");
    app->footer(R"(INPUT is a capture or a receiver's SD-card event log (told apart by the
log's first byte, 0xBC); from a log also its inertial samples: estGyroscope
(gyro.x/y/z, deg/s) and estAcceleration (acc.x/y/z, g), or the gyro.* and
acc.* variables of fixedFrequency. Every frame (the angles of one sweep
period) is solved for the object's pose on the raw angles through each
station's model; an error-state Kalman filter takes the angles one by one
from the first frame with a position on. POSES has the header
  time,x,y,z,qw,qx,qy,qz,sigma_x,sigma_y,sigma_z,status
and one line per frame: seconds on the input's clock; the object's origin in
metres in the world frame of SYSTEM; the unit quaternion of world_from_object;
the position's standard deviations in metres; the status ok, position_only
(the orientation held from an earlier pose), or the failure: too_few,
degenerate, no_convergence (its numbers nan). Stations without a pose in
SYSTEM are left out.)");
    // Shared with the returned callable, because parsing fills these fields only after this
    // function has returned.
    auto o = std::make_shared<TrackCommandOptions>();
    app->add_option("--layout", o->layout,
                    "The object's sensors: one 'x y z' line per sensor (metres, its own frame)")
        ->required()
        ->type_name("FILE");
    app->add_option("--system", o->system, "The system configuration: the stations' calibrations and poses")
        ->required()
        ->type_name("FILE");
    // A name without dashes makes this a positional argument. The empty type name keeps the help
    // from printing a type after it.
    app->add_option("INPUT", o->input, "The capture or event log")->required()->type_name("");
    app->add_option("-o,--output", o->output, "The poses file to write (replaced atomically)")
        ->required()
        ->type_name("POSES");
    app->add_flag("--per-frame", o->per_frame, "Write the per-frame poses instead of the filter's");
    // The global options are captured by reference, so the quiet flag is the parsed one by the
    // time this runs, and they must outlive the Command.
    return {app, [o, &global] { run_track(*o, Progress("track", global.quiet)); }};
}

} // namespace orthopose::command
