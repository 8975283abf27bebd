// SPDX-License-Identifier: MIT
// Samples from static and moving captures.
#include <orthopose/room/samples.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orthopose::formats::Measurement;
using orthopose::room::RobustMean;
using orthopose::room::Sample;
using orthopose::room::SampleFromStaticCapture;
using orthopose::room::SampleRole;
using orthopose::room::SamplesFromMovingCapture;

TEST(RobustMean, LeavesOutWhatLiesFarFromTheMedian)
{
    // The median is 0.10025 and the median deviation from it 0.00075, so 0.35 lies more than 300
    // deviations out. The other five sum to 0.5, which gives the mean of 0.1.
    const std::vector<double> values{0.100, 0.101, 0.099, 0.1005, 0.0995, 0.35};
    int kept = 0;
    EXPECT_NEAR(RobustMean(values, &kept), 0.1, 1e-12);
    EXPECT_EQ(kept, 5);
}

TEST(RobustMean, KeepsBothOfTwoAndEveryOneOfEqualValues)
{
    int kept = 0;
    // Both values lie 0.1 from the median of 0.3, which is also the MAD, so neither can count as
    // far away.
    EXPECT_DOUBLE_EQ(RobustMean(std::vector<double>{0.2, 0.4}, &kept), 0.3);
    EXPECT_EQ(kept, 2);
    // More than half equal: the MAD is 0, and the microradian floor keeps
    // the values that are equal to rounding.
    EXPECT_DOUBLE_EQ(RobustMean(std::vector<double>{0.5, 0.5, 0.5, 0.5000000001, 0.9}, &kept),
                     (0.5 * 3 + 0.5000000001) / 4);
    // The fourth value is 1e-10 from the median, inside the floor of a microradian; 0.9 is far
    // outside it.
    EXPECT_EQ(kept, 4);
    // There is no mean of nothing, so empty input throws. The count may be left out of the call.
    EXPECT_THROW(RobustMean(std::vector<double>{}), std::invalid_argument);
}

TEST(StaticCapture, OneAnglePerStationSensorAndSweepInThatOrder)
{
    // The fields are time, station, sensor, sweep and angle. The measurements are out of order on
    // purpose, both in time and by station.
    const std::vector<Measurement> capture{
        {1.0, 3, 1, 1, 0.30}, {1.0, 1, 2, 0, 0.10}, {1.1, 3, 1, 1, 0.32}, {1.2, 1, 2, 0, 0.12},
        {0.9, 1, 0, 1, -0.2},
    };
    const Sample s = SampleFromStaticCapture(capture, SampleRole::kOrigin, "origin.csv");
    EXPECT_EQ(s.role, SampleRole::kOrigin);
    EXPECT_EQ(s.source, "origin.csv");
    // The earliest time counts, though that measurement comes last in the list.
    EXPECT_DOUBLE_EQ(s.time, 0.9);
    ASSERT_EQ(s.angles.size(), 3u);
    EXPECT_EQ(s.StationCount(), 2);
    // Station, sensor, sweep and the number of measurements averaged. For station 3 these are 0.30
    // and 0.32, hence a count of 2 and a mean of 0.31.
    const int expected[3][4] = {{1, 0, 1, 1}, {1, 2, 0, 2}, {3, 1, 1, 2}};
    const double means[3] = {-0.2, 0.11, 0.31};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.angles[i].station, expected[i][0]);
        EXPECT_EQ(s.angles[i].sensor, expected[i][1]);
        EXPECT_EQ(s.angles[i].sweep, expected[i][2]);
        EXPECT_EQ(s.angles[i].count, expected[i][3]);
        EXPECT_NEAR(s.angles[i].angle, means[i], 1e-15);
    }
}

TEST(MovingCapture, WindowsOnTheClocksGridWithTwoStationsAtLeast)
{
    // Windows of 20 ms: [1.00, 1.02) holds stations 0 and 1; [1.02, 1.04)
    // only station 0; [1.04, 1.06) both again, one measurement given twice.
    const std::vector<Measurement> capture{
        {1.001, 0, 0, 0, 0.1}, {1.019, 1, 0, 0, 0.2}, {1.021, 0, 0, 0, 0.3}, {1.039, 0, 1, 1, 0.4},
        {1.041, 1, 3, 1, 0.5}, {1.045, 0, 2, 0, 0.6}, {1.050, 0, 2, 0, 0.62},
    };
    // The middle window has two measurements but a single station, so it gives no sample.
    const std::vector<Sample> samples = SamplesFromMovingCapture(capture, "walk.csv");
    ASSERT_EQ(samples.size(), 2u);
    // A sample's time is the start of its window, 1.00, not the time of its first measurement,
    // 1.001.
    EXPECT_NEAR(samples[0].time, 1.00, 1e-12);
    EXPECT_NEAR(samples[1].time, 1.04, 1e-12);
    EXPECT_EQ(samples[0].role, SampleRole::kMoving);
    EXPECT_EQ(samples[0].source, "walk.csv at 1.000 s");
    // Station 0 sorts before station 1, so entry 0 is the mean of 0.6 and 0.62.
    ASSERT_EQ(samples[1].angles.size(), 2u);
    EXPECT_EQ(samples[1].angles[0].count, 2);
    EXPECT_NEAR(samples[1].angles[0].angle, 0.61, 1e-15);
    // The same measurements in another order give the same samples.
    std::vector<Measurement> reversed(capture.rbegin(), capture.rend());
    const std::vector<Sample> again = SamplesFromMovingCapture(reversed, "walk.csv");
    ASSERT_EQ(again.size(), 2u);
    // Compared exactly: even the rounding of the mean must not depend on the input order.
    EXPECT_EQ(again[1].angles[0].angle, samples[1].angles[0].angle);
}

TEST(Captures, BadMeasurementsAreNamed)
{
    struct Case {
        Measurement m;
        const char *what;
    };
    // Measurements are counted from 0, and the bad one follows a valid one, so each message names
    // measurement 1.
    const Case cases[] = {
        {{0, 16, 0, 0, 0}, "measurement 1: station out of 0-15"},
        {{0, 0, 32, 0, 0}, "measurement 1: sensor out of 0-31"},
        {{0, 0, 0, 2, 0}, "measurement 1: sweep is neither 0 nor 1"},
        {{NAN, 0, 0, 0, 0}, "measurement 1: time is not finite"},
        {{0, 0, 0, 0, INFINITY}, "measurement 1: angle is not finite"},
    };
    for (const Case &c : cases) {
        const std::vector<Measurement> capture{{0, 1, 0, 0, 0.1}, c.m};
        // Kind 0 is the static reader and 1 the moving one; both must reject the same input with
        // the same words.
        for (int kind = 0; kind < 2; ++kind) {
            try {
                if (kind == 0)
                    SampleFromStaticCapture(capture, SampleRole::kFloor, "f");
                else
                    SamplesFromMovingCapture(capture, "m");
                ADD_FAILURE() << "accepted: " << c.what;
            } catch (const std::invalid_argument &e) {
                EXPECT_STREQ(e.what(), c.what);
            }
        }
    }
    EXPECT_THROW(SampleFromStaticCapture({}, SampleRole::kOrigin, "empty.csv"), std::invalid_argument);
    // The third argument is the length of a window, and neither zero nor infinity is accepted.
    EXPECT_THROW(SamplesFromMovingCapture({}, "m", 0.0), std::invalid_argument);
    EXPECT_THROW(SamplesFromMovingCapture({}, "m", INFINITY), std::invalid_argument);
}

} // namespace
