// SPDX-License-Identifier: MIT
// The tracker: what the simulated rooms show (the claims the evaluation
// tool's table makes), and that the streaming and the batch forms agree,
// angles in any order map their flags back to where they were given.
#include <orthopose/tracking/tracker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "track_eval.h"
#include "tracking_fixture.h"

namespace {

using namespace orthopose;
using orthopose::test::SimRoom;
using tracking::Measurement;

// The claims on simulated rooms with exact calibration: the filter's error
// small and within its sigma, no jump above 3 sigma at an occlusion's
// edges, reflections left out, the filter better than the frames and than
// crossing beams.
TEST(Tracker, SimulatedRoomsKeepTheirClaims)
{
    const track_eval::SimSettings settings;
    for (const track_eval::Scenario &s : track_eval::Scenarios()) {
        // The limits below are meant for exactly known station poses, so scenarios that misplace
        // the stations are left to the evaluation tool.
        if (s.pose_error > 0)
            continue;
        SCOPED_TRACE(s.name);
        const track_eval::ScenarioFigures f = track_eval::RunScenario(s, settings);
        // Two stations of a small board leave one, from which the range
        // is known to centimetres only: the error allowed follows.
        const bool weak = s.stations == 2;
        // In metres: with two stations 2 mm for the headset and 5 mm for the board, and 0.3 mm in
        // all other scenarios.
        EXPECT_LT(f.filter.position.rms, weak ? (s.headset ? 2e-3 : 5e-3) : 3e-4);
        EXPECT_LE(f.filter.position.rms, f.frames.position.rms);
        EXPECT_GT(f.filter.within_3_sigma, 0.5);
        EXPECT_LE(f.filter.max_jump, 3.0) << "the filter at an occlusion";
        EXPECT_LE(f.frames.max_jump, 3.0) << "the frames at an occlusion";
        if (!s.headset) {
            EXPECT_LT(f.filter_on_beam_frames.rms, f.beams_clean.rms) << "crossing beams, even without reflections";
        }
        // Without enough reflections the two equalities below would hold trivially, as 0 == 0, so
        // a scenario that makes too few stops the test.
        ASSERT_GT(f.reflections, 20u);
        EXPECT_EQ(f.reflections_frame_rejected, f.reflections) << "every reflection left out of its frame";
        EXPECT_EQ(f.reflections_filter_taken, 0u) << "no reflection reaches the filter";
        // The first start is counted as a restart, so 1 means that the filter never had to begin
        // again.
        EXPECT_EQ(f.restarts, 1u) << "the filter starts once and is never lost";
    }
}

TEST(Tracker, StreamingAndBatchGiveTheSamePoses)
{
    const SimRoom scene(STATION_LH2, 2, true);
    sim::RecordingOptions options;
    options.duration = 2;
    options.imu_rate = 100;
    options.reflection_rate = 0.02;
    const sim::Recording rec = sim::Record(scene.stations, scene.layout, *sim::HeadsetPath(), options);
    const tracking::TrackResult batch = tracking::Track(scene.room, scene.body, rec.measurements, rec.imu);
    // Guards against two empty results agreeing with each other.
    ASSERT_GT(batch.filtered.size(), 50u);

    tracking::Tracker tracker(scene.room, scene.body);
    std::vector<tracking::PoseEstimate> frames, filtered;
    std::vector<std::uint8_t> flags;
    std::size_t next_imu = 0;
    // Collects what one finished frame gives. A frame's own estimate is there each time, the
    // filtered one only once the filter has one, so filtered can be shorter than frames. Flags are
    // joined in the order in which the frames come out.
    const auto take = [&](const std::optional<tracking::FrameOutput> &out) {
        if (!out)
            return;
        frames.push_back(out->frame);
        if (out->filtered)
            filtered.push_back(*out->filtered);
        flags.insert(flags.end(), out->flags.begin(), out->flags.end());
    };
    for (const Measurement &m : rec.measurements) {
        // Inertial samples go in before the first angle that is not older than they are; a sample
        // at exactly the angle's time goes first. Feeding them later would give the filter a
        // different order of events from the batch run.
        while (next_imu < rec.imu.size() && rec.imu[next_imu].time <= m.time)
            tracker.AddImu(rec.imu[next_imu++]);
        take(tracker.Add(m));
    }
    // No later angle arrives to close the last frame, so Flush has to hand it out. Without it the
    // streamed run would be one frame short. A second Flush finds nothing left.
    take(tracker.Flush());
    EXPECT_FALSE(tracker.Flush().has_value());
    ASSERT_EQ(frames.size(), batch.frames.size());
    ASSERT_EQ(filtered.size(), batch.filtered.size());
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        // Exact, with no tolerance: both forms must do the same arithmetic in the same order.
        EXPECT_EQ(filtered[i].pose.t, batch.filtered[i].pose.t);
        EXPECT_EQ(filtered[i].time, batch.filtered[i].time);
    }
    // Holds only if each angle gets one flag byte and the frames keep the order of the input.
    EXPECT_EQ(flags, batch.flags);
    EXPECT_EQ(tracker.counts().measurements, rec.measurements.size());
}

TEST(Tracker, FlagsFollowTheAnglesInTheOrderGiven)
{
    const SimRoom scene(STATION_LH2, 2, true);
    sim::RecordingOptions options;
    options.duration = 1.5;
    options.reflection_rate = 0.05;
    const sim::Recording rec = sim::Record(scene.stations, scene.layout, *sim::HeadsetPath(), options);
    std::vector<std::size_t> order(rec.measurements.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // A fixed seed makes the run repeatable, though the checks below should hold for any
    // permutation.
    std::mt19937_64 engine(3);
    std::shuffle(order.begin(), order.end(), engine);
    std::vector<Measurement> shuffled;
    // Angle i of the shuffled list is angle order[i] of the recording. If order[0] is 7, the first
    // flag of the shuffled run must equal flag 7 of the sorted one.
    for (std::size_t k : order)
        shuffled.push_back(rec.measurements[k]);
    const tracking::TrackResult sorted = tracking::Track(scene.room, scene.body, rec.measurements);
    const tracking::TrackResult result = tracking::Track(scene.room, scene.body, shuffled);
    ASSERT_EQ(result.flags.size(), shuffled.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(result.flags[i], sorted.flags[order[i]]) << "angle " << i;
    std::size_t reflected_left_out = 0, reflections = 0;
    for (std::size_t i = 0; i < rec.reflected.size(); ++i)
        if (rec.reflected[i]) {
            ++reflections;
            // Adds 1 when either bit is set: it is enough that the frame or the filter left the
            // angle out.
            reflected_left_out += (sorted.flags[i] & (tracking::kFrameRejected | tracking::kFilterRejected)) != 0;
        }
    // Makes sure that the equality below is about real reflections and not about none.
    EXPECT_GT(reflections, 10u);
    EXPECT_EQ(reflected_left_out, reflections);
}

TEST(Tracker, RefusesAnEmptyRoomOrBodyOrABadWindow)
{
    const SimRoom scene(STATION_LH2, 2, false);
    EXPECT_THROW(tracking::Tracker(tracking::Room{}, scene.body), std::invalid_argument);
    EXPECT_THROW(tracking::Tracker(scene.room, tracking::Body{}), std::invalid_argument);
    tracking::TrackOptions bad;
    // A negative window is refused when the tracker is built, before any angle is taken.
    bad.window = -1;
    EXPECT_THROW(tracking::Tracker(scene.room, scene.body, bad), std::invalid_argument);
    // With default options the window follows the stations' generation: 1/50 s for STATION_LH2 and
    // 1/60 s for STATION_LH1.
    EXPECT_EQ(tracking::Tracker(scene.room, scene.body).window(), 1.0 / 50);
    const SimRoom lh1(STATION_LH1, 2, false);
    EXPECT_EQ(tracking::Tracker(lh1.room, lh1.body).window(), 1.0 / 60);
}

} // namespace
