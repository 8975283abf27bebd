// SPDX-License-Identifier: MIT
// ortho_extract_angles: a few raw sweep-angle pairs of each log, with the
// corrected angles the receiver logged beside them and the stations'
// calibration, as one small text file.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <orthopose/cli/command_line.h>
#include <orthopose/formats/event_log.h>
#include <orthopose/formats/system_config.h>

namespace cli = orthopose::cli;
namespace fmt = orthopose::formats;

namespace {

constexpr const char *kUsage = R"(usage: ortho_extract_angles --config FILE -o OUTPUT [options] LOG...

Pairs the two sweeps of each sensor and station in every SD-card event log
(the receiver logs them back to back and corrects them together), keeps
--pairs of them per log and station, spread evenly over the log, and writes
them with the logged corrected angles and the stations' calibration from the
system configuration to OUTPUT:

  systemType,G
  calibration,STATION,SWEEP,phase,tilt,curve,gibmag,gibphase,ogeemag,ogeephase
  pair,LOG,STATION,SENSOR,angle0,angle1,correctedAngle0,correctedAngle1

LOG names a log by its folder and file name. Angles are the float32 values of
the log, calibration values the doubles of the file, each with the fewest
digits that read back to the same value.

  --config FILE     the system configuration of the stations of the logs
  -o FILE           the output
  --pairs N         pairs per log and station (default 25)
  --comment TEXT    a comment line at the top of the output (repeatable),
                    e.g. where the logs come from
)";

// ParseArgs takes an empty config, output or log list as "not given", so these have no defaults.
// pairs is a limit per log and station, not for the whole run.
struct Options {
    std::string config, output;
    std::vector<std::string> logs, comments;
    int pairs = 25;
};

Options ParseArgs(int argc, char **argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves i onto the option's value, so the loop's own ++i then steps past it. With "--pairs
        // 10 a.log", i goes from 1 to 2 here and the next pass reads a.log at 3. Call it once per
        // option, or the next argument is swallowed.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw cli::UsageError(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--config")
            opt.config = value();
        else if (arg == "-o")
            opt.output = value();
        else if (arg == "--pairs")
            opt.pairs = cli::ParseNumber<int>(value(), "--pairs needs a whole number");
        else if (arg == "--comment")
            opt.comments.push_back(value());
        else if (arg.starts_with("-"))
            throw cli::UsageError("unknown option \"" + std::string(arg) + "\"");
        else
            opt.logs.emplace_back(arg);
    }
    if (opt.config.empty() || opt.output.empty() || opt.logs.empty())
        throw cli::UsageError("needs --config, -o and at least one log");
    // Run converts the count to std::size_t, where -1 would become a huge number and keep every
    // pair, and 0 would write none.
    if (opt.pairs < 1)
        throw cli::UsageError("--pairs must be 1 or more");
    return opt;
}

// std::to_chars without a precision gives the fewest digits that read back to the same T, so the
// type decides the text: 0.1f as a float gives 0.1, but the same value as a double gives
// 0.10000000149011612.
template <class T>
std::string shortest(T v)
{
    // The longest shortest form of a double, such as -1.7976931348623157e+308, has 24 characters,
    // so 64 leave ample room.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

// "folder/file" of a path.
std::string log_name(const std::filesystem::path &path)
{
    // Made absolute first, so that a bare file name still gets a folder: the current directory's.
    // Its own parent path would be empty.
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path().filename();
    return (folder / path.filename()).string();
}

// Builds the whole text in memory and opens the output last, so a log that cannot be read or a
// station without calibration throws before an earlier output file is touched.
int Run(const Options &opt)
{
    const fmt::SystemConfig config = fmt::ReadSystemConfig(opt.config);
    std::string out;
    for (const std::string &c : opt.comments)
        out += "# " + c + "\n";
    out += "# Written by ortho_extract_angles from " + std::to_string(opt.logs.size()) +
           (opt.logs.size() == 1 ? " log and " : " logs and ") + std::filesystem::path(opt.config).filename().string() +
           ".\n";
    out += "systemType," + std::to_string(int(config.systemType)) + "\n";
    for (const auto &[id, c] : config.calibs)
        for (int s = 0; s < 2; ++s) {
            const SweepCalibration &k = c.sweeps[std::size_t(s)];
            out += "calibration," + std::to_string(id) + "," + std::to_string(s);
            // The order of this list is the column order of the calibration line in kUsage; change
            // both together.
            for (double v : {k.phase, k.tilt, k.curve, k.gibmag, k.gibphase, k.ogeemag, k.ogeephase})
                out += "," + shortest(v);
            out += "\n";
        }

    std::size_t written = 0;
    for (const std::string &path : opt.logs) {
        const fmt::EventLog log = fmt::ReadEventLog(path);
        const std::vector<fmt::LhAngle> angles = log.lhAngles();
        const std::vector<fmt::LhAnglePair> all_pairs = fmt::PairSweeps(angles);
        // The map writes a log's stations in ascending order, and push_back keeps the pairs of
        // each in the order of PairSweeps, which the even spread below relies on.
        std::map<int, std::vector<fmt::LhAnglePair>> by_station;
        for (const fmt::LhAnglePair &p : all_pairs)
            by_station[p.basestation].push_back(p);
        for (const auto &[station, pairs] : by_station) {
            // Only stations with pairs in a log need a calibration, and each station on a pair
            // line then has its calibration lines above.
            if (!config.calibs.count(station))
                throw std::runtime_error(path + ": station " + std::to_string(station) + " has no calibration in " +
                                         opt.config);
            const std::size_t n = std::min(pairs.size(), std::size_t(opt.pairs));
            for (std::size_t k = 0; k < n; ++k) {
                // Spreads n indices from the first pair to the last by integer division: 8 pairs
                // and n = 4 give k * 7 / 3 = 0, 2, 4, 7. As n is at most the number of pairs, no
                // index repeats. n = 1 takes the first pair, since the formula would divide by
                // zero.
                const fmt::LhAnglePair &p = pairs[n == 1 ? 0 : k * (pairs.size() - 1) / (n - 1)];
                out += "pair," + log_name(path) + "," + std::to_string(station) + "," + std::to_string(p.sensor);
                // A float32 value passes through double unchanged; the cast back makes shortest
                // print the digits a float needs, not those of a double.
                for (double v : {p.angle[0], p.angle[1], p.correctedAngle[0], p.correctedAngle[1]})
                    out += "," + shortest(float(v));
                out += "\n";
                ++written;
            }
        }
        std::fprintf(stderr, "%s: %zu angle events, %zu pairs\n", path.c_str(), angles.size(), all_pairs.size());
    }
    // Binary mode keeps line ends as "\n" on every platform.
    std::ofstream file(opt.output, std::ios::binary);
    file << out;
    // Closing flushes the buffer, so a full disk may show only now. The test after it also catches
    // a file that did not open.
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + opt.output);
    std::fprintf(stderr, "%s: %zu pairs\n", opt.output.c_str(), written);
    return 0;
}

} // namespace

int main(int argc, char **argv) { return cli::Main("ortho_extract_angles", kUsage, argc, argv, ParseArgs, Run); }
