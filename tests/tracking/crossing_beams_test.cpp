// SPDX-License-Identifier: MIT
// Crossing beams, the receivers' way: the midpoint of the two stations'
// rays through the board's centre, every sensor required, the first two
// stations by id.
#include <orthopose/tracking/crossing_beams.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "tracking_fixture.h"

namespace {

using namespace orthopose;
using orthopose::test::SimRoom;
using tracking::Measurement;

TEST(CrossingBeams, MeetAtTheBoardsCentre)
{
    for (StationGeneration generation : {STATION_LH1, STATION_LH2}) {
        SCOPED_TRACE(int(generation));
        const SimRoom scene(generation, 3, false);
        const tracking::Pose truth = test::MiddlePose();
        const std::vector<Measurement> frame = scene.StillFrame(truth);
        const auto beam = tracking::SolveCrossingBeam(scene.room, scene.body, frame);
        ASSERT_TRUE(beam.has_value());
        // The mean of the sensors' angles is not quite the angle of their
        // mean point, and the correction stops at the receivers' tolerance
        // of 5e-4 rad a step: some 10 micrometres at 3.5 m.
        EXPECT_LT(test::PositionError({linalg::kIdentity3, beam->position}, truth), 1e-4);
        EXPECT_LT(beam->delta, 1e-4);
        EXPECT_EQ(beam->stations[0], 0);
        EXPECT_EQ(beam->stations[1], 1);
        const tracking::PoseRecord r = tracking::ToRecord(*beam);
        EXPECT_TRUE(r.has_position());
        EXPECT_FALSE(r.has_orientation());
    }
}

TEST(CrossingBeams, NeedEverySensorOfTwoStations)
{
    const SimRoom scene(STATION_LH2, 3, false);
    const std::vector<Measurement> frame = scene.StillFrame(test::MiddlePose());
    // Station 0 misses one sweep of sensor 2: stations 1 and 2 cross.
    std::vector<Measurement> partial;
    std::copy_if(frame.begin(), frame.end(), std::back_inserter(partial),
                 [](const Measurement &m) { return !(m.station == 0 && m.sensor == 2 && m.sweep == 1); });
    const auto beam = tracking::SolveCrossingBeam(scene.room, scene.body, partial);
    ASSERT_TRUE(beam.has_value());
    EXPECT_EQ(beam->stations[0], 1);
    EXPECT_EQ(beam->stations[1], 2);
    // Only station 0 sees everything: no position.
    std::vector<Measurement> lonely;
    std::copy_if(partial.begin(), partial.end(), std::back_inserter(lonely),
                 [](const Measurement &m) { return m.station != 2 && !(m.station == 1 && m.sensor == 0); });
    EXPECT_FALSE(tracking::SolveCrossingBeam(scene.room, scene.body, lonely).has_value());
    EXPECT_FALSE(tracking::SolveCrossingBeam(scene.room, scene.body, {}).has_value());
}

TEST(CrossingBeams, TakeAReflectedAngleAsItComes)
{
    // The peer has no gate: one angle off moves its position, which the
    // per-frame solve would have left out.
    const SimRoom scene(STATION_LH2, 2, false);
    const tracking::Pose truth = test::MiddlePose();
    std::vector<Measurement> frame = scene.StillFrame(truth);
    frame[0].angle += 0.02;
    const auto beam = tracking::SolveCrossingBeam(scene.room, scene.body, frame);
    ASSERT_TRUE(beam.has_value());
    EXPECT_GT(test::PositionError({linalg::kIdentity3, beam->position}, truth), 5e-3);
}

} // namespace
