// The plot of error against distance, drawn by gnuplot.
#ifndef ORTHOPOSE_EVAL_PLOT_H
#define ORTHOPOSE_EVAL_PLOT_H

#include <span>
#include <string>
#include <vector>

#include <orthopose/eval/report.h>

namespace orthopose::eval {

// Writes the plot of median position and rotation error against distance,
// one line per solver and one column of panels per noise level, to `path`
// (PNG when it ends in ".png", SVG otherwise). The data files and the script
// go to a fresh private directory and gnuplot runs there as a program, with
// no shell; the script names only those files and the solvers, never `path`.
// The image is then copied to `path`. Throws std::runtime_error when gnuplot
// cannot be run or fails, or a file cannot be written.
void WritePlot(const std::string& path, const RunInfo& info, const std::vector<SettingResult>& results,
               std::span<const SolverAdapter> solvers);

} // namespace orthopose::eval

#endif
