// SPDX-License-Identifier: MIT
// ortho_pose_eval: how accurate and how fast OrthoSolve, MleSolve and their
// peers are on simulated scenes, over a grid of distances and noise levels,
// against the best that the angles allow.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <orthopose/cli/command_line.h>
#include <orthopose/eval/exactness_check.h>
#include <orthopose/eval/families.h>
#include <orthopose/eval/output_file.h>
#include <orthopose/eval/plot.h>
#include <orthopose/eval/report.h>
#include <orthopose/eval/robustness.h>
#include <orthopose/solvers/mle_solve.h>
#include <orthopose/testing/station_sim.h>
#include "solver_table.h"

namespace eval = orthopose::eval;
namespace cli = orthopose::cli;
namespace sim = orthopose::sim;

namespace {

// The text goes out from two places: ParseArgs prints it for --help, and main hands it to
// cli::Main. The defaults it quotes are typed by hand here and set elsewhere, mostly in Options
// below, so changing a default means changing both.
constexpr const char* kUsage = R"(usage: ortho_pose_eval [options]

Draws random scenes of a headset-like object seen by one base station, solves
each with every solver on the same angles, and prints per setting (distance
and noise) and solver the median and 95th percentile of the position and
rotation errors, the failure rate, the reprojection RMS, the time per solve,
the Cramer-Rao bound of the setting (the RMS errors that no unbiased solver
goes below at that noise) and each solver's efficiency (its RMS errors over
the bound). The station sees the object from any azimuth, from 20 degrees below
to 60 degrees above, rolled by up to 30 degrees, with the sensors' centroid
anywhere within the field of view.

  --scenes N          scenes per setting (default 4000)
  --seed N            seed of the scenes (default 1)
  --threads N         threads that solve (default: one per processor)
  --distances LIST    metres from the station to the centroid (default 1,2,3,5)
  --noise LIST        angle noise sigmas in radians (default 0,1e-4,5e-4)
  --fov LIST          fields of view off the station's axis, degrees below
                      90 (default 60: a view 120 degrees across)
  --family LIST       objects instead of the headset, of headset, controller
                      (24 sensors on a 5 cm ring and a handle), puck (18 on a
                      7 cm disc and its rim), frame (1 m, 10 sensors), frame8
                      (its 8 coplanar ones) and board (the 4-sensor receiver
                      board of drones)
  --outliers LIST     sensors per scene whose angle on one sweep is off by a
                      gross error, uniform in 0.01 to 0.1 rad of either sign
                      (default 0); the ideal station only
  --robust            the rows of a study of robustness: MleSolve, MleSolveEx
                      robust, with the noise given ("sigma", unknown on
                      noise-free settings) and with both, solvePnPRansac
                      (alone and followed by solvePnPRefineLM on its
                      inliers), solvePnPGeneric (SQPnP, all its solutions)
                      and EPnP + solvePnPRefineLM
  --min-points N      draw again every scene with fewer sensors seen on both
                      sweeps (at least 4; default 6, or every sensor of a
                      smaller object; 4 with --robust). With several
                      families or fields of view, a setting where no draw
                      shows that many is left out and said so
  --stations LIST     real stations instead of the ideal one: lh1, lh2 or
                      both, each scene with its own calibration drawn from the
                      ranges of real units; rows for MleSolve with the
                      calibration ignored (raw angles as ideal), for every
                      solver of ideal stations on the angles corrected as the
                      receivers do it, and for MleSolveStation on the raw
                      angles through the model; the bound is the raw angles'.
                      --noise then defaults to each generation's realistic
                      noise (LH1 6.5e-5, LH2 3e-5)
  --dropout P         the chance that a sensor seen misses one sweep
                      (default 0)
  --station-outliers N  with --stations: N raw angles of each scene off by an
                      error uniform in +-0.1 rad (reflections, stale angles),
                      before the receivers' correction (default 0); a row for
                      MleSolveStationEx with robust estimation is there in
                      any case
  --layout FILE       sensors, one "x y z nx ny nz" per line, metres
                      (default: the built-in 32-sensor headset); not with
                      --family
  --csv FILE          the CSV file (default ortho_pose_eval.csv)
  --plot FILE         the plot, FILE ending in .svg or .png (default
                      ortho_pose_eval.svg); needs gnuplot
  --no-plot           draw no plot

After the main tables a table against the truth counts per setting and
solver the scenes without a pose, with a pose away from the truth, fooled
(away and fitting worse than the truth, not flagged ambiguous), ambiguous,
and whether the truth lies within the solver's 95 % region. With several
families or fields of view each pair has its tables under a heading, and
its CSV file and plot named after it (FILE.csv as FILE-controller-60.csv).
The plot and the conversion check take the settings without outliers.

Tables go to standard output, progress to standard error. The output files
and gnuplot are checked before the run, and each file is replaced whole once
it is written. The conversion check (the medians of the solvers that are exact
on noise-free angles must be rounding alone; a wrong frame conversion in an
adapter is off by far more) runs on the noise-free settings when they have at
least 100 scenes, and says on standard error what failed or why it did not
run. Exit status 0, 1 on an error, 2 on bad arguments, 3 when the conversion
check fails.
)";

// The usage text says "at least 100 scenes" in words, so the build stops here if the constant
// moves away from that number.
static_assert(eval::kMinExactnessScenes == 100, "the usage names the conversion check's scene count");

using cli::ParseList;
using cli::ParseNumber;
using cli::UsageError;

// What the command line asks for, with the defaults of a run without arguments. ParseArgs fills
// and checks it; after that Run and the functions it calls only read it.
struct Options {
    eval::DrawOptions draw;
    // Held in radians: ParseArgs converts the degrees of --fov as it reads them.
    std::vector<double> fields_of_view{60 * eval::kDegree};
    std::vector<std::string> families;
    std::vector<int> outliers{0};
    bool robust = false;
    // When this stays false, RunBlock picks the minimum for each block from the size of its
    // object, so the value in draw is not used.
    bool min_points_given = false;
    int scenes = 4000;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
    int threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<double> distances{1, 2, 3, 5};
    std::vector<double> noises{0, 1e-4, 5e-4};
    // Tells an explicit --noise from the default list, because real stations replace only the
    // default with their own realistic noise.
    bool noises_given = false;
    // Empty means the ideal station.
    std::vector<StationGeneration> stations;
    std::optional<std::string> layout_file;
    std::string csv = "ortho_pose_eval.csv";
    // No value means that no plot is drawn and gnuplot is not looked for.
    std::optional<std::string> plot = "ortho_pose_eval.svg";
};

// "lh1", "lh2" or both, separated by commas, each at most once.
std::vector<StationGeneration> ParseStations(std::string_view list) {
    // The loop runs while start <= size, so an empty piece at the end is still read: "lh1,lh2"
    // gives pieces at 0 and 4 and stops at start 8, whereas "lh1," gives an empty second name at
    // start 4 and is refused.
    std::vector<StationGeneration> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        // Without a further comma find returns npos, which min turns into the end of the list.
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view name = list.substr(start, comma - start);
        StationGeneration g;
        if (name == "lh1")
            g = STATION_LH1;
        else if (name == "lh2")
            g = STATION_LH2;
        else
            throw UsageError("--stations takes lh1, lh2 or lh1,lh2, not \"" + std::string(list) + "\"");
        if (std::find(out.begin(), out.end(), g) != out.end())
            throw UsageError("--stations names " + std::string(name) + " twice");
        out.push_back(g);
        start = comma + 1;
    }
    return out;
}

// Family names separated by commas, each at most once.
std::vector<std::string> ParseFamilies(std::string_view list) {
    // It splits the list as ParseStations does, so an empty piece is looked up as a name too.
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string name(list.substr(start, comma - start));
        // The lookup is made only to validate the name; Blocks looks it up again for the layout.
        // Its invalid_argument becomes a UsageError here so that it is reported as a bad argument
        // that names the option.
        try {
            eval::FamilyNamed(name);
        } catch (const std::invalid_argument& e) {
            throw UsageError(std::string("--family: ") + e.what());
        }
        if (std::find(out.begin(), out.end(), name) != out.end())
            throw UsageError("--family names " + name + " twice");
        out.push_back(name);
        start = comma + 1;
    }
    return out;
}

// Upper limit for each count in --outliers.
constexpr int kMaxOutliers = 8;

// The settings of the run: every distance and noise level of the ideal
// station, or of each real station asked for, by default at its own
// realistic noise.
std::vector<eval::Setting> Settings(const Options& opt) {
    // The nesting sets the order of the tables: distance outermost, then noise, then outliers.
    // Distances 1,2 with noises 0,1e-4 and outliers 0 give (1, 0), (1, 1e-4), (2, 0), (2, 1e-4).
    std::vector<eval::Setting> settings;
    if (opt.stations.empty()) {
        for (double distance : opt.distances)
            for (double noise : opt.noises)
                for (int outliers : opt.outliers) settings.push_back({distance, noise, std::nullopt, outliers});
        return settings;
    }
    for (StationGeneration g : opt.stations) {
        // A list given with --noise applies to every generation; otherwise each generation runs at
        // a single level of its own.
        const std::vector<double> noises = opt.noises_given ? opt.noises : std::vector<double>{sim::RealisticNoise(g)};
        // No outlier count is passed, since ParseArgs refuses nonzero --outliers together with
        // --stations.
        for (double distance : opt.distances)
            for (double noise : noises) settings.push_back({distance, noise, g});
    }
    return settings;
}

// Whether a and b name one file, as far as their names tell.
bool SameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    // weakly_canonical resolves the part of the path that exists and normalises the rest, so the
    // files need not be there yet. "./a.csv" and "a.csv" compare equal.
    const auto name = [](const std::string& path) {
        std::error_code error;
        const fs::path canonical = fs::weakly_canonical(fs::absolute(path), error);
        // If resolving fails, the comparison falls back on the absolute path with its dots removed
        // by text alone.
        return error ? fs::absolute(path).lexically_normal() : canonical;
    };
    return name(a) == name(b);
}

// Reads all options first and checks them together afterwards, so their order on the command line
// doesn't matter to the rules that relate two of them. An option given twice keeps its last value.
// Throws UsageError on the first problem found.
Options ParseArgs(int argc, char** argv) {
    Options opt;
    // Takes i by reference and advances it, so the loop steps over the value. Whatever follows is
    // taken as the value, even if it starts with dashes.
    const auto value = [&](int& i) -> std::string_view {
        if (i + 1 >= argc) throw UsageError(std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--scenes") {
            opt.scenes = ParseNumber<int>(value(i), "--scenes needs a count");
        } else if (arg == "--seed") {
            opt.draw.seed = ParseNumber<std::uint64_t>(value(i), "--seed needs an unsigned integer");
        } else if (arg == "--threads") {
            opt.threads = ParseNumber<int>(value(i), "--threads needs a count");
        } else if (arg == "--distances") {
            opt.distances = ParseList(value(i), "--distances needs numbers");
        } else if (arg == "--noise") {
            opt.noises = ParseList(value(i), "--noise needs numbers");
            opt.noises_given = true;
        } else if (arg == "--stations") {
            opt.stations = ParseStations(value(i));
        } else if (arg == "--station-outliers") {
            opt.draw.station_outliers = ParseNumber<int>(value(i), "--station-outliers needs a count");
        } else if (arg == "--dropout") {
            opt.draw.axis_dropout = ParseNumber<double>(value(i), "--dropout needs a probability");
        } else if (arg == "--fov") {
            opt.fields_of_view = ParseList(value(i), "--fov needs degrees");
            // From here on the angles are radians, and the range check further down compares in
            // radians as well.
            for (double& f : opt.fields_of_view) f *= eval::kDegree;
        } else if (arg == "--family") {
            opt.families = ParseFamilies(value(i));
        } else if (arg == "--outliers") {
            // Drops the default 0, so the list holds just the counts given: "--outliers 2" runs no
            // setting without outliers.
            opt.outliers.clear();
            for (double k : ParseList(value(i), "--outliers needs counts")) {
                // ParseList yields doubles, so whole numbers are checked for here: 2 passes, 2.5
                // differs from its floor and is refused. The negated form refuses NaN too, as each
                // comparison with it is false.
                if (!(k >= 0 && k <= kMaxOutliers && k == std::floor(k)))
                    throw UsageError("--outliers takes counts from 0 to " + std::to_string(kMaxOutliers));
                opt.outliers.push_back(static_cast<int>(k));
            }
        } else if (arg == "--robust") {
            opt.robust = true;
        } else if (arg == "--min-points") {
            opt.draw.min_points = ParseNumber<int>(value(i), "--min-points needs a count");
            opt.min_points_given = true;
        } else if (arg == "--layout") {
            opt.layout_file = std::string(value(i));
        } else if (arg == "--csv") {
            opt.csv = std::string(value(i));
        } else if (arg == "--plot") {
            opt.plot = std::string(value(i));
        } else if (arg == "--no-plot") {
            // Between --plot and --no-plot the later one wins.
            opt.plot.reset();
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // Leaves at once, so options after --help are not looked at, while a malformed one
            // before it has already thrown.
            std::exit(0);
        } else {
            throw UsageError("unexpected argument \"" + std::string(arg) + "\"");
        }
    }
    if (opt.scenes < 1) throw UsageError("--scenes must be at least 1");
    if (opt.threads < 1) throw UsageError("--threads must be at least 1");
    // The lower limit is the fewest points MleSolve's interface names, the upper one the most
    // sensors the simulation allows.
    if (opt.draw.min_points < MLE_MIN_POINTS || opt.draw.min_points > sim::kMaxSensors)
        throw UsageError("--min-points must lie between " + std::to_string(MLE_MIN_POINTS) + " and " +
                         std::to_string(sim::kMaxSensors));
    if (opt.layout_file && !opt.families.empty()) throw UsageError("--layout and --family exclude each other");
    if (!opt.stations.empty() && opt.robust) throw UsageError("--robust runs the ideal station, not --stations");
    // Compares with the default list, so an explicit "--outliers 0" is still accepted beside
    // --stations.
    if (!opt.stations.empty() && opt.outliers != std::vector<int>{0})
        throw UsageError("--outliers are drawn for the ideal station only, not with --stations");
    // Written as a negated range, here and below, so that NaN is refused along with values outside
    // it.
    for (double d : opt.distances)
        if (!(d > 0 && d < 1e6)) throw UsageError("distances must be positive");
    for (double n : opt.noises)
        if (!(n >= 0 && n < 1)) throw UsageError("noise sigmas must lie in [0, 1) rad");
    if (opt.draw.station_outliers < 0 || opt.draw.station_outliers > 64)
        throw UsageError("--station-outliers must lie in [0, 64]");
    // These outliers are put on raw angles of real stations, which the ideal station does not
    // have.
    if (opt.draw.station_outliers > 0 && opt.stations.empty())
        throw UsageError("--station-outliers needs --stations");
    if (!(opt.draw.axis_dropout >= 0 && opt.draw.axis_dropout < 1))
        throw UsageError("--dropout must lie in [0, 1)");
    for (double f : opt.fields_of_view)
        if (!(f > 0 && f < 90 * eval::kDegree)) throw UsageError("--fov must lie between 0 and 90 degrees");
    if (opt.csv.empty()) throw UsageError("--csv needs a file name");
    if (opt.plot) {
        // Once this has passed, CheckOutputs can dereference the result of PlotFormatOf for the
        // same name.
        if (!eval::PlotFormatOf(*opt.plot))
            throw UsageError("--plot \"" + *opt.plot + "\": the plot is drawn as SVG or PNG, so its name must end in "
                             ".svg or .png");
        // Each output replaces its file whole, so with one shared name the plot would overwrite
        // the CSV.
        if (SameFile(*opt.plot, opt.csv)) throw UsageError("--csv and --plot name the same file");
    }
    return opt;
}

// One object seen within one field of view: the settings of a run are
// evaluated for each block, and each has its tables and files.
struct Block {
    std::string family; // the family's name, "headset" or the layout file's stem
    sim::Layout layout;
    // Radians, half the width of the view: it is measured off the station's axis.
    double field_of_view = 0;
};

// Pairs every object with every field of view, objects outermost. The objects are the layout file,
// the named families, or the headset when neither is given; ParseArgs has ruled out a layout file
// together with families.
std::vector<Block> Blocks(const Options& opt) {
    std::vector<eval::Family> families;
    // The stem names the block in headings and file names, so "rigs/hat.txt" becomes "hat".
    if (opt.layout_file)
        families.push_back({std::filesystem::path(*opt.layout_file).stem().string(), sim::ReadLayout(*opt.layout_file)});
    else if (opt.families.empty())
        families.push_back(eval::FamilyNamed("headset"));
    for (const std::string& name : opt.families) families.push_back(eval::FamilyNamed(name));
    std::vector<Block> blocks;
    for (const eval::Family& f : families) {
        // An object without sensors can't be drawn or solved, so the run ends before any output is
        // checked.
        if (f.layout.empty()) throw std::runtime_error("the layout has no sensors");
        for (double fov : opt.fields_of_view) blocks.push_back({f.name, f.layout, fov});
    }
    return blocks;
}

// The file of a block: the run's name itself when the run has one block,
// else that name with "-family-fov" before its extension.
std::string BlockFile(const std::string& path, const Block& block, std::size_t blocks) {
    if (blocks == 1) return path;
    const std::filesystem::path p(path);
    // The field of view is kept in radians, so dividing back may miss a whole degree by rounding;
    // lround gives 60 rather than something like 59.999.
    const std::string suffix = "-" + block.family + "-" + std::to_string(std::lround(block.field_of_view / eval::kDegree));
    // For instance, "out/run.csv" for the controller at 60 degrees becomes
    // "out/run-controller-60.csv".
    return (p.parent_path() / (p.stem().string() + suffix + p.extension().string())).string();
}

// Everything that would fail only after the run: the output files' folders
// and gnuplot with the terminal the plot needs.
void CheckOutputs(const Options& opt, const std::vector<Block>& blocks) {
    // Goes through BlockFile with the same block count as RunBlock, so the paths checked are the
    // ones written later.
    for (const Block& b : blocks) {
        eval::CheckWritable(BlockFile(opt.csv, b, blocks.size()));
        if (opt.plot) eval::CheckWritable(BlockFile(*opt.plot, b, blocks.size()));
    }
    if (!opt.plot) return;
    try {
        // One check serves all blocks, since they share the plot's extension and therefore its
        // format.
        eval::CheckPlotter(*eval::PlotFormatOf(*opt.plot));
    } catch (const std::runtime_error& e) {
        // Passes the plotter's own message on and adds the way to run without it.
        throw std::runtime_error(std::string(e.what()) + "; --no-plot runs without a plot");
    }
}

// The check's verdict on standard error, where a run's problems are told:
// each median that failed, or why the check did not run.
void ReportCheck(const eval::ExactnessCheck& check) {
    // Only a lack of scenes is worth a message here; the verdict itself is also printed with the
    // tables by RunBlock.
    if (check.skip == eval::ExactnessCheck::Skip::kTooFewScenes)
        std::fprintf(stderr, "ortho_pose_eval: %s\n", eval::DescribeCheck(check).c_str());
    if (check.passed) return;
    // One line for each median that missed, each with the program's name in front so that it
    // stands out among the progress lines.
    for (const std::string& line : eval::DescribeMisses(check))
        std::fprintf(stderr, "ortho_pose_eval: conversion check FAILED: %s\n", line.c_str());
    std::fputs("ortho_pose_eval: a solver exact on noise-free angles is off by rounding alone there; errors this "
               "large point at a wrong frame conversion in its adapter, or at a layout it cannot solve\n",
               stderr);
}

// The results of the settings without outliers, which the plot and the
// conversion check take.
std::vector<eval::SettingResult> Clean(const std::vector<eval::SettingResult>& results) {
    // Copies the results in their order; it may come back empty when --outliers lists no 0.
    std::vector<eval::SettingResult> clean;
    for (const eval::SettingResult& r : results)
        if (r.setting.outliers == 0) clean.push_back(r);
    return clean;
}

// Evaluates and reports one block; false when its conversion check failed.
bool RunBlock(const Options& opt, const Block& block, std::size_t blocks,
              const std::vector<eval::SolverAdapter>& solvers) {
    // Works on a copy, because the field of view and the default minimum differ from block to
    // block.
    eval::DrawOptions draw = opt.draw;
    draw.field_of_view = block.field_of_view;
    // The default must not exceed the number of sensors, or no draw could satisfy it. With the
    // usage's default of 6, the 4-sensor board gets 4 and the headset 6.
    if (!opt.min_points_given)
        draw.min_points = opt.robust ? MLE_MIN_POINTS : std::min(eval::kMinPoints, static_cast<int>(block.layout.size()));
    // Prefix for progress lines, empty for a single block so that a plain run's messages stay
    // short.
    const std::string where = blocks == 1 ? "" : block.family + ", " + eval::FormatNumber(block.field_of_view / eval::kDegree) + "°, ";
    std::vector<eval::SettingResult> results;
    std::vector<std::string> skipped;
    const std::vector<eval::Setting> settings = Settings(opt);
    for (const eval::Setting& setting : settings) {
        const auto start = std::chrono::steady_clock::now();
        try {
            // The result is added only once the evaluation has returned, so a setting that throws
            // leaves no partial entry behind.
            results.push_back(
                {setting, eval::EvaluateSetting(block.layout, setting, draw, opt.scenes, solvers, opt.threads)});
        } catch (const std::runtime_error& e) {
            // An object too big for the view this near: the others go on.
            if (blocks == 1) throw;
            // With several blocks the reason goes to standard error now, and the distance is kept
            // for a note above the tables.
            std::fprintf(stderr, "ortho_pose_eval: %s%g m left out: %s\n", where.c_str(), setting.distance, e.what());
            skipped.push_back(eval::FormatNumber(setting.distance) + " m");
            continue;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const std::string station = setting.station ? std::string(eval::StationName(setting)) + ", " : "";
        const std::string outliers = setting.outliers ? ", " + std::to_string(setting.outliers) + " outliers" : "";
        // The setting has just been added, so results.size() already counts from 1.
        std::fprintf(stderr, "ortho_pose_eval: %ssetting %zu of %zu (%s%g m, noise %g rad%s): %d scenes in %.2f s\n",
                     where.c_str(), results.size(), settings.size(), station.c_str(), setting.distance,
                     setting.noise_sigma, outliers.c_str(), opt.scenes, took.count());
    }

    // A single block needs no heading, as there is nothing to tell it from.
    if (blocks > 1)
        std::printf("## %s (%zu sensors), field of view %g° off the axis\n\n", block.family.c_str(),
                    block.layout.size(), block.field_of_view / eval::kDegree);
    for (const std::string& s : skipped)
        std::printf("Left out: %s, where the station sees fewer than %d sensors in every draw.\n\n", s.c_str(),
                    draw.min_points);
    // With every setting left out there is nothing to tabulate, check or write, and that does not
    // count as a failed check.
    if (results.empty()) return true;
    const eval::RunInfo info{draw, opt.scenes, opt.threads};
    eval::WriteMarkdown(stdout, info, results, solvers);
    eval::WriteFitTable(stdout, results, solvers);
    // Gross errors spoil even noise-free angles, so the exactness check must not see settings that
    // have them.
    const std::vector<eval::SettingResult> clean = Clean(results);
    const eval::ExactnessCheck check = eval::CheckExactness(clean, solvers);
    std::printf("\n%s\n\n", eval::DescribeCheck(check).c_str());
    // Standard output may be buffered while standard error is not; flushing puts the tables before
    // the messages that follow.
    std::fflush(stdout);

    const std::string csv = BlockFile(opt.csv, block, blocks);
    // The CSV takes all results, those with outliers included, unlike the plot below.
    eval::WriteCsv(csv, info, results, solvers);
    std::fprintf(stderr, "ortho_pose_eval: wrote %s\n", csv.c_str());
    // A run such as "--outliers 2" has no setting the plot can take, so it writes no plot even
    // though one was asked for.
    if (opt.plot && !clean.empty()) {
        const std::string plot = BlockFile(*opt.plot, block, blocks);
        eval::WritePlot(plot, info, clean, solvers);
        std::fprintf(stderr, "ortho_pose_eval: wrote %s\n", plot.c_str());
    }
    // Comes after the files are written, so a failed check still leaves the tables, the CSV and
    // the plot for finding the cause.
    ReportCheck(check);
    return check.passed;
}

// Runs the blocks one after the other and returns the exit status: 0, or 3 when a conversion check
// failed. Errors leave as exceptions.
int Run(const Options& opt) {
    const std::vector<Block> blocks = Blocks(opt);
    // Needs the blocks first, because their number decides the file names, and comes before the
    // solving so that a long run is not lost on an unwritable folder.
    CheckOutputs(opt, blocks);
    // The two tables are alternatives: ParseArgs refuses --robust together with --stations.
    const std::vector<eval::SolverAdapter> solvers =
        opt.robust ? eval::RobustnessSolvers() : eval::EvaluatedSolvers(!opt.stations.empty());
    bool passed = true;
    // RunBlock stands left of && on purpose: the other way round, one failed check would skip all
    // later blocks.
    for (const Block& block : blocks) passed = RunBlock(opt, block, blocks.size(), solvers) && passed;
    return passed ? 0 : 3;
}

} // namespace

// cli::Main receives the parser and the run as callbacks; ParseArgs yields the Options that Run
// takes.
int main(int argc, char** argv) { return cli::Main("ortho_pose_eval", kUsage, argc, argv, ParseArgs, Run); }
