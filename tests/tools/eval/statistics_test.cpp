#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tools/eval/statistics.h"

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

} // namespace
