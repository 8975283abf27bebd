// SPDX-License-Identifier: MIT
// The tracker's sources: the angles, inertial samples, receivers' estimates
// and marker times of an SD-card log; the stations of a system
// configuration; the motion capture's .npy; the room's and the layout's
// checks.
#include <orthopose/tracking/sources.h>

#include <gtest/gtest.h>
#include <test_support/scratch_dir.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>

#include <orthopose/formats/npy.h>

namespace {

using namespace orthopose;
namespace fmt = orthopose::formats;

// Feeds the tracker's readers small inputs made on the spot: event logs in memory, configuration
// text, and files in a scratch directory. Type and Log build the logs; an event's values match its
// type's fields by position alone, and its timestamp is in microseconds, which the readers turn
// into seconds. The tests then check units, which rows or stations are kept, and which inputs are
// refused. The Room tests do the same for stations added by hand and for sensor layouts.
std::shared_ptr<fmt::EventType> Type(std::uint16_t id, const std::string &name,
                                     std::vector<std::pair<std::string, char>> fields)
{
    auto type = std::make_shared<fmt::EventType>();
    type->id = id;
    type->name = name;
    for (const auto &[field, code] : fields)
        type->fields.push_back({field, code});
    return type;
}

// A log with angles, a fixedFrequency with the IMU and the Kalman estimate,
// crossing beams and the markers' switching.
struct Log {
    fmt::EventLog log;
    std::shared_ptr<fmt::EventType> angle, fixed, beam, marker;

    Log()
    {
        // In the events below, fields coded 'B' are given std::uint64_t values and fields coded
        // 'f' doubles; keep to that when adding events.
        angle = Type(1, "lhAngle", {{"sensor", 'B'}, {"basestation", 'B'}, {"sweep", 'B'}, {"angle", 'f'},
                                    {"correctedAngle", 'f'}});
        fixed = Type(2, "fixedFrequency", {{"stateEstimate.x", 'f'}, {"stateEstimate.y", 'f'}, {"stateEstimate.z", 'f'},
                                           {"gyro.x", 'f'}, {"gyro.y", 'f'}, {"gyro.z", 'f'},
                                           {"acc.x", 'f'}, {"acc.y", 'f'}, {"acc.z", 'f'}});
        beam = Type(3, "lhCrossingBeam", {{"x", 'f'}, {"y", 'f'}, {"z", 'f'}, {"delta", 'f'}});
        marker = Type(4, "activeMarkerModeChanged", {{"mode", 'B'}});
        // The log and the members share the same type objects, so a test can go on adding events
        // of these types through the members.
        log.types = {angle, fixed, beam, marker};
        // Together with the later marker events this switches off at 1 s, on at 2 s, off at 3 s
        // and on again at 3.5 s, which gives the window test a stray event on either side.
        Add(marker, 1000000, {std::uint64_t(0)});
        // The raw and corrected angles differ on purpose, so that a reader taking the wrong field
        // is noticed.
        Add(angle, 1500000, {std::uint64_t(3), std::uint64_t(1), std::uint64_t(0), 0.25, 0.26});
        Add(angle, 1500010, {std::uint64_t(3), std::uint64_t(1), std::uint64_t(1), -0.5, -0.49});
        Add(marker, 2000000, {std::uint64_t(1)});
        Add(fixed, 2500000, {1.0, 2.0, 3.0, 90.0, 0.0, -180.0, 0.0, 0.5, 1.0});
        Add(beam, 2600000, {4.0, 5.0, 6.0, 0.001});
        Add(marker, 3000000, {std::uint64_t(0)});
        Add(marker, 3500000, {std::uint64_t(1)});
    }

    // Appends in the order of the calls and does not sort by timestamp. The values must follow the
    // order of the type's fields, as nothing here checks their number or kind.
    void Add(const std::shared_ptr<fmt::EventType> &type, std::uint64_t timestamp, std::vector<fmt::EventValue> values)
    {
        fmt::Event e;
        e.type = type;
        e.timestamp = timestamp;
        e.values = std::move(values);
        log.events.push_back(std::move(e));
    }
};

TEST(Sources, ALogGivesItsAnglesInertialSamplesAndEstimates)
{
    const Log l;
    const std::vector<tracking::Measurement> m = tracking::MeasurementsFromLog(l.log);
    ASSERT_EQ(m.size(), 2u);
    // Compared exactly: 1500010 divided by 1e6 rounds to the same double as the literal 1.50001,
    // whereas multiplying by 1e-6 could miss it by the last bit.
    EXPECT_EQ(m[1].time, 1.50001);
    EXPECT_EQ(m[1].station, 1);
    EXPECT_EQ(m[1].sensor, 3);
    EXPECT_EQ(m[1].sweep, 1);
    EXPECT_EQ(m[1].angle, -0.5) << "the raw angle, not the corrected one";

    const std::vector<tracking::ImuSample> imu = tracking::ImuFromLog(l.log);
    ASSERT_EQ(imu.size(), 1u);
    // One event carrying both gyro and acc fields gives one sample with both flags set.
    EXPECT_TRUE(imu[0].has_gyro && imu[0].has_accel);
    EXPECT_DOUBLE_EQ(imu[0].gyro[0], std::numbers::pi / 2) << "deg/s to rad/s";
    EXPECT_DOUBLE_EQ(imu[0].gyro[2], -std::numbers::pi);
    EXPECT_DOUBLE_EQ(imu[0].accel[2], 9.80665) << "g to m/s^2";
    EXPECT_DOUBLE_EQ(imu[0].accel[1], 0.5 * 9.80665);

    const tracking::PoseTrack kalman = tracking::StateEstimatesFromLog(l.log);
    ASSERT_EQ(kalman.size(), 1u);
    EXPECT_EQ(kalman[0].position, (linalg::Vec3{1, 2, 3}));
    // The event holds a position only, so the orientation has to stay unknown instead of becoming
    // an identity rotation.
    EXPECT_FALSE(kalman[0].has_orientation());
    const tracking::PoseTrack beams = tracking::CrossingBeamsFromLog(l.log);
    ASSERT_EQ(beams.size(), 1u);
    EXPECT_EQ(beams[0].time, 2.6);
    EXPECT_EQ(beams[0].position, (linalg::Vec3{4, 5, 6}));

    // The first switching on, the last switching off after it.
    const auto window = tracking::MarkerWindow(l.log);
    // The off at 1 s comes before the first on and the on at 3.5 s has no off after it, so neither
    // moves the window from 2 s to 3 s.
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->first, 2.0);
    EXPECT_EQ(window->second, 3.0);
}

TEST(Sources, EstGyroscopeAndEstAccelerationComeFirst)
{
    Log l;
    const auto gyro = Type(5, "estGyroscope", {{"gyro.x", 'f'}, {"gyro.y", 'f'}, {"gyro.z", 'f'}});
    const auto acc = Type(6, "estAcceleration", {{"acc.x", 'f'}, {"acc.y", 'f'}, {"acc.z", 'f'}});
    l.log.types.push_back(gyro);
    l.log.types.push_back(acc);
    // Appended after the marker event at 3.5 s although its time is 2.7 s; the log is not in time
    // order here.
    l.Add(gyro, 2700000, {180.0, 0.0, 0.0});
    l.Add(acc, 2700500, {0.0, 0.0, 2.0});
    const std::vector<tracking::ImuSample> imu = tracking::ImuFromLog(l.log);
    // Counting the fixedFrequency event as well would give three samples.
    ASSERT_EQ(imu.size(), 2u) << "the fixedFrequency values are left aside";
    EXPECT_TRUE(imu[0].has_gyro && !imu[0].has_accel);
    EXPECT_DOUBLE_EQ(imu[0].gyro[0], std::numbers::pi);
    // The gyro and acc events are 500 microseconds apart and stay separate samples, each with just
    // its own flag set. Code using a sample must look at the flags before the values.
    EXPECT_TRUE(!imu[1].has_gyro && imu[1].has_accel);
    EXPECT_DOUBLE_EQ(imu[1].accel[2], 2 * 9.80665);
    EXPECT_EQ(imu[1].time, 2.7005);
}

TEST(Sources, ALogWithoutThemGivesNothing)
{
    fmt::EventLog empty;
    EXPECT_TRUE(tracking::MeasurementsFromLog(empty).empty());
    EXPECT_TRUE(tracking::ImuFromLog(empty).empty());
    EXPECT_TRUE(tracking::CrossingBeamsFromLog(empty).empty());
    // No marker events give an empty optional, which a caller can tell apart from a window of zero
    // length.
    EXPECT_FALSE(tracking::MarkerWindow(empty).has_value());
}

#ifdef ORTHOPOSE_TRACKING_HAS_SYSTEM_CONFIG
TEST(Sources, TheRoomOfAConfigurationHasTheStationsWithAGeometry)
{
    // Station 0 has a calibration but no entry under geos, while station 3 has both, so one
    // station is expected in the room.
    const char *const text = R"(calibs:
  0:
    sweeps:
    - {curve: 0.0, gibmag: 0.0, gibphase: 0.0, ogeemag: 0.0, ogeephase: 0.0, phase: 0.0, tilt: 0.0}
    - {curve: 0.0, gibmag: 0.0, gibphase: 0.0, ogeemag: 0.0, ogeephase: 0.0, phase: 0.0, tilt: 0.0}
    uid: 1
  3:
    sweeps:
    - {curve: 0.0, gibmag: 0.0, gibphase: 0.0, ogeemag: 0.0, ogeephase: 0.0, phase: 0.0, tilt: 0.0}
    - {curve: 0.0, gibmag: 0.0, gibphase: 0.0, ogeemag: 0.0, ogeephase: 0.0, phase: 0.0, tilt: 0.0}
    uid: 2
geos:
  3:
    origin: [1.0, 2.0, 3.0]
    rotation: [[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]
systemType: 1
type: lighthouse_system_configuration
version: '1'
)";
    const tracking::Room room = tracking::RoomFromConfig(fmt::ParseSystemConfig(text, "config.yaml"));
    ASSERT_EQ(room.stations().size(), 1u);
    const tracking::TrackedStation *s = room.Find(3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(room.Find(0), nullptr) << "no geometry";
    EXPECT_EQ(s->sigma, tracking::kLh1AngleSigma);
    EXPECT_EQ(s->origin, (linalg::Vec3{1, 2, 3}));
    // The station's front (E's X) lies along the world's y: a point ahead
    // of it is straight ahead in frame S (+y there).
    const linalg::Vec3 p_S = s->ToStation({1, 4, 3});
    // Worked through: (1, 4, 3) less the origin (1, 2, 3) is (0, 2, 0). The transposed rotation
    // takes that to (2, 0, 0), two metres along the station's X, which is (0, 2, 0) in frame S.
    EXPECT_NEAR(p_S[0], 0, 1e-15);
    EXPECT_NEAR(p_S[1], 2, 1e-15);
    EXPECT_NEAR(p_S[2], 0, 1e-15);

    fmt::SystemConfig none = fmt::ParseSystemConfig(text, "config.yaml");
    // With no geometry left there is no station to place, and that is an error, not an empty room.
    none.geos.clear();
    EXPECT_THROW(tracking::RoomFromConfig(none), std::invalid_argument);
}
#endif

TEST(Sources, AMotionCaptureFileLeavesOutTheHiddenRows)
{
    test::ScratchDir dir("sources_test");
    fmt::NpyArray a;
    a.shape = {3, 4};
    const double nan = std::nan("");
    // Row by row, each is a time in milliseconds and then x, y, z. The middle row has nan for its
    // position, as a hidden object does, so two of the three rows remain.
    a.values = {1000, 1, 2, 3, 1003.3, nan, nan, nan, 1006.7, 4, 5, 6};
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before a reader opens it.
    const auto write = [&](const fmt::NpyArray &array, const std::string &name) {
        const std::vector<std::uint8_t> bytes = fmt::EncodeNpy(array);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    };
    write(a, "mocap.npy");
    const tracking::PoseTrack track = tracking::ReadMocapTrack(dir / "mocap.npy");
    ASSERT_EQ(track.size(), 2u);
    EXPECT_DOUBLE_EQ(track[1].time, 1.0067) << "milliseconds to seconds";
    EXPECT_EQ(track[1].position, (linalg::Vec3{4, 5, 6}));
    EXPECT_FALSE(track[0].has_orientation());
    EXPECT_EQ(tracking::ReadTrackFile(dir / "mocap.npy").size(), 2u);
    tracking::WritePoseCsv(dir / "track.csv", track);
    // Exact equality holds because the pose file reads a double back unchanged.
    EXPECT_EQ(tracking::ReadTrackFile(dir / "track.csv")[1].time, track[1].time) << "any other name is a pose file";

    fmt::NpyArray three;
    // A valid array with three columns, so the refusal comes from the shape check and not from the
    // decoding.
    three.shape = {2, 3};
    three.values.assign(6, 1.0);
    write(three, "three.npy");
    try {
        tracking::ReadMocapTrack(dir / "three.npy");
        ADD_FAILURE() << "no error";
    } catch (const fmt::NpyError &e) {
        EXPECT_NE(std::string(e.what()).find("shape is (2, 3), expected (N, 4)"), std::string::npos) << e.what();
    }
}

TEST(Room, RefusesAStationItCannotUse)
{
    StationModel lh2;
    StationModelIdeal(&lh2, STATION_LH2);
    tracking::Room room;
    room.Add(2, lh2, {0, 0, 2}, linalg::kIdentity3);
    // Add is given no sigma here; the room picks it from the model's generation.
    EXPECT_EQ(room.Find(2)->sigma, tracking::kLh2AngleSigma);
    const linalg::Mat33 scaled{{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // Its columns are orthonormal but its determinant is -1, so a check of orthogonality alone
    // would let it through. The scaled matrix fails that check already.
    const linalg::Mat33 mirror{{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    StationModel bad = lh2;
    bad.generation = StationGeneration(3);
    // Only this call repeats station 2. The later ones use other ids, so each is refused for its
    // own fault and not as a duplicate.
    EXPECT_THROW(room.Add(2, lh2, {0, 0, 2}, linalg::kIdentity3), std::invalid_argument) << "twice";
    EXPECT_THROW(room.Add(-1, lh2, {0, 0, 2}, linalg::kIdentity3), std::invalid_argument);
    EXPECT_THROW(room.Add(4096, lh2, {0, 0, 2}, linalg::kIdentity3), std::invalid_argument);
    EXPECT_THROW(room.Add(5, bad, {0, 0, 2}, linalg::kIdentity3), std::invalid_argument);
    EXPECT_THROW(room.Add(5, lh2, {0, 0, 2}, scaled), std::invalid_argument);
    EXPECT_THROW(room.Add(5, lh2, {0, 0, 2}, mirror), std::invalid_argument);
    EXPECT_THROW(room.Add(5, lh2, {0, std::nan(""), 2}, linalg::kIdentity3), std::invalid_argument);
    // A refused Add leaves the room as it was: station 2 is still there and 5 was never entered.
    EXPECT_EQ(room.stations().size(), 1u);
    EXPECT_EQ(room.Find(5), nullptr);
    // An id far beyond those that Add accepts is simply not found; Find does not throw or read out
    // of bounds.
    EXPECT_EQ(room.Find(100000), nullptr);
}

TEST(Room, ReadsALayoutAndNamesTheLineThatIsNot)
{
    test::ScratchDir dir("layout_test");
    // Covers what a layout may contain: a comment, a blank line, spaces or commas between numbers,
    // and further columns after the third, which are ignored. Two sensors result.
    std::ofstream(dir / "board.txt") << "# the board\n-0.015 0.0075 0\n\n-0.015,-0.0075,0 0 0 1\n";
    const tracking::Body body = tracking::ReadBodyLayout(dir / "board.txt");
    ASSERT_EQ(body.sensors.size(), 2u);
    EXPECT_EQ(body.sensors[1], (linalg::Vec3{-0.015, -0.0075, 0}));
    std::ofstream(dir / "bad.txt") << "0 0 0\n1 2\n";
    try {
        tracking::ReadBodyLayout(dir / "bad.txt");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("bad.txt: line 2: expected \"x y z\""), std::string::npos) << e.what();
    }
    std::ofstream(dir / "word.txt") << "0 zero 0\n";
    EXPECT_THROW(tracking::ReadBodyLayout(dir / "word.txt"), std::runtime_error);
    // A file with comments alone holds no sensor and is refused, like one that cannot be opened.
    std::ofstream(dir / "empty.txt") << "# nothing\n";
    EXPECT_THROW(tracking::ReadBodyLayout(dir / "empty.txt"), std::runtime_error);
    EXPECT_THROW(tracking::ReadBodyLayout(dir / "missing.txt"), std::runtime_error);
    EXPECT_EQ(tracking::ReceiverBoard().sensors.size(), 4u);
}

} // namespace
