// SPDX-License-Identifier: MIT
// Static captures to one sample, moving captures to samples by window.
#include <orthopose/room/samples.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>

namespace orthopose::room {

namespace {

// Reduces raw sweep measurements to samples that hold one robust angle for each station, sensor
// and sweep seen. Both capture functions check a measurement before they group its angle, then
// average each group; a static capture gives one sample, a moving one at most one per time window.
// The groups live in ordered maps, so a sample's angles come out sorted by station, sensor and
// sweep, an order that StationCount relies on. A bad measurement ends the whole call with an
// exception that gives its index.
void check(const formats::Measurement &m, std::size_t index)
{
    const auto fail = [&](const char *what) {
        throw std::invalid_argument("measurement " + std::to_string(index) + ": " + what);
    };
    if (m.station < 0 || m.station >= kMaxStations)
        fail("station out of 0-15");
    if (m.sensor < 0 || m.sensor >= kMaxSensors)
        fail("sensor out of 0-31");
    if (m.sweep != 0 && m.sweep != 1)
        fail("sweep is neither 0 nor 1");
    // SamplesFromMovingCapture casts the time over the window to an integer, which is undefined
    // for NaN or infinity.
    if (!std::isfinite(m.time))
        fail("time is not finite");
    // NaN has no place in an ordering and would break the nth_element in median_of.
    if (!std::isfinite(m.angle))
        fail("angle is not finite");
}

using Key = std::tuple<int, int, int>; // station, sensor, sweep

// The robust mean of every (station, sensor, sweep) of the measurements.
std::vector<SampleAngle> robust_angles(const std::map<Key, std::vector<double>> &groups)
{
    std::vector<SampleAngle> out;
    out.reserve(groups.size());
    // A group comes into being only when an angle is pushed into it, so RobustMean never gets an
    // empty one from here.
    for (const auto &[key, values] : groups) {
        int kept = 0;
        const double mean = RobustMean(values, &kept);
        out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), mean, kept});
    }
    return out;
}

// Reorders v in place and needs at least one value.
double median_of(std::vector<double> &v)
{
    const std::size_t n = v.size();
    std::nth_element(v.begin(), v.begin() + n / 2, v.end());
    const double upper = v[n / 2];
    if (n % 2)
        return upper;
    // After nth_element nothing before n / 2 exceeds the upper middle value, so the lower one is
    // the maximum of the front part: 4, 1, 3, 2 gives 3 and 2, hence 2.5.
    return 0.5 * (upper + *std::max_element(v.begin(), v.begin() + n / 2));
}

std::string time_text(double t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", t);
    return text;
}

} // namespace

// Counts runs of equal stations, so the angles must be grouped by station: 2, 5, 2 would count as
// three.
int Sample::StationCount() const
{
    int count = 0;
    int last = -1;
    for (const SampleAngle &a : angles)
        if (a.station != last) {
            ++count;
            last = a.station;
        }
    return count;
}

double RobustMean(std::span<const double> values, int *kept)
{
    if (values.empty())
        throw std::invalid_argument("RobustMean: no values");
    std::vector<double> v(values.begin(), values.end());
    const double median = median_of(v);
    // v now holds distances from the median, so the sum below must read the untouched values.
    for (double &x : v)
        x = std::fabs(x - median);
    const double mad = median_of(v);
    // The factor 1.4826 scales the median deviation to a standard deviation for normal noise, so
    // the reach is 3.5 sigma. The floor of 1e-6 matters when over half the values are equal and
    // mad is 0. For 1.0, 1.1, 1.2, 1.3, 9.0 the median is 1.2, mad 0.1 and the reach about 0.52;
    // 9.0 drops out and the mean is 1.15 with four kept.
    const double reach = std::max(3.5 * 1.4826 * mad, 1e-6);
    double sum = 0;
    int n = 0;
    for (double x : values)
        if (std::fabs(x - median) <= reach) {
            sum += x;
            ++n;
        }
    if (kept)
        *kept = n;
    // For finite values n is at least 1, since the smallest deviation cannot exceed mad.
    return sum / n;
}

Sample SampleFromStaticCapture(std::span<const formats::Measurement> capture, SampleRole role, const std::string &source)
{
    if (capture.empty())
        throw std::invalid_argument(source + ": the capture holds no measurements");
    std::map<Key, std::vector<double>> groups;
    double start = capture[0].time;
    for (std::size_t i = 0; i < capture.size(); ++i) {
        const formats::Measurement &m = capture[i];
        check(m, i);
        groups[{m.station, m.sensor, m.sweep}].push_back(m.angle);
        // The measurements need not be in time order; the sample takes the earliest time.
        start = std::min(start, m.time);
    }
    Sample sample;
    sample.role = role;
    sample.source = source;
    sample.time = start;
    sample.angles = robust_angles(groups);
    return sample;
}

std::vector<Sample> SamplesFromMovingCapture(std::span<const formats::Measurement> capture, const std::string &source,
                                             double window)
{
    // Written as a negation so that a NaN window is refused too.
    if (!(window > 0) || !std::isfinite(window))
        throw std::invalid_argument("the sample window must be positive and finite");
    std::map<long long, std::map<Key, std::vector<double>>> windows;
    for (std::size_t i = 0; i < capture.size(); ++i) {
        const formats::Measurement &m = capture[i];
        check(m, i);
        // Windows are aligned to time zero, not to the first measurement. With a window of 0.5,
        // time 1.2 falls in window 2 and -0.2 in window -1; the cast alone would put -0.2 in
        // window 0.
        const long long k = static_cast<long long>(std::floor(m.time / window));
        windows[k][{m.station, m.sensor, m.sweep}].push_back(m.angle);
    }
    std::vector<Sample> out;
    for (const auto &[k, groups] : windows) {
        Sample sample;
        sample.role = SampleRole::kMoving;
        // This is the window's start, not its first measurement: window 2 of 0.5 gives 1.0.
        sample.time = static_cast<double>(k) * window;
        sample.source = source + " at " + time_text(sample.time);
        sample.angles = robust_angles(groups);
        // A window seen by a single station cannot link stations and is dropped, so the result may
        // be empty; static captures are not filtered this way.
        if (sample.StationCount() >= 2)
            out.push_back(std::move(sample));
    }
    return out;
}

} // namespace orthopose::room
