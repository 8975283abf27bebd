// SPDX-License-Identifier: MIT
// orthopose compare REFERENCE TRACK: the absolute pose error of a track
// against a reference (motion capture), after the time offset and the rigid
// transform between the two are estimated.
#include "command.h"

#include <orthopose/formats/event_log.h>
#include <orthopose/formats/text_file.h>
#include <orthopose/linalg/symmetric_eigen.h>
#include <orthopose/tracking/compare.h>
#include <orthopose/tracking/pose_csv.h>
#include <orthopose/tracking/sources.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

namespace orthopose::command {
namespace {

namespace fmt = orthopose::formats;
namespace tr = orthopose::tracking;

// Measures a track against a reference and reports the position and rotation errors. run_compare
// checks the options before it reads either track, chooses a first guess of the time offset and
// passes both tracks to ComparePoses; the resulting Comparison feeds the printed statistics, the
// plot and the errors file. AddCompareCommand binds the options to a shared struct and returns a
// closure that calls run_compare once parsing has filled it. Unusable option values raise
// UsageError, while unusable data raises std::runtime_error.
struct CompareCommandOptions {
    std::string reference;
    std::string track;
    std::optional<double> time_offset;
    std::string markers;
    double search = 1;
    double max_gap = 0.05;
    bool no_align = false;
    std::string plot;
    std::string errors;
};

// Counts the poses that have a position by their own fields and also by their status; a pose that
// passes only one of the two tests adds 0.
std::size_t with_position(const tr::PoseTrack &track)
{
    std::size_t n = 0;
    for (const tr::PoseRecord &r : track)
        n += r.has_position() && tr::HasPosition(r.status);
    return n;
}

// scale turns the stored unit into the printed one: with 1e3 and "mm", an RMS of 0.0042 m prints
// as 4.200 mm. The pose count is not scaled.
std::string stats_line(const char *what, const tr::ErrorStats &s, double scale, const char *unit)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s: RMS %.3f %s, median %.3f %s, p95 %.3f %s, max %.3f %s over %zu poses", what,
                  s.rms * scale, unit, s.median * scale, unit, s.p95 * scale, unit, s.max * scale, unit, s.count);
    return text;
}

// The spread of the matched reference positions across their main
// direction (metres): the square root of the second eigenvalue of their
// covariance. A rigid fit to positions within a small blob (an object
// standing still at one place) leaves its rotation barely determined.
double spread_across(const tr::Comparison &c)
{
    // Fewer than two positions have no spread. The 0 returned is below run_compare's limit, so the
    // note about the rotation is printed for them under a rigid fit.
    const std::size_t n = c.reference.size();
    if (n < 2)
        return 0;
    linalg::Vec3 mean{};
    for (const linalg::Vec3 &r : c.reference)
        for (int k = 0; k < 3; ++k)
            mean[k] += r[k] / double(n);
    // Each product is divided by n as it is added, so C is complete when the loop ends. Positions
    // at x = 0 and x = 2 have mean 1 and give C[0][0] = 1/2 + 1/2 = 1.
    linalg::Mat33 C{};
    for (const linalg::Vec3 &r : c.reference)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                C[i][j] += (r[i] - mean[i]) * (r[j] - mean[j]) / double(n);
    // For positions on a straight line two of the three eigenvalues are zero, so the middle one is
    // too and the spread is 0. fmax is needed because rounding can push such a zero slightly
    // negative, and sqrt would then return NaN.
    return std::sqrt(std::fmax(0.0, linalg::SymmetricEigen3(C).values[1]));
}

std::string errors_csv(const tr::Comparison &c)
{
    std::string text = "time,reference_x,reference_y,reference_z,x,y,z,position_error,rotation_error\n";
    char line[320];
    // All the arrays of the Comparison are read at the same index, one matched pose per row. The
    // errors stay in metres and radians here, unlike the printed statistics.
    for (std::size_t i = 0; i < c.time.size(); ++i) {
        std::snprintf(line, sizeof line, "%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", c.time[i],
                      c.reference[i][0], c.reference[i][1], c.reference[i][2], c.aligned[i][0], c.aligned[i][1],
                      c.aligned[i][2], c.position_error[i], c.rotation_error[i]);
        text += line;
    }
    return text;
}

void run_compare(const CompareCommandOptions &o, const Progress &progress)
{
    if (!o.plot.empty()) {
        if (!o.plot.ends_with(".svg"))
            throw UsageError("--plot " + o.plot + ": the plot is an SVG image, a file name ending in .svg");
        RequireDistinct(o.reference, o.plot, "the plot");
        RequireDistinct(o.track, o.plot, "the plot");
    }
    if (!o.errors.empty()) {
        RequireDistinct(o.reference, o.errors, "the errors file");
        RequireDistinct(o.track, o.errors, "the errors file");
        // The two outputs are checked against each other as well, otherwise the errors file would
        // take the plot's place.
        if (!o.plot.empty())
            RequireDistinct(o.plot, o.errors, "the errors file");
    }
    // The comparison is negated so that NaN, for which every ordering test is false, is refused
    // too. Infinity passes it and is caught by isfinite; 0 is allowed and keeps the first guess.
    if (!(o.search >= 0) || !std::isfinite(o.search))
        throw UsageError("--search must be a number of seconds, 0 or more");
    if (!(o.max_gap > 0) || !std::isfinite(o.max_gap))
        throw UsageError("--max-gap must be a positive number of seconds");

    const tr::PoseTrack reference = tr::ReadTrackFile(o.reference);
    tr::PoseTrack track = tr::ReadTrackFile(o.track);
    // Besides giving a clear message, these two checks ensure that neither track is empty, which
    // the front() calls further down depend on.
    if (with_position(reference) == 0)
        throw std::runtime_error(o.reference + ": no pose with a position");
    if (with_position(track) == 0)
        throw std::runtime_error(o.track + ": no pose with a position");
    progress.say("read " + std::to_string(reference.size()) + " reference poses from " + o.reference + " and " +
                 std::to_string(track.size()) + " poses from " + o.track);

    // The time offset's first guess: given, from the markers' switching on
    // (the motion capture starts when they do), or the tracks' starts.
    tr::CompareOptions options;
    options.search = o.search;
    options.max_gap = o.max_gap;
    options.alignment = o.no_align ? tr::Alignment::kNone : tr::Alignment::kRigid;
    std::string guess;
    char text[256];
    // A given offset comes first, then the markers, then the tracks' starts. The command line does
    // not accept --time-offset together with --markers.
    if (o.time_offset) {
        options.time_offset = *o.time_offset;
        guess = "the given offset";
    } else if (!o.markers.empty()) {
        const auto window = tr::MarkerWindow(fmt::ReadEventLog(o.markers));
        if (!window)
            throw std::runtime_error(o.markers + ": no activeMarkerModeChanged to 1 and back to 0");
        tr::PoseTrack inside;
        // Both ends of the window are included, and times are compared on the track's own clock,
        // before any offset.
        for (const tr::PoseRecord &r : track)
            if (r.time >= window->first && r.time <= window->second)
                inside.push_back(r);
        // The whole track passed this test earlier, but the cut may have removed every pose with a
        // position.
        if (with_position(inside) == 0)
            throw std::runtime_error(o.track + ": no pose with a position while the markers of " + o.markers +
                                     " were on");
        track = std::move(inside);
        // The offset is what must be added to a track time to get a reference time. With the
        // reference starting at 100 s and the markers on at 12.5 s it is 87.5, so track time 13.5
        // falls on 101.
        options.time_offset = reference.front().time - window->first;
        std::snprintf(text, sizeof text,
                      "the reference's start at the markers' switching on (%.6f s; the track cut to the markers' "
                      "%.3f s)",
                      window->first, window->second - window->first);
        guess = text;
    } else {
        options.time_offset = reference.front().time - track.front().time;
        guess = "the two tracks' starts";
    }

    tr::Comparison c;
    try {
        c = tr::ComparePoses(reference, track, options);
    } catch (const std::invalid_argument &e) {
        // Adds the two file names, which the message would otherwise lack, and turns the error
        // into one that ends with exit status 1.
        throw std::runtime_error(o.track + " against " + o.reference + ": " + e.what());
    }

    // The results go to stdout and the progress lines to stderr, so the results can be redirected
    // alone and --quiet does not suppress them.
    std::printf("reference %s, track %s\n", o.reference.c_str(), o.track.c_str());
    std::printf("synchronised: first guess from %s; %s\n", guess.c_str(), c.Describe().c_str());
    std::printf("%s\n", stats_line("position error", c.position, 1e3, "mm").c_str());
    if (c.rotation.count > 0)
        std::printf("%s\n", stats_line("rotation error", c.rotation, 180 / std::numbers::pi, "deg").c_str());
    else
        std::printf("rotation error: not compared (no matched pose of status ok with an orientation in both)\n");
    // The limit is 2 cm, since spread_across returns metres. Without a rigid fit no rotation was
    // estimated, so there is nothing to warn about.
    if (c.alignment == tr::Alignment::kRigid && spread_across(c) < 0.02)
        std::printf("note: the matched reference positions lie within %.1f mm of a line: the rigid fit's rotation is "
                    "barely determined (an object standing still at one place); use --no-align where the frames "
                    "are the same, or compare a track over several places\n",
                    spread_across(c) * 1e3);
    // Sends the results out before the files are written, so they are already visible if writing
    // fails.
    std::fflush(stdout);

    // Both files are prepared before either is committed: an exception while the errors file is
    // being prepared leaves the plot's destination as it was.
    std::optional<fmt::PendingFile> plot, errors;
    if (!o.plot.empty())
        plot.emplace(o.plot, tr::ComparisonSvg(c, o.track + " against " + o.reference));
    if (!o.errors.empty())
        errors.emplace(o.errors, errors_csv(c));
    if (plot) {
        plot->commit();
        progress.say("wrote the plot to " + o.plot);
    }
    if (errors) {
        errors->commit();
        progress.say("wrote " + std::to_string(c.time.size()) + " matched poses' errors to " + o.errors);
    }
}

} // namespace

Command AddCompareCommand(CLI::App &orthopose, const GlobalOptions &global)
{
    CLI::App *app =
        orthopose.add_subcommand("compare", "Measure a track against a reference track (motion capture).");
    app->footer(R"(REFERENCE and TRACK are pose files (time,x,y,z,qw,qx,qy,qz,sigma_x,sigma_y,
sigma_z,status, as orthopose track writes them) or, for a name ending in .npy,
motion capture: float64 N x 4, time in ms and x, y, z in metres, rows with a NaN
left out. Each pose of TRACK with a position is compared with REFERENCE at its
time plus the time offset (interpolated between reference poses at most
--max-gap apart), after the rigid transform between the two frames that fits
best (least squares, the closed form of Umeyama and Horn, no scale). The time
offset's first guess is --time-offset, or the markers' switching on in the
event log of --markers (which also cuts TRACK to the time they were on), or
else the two tracks' starts; within --search seconds of it, the offset that
gives the least RMS error (matching at least half of TRACK) is taken. Prints
how the tracks were synchronised and aligned, and the RMS, median, p95 and max
of the position error and, where both have orientations, of the rotation
error.)");
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned. The closure below shares ownership, so the struct lives until the command has
    // run.
    auto o = std::make_shared<CompareCommandOptions>();
    app->add_option("REFERENCE", o->reference, "The reference track: a pose file or motion capture (.npy)")
        ->required()
        ->type_name("");
    app->add_option("TRACK", o->track, "The track to measure: a pose file (or .npy)")->required()->type_name("");
    // The pointer is kept so that --markers can exclude this option: both set the first guess.
    auto *offset = app->add_option("--time-offset", o->time_offset,
                                   "First guess of the offset: reference time = track time + S")
                       ->type_name("S");
    app->add_option("--markers", o->markers,
                    "The event log of TRACK: the guess from its markers' switching on, TRACK cut to them")
        ->type_name("LOG")
        ->excludes(offset);
    app->add_option("--search", o->search, "Search the offset within S seconds of the guess; 0 keeps it")
        ->type_name("S")
        ->capture_default_str();
    app->add_option("--max-gap", o->max_gap, "Interpolate only between reference poses at most S apart")
        ->type_name("S")
        ->capture_default_str();
    app->add_flag("--no-align", o->no_align, "The two frames are the same: no rigid fit");
    app->add_option("--plot", o->plot, "Also draw both tracks and the error over time")->type_name("FILE.svg");
    app->add_option("--errors", o->errors,
                    "Also write every matched pose's reference, aligned position and errors (metres, radians)")
        ->type_name("FILE.csv");
    // global is held by reference, so --quiet is seen although it is parsed later; the caller's
    // object must outlive the closure.
    return {app, [o, &global] { run_compare(*o, Progress("compare", global.quiet)); }};
}

} // namespace orthopose::command
