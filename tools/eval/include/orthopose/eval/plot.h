// SPDX-License-Identifier: MIT
// The plot of error against distance, drawn by gnuplot.
#ifndef ORTHOPOSE_EVAL_PLOT_H
#define ORTHOPOSE_EVAL_PLOT_H

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <orthopose/eval/report.h>

namespace orthopose::eval {

enum class PlotFormat { kSvg, kPng };

// The format that the extension of `path` names, ".svg" or ".png" in any
// case; nullopt for any other extension or none.
std::optional<PlotFormat> PlotFormatOf(const std::string& path);

// Throws std::runtime_error, saying what is missing, unless gnuplot can be
// run and has the terminal that the format needs (svg or pngcairo). Meant
// for before a long run.
void CheckPlotter(PlotFormat format);

// The name of the data file of column k (a noise level, and a station) that
// PlotScript reads: a line per distance, "distance", then each solver's median position error (mm),
// median rotation error (°), 95th percentile position error and 95th
// percentile rotation error.
std::string PlotDataFile(std::size_t k);

// The gnuplot script of the plot: on an opaque white background, under a
// title that says what is drawn and from how many scenes, one column of
// panels per noise level (position error above, rotation error below), named
// after stations[k] too where that is given (a run of real stations), each
// solver in its colour, its median as a solid line with points and its 95th
// percentile dashed beside it. It writes "plot.svg" or "plot.png" in the
// folder where gnuplot runs, and names no other file than the data files.
std::string PlotScript(const RunInfo& info, const std::vector<double>& noises, std::span<const SolverAdapter> solvers,
                       PlotFormat format, const std::vector<std::string>& stations = {});

// Writes the plot of the results to `path`, in the format its extension
// names, a column per station and noise level. The data files and the script go to a fresh private directory and
// gnuplot runs there as a program, with no shell, so `path` reaches neither;
// the image then replaces `path` whole (output_file.h). Throws
// std::invalid_argument for an extension that PlotFormatOf does not know, and
// std::runtime_error when gnuplot cannot be run or fails, or a file cannot be
// written.
void WritePlot(const std::string& path, const RunInfo& info, const std::vector<SettingResult>& results,
               std::span<const SolverAdapter> solvers);

} // namespace orthopose::eval

#endif
