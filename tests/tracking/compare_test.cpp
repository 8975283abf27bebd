// SPDX-License-Identifier: MIT
// The comparison with a reference track: it finds the rigid transform and
// the time offset between two frames and clocks, interpolates the reference
// only across small gaps, takes rotation errors only where both have an
// orientation, and its statistics and plot say what they are.
#include <orthopose/tracking/compare.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include <orthopose/linalg/rotation.h>

namespace {

using namespace orthopose;
using namespace orthopose::linalg;
using tracking::PoseRecord;
using tracking::PoseStatus;
using tracking::PoseTrack;

// A moving track: a loop in 3D turning as it goes, one pose every 10 ms.
PoseTrack Loop(double seconds, double step = 0.01)
{
    PoseTrack track;
    for (double t = 0; t <= seconds; t += step) {
        PoseRecord r;
        r.time = t;
        r.position = {std::sin(t), 0.5 * std::cos(0.7 * t), 1 + 0.2 * std::sin(1.3 * t)};
        r.orientation = QuaternionFromRotation(RotationFromVector({0.1 * t, 0.2, -0.05 * t}));
        track.push_back(r);
    }
    return track;
}

// The track seen from another frame (p' = R p + t) on a clock offset by
// `offset` (reference time = track time + offset), sampled at 300 Hz.
PoseTrack Reference(const tracking::Pose &frame, double offset, double seconds)
{
    PoseTrack out;
    for (const PoseRecord &r : Loop(seconds, 1.0 / 300)) {
        PoseRecord m = r;
        m.time = r.time + offset;
        m.position = frame.Apply(r.position);
        m.orientation = QuaternionFromRotation(frame.R * RotationFromQuaternion(r.orientation));
        out.push_back(m);
    }
    return out;
}

TEST(Compare, FindsTheRigidTransformAndTheTimeOffset)
{
    const tracking::Pose frame{RotationFromVector({0.3, -1.2, 0.4}), {-1.2, 0.05, 2}};
    const PoseTrack reference = Reference(frame, 0.237, 12);
    PoseTrack track = Loop(10);
    for (PoseRecord &r : track)
        r.time += 1; // matched within the reference's span
    tracking::CompareOptions options;
    options.time_offset = 0;
    options.search = 1;
    // The reference's clock runs 0.237 s ahead: reference time = track time
    // - 1 + 0.237 for the poses shifted above.
    const tracking::Comparison c = tracking::ComparePoses(reference, track, options);
    EXPECT_NEAR(c.time_offset, 0.237 - 1, 2e-4);
    EXPECT_TRUE(c.offset_searched);
    EXPECT_LT(RotationAngle(Transposed(c.reference_from_track.R) * frame.R), 1e-5);
    EXPECT_LT(Norm(c.reference_from_track.t - frame.t), 1e-5);
    EXPECT_LT(c.position.rms, 1e-4);
    EXPECT_EQ(c.position.count, track.size());
    EXPECT_EQ(c.rotation.count, track.size());
    EXPECT_LT(c.rotation.max, 1e-4);
    const std::string d = c.Describe();
    EXPECT_NE(d.find("searched within 1 s"), std::string::npos) << d;
    EXPECT_NE(d.find("rigid fit reference_from_track"), std::string::npos) << d;
    EXPECT_NE(d.find(std::to_string(track.size()) + " of " + std::to_string(track.size()) + " poses matched"),
              std::string::npos)
        << d;
}

TEST(Compare, ErrorsAreTheDistancesAfterTheFit)
{
    // A track off the reference by a known error per pose, in the same
    // frame: no alignment, every statistic as computed by hand.
    PoseTrack reference = Loop(1), track = Loop(1);
    for (std::size_t i = 0; i < track.size(); ++i)
        track[i].position[0] += i % 10 == 0 ? 0.01 : 0.001;
    tracking::CompareOptions options;
    options.alignment = tracking::Alignment::kNone;
    const tracking::Comparison c = tracking::ComparePoses(reference, track, options);
    ASSERT_EQ(c.position.count, track.size());
    EXPECT_NEAR(c.position.median, 0.001, 1e-12);
    EXPECT_NEAR(c.position.max, 0.01, 1e-12);
    const double share = double((track.size() + 9) / 10) / double(track.size());
    EXPECT_NEAR(c.position.rms, std::sqrt(share * 1e-4 + (1 - share) * 1e-6), 1e-12);
    EXPECT_NEAR(c.position.p95, 0.01, 1e-12) << "more than 5 % of the errors are 1 cm";
    EXPECT_NE(c.Describe().find("no alignment"), std::string::npos);

    const tracking::ErrorStats s = tracking::Statistics({4, 1, 3, 2, std::nan("")});
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.median, 2.5);
    EXPECT_EQ(s.p95, 4);
    EXPECT_EQ(s.max, 4);
    EXPECT_DOUBLE_EQ(s.rms, std::sqrt(30.0 / 4));
    EXPECT_TRUE(std::isnan(tracking::Statistics({}).rms));
}

TEST(Compare, GapsAndMissingOrientationsAreNotCompared)
{
    PoseTrack reference = Loop(2), track = Loop(2);
    // The reference hides from 0.5 to 0.8 s (gap above max_gap) and has no
    // orientation after 1.5 s; the track holds its orientation once.
    PoseTrack hidden;
    for (PoseRecord r : reference) {
        if (r.time > 0.5 && r.time < 0.8)
            continue;
        if (r.time > 1.5)
            r.orientation = {std::nan(""), std::nan(""), std::nan(""), std::nan("")};
        hidden.push_back(r);
    }
    track[20].status = PoseStatus::kPositionOnly;
    track[30].status = PoseStatus::kTooFew;
    tracking::CompareOptions options;
    options.alignment = tracking::Alignment::kNone;
    const tracking::Comparison c = tracking::ComparePoses(hidden, track, options);
    std::size_t in_gap = 0, rotations = 0;
    for (std::size_t i = 0; i < c.time.size(); ++i) {
        in_gap += c.time[i] > 0.5 && c.time[i] < 0.8;
        rotations += !std::isnan(c.rotation_error[i]);
        if (c.time[i] > 1.5 + 1e-9) {
            EXPECT_TRUE(std::isnan(c.rotation_error[i])) << c.time[i];
        }
    }
    EXPECT_EQ(in_gap, 0u);
    EXPECT_EQ(c.track_poses, track.size() - 1) << "the failure has no position";
    EXPECT_EQ(c.rotation.count, rotations);
    EXPECT_LT(c.position.max, 1e-12);
}

TEST(Compare, RefusesWhatItCannotCompare)
{
    const PoseTrack track = Loop(1);
    PoseTrack later = Loop(1);
    for (PoseRecord &r : later)
        r.time += 100;
    EXPECT_THROW(tracking::ComparePoses(later, track), std::invalid_argument);
    EXPECT_THROW(tracking::ComparePoses(track, PoseTrack(track.begin(), track.begin() + 2)), std::invalid_argument);
}

TEST(Compare, ThePlotShowsBothTracksAndTheErrors)
{
    const tracking::Pose frame{RotationFromVector({0, 0, 0.5}), {1, 0, 0}};
    const tracking::Comparison c = tracking::ComparePoses(Reference(frame, 0, 3), Loop(3));
    const std::string svg = tracking::ComparisonSvg(c, "set <1> & 'filter'");
    EXPECT_EQ(svg.rfind("<svg xmlns='http://www.w3.org/2000/svg'", 0), 0u);
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
    EXPECT_NE(svg.find("set &lt;1&gt; &amp; &apos;filter&apos;"), std::string::npos) << "the title is escaped";
    EXPECT_NE(svg.find("Top view"), std::string::npos);
    EXPECT_NE(svg.find("Position error over time"), std::string::npos);
    EXPECT_NE(svg.find("rotation error: RMS"), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u + 6u + 2u) << "top view, coordinates of both, position and rotation errors";
}

} // namespace
