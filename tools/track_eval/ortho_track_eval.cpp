// SPDX-License-Identifier: MIT
// ortho_track_eval: the tracker's figures on simulated rooms and on the real
// recordings.
#include <cstdio>
#include <string>
#include <string_view>

#include <orthopose/cli/command_line.h>

#include "track_eval.h"

namespace cli = orthopose::cli;
namespace te = orthopose::track_eval;

namespace {

// Turns the command line into settings and starts one of three evaluations, whose report goes to
// standard output. Parse fills an Options value and throws cli::UsageError for arguments it does
// not accept; Run then hands the settings that belong to the chosen mode to the matching
// evaluation. cli::Main receives both functions together with the usage text, and Run's return
// value tells it whether the report was written.
constexpr const char *kUsage = R"(usage: ortho_track_eval sim [--seed N] [--duration S]
       ortho_track_eval tune [--seed N] [--duration S]
       ortho_track_eval real DIR [--plots DIR] [--systems DIR]

sim   the simulated rooms (LH1 and LH2, 2 to 4 stations, the board and the
      headset on their paths, whole stations occluded, reflections, with and
      without an IMU): per-frame poses, the filter and crossing beams against
      the truth, the jumps at the occlusions' edges and the reflections left
      out, as a table on standard output.
tune  the filter's process noise without an IMU, swept on the simulated
      paths.
real  the recordings in DIR (one folder per set with system-config.yaml,
      log00.. and mocap00.npy..): per set, the RMS position error after the
      rigid fit to the motion capture and the jitter of our per-frame poses,
      filter and crossing beams, with the set's stations and with stations
      calibrated from the set's own angles by the room calibration, beside
      the receivers' own estimates. --plots writes an SVG of each set's
      calibrated filter against the motion capture into DIR, --systems
      each set's calibrated configuration (<set>.yaml) for orthopose track.
Progress goes to standard error.
)";

// Parse fills only the settings of the chosen mode: sim and tune share one group, real has its
// own, and the other group keeps its defaults.
struct Options {
    std::string mode;
    te::SimSettings sim;
    te::RealSettings real;
};

Options Parse(int argc, char **argv)
{
    Options o;
    if (argc < 2)
        throw cli::UsageError("needs sim, tune or real");
    o.mode = argv[1];
    if (o.mode != "sim" && o.mode != "tune" && o.mode != "real")
        throw cli::UsageError("unknown mode \"" + o.mode + "\"");
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Captures i by reference and advances it, so the loop does not see an option's value as
        // an argument of its own. With nothing after the option it throws instead of reading past
        // argv.
        const auto value = [&](const char *what) -> std::string_view {
            if (i + 1 >= argc)
                throw cli::UsageError(std::string(arg) + " needs " + what);
            return argv[++i];
        };
        // The mode is part of each option's condition, so an option of another mode falls through
        // to the unknown-option error: "real DIR --seed 3" is refused at --seed.
        if (arg == "--seed" && o.mode != "real")
            o.sim.seed = cli::ParseNumber<unsigned long long>(value("a number"), "--seed");
        else if (arg == "--duration" && o.mode != "real") {
            o.sim.duration = cli::ParseNumber<double>(value("seconds"), "--duration", true);
            // Written as a negated comparison so that NaN, which compares false with everything,
            // is refused as well.
            if (!(o.sim.duration >= 10))
                throw cli::UsageError("--duration must be 10 s or more (the occlusions end at 9 s)");
        } else if (arg == "--plots" && o.mode == "real")
            o.real.plots = std::string(value("a folder"));
        else if (arg == "--systems" && o.mode == "real")
            o.real.systems = std::string(value("a folder"));
        else if (arg.starts_with("-"))
            throw cli::UsageError("unknown option \"" + std::string(arg) + "\"");
        else if (o.mode == "real" && o.real.directory.empty())
            o.real.directory = std::string(arg);
        else
            throw cli::UsageError("unexpected argument \"" + std::string(arg) + "\"");
    }
    if (o.mode == "real" && o.real.directory.empty())
        throw cli::UsageError("real needs the folder of the recordings");
    return o;
}

int Run(const Options &o)
{
    if (o.mode == "sim")
        te::RunSimulation(o.sim, stdout);
    else if (o.mode == "tune")
        te::RunTuning(o.sim, stdout);
    else
        te::RunReal(o.real, stdout);
    // Standard output is buffered, so a failed write may only show at the flush; ferror also
    // reports one that happened earlier. Either gives exit code 1.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) { return cli::Main("ortho_track_eval", kUsage, argc, argv, Parse, Run); }
