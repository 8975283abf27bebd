// SPDX-License-Identifier: MIT
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <orthopose/eval/statistics.h>

namespace {

using orthopose::eval::Outcome;
using orthopose::eval::Quantile;
using orthopose::eval::Summarise;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Quantile, InterpolatesBetweenOrderStatistics) {
    std::vector<double> hundred;
    for (int i = 100; i >= 0; --i) hundred.push_back(i); // unsorted on purpose
    const struct {
        std::vector<double> values;
        double q, expected;
    } cases[] = {
        {{4, 1, 3, 2}, 0.5, 2.5}, {{4, 1, 3, 2}, 0, 1}, {{4, 1, 3, 2}, 1, 4},
        {{7}, 0.95, 7},           {hundred, 0.95, 95},  {hundred, 0.5, 50},
        {{0, 10}, 0.95, 9.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Quantile(c.values, c.q), c.expected) << c.q;
}

TEST(Quantile, RanksNaNAsInfinity) {
    EXPECT_EQ(Quantile({1, kNaN, 3}, 0.5), 3);
    EXPECT_EQ(Quantile({1, kNaN, 3}, 1), kInf);
    // Between a finite value and a failure the quantile is a failure, not NaN.
    EXPECT_EQ(Quantile({1, 2, kNaN, kNaN}, 0.5), kInf);
    EXPECT_EQ(Quantile({kInf, kNaN}, 0.5), kInf);
    EXPECT_TRUE(std::isnan(Quantile({}, 0.5)));
}

TEST(Summarise, CountsFailuresAndAveragesTime) {
    std::vector<Outcome> outcomes;
    for (int i = 0; i < 10; ++i) outcomes.push_back({double(i), 0.1 * i, 1e-4, 2e-6, i >= 8});
    const auto s = Summarise(outcomes);
    EXPECT_EQ(s.scenes, 10);
    EXPECT_EQ(s.failures, 2);
    EXPECT_DOUBLE_EQ(s.failure_rate(), 0.2);
    EXPECT_DOUBLE_EQ(s.position_median_mm, 4.5);
    EXPECT_DOUBLE_EQ(s.position_p95_mm, 8.55);
    EXPECT_DOUBLE_EQ(s.rotation_median_deg, 0.45);
    EXPECT_DOUBLE_EQ(s.reprojection_rms_median, 1e-4);
    EXPECT_DOUBLE_EQ(s.mean_microseconds, 2);

    const auto empty = Summarise({});
    EXPECT_EQ(empty.scenes, 0);
    EXPECT_EQ(empty.failure_rate(), 0);
}

// Failures count in the failure rate, not in the RMS errors; the bound of
// the set is taken over every scene, and each efficiency over the scenes
// that did not fail, against their own bounds.
TEST(Summarise, GivesRmsErrorsBoundAndEfficiency) {
    const std::vector<Outcome> outcomes{
        {3, 0.3, 0, 0, false, 4, 0.04},
        {4, 0.4, 0, 0, false, 9, 0.09},
        {900, 50, 0, 0, true, 16, 0.16},
    };
    const auto s = Summarise(outcomes);
    EXPECT_DOUBLE_EQ(s.position_rms_mm, std::sqrt(12.5));
    EXPECT_DOUBLE_EQ(s.rotation_rms_deg, std::sqrt(0.125));
    EXPECT_DOUBLE_EQ(s.bound_position_mm, std::sqrt(29 / 3.0));
    EXPECT_DOUBLE_EQ(s.bound_rotation_deg, std::sqrt(0.29 / 3));
    EXPECT_DOUBLE_EQ(s.position_efficiency, std::sqrt(25 / 13.0));
    EXPECT_DOUBLE_EQ(s.rotation_efficiency, std::sqrt(0.25 / 0.13));

    // Noise-free scenes have a bound of 0 and no efficiency.
    const auto exact = Summarise({{1e-4, 1e-5, 0, 0, false, 0, 0}});
    EXPECT_EQ(exact.bound_position_mm, 0);
    EXPECT_TRUE(std::isnan(exact.position_efficiency));
    EXPECT_TRUE(std::isnan(exact.rotation_efficiency));
    // Nothing left when every scene fails.
    const auto failed = Summarise({{900, 50, 0, 0, true, 16, 0.16}});
    EXPECT_TRUE(std::isnan(failed.position_rms_mm));
    EXPECT_TRUE(std::isnan(failed.position_efficiency));
}

} // namespace
