// SPDX-License-Identifier: MIT
// The correction from raw to ideal angles against what real receivers
// computed: on the extract that the project keeps (tests/stations/data,
// written by ortho_extract_angles), and on the whole recordings when
// ORTHOPOSE_REAL_DATA points at them.
#include <orthopose/formats/event_log.h>
#include <orthopose/stations/station_model.h>
#if __has_include(<orthopose/formats/system_config.h>)
#include <orthopose/formats/system_config.h>
// Set only when the header can be included. The recordings test needs it to read calibrations and
// skips itself otherwise; the two tests on the extract build either way.
#define HAVE_SYSTEM_CONFIG 1
#endif

#include <gtest/gtest.h>
#include <test_support/real_data.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fmt = orthopose::formats;
using orthopose::test::real_data;

// The correction must reproduce the angles the receivers logged to this
// (radians); in double and in float it reaches 1.3e-7 (LH2) and 3.3e-7 (LH1)
// on the recordings.
constexpr double kTolerance = 1e-6;

// One raw and corrected angle pair of one sensor. In the extract, log is a path relative to the
// recordings' root; the recordings test leaves it empty, as worst_correction never reads it.
struct Pair {
    std::string log;
    int station = 0, sensor = 0;
    double raw[2] = {0, 0}, corrected[2] = {0, 0};
};

// The contents of one extract file, with stations keyed by the number that the pairs refer to.
struct Extract {
    StationGeneration generation = STATION_LH1;
    std::map<int, StationModel> stations;
    std::vector<Pair> pairs;
};

// Accepts the text only if all of it is one number of type T. An empty field, a leading space or a
// value out of T's range throws, with the file and line in the message.
template <class T>
T number(const std::string &text, const std::string &where)
{
    T v{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops without an error at the first character it cannot use: "1.5x" yields 1.5
    // with ptr at the x, so the end has to be checked too.
    if (ec != std::errc() || ptr != text.data() + text.size())
        throw std::runtime_error(where + ": not a number: \"" + text + "\"");
    return v;
}

// Reads an extract: "systemType,G", "calibration,STATION,SWEEP,<7 values>"
// and "pair,LOG,STATION,SENSOR,angle0,angle1,correctedAngle0,correctedAngle1"
// lines, '#' comments.
Extract read_extract(const fs::path &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    Extract x;
    std::string line;
    // Blank and comment lines are counted as well, so n is the line number an editor shows.
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = path.string() + ":" + std::to_string(n);
        std::vector<std::string> f;
        std::stringstream s(line);
        // A line that is not empty gives at least one field, so f[0] exists below. A trailing
        // comma adds no field: "a,b," splits into two.
        for (std::string field; std::getline(s, field, ',');)
            f.push_back(field);
        if (f[0] == "systemType" && f.size() == 2) {
            x.generation = StationGeneration(number<int>(f[1], where));
        } else if (f[0] == "calibration" && f.size() == 10) {
            // The first calibration line of a station creates its entry, and the line for its
            // other sweep fills the same model.
            StationModel &m = x.stations[number<int>(f[1], where)];
            SweepCalibration &c = m.sweep[number<int>(f[2], where)];
            // The order of these pointers is the column order of the file, fields 3 to 9;
            // reordering them would silently swap calibration values.
            double *values[] = {&c.phase, &c.tilt, &c.curve, &c.gibmag, &c.gibphase, &c.ogeemag, &c.ogeephase};
            for (int k = 0; k < 7; ++k)
                *values[k] = number<double>(f[std::size_t(3 + k)], where);
        } else if (f[0] == "pair" && f.size() == 8) {
            Pair p;
            p.log = f[1];
            p.station = number<int>(f[2], where);
            p.sensor = number<int>(f[3], where);
            for (int k = 0; k < 2; ++k) {
                // Parsed as float and then widened, so 0.1 becomes 0.10000000149 rather than the
                // double nearest 0.1. The exact comparison in ExtractComesFromTheRecordings
                // depends on this.
                p.raw[k] = number<float>(f[std::size_t(4 + k)], where);
                p.corrected[k] = number<float>(f[std::size_t(6 + k)], where);
            }
            x.pairs.push_back(p);
        } else {
            throw std::runtime_error(where + ": unexpected line \"" + line + "\"");
        }
    }
    // Done after the last line, so the systemType line may stand anywhere in the file. Without
    // one, the stations stay LH1.
    for (auto &[id, m] : x.stations)
        m.generation = x.generation;
    return x;
}

// Selects whether worst_correction runs the double or the float version of the correction.
enum class Precision { kDouble, kFloat };

// The largest difference between the correction and the logged corrected
// angles, over both sweeps of every pair.
double worst_correction(const std::vector<Pair> &pairs, const std::map<int, StationModel> &stations,
                        Precision precision = Precision::kDouble)
{
    // No pairs give 0, which would pass any upper bound, so callers check first that there are
    // pairs.
    double worst = 0;
    for (const Pair &p : pairs) {
        double ideal[2];
        if (precision == Precision::kDouble) {
            // at() throws for a station without a calibration, where operator[] could not be used
            // on a const map.
            StationCorrectAngles(ideal, &stations.at(p.station), p.raw);
        } else {
            const float raw[2] = {float(p.raw[0]), float(p.raw[1])};
            float ideal_f[2];
            StationCorrectAnglesF(ideal_f, &stations.at(p.station), raw);
            // Widened before the comparison, so the difference itself is not rounded to float.
            ideal[0] = ideal_f[0];
            ideal[1] = ideal_f[1];
        }
        for (int k = 0; k < 2; ++k)
            worst = std::fmax(worst, std::fabs(ideal[k] - p.corrected[k]));
    }
    return worst;
}

TEST(RealAngles, CorrectionReproducesTheReceiversOnTheExtract)
{
    for (const char *name : {"lh1_angle_pairs.csv", "lh2_angle_pairs.csv"}) {
        SCOPED_TRACE(name);
        const Extract x = read_extract(fs::path(ORTHOPOSE_STATIONS_TEST_DATA) / name);
        // name[2] is the digit after "lh", so "lh1_angle_pairs.csv" must declare LH1.
        EXPECT_EQ(x.generation, name[2] == '1' ? STATION_LH1 : STATION_LH2);
        ASSERT_EQ(x.stations.size(), 2u);
        ASSERT_GE(x.pairs.size(), 250u);
        // Distinct log and station combinations: one log seen from two stations counts twice.
        std::set<std::string> logs;
        for (const Pair &p : x.pairs)
            logs.insert(p.log + "/" + std::to_string(p.station));
        EXPECT_GE(logs.size(), 11u) << "pairs of every log and station";

        EXPECT_LE(worst_correction(x.pairs, x.stations), kTolerance);
        EXPECT_LE(worst_correction(x.pairs, x.stations, Precision::kFloat), kTolerance);
        // Without the calibration the angles are far off: the check is not
        // met by angles that barely change.
        std::map<int, StationModel> ideal;
        // Same station numbers and generation, so every lookup succeeds and only the calibration
        // differs. The error must then exceed a thousand times kTolerance.
        for (const auto &[id, m] : x.stations)
            StationModelIdeal(&ideal[id], m.generation);
        EXPECT_GT(worst_correction(x.pairs, ideal), 1e-3);
    }
}

// ---- The recordings ------------------------------------------------------------

TEST(RealAngles, CorrectionReproducesTheReceiversOnEveryPairOfTheRecordings)
{
    if (!real_data())
        GTEST_SKIP() << "ORTHOPOSE_REAL_DATA is not set: the real recordings are not checked";
#ifndef HAVE_SYSTEM_CONFIG
    GTEST_SKIP() << "built without yaml-cpp: the recordings' calibrations cannot be read";
#else
    // Sets without a configuration are passed over, but finding none at all fails: a wrong path
    // must not look like a pass.
    std::vector<fs::path> found;
    for (const fs::path &set : orthopose::test::real_sets())
        if (fs::exists(set / "system-config.yaml"))
            found.push_back(set);
    ASSERT_FALSE(found.empty()) << "no set with a system-config.yaml under " << real_data();
    // Keyed by generation, so several sets of the same generation share one summary.
    std::map<StationGeneration, double> worst;
    std::map<StationGeneration, std::size_t> pairs;
    for (const fs::path &set : found) {
        const fmt::SystemConfig config = fmt::ReadSystemConfig(set / "system-config.yaml");
        std::map<int, StationModel> stations;
        for (const auto &[id, c] : config.calibs)
            stations[id] = config.model(id);
        const std::vector<fs::path> logs = orthopose::test::real_logs(set);
        ASSERT_FALSE(logs.empty()) << set;
        for (const fs::path &log_path : logs) {
            SCOPED_TRACE(log_path.string());
            // A pair uses two angle events, so a log of 1000 angles must yield at least 490 pairs
            // to meet the 98 percent below.
            const std::vector<fmt::LhAngle> angles = fmt::ReadEventLog(log_path).lhAngles();
            std::vector<Pair> log_pairs;
            for (const fmt::LhAnglePair &p : fmt::PairSweeps(angles))
                log_pairs.push_back({"", p.basestation, p.sensor, {p.angle[0], p.angle[1]},
                                     {p.correctedAngle[0], p.correctedAngle[1]}});
            // Nearly every angle event belongs to a pair.
            EXPECT_GE(2 * log_pairs.size(), angles.size() * 98 / 100);
            const double w = worst_correction(log_pairs, stations);
            EXPECT_LE(w, kTolerance);
            EXPECT_LE(worst_correction(log_pairs, stations, Precision::kFloat), kTolerance);
            // A generation's first log starts from the 0 that operator[] inserts.
            worst[config.systemType] = std::fmax(worst[config.systemType], w);
            pairs[config.systemType] += log_pairs.size();
        }
    }
    // Puts the worst double-precision error of each generation into the test report, where the
    // margin to kTolerance can be read even when the test passes.
    for (const auto &[g, w] : worst) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2e rad over %zu pairs", w, pairs[g]);
        RecordProperty(g == STATION_LH1 ? "lh1_worst" : "lh2_worst", text);
    }
#endif
}

// Every pair of the extract is a pair of the log it names.
TEST(RealAngles, ExtractComesFromTheRecordings)
{
    if (!real_data())
        GTEST_SKIP() << "ORTHOPOSE_REAL_DATA is not set: the extract is not traced to the recordings";
    for (const char *name : {"lh1_angle_pairs.csv", "lh2_angle_pairs.csv"}) {
        const Extract x = read_extract(fs::path(ORTHOPOSE_STATIONS_TEST_DATA) / name);
        // Keeps the pairs of each log once read, since many pairs of the extract can name the same
        // log.
        std::map<std::string, std::vector<fmt::LhAnglePair>> by_log;
        for (const Pair &p : x.pairs) {
            auto &log_pairs = by_log[p.log];
            if (log_pairs.empty())
                log_pairs = fmt::PairSweeps(fmt::ReadEventLog(fs::path(real_data()) / p.log).lhAngles());
            bool found = false;
            // Angles are compared exactly, without a tolerance: the extract must hold the logged
            // values themselves, not close ones.
            for (const fmt::LhAnglePair &q : log_pairs)
                found = found || (q.basestation == p.station && q.sensor == p.sensor && q.angle[0] == p.raw[0] &&
                                  q.angle[1] == p.raw[1] && q.correctedAngle[0] == p.corrected[0] &&
                                  q.correctedAngle[1] == p.corrected[1]);
            // Does not stop at the first miss, so one run lists every pair that cannot be traced.
            EXPECT_TRUE(found) << name << ": a pair of station " << p.station << " sensor " << p.sensor
                               << " that " << p.log << " does not hold";
        }
    }
}

} // namespace
