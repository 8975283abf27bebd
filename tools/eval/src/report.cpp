// SPDX-License-Identifier: MIT
#include <orthopose/eval/report.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <orthopose/eval/output_file.h>
#include <orthopose/eval/pose_error.h>

namespace orthopose::eval {
namespace {

// The format must hold exactly one conversion, for a double; a result beyond 63 characters is cut
// off, not written past the buffer.
std::string Printf(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

// A figure of the bound: "-" where the bound is 0, on noise-free angles.
std::string Bounded(const Summary& s, double v) { return s.bound_position_mm > 0 ? FormatNumber(v) : "-"; }

// Columns of the main table, each a header and a value.
struct Column {
    const char* header;
    // A plain function pointer is enough because the lambdas below capture nothing.
    std::string (*value)(const Summary& s);
};

// Header and value stand side by side, so adding, removing or moving an entry changes both the
// heading and the rows of the main table. The scale factors turn fractions into percent and
// radians into microradians: 2.5e-5 rad is shown as 25.
const Column kColumns[] = {
    {"position median (mm)", [](const Summary& s) { return FormatNumber(s.position_median_mm); }},
    {"position p95 (mm)", [](const Summary& s) { return FormatNumber(s.position_p95_mm); }},
    {"rotation median (°)", [](const Summary& s) { return FormatNumber(s.rotation_median_deg); }},
    {"rotation p95 (°)", [](const Summary& s) { return FormatNumber(s.rotation_p95_deg); }},
    {"failures (%)", [](const Summary& s) { return FormatNumber(100 * s.failure_rate()); }},
    {"reprojection RMS (µrad)", [](const Summary& s) { return FormatNumber(1e6 * s.reprojection_rms_median); }},
    {"µs per solve", [](const Summary& s) { return FormatNumber(s.mean_microseconds); }},
    {"position bound (mm)", [](const Summary& s) { return Bounded(s, s.bound_position_mm); }},
    {"rotation bound (°)", [](const Summary& s) { return Bounded(s, s.bound_rotation_deg); }},
    {"position efficiency", [](const Summary& s) { return Bounded(s, s.position_efficiency); }},
    {"rotation efficiency", [](const Summary& s) { return Bounded(s, s.rotation_efficiency); }},
};

// Each cell brings its left bar and the end of the line the last one: two cells a and b give "| a
// | b |".
void Row(std::FILE* out, const std::vector<std::string>& cells) {
    for (const std::string& cell : cells) std::fprintf(out, "| %s ", cell.c_str());
    std::fputs("|\n", out);
}

// Must follow the header with the same number of columns, or Markdown does not take the lines as a
// table.
void Rule(std::FILE* out, std::size_t columns) {
    for (std::size_t i = 0; i < columns; ++i) std::fputs("|---", out);
    std::fputs("|\n", out);
}

// Whether the results are of real stations: their tables and CSV lines
// then begin with the station.
bool OfStations(const std::vector<SettingResult>& results) {
    // One such setting is enough, as all rows of a table need the same columns.
    return std::any_of(results.begin(), results.end(), [](const SettingResult& r) { return r.setting.station; });
}

// Whether some setting has outliers: the tables and CSV lines then have a
// column for their count after the noise.
bool OfOutliers(const std::vector<SettingResult>& results) {
    return std::any_of(results.begin(), results.end(), [](const SettingResult& r) { return r.setting.outliers > 0; });
}

// The outliers go in first, while index 2 is still the place of the solver. Both together give
// station, distance, noise, outliers, solver; inserting the station first would put the outliers
// before the noise.
std::vector<std::string> SettingHeader(bool stations, bool outliers) {
    std::vector<std::string> header{"distance (m)", "noise (rad)", "solver"};
    if (outliers) header.insert(header.begin() + 2, "outliers");
    if (stations) header.insert(header.begin(), "station");
    return header;
}

// Mirrors SettingHeader step by step so that cells and headings line up. The flags describe the
// whole run, not this setting, so a setting without outliers shows 0 in a table that has the
// column.
std::vector<std::string> SettingCells(const Setting& s, const char* solver, bool stations, bool outliers) {
    std::vector<std::string> cells{Printf("%g", s.distance), Printf("%g", s.noise_sigma), solver};
    if (outliers) cells.insert(cells.begin() + 2, std::to_string(s.outliers));
    if (stations) cells.insert(cells.begin(), StationName(s));
    return cells;
}

} // namespace

// Three significant digits, but whole numbers from 1000 up, where %.3g would switch to an
// exponent: 1234.6 becomes 1235 rather than 1.23e+03, and 0.01234 becomes 0.0123. NaN and infinity
// are spelt out here since printf's text for them can vary, for instance in the sign of a NaN.
std::string FormatNumber(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (std::abs(v) >= 1000) return Printf("%.0f", v);
    return Printf("%.3g", v);
}

void WriteMarkdown(std::FILE* out, const RunInfo& info, const std::vector<SettingResult>& results,
                   std::span<const SolverAdapter> solvers) {
    // Starts at the largest number of sensors so that any scene can lower it. Without scenes it
    // would keep that value, so the text below prints 0 for it and for the average when count is
    // 0.
    int fewest = sim::kMaxSensors, most = 0;
    // Doubles, so that the average below is not an integer division.
    double sum = 0, count = 0;
    for (const SettingResult& r : results)
        for (const SceneOutcome& s : r.scenes) {
            fewest = std::min(fewest, s.points);
            most = std::max(most, s.points);
            sum += s.points;
            ++count;
        }
    std::fprintf(out,
                 "%d scenes per setting, field of view %g°, seed %llu, threads %d; sensors seen per "
                 "scene: %.1f on average (%d to %d). Failure: a pose that is not finite or more than "
                 "%g mm off. Bound: the Cramér-Rao bound of the RMS errors at the setting's noise, the root of "
                 "the mean over the scenes of each scene's bound on the mean squared error. Efficiency: a "
                 "solver's RMS error over the scenes it did not fail, divided by the bound over the same "
                 "scenes.\n\n",
                 info.scenes_per_setting, info.options.field_of_view / kDegree,
                 static_cast<unsigned long long>(info.options.seed), info.threads, count ? sum / count : 0.0,
                 count ? fewest : 0, most, kFailureMm);
    // Taken once from all the results and used for both tables, so that their leading columns
    // agree.
    const bool stations = OfStations(results);
    if (stations)
        std::fprintf(out,
                     "Real stations: each scene's calibration drawn from the ranges of real units, each sweep of a "
                     "sensor seen lost with probability %g. OrthoSolve, MleSolve and OpenCV's methods read the "
                     "sensors seen on both sweeps with their angles corrected as the receivers do it; \"MleSolve "
                     "(calibration ignored)\" reads those raw angles as if ideal; MleSolveStation reads every raw "
                     "angle through the station's model. Sensors per scene count those seen on both sweeps. The "
                     "bound is that of the raw angles, every sweep seen.\n\n",
                     info.options.axis_dropout);

    const bool outliers = OfOutliers(results);
    // The setting's columns come first, then those of kColumns; the rows below are put together in
    // the same order.
    std::vector<std::string> header = SettingHeader(stations, outliers);
    for (const Column& c : kColumns) header.push_back(c.header);
    Row(out, header);
    Rule(out, header.size());
    for (const SettingResult& r : results)
        for (std::size_t k = 0; k < solvers.size(); ++k) {
            // k picks the solver's outcome within each scene as well as its name, so solvers must
            // be in the order in which they were run.
            const Summary s = SummariseSolver(r.scenes, static_cast<int>(k));
            std::vector<std::string> cells = SettingCells(r.setting, solvers[k].name, stations, outliers);
            for (const Column& c : kColumns) cells.push_back(c.value(s));
            Row(out, cells);
        }

    // The bands follow from the field of view, so the width of the second table can differ between
    // runs.
    const std::vector<OffAxisBand> bands = OffAxisBands(info.options.field_of_view);
    std::fputs("\nMedian errors by the angle of the sensors' centroid off the station's axis:\n\n", out);
    header = SettingHeader(stations, outliers);
    // All position columns come before all rotation columns: three bands give three of each, in
    // that order, which the two loops over by_band repeat.
    for (const OffAxisBand& b : bands) header.push_back("position (mm) " + b.label + "°");
    for (const OffAxisBand& b : bands) header.push_back("rotation (°) " + b.label + "°");
    Row(out, header);
    Rule(out, header.size());
    for (const SettingResult& r : results)
        for (std::size_t k = 0; k < solvers.size(); ++k) {
            std::vector<std::string> cells = SettingCells(r.setting, solvers[k].name, stations, outliers);
            // Summarised once per band and read twice, for the position and then the rotation,
            // instead of going through the scenes again.
            std::vector<Summary> by_band;
            for (const OffAxisBand& b : bands) by_band.push_back(SummariseSolver(r.scenes, static_cast<int>(k), b));
            for (const Summary& s : by_band) cells.push_back(FormatNumber(s.position_median_mm));
            for (const Summary& s : by_band) cells.push_back(FormatNumber(s.rotation_median_deg));
            Row(out, cells);
        }
}

void WriteCsv(const std::string& path, const RunInfo& info, const std::vector<SettingResult>& results,
              std::span<const SolverAdapter> solvers) {
    // Lets the overload below do the formatting; a failure while writing leaves an existing file
    // at path as it was.
    WriteAtomically(path, [&](std::FILE* out) { WriteCsv(out, info, results, solvers); });
}

void WriteCsv(std::FILE* out, const RunInfo& info, const std::vector<SettingResult>& results,
              std::span<const SolverAdapter> solvers) {
    // The same two flags decide the optional columns in the heading and in each line, which keeps
    // them aligned.
    const bool stations = OfStations(results), outliers = OfOutliers(results);
    if (stations) std::fputs("station,", out);
    std::fputs(outliers ? "distance_m,noise_rad,outliers," : "distance_m,noise_rad,", out);
    // These names must stay in step with the format string and arguments in the loop; nothing but
    // their order ties them together.
    std::fputs("fov_deg,band_deg,solver,scenes,mean_points,failures,failure_rate,"
               "position_median_mm,position_p95_mm,rotation_median_deg,rotation_p95_deg,"
               "reprojection_rms_median_rad,us_per_solve,position_rms_mm,rotation_rms_deg,bound_position_mm,"
               "bound_rotation_deg,position_efficiency,rotation_efficiency\n",
               out);
    std::vector<OffAxisBand> bands = OffAxisBands(info.options.field_of_view);
    // An unbounded band in front gives each solver a line over all its scenes, labelled "all",
    // before the lines of the separate bands. With three bands, two settings and four solvers that
    // makes 2 * 4 * (3 + 1) = 32 lines.
    bands.insert(bands.begin(), {0, std::numeric_limits<double>::infinity(), "all"});
    for (const SettingResult& r : results)
        for (std::size_t k = 0; k < solvers.size(); ++k)
            for (const OffAxisBand& b : bands) {
                const Summary s = SummariseSolver(r.scenes, static_cast<int>(k), b);
                if (stations) std::fprintf(out, "%s,", StationName(r.setting));
                // Nine significant digits, against the three of the Markdown tables, so that later
                // calculations lose little to rounding.
                std::fprintf(out, "%.9g,%.9g,", r.setting.distance, r.setting.noise_sigma);
                if (outliers) std::fprintf(out, "%d,", r.setting.outliers);
                // Values go out as they are: a bound of 0 on noise-free angles is written as 0
                // here, where the main table shows "-".
                std::fprintf(out,
                             "%.9g,%s,%s,%d,%.9g,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,"
                             "%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n",
                             info.options.field_of_view / kDegree,
                             b.label.c_str(), solvers[k].name, s.scenes, MeanPoints(r.scenes), s.failures,
                             s.failure_rate(), s.position_median_mm, s.position_p95_mm, s.rotation_median_deg,
                             s.rotation_p95_deg, s.reprojection_rms_median, s.mean_microseconds, s.position_rms_mm,
                             s.rotation_rms_deg, s.bound_position_mm, s.bound_rotation_deg, s.position_efficiency,
                             s.rotation_efficiency);
            }
}

} // namespace orthopose::eval
