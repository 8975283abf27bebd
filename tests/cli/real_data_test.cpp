// SPDX-License-Identifier: MIT
// orthopose import on the real recordings, when ORTHOPOSE_REAL_DATA names
// their folder: the first log of each of the four sets.
#include <orthopose/formats/capture.h>
#include <orthopose/formats/position_estimates.h>

#include <gtest/gtest.h>
#include <test_support/run_program.h>
#include <test_support/scratch_dir.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;
namespace fs = std::filesystem;

// Checks the import of real recordings against figures kept in a table. Each entry of kSets
// becomes one test, which imports that set's log00 into a scratch folder and reads both written
// files back. Counts and first records must match exactly, while the positions are judged by their
// medians. Without ORTHOPOSE_REAL_DATA the tests are skipped.
struct Set {
    const char *name;
    // Counted in the logs with a reader of their own, apart from this project.
    std::size_t angles, crossing_beams, kalman;
    // The first angle event, its raw angle (not correctedAngle), and the
    // first estimate, as logged (float32 values).
    fmt::Measurement first_angle;
    fmt::PositionEstimate first;
};

// The angles and positions carry all the digits of the float32 value widened to double, because
// they are compared with == and not within a tolerance.
const Set kSets[] = {
    {"lh1_crossingBeam_jitter", 10772, 447, 1501, {11.22422, 0, 0, 0, -0.23751108348369598},
     {11.217189, fmt::EstimateSource::Kalman, -1.153505802154541, -0.7779690027236938, 0.7355367541313171}},
    {"lh1_kalman_jitter", 7137, 0, 1488, {12.337587, 1, 0, 0, 0.08772633969783783},
     {12.326428, fmt::EstimateSource::Kalman, -0.00043314736103639007, -0.004946391098201275, 0.0001473290176363662}},
    {"lh2_crossingBeam_jitter", 8746, 214, 1488, {11.326717, 1, 0, 0, 0.12209200859069824},
     {11.316412, fmt::EstimateSource::Kalman, 0.00038308827788569033, 9.361001139041036e-05,
      -0.0004659435653593391}},
    {"lh2_kalman_jitter", 10588, 0, 1488, {11.248679, 0, 0, 0, 0.23291254043579102},
     {11.245983, fmt::EstimateSource::Kalman, 0.004655001685023308, -0.00337484129704535, -0.005956923123449087}},
};

// GoogleTest finds this by argument-dependent lookup and prints the set's name in place of the
// bytes of the struct.
void PrintTo(const Set &set, std::ostream *os) { *os << set.name; }

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3. The input must not be empty, since index 0 would then be
// out of range.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median position of one source, and the median distance from it.
struct Spread {
    double at[3];
    double deviation[3];
};

// Works on each axis separately, and the source must have at least one estimate. Medians keep a
// few stray positions from moving the result, as they would a mean.
Spread spread(const std::vector<fmt::PositionEstimate> &estimates, fmt::EstimateSource source)
{
    std::vector<double> axis[3];
    for (const auto &e : estimates)
        if (e.source == source)
            for (int k = 0; k < 3; ++k)
                axis[k].push_back(k == 0 ? e.x : k == 1 ? e.y : e.z);
    Spread s{};
    for (int k = 0; k < 3; ++k) {
        s.at[k] = median(axis[k]);
        // Replaces the positions by their distances from the median, so at[k] has to be taken
        // before this. For 1, 2, 9 the median is 2, the distances are 1, 0, 7 and the deviation is
        // 1.
        for (double &v : axis[k])
            v = std::abs(v - s.at[k]);
        s.deviation[k] = median(axis[k]);
    }
    return s;
}

class RealData : public ::testing::TestWithParam<Set> {};

TEST_P(RealData, ImportsTheFirstLog)
{
    const char *root = std::getenv("ORTHOPOSE_REAL_DATA");
    // An empty value counts as unset.
    if (!root || !*root)
        GTEST_SKIP() << "ORTHOPOSE_REAL_DATA is not set: the real recordings are not read";
    const Set &set = GetParam();
    const fs::path log = fs::path(root) / set.name / "log00";
    // Once the folder is given, a missing log is a failure and not a skip.
    ASSERT_TRUE(fs::exists(log)) << log;

    const orthopose::test::ScratchDir dir("real_data_test");
    const orthopose::test::ProgramRun run = orthopose::test::RunProgram(
        ORTHOPOSE, {"import", log.string(), "-o", (dir / "capture.csv").string(), "--estimates",
                    (dir / "estimates.csv").string()});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<fmt::Measurement> capture = fmt::ReadCapture(dir / "capture.csv");
    // Fatal on a mismatch, which also makes front() below valid, as no set expects zero angles.
    ASSERT_EQ(capture.size(), set.angles);
    EXPECT_EQ(capture.front(), set.first_angle);
    // Sets keep the distinct numbers, so the comparisons below fail both on a missing number and
    // on an unexpected one.
    std::set<int> stations, sensors, sweeps;
    for (const auto &m : capture) {
        stations.insert(m.station);
        sensors.insert(m.sensor);
        sweeps.insert(m.sweep);
        ASSERT_LT(std::abs(m.angle), 1.0) << "a raw angle within the stations' field of view";
    }
    EXPECT_EQ(stations, (std::set<int>{0, 1}));
    EXPECT_EQ(sensors, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(sweeps, (std::set<int>{0, 1}));

    const std::vector<fmt::PositionEstimate> estimates = fmt::ReadEstimates(dir / "estimates.csv");
    ASSERT_FALSE(estimates.empty());
    EXPECT_EQ(estimates.front(), set.first);
    const auto crossing_beams = std::size_t(std::count_if(estimates.begin(), estimates.end(), [](const auto &e) {
        return e.source == fmt::EstimateSource::CrossingBeam;
    }));
    EXPECT_EQ(crossing_beams, set.crossing_beams);
    // Whatever is not a crossing beam estimate is counted as Kalman.
    EXPECT_EQ(estimates.size() - crossing_beams, set.kalman);

    // The board stands still: each source's positions lie within a
    // millimetre of their median, and where the receiver logged both, the
    // two agree to a few millimetres.
    const Spread kalman = spread(estimates, fmt::EstimateSource::Kalman);
    for (int k = 0; k < 3; ++k)
        EXPECT_LT(kalman.deviation[k], 1e-3) << "axis " << k;
    // The kalman_jitter sets have no crossing beam estimates, and median cannot take an empty
    // list.
    if (set.crossing_beams > 0) {
        const Spread beams = spread(estimates, fmt::EstimateSource::CrossingBeam);
        for (int k = 0; k < 3; ++k) {
            EXPECT_LT(beams.deviation[k], 1e-3) << "axis " << k;
            EXPECT_NEAR(beams.at[k], kalman.at[k], 5e-3) << "axis " << k;
        }
    }
}

// Names each test after its set; GoogleTest wants such names unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Sets, RealData, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<Set> &info) { return std::string(info.param.name); });

} // namespace
