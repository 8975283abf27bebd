// The evaluation's results as markdown tables and as CSV.
#ifndef ORTHOPOSE_EVAL_REPORT_H
#define ORTHOPOSE_EVAL_REPORT_H

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <orthopose/eval/evaluation.h>

namespace orthopose::eval {

// What the tables say about the run itself.
struct RunInfo {
    DrawOptions options;
    int scenes_per_setting = 0;
    int threads = 1;
};

// A number for a table: three significant digits, integers from 1000 up,
// "inf" and "nan" as such.
std::string FormatNumber(double v);

// The run's parameters, then one table with a row per setting and solver,
// then the median errors by off-axis band.
void WriteMarkdown(std::FILE* out, const RunInfo& info, const std::vector<SettingResult>& results,
                   std::span<const SolverAdapter> solvers);

// One line per setting, solver and band ("all" first, then each off-axis
// band), every number at full precision.
void WriteCsv(std::FILE* out, const RunInfo& info, const std::vector<SettingResult>& results,
              std::span<const SolverAdapter> solvers);

// The same into the file `path`, written whole or not at all
// (output_file.h). Throws std::runtime_error when it cannot be written.
void WriteCsv(const std::string& path, const RunInfo& info, const std::vector<SettingResult>& results,
              std::span<const SolverAdapter> solvers);

} // namespace orthopose::eval

#endif
