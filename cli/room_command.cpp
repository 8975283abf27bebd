// SPDX-License-Identifier: MIT
// orthopose room: where every base station of a system stands in the room,
// from captures of a sensor board, as the drone tools' wizard takes them:
// the board still at the origin, on the +x axis and at floor points (each
// capture one sample), then carried around (one sample per time window that
// holds two stations or more). A thin layer over orthopose::room: it reads
// the files, names the file and line of anything wrong in them, calls
// CalibrateRoom and writes the outputs, all of them or none.
#include "command.h"

#include <orthopose/formats/capture.h>
#include <orthopose/formats/system_config.h>
#include <orthopose/formats/text_file.h>
#include <orthopose/room/calibrate_room.h>
#include <orthopose/room/room_report.h>
#include <orthopose/room/samples.h>
#include <orthopose/tracking/room.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

// Registers the room subcommand and carries it out in one pass. AddRoomCommand binds the options
// to a RoomCommandOptions; run_room checks them, loads the system and the layout, and gathers
// samples from the captures into one RoomInput. read_capture tests every measurement against that
// system and layout, so both must be loaded before the first capture. After the calibration the
// output texts become pending files, and a last loop commits them. Failures are thrown, so one
// that comes before that loop leaves nothing committed. The environ declared here is the
// environment handed to the PNG converter's process.
extern char **environ;

namespace orthopose::command {
namespace {

namespace fmt = orthopose::formats;
namespace fs = std::filesystem;

// An empty string or list means that the option was not given, and the code below tests for
// exactly that. The window is in seconds, as on the command line.
struct RoomCommandOptions {
    std::string layout, system, origin, x_axis;
    std::optional<double> x_axis_distance;
    std::vector<std::string> floor, samples;
    double window = 0.02;
    std::string output, stations, report, plot;
};

// The line of the file that holds a capture's measurement `index`: the
// reader's rules (blank and comment lines skipped anywhere, the header first).
int capture_line(std::string_view text, std::size_t index)
{
    std::size_t data = 0;
    bool header = false;
    int line = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline ends at the end of the text, and the step past it then
        // ends the loop.
        if (end == std::string_view::npos)
            end = text.size();
        ++line;
        // The newline is not among the characters skipped, so on a blank line the search stops at
        // the line's own end, and on a blank last line it gives npos. Both satisfy first >= end,
        // which is tested before text[first] is read.
        const std::size_t first = text.find_first_not_of(" \t\r", at);
        const bool skipped = first >= end || text[first] == '#';
        if (!skipped) {
            if (!header)
                header = true;
            else if (data++ == index)
                return line;
        }
        at = end + 1;
    }
    // No such measurement: 0, the number this command also passes for errors that concern a whole
    // file.
    return 0;
}

// A capture read whole, its measurements checked against the system and
// the layout: TextFileError naming the file and line of the first that
// names a station the system does not calibrate or a sensor the layout
// does not have.
std::vector<fmt::Measurement> read_capture(const std::string &path, const fmt::SystemConfig &system,
                                           const std::string &system_path, std::size_t sensors,
                                           const std::string &layout_path, const Progress &progress)
{
    progress.say("reading " + path);
    // The text is kept beside the parsed capture because a measurement does not carry its line
    // number; capture_line scans the text again, but only once an error is certain.
    const std::string text = fmt::ReadTextFile(path);
    std::vector<fmt::Measurement> capture = fmt::ParseCapture(text, path);
    for (std::size_t i = 0; i < capture.size(); ++i) {
        const fmt::Measurement &m = capture[i];
        if (!system.calibs.count(m.station))
            throw fmt::TextFileError(path, capture_line(text, i),
                                     "station " + std::to_string(m.station) + " is not in the system file " +
                                         system_path);
        // The cast also catches a negative sensor number, which becomes a huge unsigned value and
        // so fails the same test.
        if (static_cast<std::size_t>(m.sensor) >= sensors)
            throw fmt::TextFileError(path, capture_line(text, i),
                                     "sensor " + std::to_string(m.sensor) + " is not in the layout " + layout_path +
                                         " of " + std::to_string(sensors) + " sensors");
    }
    if (capture.empty())
        throw fmt::TextFileError(path, 0, "the capture holds no measurements");
    return capture;
}

// Only a count of exactly 1 takes the singular: "1 station", but "0 stations" and "2 stations".
std::string plural(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Lets "Room.PNG" count as ".png". The dot is part of the result, and a path without an extension
// gives an empty string.
std::string lowercase_extension(const std::string &path)
{
    std::string ext = fs::path(path).extension().string();
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes beyond ASCII.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The program that turns the SVG picture into a PNG (librsvg's), or empty.
std::string find_rasteriser()
{
    const char *path = std::getenv("PATH");
    // With PATH unset, the two usual system folders are searched instead.
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        // Without a colon the count is npos, so substr takes all that remains; the next line then
        // empties dirs and this entry is the last one tried.
        const std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        // An empty entry between colons stands for the current folder, as shells read PATH.
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "rsvg-convert";
        std::error_code ec;
        // The error_code overload turns a folder that cannot be looked into into a plain false, so
        // the search goes on to the next entry instead of throwing.
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return {};
}

// The PNG of an SVG picture, by the rasteriser, through files in a folder
// of its own that is removed afterwards.
std::string png_of(const std::string &svg, const std::string &rasteriser, const std::string &plot)
{
    // The destructor removes the folder on every way out of the function, the throws included. It
    // uses an error_code because an exception from a destructor would end the program.
    struct Folder {
        fs::path path;
        ~Folder()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } folder;
    std::string pattern = (fs::temp_directory_path() / "orthopose_room_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards. The path is handed to the folder object only after success; until then it is
    // empty and the destructor has nothing to remove.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot write " + plot + ": no temporary folder for the picture");
    folder.path = pattern;
    const fs::path in = folder.path / "room.svg", out = folder.path / "room.png";
    fmt::WriteFileAtomically(in, svg);
    // These strings own the characters that argv points to, so args must neither change nor go
    // away before the spawn. No shell is involved, so spaces in a path need no quoting.
    std::vector<std::string> args = {rasteriser, "--format=png", "--output=" + out.string(), in.string()};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // The argument list of a spawned program must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // The order matters: pid is meaningful only after a successful spawn, and status only after
    // waitpid returned that pid. A converter ended by a signal fails WIFEXITED and counts as a
    // failure like a nonzero exit status.
    if (posix_spawn(&pid, rasteriser.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot write " + plot + ": " + rasteriser + " did not turn the picture into a PNG");
    // The PNG is in memory before the folder is removed, since the return value is built before
    // the local objects are destroyed.
    return fmt::ReadTextFile(out);
}

// Looks only at the options and throws UsageError for combinations that cannot work, before any
// capture is read or any output prepared.
void check_command_line(const RoomCommandOptions &o)
{
    if (!o.floor.empty() && (o.origin.empty() || o.x_axis.empty()))
        throw UsageError("--floor needs --origin and --x-axis");
    if (!o.x_axis.empty() && o.origin.empty())
        throw UsageError("--x-axis needs --origin");
    // The two tests above have already ruled out an x-axis or floor capture without an origin, so
    // an empty origin here means that no still capture was given.
    if (o.origin.empty() && o.samples.empty())
        throw UsageError("no captures: give --samples (and the wizard's --origin, --x-axis, --floor)");
    if (!o.plot.empty()) {
        const std::string ext = lowercase_extension(o.plot);
        if (ext != ".svg" && ext != ".png")
            throw UsageError("--plot " + o.plot + ": the picture is written as .svg or .png");
    }
    // No output may replace an input or another output.
    std::vector<std::pair<std::string, std::string>> inputs = {{o.layout, "the layout"}, {o.system, "the system"}};
    for (const std::string *capture : {&o.origin, &o.x_axis})
        if (!capture->empty())
            inputs.push_back({*capture, "a capture"});
    for (const auto *list : {&o.floor, &o.samples})
        for (const std::string &capture : *list)
            inputs.push_back({capture, "a capture"});
    // Pointers rather than copies, each with the words that RequireDistinct is given for that
    // output.
    const std::pair<const std::string *, const char *> outputs[] = {{&o.output, "the system configuration"},
                                                                    {&o.stations, "the stations table"},
                                                                    {&o.report, "the report"},
                                                                    {&o.plot, "the picture"}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        if (outputs[i].first->empty())
            continue;
        for (const auto &[input, what] : inputs)
            RequireDistinct(input, *outputs[i].first, outputs[i].second);
        // Comparing only with earlier outputs meets each pair once: with all four given, that is 0
        // + 1 + 2 + 3 = 6 comparisons.
        for (std::size_t j = 0; j < i; ++j)
            if (!outputs[j].first->empty())
                RequireDistinct(*outputs[j].first, *outputs[i].first, outputs[i].second);
    }
}

void run_room(const RoomCommandOptions &o, const Progress &progress)
{
    check_command_line(o);
    // Stays empty unless a PNG was asked for; further down, empty means that the SVG text itself
    // is written. The search comes first so that a missing converter is reported before the
    // calibration is run.
    std::string rasteriser;
    if (!o.plot.empty() && lowercase_extension(o.plot) == ".png") {
        rasteriser = find_rasteriser();
        if (rasteriser.empty())
            throw std::runtime_error("cannot write " + o.plot +
                                     ": a PNG picture needs rsvg-convert (Debian: librsvg2-bin); an .svg needs "
                                     "nothing");
    }
    const auto started = std::chrono::steady_clock::now();

    room::RoomInput input;
    input.system = fmt::ReadSystemConfig(o.system);
    input.system.geos.clear(); // the calibration's own are written
    if (input.system.calibs.empty())
        throw fmt::TextFileError(o.system, 0, "the system has no station (calibs is empty)");
    const tracking::Body layout = tracking::ReadBodyLayout(o.layout);
    // Checked here because a capture could never name the sensors beyond this limit.
    if (layout.sensors.size() > static_cast<std::size_t>(room::kMaxSensors))
        throw fmt::TextFileError(o.layout, 0,
                                 "the layout has " + std::to_string(layout.sensors.size()) +
                                     " sensors, more than the " + std::to_string(room::kMaxSensors) +
                                     " a capture can name");
    input.layout = layout.sensors;
    progress.say("system " + o.system + ": " + plural(input.system.calibs.size(), "station", "stations") +
                 ", generation " + std::to_string(static_cast<int>(input.system.systemType)) + "; layout " +
                 o.layout + ": " + plural(layout.sensors.size(), "sensor", "sensors"));

    const auto read = [&](const std::string &path) {
        return read_capture(path, input.system, o.system, layout.sensors.size(), o.layout, progress);
    };
    // Turns one still capture into exactly one sample with the given role. The message is built
    // before the sample is moved away, as it still asks for the station count.
    const auto add_static = [&](const std::string &path, room::SampleRole role, const char *what) {
        const std::vector<fmt::Measurement> capture = read(path);
        room::Sample sample = room::SampleFromStaticCapture(capture, role, path);
        progress.say(path + ": " + plural(capture.size(), "measurement", "measurements") + ", the " + what +
                     " sample, seen by " + plural(sample.StationCount(), "station", "stations"));
        input.samples.push_back(std::move(sample));
    };
    // Samples enter the input in a fixed order: origin, x-axis, floor, then the moving ones, each
    // list in command-line order.
    if (!o.origin.empty())
        add_static(o.origin, room::SampleRole::kOrigin, "origin");
    if (!o.x_axis.empty())
        add_static(o.x_axis, room::SampleRole::kXAxis, "x-axis");
    for (const std::string &path : o.floor)
        add_static(path, room::SampleRole::kFloor, "floor");
    for (const std::string &path : o.samples) {
        const std::vector<fmt::Measurement> capture = read(path);
        std::vector<room::Sample> samples = room::SamplesFromMovingCapture(capture, path, o.window);
        char window[32];
        // Shown in milliseconds: the default of 0.02 s gives "20 ms".
        std::snprintf(window, sizeof window, "%g ms", 1e3 * o.window);
        progress.say(path + ": " + plural(capture.size(), "measurement", "measurements") + ", " +
                     plural(samples.size(), "sample", "samples") + " (" + window +
                     " windows that two stations or more saw)");
        // Only a warning, since other captures may still give enough samples; the run goes on
        // without this one.
        if (samples.empty())
            progress.say("warning: " + path + " gives no sample: no " + window + " window holds two stations");
        for (room::Sample &s : samples)
            input.samples.push_back(std::move(s));
    }
    // Passed on as an optional, so that a distance not given stays distinct from any number.
    input.x_axis_distance = o.x_axis_distance;

    room::RoomOptions options;
    options.progress = [&](std::string_view line) { progress.say(std::string(line)); };
    const room::RoomResult result = room::CalibrateRoom(input, options);

    // Every output beside its place first, then all put in place.
    std::vector<std::unique_ptr<fmt::PendingFile>> files;
    files.push_back(std::make_unique<fmt::PendingFile>(o.output, fmt::FormatSystemConfig(result.system)));
    if (!o.stations.empty())
        files.push_back(std::make_unique<fmt::PendingFile>(o.stations, room::FormatStationsCsv(result)));
    if (!o.report.empty())
        files.push_back(std::make_unique<fmt::PendingFile>(o.report, room::FormatRoomReport(result)));
    // The conversion to PNG runs while the files are still pending, so a converter that fails
    // throws before the first commit.
    if (!o.plot.empty()) {
        const std::string svg = room::FormatRoomPicture(result);
        files.push_back(
            std::make_unique<fmt::PendingFile>(o.plot, rasteriser.empty() ? svg : png_of(svg, rasteriser, o.plot)));
    }
    for (const auto &file : files)
        file->commit();

    int ok = 0;
    for (const room::StationReport &s : result.stations) {
        if (s.status == room::StationStatus::kOk) {
            ++ok;
            continue;
        }
        // Said whatever --quiet asks: the files say it too, but a station
        // without a good pose must not pass unnoticed.
        std::fprintf(stderr, "orthopose room: warning: station %d is %s%s\n", s.id,
                     std::string(room::StationStatusName(s.status)).c_str(),
                     s.status == room::StationStatus::kUnseen
                         ? ": no sample linked it to the others, it has no pose"
                         : (": " + std::to_string(s.samples) + " samples saw it; its pose is uncertain").c_str());
    }
    char summary[160];
    // The buffer holds numbers and fixed words only; the paths, whose length has no bound here, go
    // into the string below.
    std::snprintf(summary, sizeof summary, "%d of %zu stations ok, %d samples used; %.2f s", ok,
                  result.stations.size(), result.samples_used,
                  SecondsSince(started));
    std::string wrote = "wrote " + o.output;
    for (const std::string *path : {&o.stations, &o.report, &o.plot})
        if (!path->empty())
            wrote += ", " + *path;
    progress.say(wrote + ": " + summary);
}

} // namespace

Command AddRoomCommand(CLI::App &orthopose, const GlobalOptions &global)
{
    CLI::App *app = orthopose.add_subcommand(
        "room", "Calibrate a room: every base station's pose in one world frame, from captures of a sensor board.");
    app->footer(R"(The world frame is the wizard's: the board of the --origin capture at (0, 0, 0),
that of the --x-axis capture on +x (with --x-axis-distance, at that distance,
which also sets the scale: the layout may be off by a few percent), those of
the --floor captures at z = 0. Without floor captures the origin board's z
axis sets the floor; without an x-axis capture the origin board's frame is
the world; without an origin capture, the first sample's board frame.
Each --origin, --x-axis and --floor capture holds the board still: it is one
sample, the robust mean of every sensor's angles per station and sweep. Each
--samples capture holds the board carried around: one sample per --window
of its clock that two stations or more saw.
STATIONS: the header station,x,y,z,sigma_x,sigma_y,sigma_z,sigma_rotation_deg,
residual_rms_rad,samples,status and one line per station of the system
(world frame, metres; status ok, weak when the samples do not determine it
well, or unseen). All outputs are written or none.)");
    // The options are bound to these fields by reference and filled when the command line is
    // parsed, after this function has returned. The returned callable shares ownership, which
    // keeps them alive until the command runs.
    auto o = std::make_shared<RoomCommandOptions>();
    app->add_option("--layout", o->layout, "The board's sensor positions: one line \"x y z\" per sensor, metres")
        ->required()
        ->type_name("FILE");
    app->add_option("--system", o->system,
                    "The system configuration with every station's calibration; its geos are ignored")
        ->required()
        ->type_name("FILE");
    app->add_option("--origin", o->origin, "The board still at the world's origin")->type_name("CAPTURE");
    CLI::Option *x_axis =
        app->add_option("--x-axis", o->x_axis, "The board still on the world's +x axis")->type_name("CAPTURE");
    // Parsing fails when this comes without --x-axis or is not above zero, so run_room need not
    // test either.
    app->add_option("--x-axis-distance", o->x_axis_distance,
                    "The distance of the x-axis board from the origin board; sets the scale")
        ->needs(x_axis)
        ->check(CLI::PositiveNumber)
        ->type_name("M");
    // One or more paths may follow a single --floor; -1 sets no upper limit. The same holds for
    // --samples.
    app->add_option("--floor", o->floor, "Captures of the board still on the floor, z = 0")
        ->type_name("CAPTURE")
        ->expected(1, -1);
    app->add_option("--samples", o->samples, "Captures of the board carried around the room")
        ->type_name("CAPTURE")
        ->expected(1, -1);
    // The default shown in the help is taken from the field's initial value, so changing it in the
    // struct changes both.
    app->add_option("--window", o->window, "The time window of one sample of a --samples capture, seconds")
        ->check(CLI::PositiveNumber)
        ->capture_default_str()
        ->type_name("S");
    app->add_option("-o,--output", o->output, "The system configuration to write, with every station's pose")
        ->required()
        ->type_name("SYSTEM");
    app->add_option("--stations", o->stations, "Also write the stations table, for programs")->type_name("STATIONS");
    app->add_option("--report", o->report, "Also write the report, markdown")->type_name("FILE.md");
    app->add_option("--plot", o->plot, "Also draw the room, top and side views")->type_name("FILE.svg|png");
    // The quiet flag is read when the command runs, not now, because parsing has yet to set it.
    // The global options are held by reference and must outlive the returned Command.
    return {app, [o, &global] { run_room(*o, Progress("room", global.quiet)); }};
}

} // namespace orthopose::command
