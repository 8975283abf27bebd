// SPDX-License-Identifier: MIT
// ortho_angle_noise: how much the raw sweep angles of a receiver standing
// still scatter, per base station and sweep, from SD-card event logs.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <orthopose/cli/command_line.h>
#include <orthopose/formats/event_log.h>

namespace cli = orthopose::cli;
namespace fmt = orthopose::formats;

namespace {

constexpr const char *kUsage = R"(usage: ortho_angle_noise LOG...

For each SD-card event log of a receiver standing still, and each base
station and sweep in it: the standard deviation of one raw angle (lhAngle
`angle`), each sensor's angles taken about their own mean and pooled over the
sensors, in radians. The last column counts only the angles logged while the
motion-capture markers were on (between the first activeMarkerModeChanged to
1 and the last to 0), where the log has such events. The last lines give the
range of each column over the logs.
)";

struct Options {
    std::vector<std::string> logs;
};

// Refuses anything that starts with "-", so a log with such a name has to be given as ./-name.
Options ParseArgs(int argc, char **argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("-"))
            throw cli::UsageError("unknown option \"" + std::string(arg) + "\"");
        opt.logs.emplace_back(arg);
    }
    if (opt.logs.empty())
        throw cli::UsageError("needs at least one log");
    return opt;
}

// Angles per sensor; the pooled standard deviation about each sensor's mean.
struct Scatter {
    // Kept apart by sensor because each sensor stands at its own angle; in one list, the spacing
    // between sensors would pass for noise.
    std::map<int, std::vector<double>> by_sensor;

    // Includes sensors with a single angle, which pooled_std leaves out.
    std::size_t count() const
    {
        std::size_t n = 0;
        for (const auto &[sensor, v] : by_sensor)
            n += v.size();
        return n;
    }

    // Squares each angle's distance from its own sensor's mean and divides by n - groups, since
    // every mean uses up one degree of freedom. Angles {1, 3} and {10, 10, 13} have means 2 and 11
    // and squares 2 + 6 = 8, giving sqrt(8 / 3) = 1.63.
    double pooled_std() const
    {
        double sum_squares = 0;
        std::size_t n = 0, groups = 0;
        for (const auto &[sensor, v] : by_sensor) {
            // An empty list would divide by zero, and a single angle shows no scatter.
            if (v.size() < 2)
                continue;
            double mean = 0;
            for (double x : v)
                mean += x;
            mean /= double(v.size());
            for (double x : v)
                sum_squares += (x - mean) * (x - mean);
            n += v.size();
            ++groups;
        }
        // NaN when no sensor has two angles; Range::add then passes over it.
        return n > groups ? std::sqrt(sum_squares / double(n - groups)) : std::numeric_limits<double>::quiet_NaN();
    }
};

// The receiver's clock while the markers were on, or everything.
std::pair<std::uint64_t, std::uint64_t> marker_window(const fmt::EventLog &log)
{
    // The starting values span every timestamp, so a log without marker events has all its angles
    // counted in both columns.
    std::uint64_t on = 0, off = std::numeric_limits<std::uint64_t>::max();
    bool seen_on = false;
    const auto type = log.findType("activeMarkerModeChanged");
    if (!type || type->fieldIndex("mode") < 0)
        return {on, off};
    for (const fmt::Event &e : log.events) {
        if (e.type != type)
            continue;
        // The first 1 is held and each later 0 overwrites the last. Events 1 at 100, 0 at 200, 1
        // at 300 and 0 at 400 give the window 100 to 400, including the pause between.
        if (e.number("mode") == 1 && !seen_on) {
            on = e.timestamp;
            seen_on = true;
        } else if (e.number("mode") == 0) {
            off = e.timestamp;
        }
    }
    return {on, off};
}

int Run(const Options &opt)
{
    // Starts reversed, so the first finite value sets both ends. NaN is skipped, and with no
    // finite value the range is printed as inf to -inf.
    struct Range {
        double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
        void add(double v)
        {
            if (std::isfinite(v)) {
                lo = std::fmin(lo, v);
                hi = std::fmax(hi, v);
            }
        }
    } whole, window;
    std::printf("%-34s %7s %5s %7s %6s %10s %15s\n", "log", "station", "sweep", "sensors", "angles", "std (rad)",
                "markers on");
    for (const std::string &path : opt.logs) {
        const fmt::EventLog log = fmt::ReadEventLog(path);
        const auto [on, off] = marker_window(log);
        // Keyed by base station and sweep; the ordered map also puts the printed rows in that
        // order.
        std::map<std::pair<int, int>, Scatter> all, inside;
        for (const fmt::LhAngle &a : log.lhAngles()) {
            all[{a.basestation, a.sweep}].by_sensor[a.sensor].push_back(a.angle);
            if (a.timestamp >= on && a.timestamp <= off)
                inside[{a.basestation, a.sweep}].by_sensor[a.sensor].push_back(a.angle);
        }
        // Made absolute first so that a bare file name still has a parent directory: log01 run
        // from /data/run3 is shown as run3/log01.
        const std::filesystem::path p = std::filesystem::absolute(path);
        const std::string name = (p.parent_path().filename() / p.filename()).string();
        for (const auto &[key, scatter] : all) {
            // inside[key] creates an empty Scatter when no angle fell in the window, so the last
            // column prints NaN and the row is kept.
            const double s = scatter.pooled_std(), w = inside[key].pooled_std();
            whole.add(s);
            window.add(w);
            std::printf("%-34s %7d %5d %7zu %6zu %10.2e %15.2e\n", name.c_str(), key.first, key.second,
                        scatter.by_sensor.size(), scatter.count(), s, w);
        }
    }
    std::printf("range over the logs: %.2e to %.2e rad (markers on: %.2e to %.2e rad)\n", whole.lo, whole.hi,
                window.lo, window.hi);
    return 0;
}

} // namespace

int main(int argc, char **argv) { return cli::Main("ortho_angle_noise", kUsage, argc, argv, ParseArgs, Run); }
