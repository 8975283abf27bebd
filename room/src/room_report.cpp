// SPDX-License-Identifier: MIT
// The stations table and the markdown report, and the writers of the three
// outputs.
#include <orthopose/room/room_report.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include <orthopose/formats/text_file.h>

#include "room_output.h"

namespace orthopose::room {

namespace detail {

// Turns a RoomResult into text and writes it to disk. The formatters here go through
// result.stations in its own order and append to one string, sending doubles through two helpers:
// the CSV takes the shortest digits that read back to the same double, while the report takes
// fixed decimals for people to read. The writers pass the finished string on to
// WriteFileAtomically. Nothing is kept between calls.
std::string Shortest(double v)
{
    // NaN is caught first so that it has one spelling; to_chars could add a sign and give -nan.
    if (std::isnan(v))
        return "nan";
    char text[32];
    // Without a precision, to_chars gives the fewest digits that parse back to exactly v, and it
    // ignores the locale, so a decimal comma can never split a CSV field. A double needs at most
    // 24 characters here. No terminating zero is written, which is why the string is built up to
    // the end pointer.
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

std::string Fixed(double v, int digits)
{
    if (!std::isfinite(v))
        return std::isnan(v) ? "-" : "inf";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

} // namespace detail

using detail::Fixed;
using detail::Shortest;

std::string FormatStationsCsv(const RoomResult &result)
{
    std::string out(kStationsHeader);
    out += '\n';
    for (const StationReport &s : result.stations) {
        out += std::to_string(s.id);
        // These eight values stand between the id and the sample count, so a change of order here
        // needs the same change in kStationsHeader. They keep the result's own units: a sigma of
        // 0.0012 stays 0.0012 here and becomes 1.20 in the report.
        for (double v : {s.position[0], s.position[1], s.position[2], s.position_sigma[0], s.position_sigma[1],
                         s.position_sigma[2], s.rotation_sigma_deg, s.residual_rms}) {
            out += ',';
            out += Shortest(v);
        }
        out += ',' + std::to_string(s.samples) + ',' + std::string(StationStatusName(s.status)) + '\n';
    }
    return out;
}

std::string FormatRoomReport(const RoomResult &result)
{
    std::string out = "# Room calibration\n\n";
    out += "World frame: " + result.world_frame + ".\n\n";
    int ok = 0, weak = 0, unseen = 0;
    // The nested conditional yields the counter itself, so the increment lands on the one chosen.
    // Any status other than kOk and kWeak counts as unseen, so the three counts add up to the
    // number of stations.
    for (const StationReport &s : result.stations)
        (s.status == StationStatus::kOk ? ok : s.status == StationStatus::kWeak ? weak : unseen)++;
    out += "Stations: " + std::to_string(result.stations.size()) + " (" + std::to_string(ok) + " ok, " +
           std::to_string(weak) + " weak, " + std::to_string(unseen) + " unseen).\n";
    out += "Samples: " + std::to_string(result.samples.size()) + " (" + std::to_string(result.samples_used) +
           " used, " + std::to_string(result.samples_rejected) + " rejected as outliers, " +
           std::to_string(result.samples_ambiguous) + " ambiguous, " + std::to_string(result.samples_unlinked) +
           " seen by fewer than two linked stations).\n";
    out += "Angles: " + std::to_string(result.measurements_used) + " used, " +
           std::to_string(result.measurements_rejected) + " rejected as reflections.\n";
    out += "Layout scale: " + Fixed(result.layout_scale, 5);
    // A sigma above zero marks a scale that was estimated; zero or NaN takes the other branch and
    // is reported as fixed.
    if (result.layout_scale_sigma > 0)
        out += " +- " + Fixed(result.layout_scale_sigma, 5);
    else
        out += " (fixed: no x-axis distance)";
    out += ".\n";
    out += "Solver: " + std::to_string(result.iterations) + " iterations, " +
           (result.converged ? "converged" : "stopped before converging") + ", " + Fixed(result.seconds, 2) +
           " s.\n\n";
    out += "| station | status | x (m) | y (m) | z (m) | sigma x (mm) | sigma y (mm) | sigma z (mm) | "
           "sigma rotation (deg) | residual RMS (urad) | noise (urad) | samples |\n";
    out += "|---:|:---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const StationReport &s : result.stations) {
        // The cells must match the twelve columns of the header and its alignment row. Metres
        // become millimetres and radians microradians: 0.00123 m prints as 1.23 and 0.00005 rad as
        // 50.0. NaN survives the scaling and prints as a dash.
        out += "| " + std::to_string(s.id) + " | " + std::string(StationStatusName(s.status)) + " | " +
               Fixed(s.position[0], 4) + " | " + Fixed(s.position[1], 4) + " | " + Fixed(s.position[2], 4) + " | " +
               Fixed(1e3 * s.position_sigma[0], 2) + " | " + Fixed(1e3 * s.position_sigma[1], 2) + " | " +
               Fixed(1e3 * s.position_sigma[2], 2) + " | " + Fixed(s.rotation_sigma_deg, 4) + " | " +
               Fixed(1e6 * s.residual_rms, 1) + " | " + Fixed(1e6 * s.angle_noise, 1) + " | " +
               std::to_string(s.samples) + " |\n";
    }
    bool any_weak = false;
    for (const StationReport &s : result.stations)
        if (s.status != StationStatus::kOk) {
            // Written once, before the first bullet, to set the list apart from the table; when
            // all stations are ok, nothing follows the table.
            if (!any_weak)
                out += "\n";
            any_weak = true;
            out += "- Station " + std::to_string(s.id) + " is " + std::string(StationStatusName(s.status)) + ": " +
                   (s.status == StationStatus::kUnseen
                        ? "no sample linked it to the others; it has no pose.\n"
                        : "the samples do not determine it well (" + std::to_string(s.samples) +
                              " samples saw it); its pose is uncertain as given.\n");
        }
    return out;
}

void WriteStationsCsv(const std::filesystem::path &path, const RoomResult &result)
{
    // The whole text exists before the file is touched, so an exception while formatting leaves an
    // existing file as it was.
    formats::WriteFileAtomically(path, FormatStationsCsv(result));
}

void WriteRoomReport(const std::filesystem::path &path, const RoomResult &result)
{
    formats::WriteFileAtomically(path, FormatRoomReport(result));
}

void WriteRoomPicture(const std::filesystem::path &path, const RoomResult &result)
{
    formats::WriteFileAtomically(path, FormatRoomPicture(result));
}

} // namespace orthopose::room
