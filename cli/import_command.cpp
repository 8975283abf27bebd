// SPDX-License-Identifier: MIT
// orthopose import LOG -o CAPTURE [--estimates FILE]: a receiver's SD-card
// event log to a capture, and the receiver's own position estimates to a
// file of their own.
#include "command.h"

#include <orthopose/formats/capture.h>
#include <orthopose/formats/event_log.h>
#include <orthopose/formats/event_log_import.h>
#include <orthopose/formats/position_estimates.h>
#include <orthopose/formats/text_file.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace orthopose::command {
namespace {

namespace fmt = orthopose::formats;

// Converts a receiver's event log to a capture and, on request, writes its position estimates to a
// second file. run_import first makes sure that no two of the named paths are the same file, then
// reads and converts the log, and finally prepares the outputs as PendingFile objects before
// committing them. AddImportCommand binds the options to a shared struct and returns the closure
// that starts run_import after parsing. Progress lines report each stage, with sizes and counts
// put into words by small helpers.
struct ImportOptions {
    std::string log;
    std::string capture;
    std::string estimates;
};

// Returns text with a leading space, ready to follow a file name, or nothing when the size cannot
// be read; the progress line then simply lacks it, and reading the log is left to report the
// problem.
std::string size_text(const std::filesystem::path &path)
{
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec)
        return "";
    char text[32];
    // Units are decimal, and each starts at ten of itself, so at least two digits remain:
    // 12,345,678 bytes give 12 MB, 45,600 give 46 kB, and 9,999 are still printed as bytes.
    if (bytes >= 10'000'000)
        std::snprintf(text, sizeof text, " (%.0f MB)", double(bytes) / 1e6);
    else if (bytes >= 10'000)
        std::snprintf(text, sizeof text, " (%.0f kB)", double(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, " (%llu bytes)", static_cast<unsigned long long>(bytes));
    return text;
}

// Only 1 takes the singular, so an empty result reads as "0 angles".
std::string count(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void run_import(const ImportOptions &o, const Progress &progress)
{
    RequireDistinct(o.log, o.capture, "the capture");
    if (!o.estimates.empty()) {
        RequireDistinct(o.log, o.estimates, "the estimates file");
        RequireDistinct(o.capture, o.estimates, "the estimates file");
    }

    // The event log reader names no file when it is handed a folder.
    std::error_code ec;
    // With ec, a path that does not exist gives false instead of throwing, and goes on to
    // ReadEventLog.
    if (std::filesystem::is_directory(o.log, ec))
        throw std::runtime_error(o.log + ": cannot read: it is a folder, not an event log");
    progress.say("reading " + o.log + size_text(o.log));
    // The time covers reading and conversion together, but not writing.
    const auto start = std::chrono::steady_clock::now();
    const fmt::EventLog log = fmt::ReadEventLog(o.log);
    const fmt::ImportedEventLog imported = fmt::ImportEventLog(log);
    char took[32];
    std::snprintf(took, sizeof took, " in %.2f s", SecondsSince(start));
    progress.say("read " + count(log.events.size(), "event", "events") + " of " +
                 count(log.types.size(), "type", "types") + took + ": " +
                 count(imported.measurements.size(), "angle", "angles") + " (" +
                 std::to_string(imported.lhAngles) + " lhAngle, " + std::to_string(imported.estSweepAngles) +
                 " estSweepAngle), " + count(imported.estimates.size(), "position estimate", "position estimates") +
                 " (" + std::to_string(imported.crossingBeams) + " crossing_beam, " +
                 std::to_string(imported.kalman) + " kalman)");
    // Estimates alone are not enough: a log without angles is refused even with --estimates. This
    // happens before any output is prepared, so an existing capture stays untouched.
    if (imported.measurements.empty())
        throw std::runtime_error(o.log + ": no lhAngle or estSweepAngle events: nothing to import");

    // Both files or neither: each is written beside its place, and put in
    // place once both are there.
    const std::string comment = "imported by orthopose import from " + o.log;
    // The braces pass a pointer and a length, a list of one comment viewed in place, so the string
    // has to live through the call.
    fmt::PendingFile capture(o.capture, fmt::FormatCapture(imported.measurements, {&comment, 1}));
    // Stays empty without --estimates, and the later test of it decides whether there is a second
    // file to commit.
    std::optional<fmt::PendingFile> estimates;
    if (!o.estimates.empty())
        estimates.emplace(o.estimates, fmt::FormatEstimates(imported.estimates, {&comment, 1}));
    capture.commit();
    progress.say("wrote " + count(imported.measurements.size(), "measurement", "measurements") + " to " + o.capture);
    if (estimates) {
        estimates->commit();
        // Remains empty when nothing was dropped, so the clause appears only for a count above
        // zero.
        std::string left_out;
        if (imported.nonFiniteEstimates)
            left_out = ", leaving out " + std::to_string(imported.nonFiniteEstimates) + " that were not finite";
        progress.say("wrote " + count(imported.estimates.size(), "position estimate", "position estimates") +
                     " to " + o.estimates + left_out);
    }
}

} // namespace

Command AddImportCommand(CLI::App &orthopose, const GlobalOptions &global)
{
    CLI::App *app = orthopose.add_subcommand("import", "Turn a receiver's SD-card event log into a capture.");
    app->footer(R"(Every lhAngle event (sensor, basestation, sweep, angle) and every
estSweepAngle event (sensorId, baseStationId, sweepId, sweepAngle) becomes one
line of CAPTURE, in the log's order, with the record's timestamp in seconds and
the raw angle. With --estimates, every lhCrossingBeam (x, y, z) and every
fixedFrequency record with stateEstimate.x/y/z becomes one line of FILE. A log
whose CRC-32 does not match, or that ends inside a record, is refused.)");
    // The options are bound by reference and filled after this function returns, so they live on
    // the heap, owned jointly with the closure.
    auto o = std::make_shared<ImportOptions>();
    app->add_option("LOG", o->log, "The event log, as the receiver writes it to its SD card")
        ->required()
        ->type_name("");
    app->add_option("-o,--output", o->capture, "The capture to write (replaced atomically)")
        ->required()
        ->type_name("CAPTURE");
    app->add_option("--estimates", o->estimates,
                    "Also write the receiver's position estimates to FILE")
        ->type_name("FILE");
    // Progress is created when the command runs, and reads the quiet flag through global, which
    // therefore has to exist until then.
    return {app, [o, &global] { run_import(*o, Progress("import", global.quiet)); }};
}

} // namespace orthopose::command
