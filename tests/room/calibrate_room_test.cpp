// SPDX-License-Identifier: MIT
// The room calibration on small simulated rooms against their truth.
#include <orthopose/room/calibrate_room.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/testing/room_sim.h>

namespace {

using namespace orthopose;
using linalg::Mat33;
using linalg::Vec3;
using linalg::operator*;
using linalg::operator-;
using room::CalibrateRoom;
using room::RoomResult;
using room::StationReport;
using room::StationStatus;

double position_error(const StationReport &s, const sim::SimRoom &truth)
{
    const auto &geo = truth.system.geos.at(s.id);
    return linalg::Norm(s.position - Vec3(geo.origin));
}

// The product of the reported rotation and the transposed true one is the identity when they
// agree, so its rotation angle measures the whole error in one number, whatever the axis.
double rotation_error_deg(const StationReport &s, const sim::SimRoom &truth)
{
    const Mat33 R = truth.system.geos.at(s.id).rotation;
    return linalg::RotationAngle(s.rotation * linalg::Transposed(R)) * 180 / std::numbers::pi;
}

// Sets only what every test chooses; the other options keep their defaults, which the tests then
// override one by one.
sim::RoomSimOptions room_of(int stations, int samples, std::uint64_t seed)
{
    sim::RoomSimOptions o;
    o.stations = stations;
    o.samples = samples;
    o.seed = seed;
    return o;
}

// Every station within 1 cm and 0.2 degrees of the truth.
void expect_on_target(const RoomResult &result, const sim::SimRoom &truth)
{
    // A NaN position, which an unseen station reports, also fails here because every comparison
    // with NaN is false.
    for (const StationReport &s : result.stations) {
        EXPECT_LT(position_error(s, truth), 0.01) << "station " << s.id;
        EXPECT_LT(rotation_error_deg(s, truth), 0.2) << "station " << s.id;
    }
}

// The name becomes the suffix of the generated test's name, so it must be unique in the suite and
// hold only letters, digits and underscores.
struct RoomCase {
    const char *name;
    int stations;
    StationGeneration generation;
    sim::RoomBoard board;
    int samples;
};

class SimulatedRoom : public testing::TestWithParam<RoomCase> {};

// Every station that 50 samples saw lies within 1 cm and 0.2 degrees of the
// truth, is ok, and its 3-sigma box holds the truth; the layout scale comes
// out as the board's true size.
TEST_P(SimulatedRoom, RecoversEveryStation)
{
    const RoomCase &c = GetParam();
    sim::RoomSimOptions o = room_of(c.stations, c.samples, 11);
    o.generation = c.generation;
    o.board = c.board;
    const sim::SimRoom truth = sim::SimulateRoom(o);
    const RoomResult result = CalibrateRoom(sim::RoomInputOf(truth));
    ASSERT_EQ(result.stations.size(), static_cast<std::size_t>(c.stations));
    for (const StationReport &s : result.stations) {
        SCOPED_TRACE("station " + std::to_string(s.id));
        // Stops the test for a poorly seen room, since the tight bounds below are meant for well
        // observed stations only.
        ASSERT_GE(s.samples, 50);
        EXPECT_EQ(s.status, StationStatus::kOk);
        EXPECT_LT(position_error(s, truth), 0.01);
        EXPECT_LT(rotation_error_deg(s, truth), 0.2);
        const auto &geo = truth.system.geos.at(s.id);
        // Checks the reported uncertainty as well as the pose: with a sigma of 0.002 an axis may
        // be off by 0.006 at most, so a sigma that is too optimistic fails even where the 1 cm
        // bound holds.
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::fabs(s.position[k] - geo.origin[k]), 3 * s.position_sigma[k]) << "axis " << k;
        EXPECT_LE(rotation_error_deg(s, truth), 3 * s.rotation_sigma_deg);
        EXPECT_GT(s.residual_rms, 0);
    }
    // The scale can be compared with the truth because this room keeps its world samples; without
    // them it stays at exactly 1, as a later test checks.
    EXPECT_NEAR(result.layout_scale, truth.true_scale, 3e-3);
    EXPECT_GT(result.layout_scale_sigma, 0);
    EXPECT_TRUE(result.converged);
    // Integer division and a strict comparison: of 250 samples at least 126 must be used.
    EXPECT_GT(result.samples_used, c.samples / 2);
}

INSTANTIATE_TEST_SUITE_P(Rooms, SimulatedRoom,
                         testing::Values(RoomCase{"lh2_two_stations", 2, STATION_LH2, sim::RoomBoard::kDeck, 250},
                                         RoomCase{"lh2_four_stations", 4, STATION_LH2, sim::RoomBoard::kDeck, 400},
                                         RoomCase{"lh1_two_stations", 2, STATION_LH1, sim::RoomBoard::kDeck, 250},
                                         RoomCase{"headset_four_stations", 4, STATION_LH2, sim::RoomBoard::kHeadset,
                                                  200}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RoomCalibration, StationSeenByFewSamplesIsWeakAndStillPlaced)
{
    sim::RoomSimOptions o = room_of(4, 400, 5);
    // Only station 2 is starved of views. The other stations must stay ok, so one weak station may
    // not drag down the status of its neighbours.
    o.sparse_station = 2;
    o.sparse_samples = 6;
    const sim::SimRoom truth = sim::SimulateRoom(o);
    const RoomResult result = CalibrateRoom(sim::RoomInputOf(truth));
    for (const StationReport &s : result.stations) {
        SCOPED_TRACE("station " + std::to_string(s.id));
        if (s.id == 2) {
            EXPECT_EQ(s.status, StationStatus::kWeak);
            EXPECT_LE(s.samples, 6);
            EXPECT_TRUE(std::isfinite(s.position[0]));
            // The bound is twenty times looser than for a well seen station: the pose must be
            // usable as a rough placement, not accurate.
            EXPECT_LT(position_error(s, truth), 0.2);
        } else {
            EXPECT_EQ(s.status, StationStatus::kOk);
        }
    }
}

TEST(RoomCalibration, RejectsSamplesWhoseViewsDisagree)
{
    sim::RoomSimOptions o = room_of(4, 400, 3);
    o.outlier_samples = 12;
    const sim::SimRoom truth = sim::SimulateRoom(o);
    const room::RoomInput input = sim::RoomInputOf(truth);
    const RoomResult result = CalibrateRoom(input);
    int injected = 0, rejected = 0;
    // Relies on result.samples running parallel to input.samples, so one index names the same
    // sample in both.
    for (std::size_t s = 0; s < input.samples.size(); ++s) {
        const double t = input.samples[s].time;
        bool outlier = false;
        // Outliers are recognised by their time stamp, with a small tolerance instead of exact
        // equality of doubles.
        for (double u : truth.outlier_times)
            outlier = outlier || std::fabs(t - u) < 1e-9;
        // A sample that only one station's view enters cannot disagree with
        // anything; the others must all be rejected.
        if (!outlier || input.samples[s].StationCount() < 2 ||
            (result.samples[s].status == room::SampleStatus::kUsed && result.samples[s].stations < 2))
            continue;
        ++injected;
        rejected += result.samples[s].status != room::SampleStatus::kUsed;
    }
    // Keeps the equality below from passing on an empty count: of the 12 outliers asked for, at
    // least 10 must remain after the skips above.
    EXPECT_GE(injected, 10);
    EXPECT_EQ(rejected, injected);
    // The loop above counts every status other than used, while this is the result's own counter,
    // so only half is demanded: 11 counted outliers need 5 here.
    EXPECT_GE(result.samples_rejected, injected / 2);
    expect_on_target(result, truth);
}

// The samples that define the world frame lie on their constraints exactly.
TEST(RoomCalibration, WorldFrameFromOriginXAxisAndFloor)
{
    const sim::RoomSimOptions o = room_of(4, 300, 8);
    const sim::SimRoom truth = sim::SimulateRoom(o);
    const room::RoomInput input = sim::RoomInputOf(truth);
    const RoomResult result = CalibrateRoom(input);
    int floors = 0;
    for (const room::SampleReport &s : result.samples) {
        switch (s.role) {
        case room::SampleRole::kOrigin:
            // Exact equality is intended: a solver that merely pulled these samples towards their
            // constraints would leave a small remainder and fail.
            EXPECT_EQ(s.position, (Vec3{0, 0, 0}));
            break;
        case room::SampleRole::kXAxis:
            EXPECT_EQ(s.position, (Vec3{1, 0, 0}));
            break;
        case room::SampleRole::kFloor:
            ++floors;
            EXPECT_EQ(s.position[2], 0);
            break;
        case room::SampleRole::kMoving:
            break;
        }
    }
    // The options leave the number of floor samples at its default, so a change of that default
    // must be followed here and in the text below.
    EXPECT_EQ(floors, 4);
    EXPECT_NE(result.world_frame.find("4 floor samples at z = 0"), std::string::npos) << result.world_frame;
}

// Without floor samples the origin board's z axis (it lies flat) sets the
// floor; without any world sample the first sample's frame is the world,
// at the layout's scale.
TEST(RoomCalibration, WorldFrameWithoutFloorOrWithoutAnyWorldSample)
{
    sim::RoomSimOptions o = room_of(4, 300, 9);
    o.floor_samples = 0;
    const sim::SimRoom levelled = sim::SimulateRoom(o);
    const RoomResult a = CalibrateRoom(sim::RoomInputOf(levelled));
    EXPECT_NE(a.world_frame.find("origin board's z axis"), std::string::npos) << a.world_frame;
    expect_on_target(a, levelled);

    // The same options are reused, so floor_samples is still 0 and the second room has neither
    // kind of reference.
    o.world_samples = false;
    const sim::SimRoom free = sim::SimulateRoom(o);
    const room::RoomInput input = sim::RoomInputOf(free);
    const RoomResult b = CalibrateRoom(input);
    EXPECT_NE(b.world_frame.find("first sample"), std::string::npos) << b.world_frame;
    EXPECT_EQ(b.layout_scale, 1.0);
    EXPECT_EQ(b.samples[0].position, (Vec3{0, 0, 0}));
    // The room at the layout's scale: every distance between stations is
    // the true one over the board's true scale.
    for (const StationReport &s : b.stations)
        for (const StationReport &t : b.stations) {
            // Positions cannot be compared directly, as this result lives in the first sample's
            // frame and not in the truth's. Distances do not depend on the frame; with a true
            // scale of 1.01, stations 4.04 apart must come out 4.00 apart.
            const double truth = linalg::Norm(Vec3(free.system.geos.at(s.id).origin) -
                                              Vec3(free.system.geos.at(t.id).origin)) /
                                 free.true_scale;
            EXPECT_NEAR(linalg::Norm(s.position - t.position), truth, 0.01) << s.id << "-" << t.id;
        }
}

TEST(RoomCalibration, StationOfTheSystemThatNoSampleSawIsUnseen)
{
    const sim::SimRoom truth = sim::SimulateRoom(room_of(2, 200, 4));
    room::RoomInput input = sim::RoomInputOf(truth);
    // Borrows a valid calibration for id 7, which no sample mentions, so the station is known to
    // the system but never observed.
    input.system.calibs[7] = input.system.calibs[0];
    const RoomResult result = CalibrateRoom(input);
    // Must be fatal, because stations[2] is read next. The new station is expected last, after 0
    // and 1.
    ASSERT_EQ(result.stations.size(), 3u);
    EXPECT_EQ(result.stations[2].id, 7);
    EXPECT_EQ(result.stations[2].status, StationStatus::kUnseen);
    EXPECT_TRUE(std::isnan(result.stations[2].position[0]));
    // An unseen station gets a report but no pose in the solved system, so a reader of that system
    // cannot take a placeholder for a placement. The calibrations pass through unchanged.
    EXPECT_EQ(result.system.geos.count(7), 0u);
    EXPECT_EQ(result.system.calibs, input.system.calibs);
}

TEST(RoomCalibration, InputThatCannotDescribeARoomIsRefused)
{
    const sim::SimRoom truth = sim::SimulateRoom(room_of(2, 60, 1));
    const room::RoomInput good = sim::RoomInputOf(truth);
    // The text is both the label of the case and the part of the exception's message that must
    // appear, so rewording a message means changing it here. The lambdas capture nothing, which
    // lets them convert to plain function pointers.
    struct Case {
        const char *what;
        void (*spoil)(room::RoomInput &);
    };
    // The edits lean on the simulated input: its first sample is the origin, its layout has four
    // sensors, so dropping the last leaves sensor 3 dangling, and its stations include id 1.
    const Case cases[] = {
        {"the layout has no sensors", [](room::RoomInput &in) { in.layout.clear(); }},
        {"an x-axis sample needs an origin sample",
         [](room::RoomInput &in) { in.samples.erase(in.samples.begin()); }},
        {"more than one origin sample", [](room::RoomInput &in) { in.samples[1].role = room::SampleRole::kOrigin; }},
        {"the x-axis distance must be positive and finite", [](room::RoomInput &in) { in.x_axis_distance = -1.0; }},
        {"sensor 3 is not in the layout of 3 sensors", [](room::RoomInput &in) { in.layout.pop_back(); }},
        {"station 1 is not in the system", [](room::RoomInput &in) { in.system.calibs.erase(1); }},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so that one spoiled field never hides the effect of the
        // next.
        room::RoomInput input = good;
        c.spoil(input);
        try {
            CalibrateRoom(input);
            // Reached only if the call returns. The failure is not fatal, so the remaining cases
            // still run; an exception of another type escapes the handler and ends the test.
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
    // Samples that each station sees alone link nothing.
    room::RoomInput lonely = good;
    // Distance and roles are cleared so that no rule about world samples can refuse the input
    // first; what is left to fail is the missing link between stations.
    lonely.x_axis_distance.reset();
    lonely.samples.clear();
    for (const room::Sample &s : good.samples) {
        room::Sample only = s;
        only.role = room::SampleRole::kMoving;
        std::erase_if(only.angles, [](const room::SampleAngle &a) { return a.station != 0; });
        lonely.samples.push_back(only);
    }
    EXPECT_THROW(CalibrateRoom(lonely), room::RoomError);
}

TEST(RoomCalibration, ProgressGoesToTheCallback)
{
    const sim::SimRoom truth = sim::SimulateRoom(room_of(2, 80, 1));
    room::RoomOptions options;
    std::vector<std::string> lines;
    // The view is copied into a string because the text behind it need not outlive the callback.
    options.progress = [&](std::string_view line) { lines.emplace_back(line); };
    CalibrateRoom(sim::RoomInputOf(truth), options);
    ASSERT_FALSE(lines.empty());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and gives npos otherwise.
    EXPECT_EQ(lines.front().rfind("views:", 0), 0u);
    EXPECT_EQ(lines.back().rfind("done:", 0), 0u);
}

} // namespace
