// SPDX-License-Identifier: MIT
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include <test_support/fscanf_scene.h>
#include <orthopose/testing/scene_sim.h>

namespace {

using namespace orthopose::sim;
namespace fs = std::filesystem;

// Writes simulated scenes to disk and checks what comes back, through the driver's fscanf formats
// for the points and sweep records and through ReadTruePoses for the poses. Each test gets a
// directory named after itself, removed before and after the test. Stations simulates the two
// views that WriteScene stores, and a view's index becomes the lh number in the files. The
// remaining tests cover malformed pose files and scenes that cannot be written.
class SceneFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("scene_files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted run may have left, but does not create the directory:
        // WriteScene makes its own, and tests that write files by hand create it first.
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Two stations on opposite sides of a headset with only `sensors` sensors.
    static std::vector<StationView> Stations(const Layout& layout) {
        // Both stations draw from this one source, so the second view depends on how many draws
        // the first one took.
        NoiseSource noise(21);
        const SimOptions options{.noise_sigma = 1e-4, .axis_dropout = 0.2};
        std::vector<StationView> views;
        for (double azimuth : {0.4, 0.4 + std::numbers::pi}) {
            const Pose pose = PlaceStation({.target = Centroid(layout), .up = {0, 1, 0}, .forward = {0, 0, 1},
                                            .distance = 2.6, .height = 1.8, .azimuth = azimuth, .aim0 = 0.03});
            views.push_back({pose, Simulate(layout, pose, options, noise)});
        }
        return views;
    }

    fs::path dir_;
};

TEST_F(SceneFiles, ReadBackWithTheDriversFormatsToFloatPrecision) {
    Layout layout = HeadsetLayout();
    layout.resize(20); // sensors 20 to 31 absent
    const std::vector<StationView> views = Stations(layout);
    WriteScene((dir_ / "nested" / "scene").string(), layout, views);

    const FscanfScene scene = ReadSceneWithFscanf((dir_ / "nested" / "scene").string());
    EXPECT_TRUE(scene.points_end_after_32);
    EXPECT_TRUE(scene.ptinfo_fully_read);
    // Slots beyond the 20 sensors must read as zeros. The others must match exactly as floats, so
    // the text needs enough digits to restore each float.
    for (int i = 0; i < kMaxSensors; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(scene.positions[i][k], i < 20 ? static_cast<float>(layout[i].position[k]) : 0.0f) << i;

    // Every seen reading exactly once, with its angle to float precision, and
    // nothing for a reading not seen.
    std::map<std::tuple<int, int, int>, PtinfoRecord> records;
    for (const PtinfoRecord& r : scene.records) {
        EXPECT_TRUE(records.emplace(std::tuple(r.lh, r.sensor, r.axis), r).second) << r.sensor;
        EXPECT_EQ(r.sweep, 2 * r.lh + r.axis);
        EXPECT_FLOAT_EQ(r.t_sweep, static_cast<float>(r.sweep / 120.0));
        // Microseconds from the start of the sweep's turn, at 60 turns a second with angle 0 a
        // quarter turn in: 0.25 / 60 * 1e6 = 4166.67. Floats near that value are about 0.0005
        // apart, which the allowance covers.
        EXPECT_NEAR(r.t_hit, (0.25 + r.angle / (2 * std::numbers::pi)) / 60 * 1e6, 1e-3);
        EXPECT_GT(r.pulse, 0);
        EXPECT_LE(r.strength, 1);
        // The default options apply because Stations leaves max_incidence unset; the 1e-6 allows
        // for rounding to float.
        EXPECT_GE(r.strength, std::cos(SimOptions{}.max_incidence) - 1e-6);
        EXPECT_EQ(r.reserved, 0);
    }
    int seen_both = 0, seen_one = 0;
    for (int lh = 0; lh < 2; ++lh)
        for (int i = 0; i < 20; ++i) {
            const Reading& reading = views[lh].observation[i];
            for (int axis = 0; axis < 2; ++axis) {
                const auto it = records.find({lh, i, axis});
                // Works both ways: a seen reading needs a record and an unseen one must have none.
                // The assertion also stops the test before a missing record is dereferenced below.
                ASSERT_EQ(it != records.end(), reading.seen[axis]) << lh << ' ' << i << ' ' << axis;
                if (reading.seen[axis]) {
                    EXPECT_EQ(it->second.angle, static_cast<float>(reading.angle[axis]));
                }
            }
            seen_both += reading.seen[0] && reading.seen[1];
            seen_one += reading.seen[0] != reading.seen[1];
        }
    EXPECT_GT(seen_both, 8); // the fixture shows both kinds of sensor
    EXPECT_GT(seen_one, 0);
}

TEST_F(SceneFiles, SweepRecordsFollowTheTimeOfTheHit) {
    const Layout layout = HeadsetLayout();
    WriteScene(dir_.string(), layout, Stations(layout));
    const FscanfScene scene = ReadSceneWithFscanf(dir_.string());
    ASSERT_FALSE(scene.records.empty());
    // t_hit starts again with each sweep, so it is compared within a sweep only: sweep 0 at 5000
    // followed by sweep 1 at 3000 is in order. Without the check above, an empty list would pass.
    for (std::size_t k = 1; k < scene.records.size(); ++k) {
        const PtinfoRecord &a = scene.records[k - 1], &b = scene.records[k];
        EXPECT_TRUE(a.sweep < b.sweep || (a.sweep == b.sweep && a.t_hit <= b.t_hit)) << k;
    }
}

TEST_F(SceneFiles, TruePosesReadBackExactly) {
    const Layout layout = HeadsetLayout();
    const std::vector<StationView> views = Stations(layout);
    WriteScene(dir_.string(), layout, views);
    const std::vector<TruePose> poses = ReadTruePoses((dir_ / "true_pose.txt").string());
    ASSERT_EQ(poses.size(), 2u);
    for (int lh = 0; lh < 2; ++lh) {
        const Pose& truth = views[lh].pose;
        EXPECT_EQ(poses[lh].lh, lh);
        // Compared without tolerance, so the text must carry enough digits to restore each double.
        EXPECT_EQ(poses[lh].pose.R, truth.R);
        EXPECT_EQ(poses[lh].pose.t, truth.t);
        EXPECT_EQ(poses[lh].position, StationPosition(truth));
        EXPECT_NEAR(poses[lh].distance, 2.6, 0.2);
    }
}

TEST_F(SceneFiles, MalformedTruePoseFileIsAnError) {
    fs::create_directories(dir_);
    const std::string path = (dir_ / "true_pose.txt").string();
    // In turn: a matrix cut off after two rows, a whole matrix followed by the wrong keyword, and
    // a wrong keyword at the start.
    for (const char* text : {"lh 0\n1 0 0 0\n0 1 0 0\n", "lh 0\n1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\nplace 0 0 0\n",
                             "station 0\n"}) {
        // The temporary stream closes at the end of the statement, so the text is on file before
        // ReadTruePoses opens it.
        std::ofstream(path) << text;
        EXPECT_THROW(ReadTruePoses(path), std::runtime_error) << text;
    }
    std::ofstream(path) << "# no stations\n";
    EXPECT_TRUE(ReadTruePoses(path).empty());
    EXPECT_THROW(ReadTruePoses(path + ".missing"), std::runtime_error);
}

TEST_F(SceneFiles, UnwritableDirectoryOrTooManySensorsIsAnError) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "file") << "x";
    const Layout layout = HeadsetLayout();
    // A regular file stands where a parent directory is needed, so creation fails whatever the
    // user's permissions.
    EXPECT_THROW(WriteScene((dir_ / "file" / "scene").string(), layout, {}), std::runtime_error);
    Layout too_many = layout;
    // One sensor above the full headset layout; this is a caller's error and so has a different
    // exception type from the file failure above.
    too_many.push_back(layout[0]);
    EXPECT_THROW(WriteScene(dir_.string(), too_many, {}), std::invalid_argument);
}

} // namespace
