// SPDX-License-Identifier: MIT
// The posers' blocks and records under use that the C host tests do not
// reach: both posers on one record, the fit a host reads back, and
// overlapping full-scene calls on different records.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <orthopose/posers/poser_brax_mle.h>
#include <orthopose/posers/poser_brax_ortho.h>
#include <orthopose/solvers/mle_solve.h>

extern "C" {
#include "host_scene.h"
}

namespace {

const SceneMessage kRelease = [] {
    SceneMessage m{};
    m.type = SCENE_MESSAGE_RELEASE;
    return m;
}();

// Standard output sent to /dev/null while it lives: the orthographic poser
// prints a few lines per station.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

TEST(PoserBlocks, MleStatusOfABlockTheOrthographicPoserAllocatedIsMinusOne)
{
    HostScene s;
    host_scene_init(&s);
    {
        QuietStdout quiet;
        PoserBraxOrtho(&s.obj, &s.msg);
    }
    ASSERT_NE(s.obj.poser_scratch, nullptr);
    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        EXPECT_EQ(PoserBraxMleStatus(&s.obj, b), -1) << "station " << b;
        double rms = 7;
        EXPECT_EQ(PoserBraxMleFit(&s.obj, b, &rms, nullptr), -1);
        EXPECT_EQ(rms, 7) << "nothing is written for a foreign block";
    }

    // The next full scene replaces that block with the maximum-likelihood
    // poser's own, whose statuses it then reports.
    PoserBraxMle(&s.obj, &s.msg);
    for (int b = 0; b < HOST_STATION_COUNT; ++b)
        EXPECT_EQ(PoserBraxMleStatus(&s.obj, b), MLE_SUCCESS) << "station " << b;

    // Either poser releases either block.
    PoserBraxOrtho(&s.obj, &kRelease);
    EXPECT_EQ(s.obj.poser_scratch, nullptr);
}

TEST(PoserBlocks, MleFitIsTheSolversOwn)
{
    HostScene s;
    host_scene_init(&s);
    PoserBraxMle(&s.obj, &s.msg);

    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        // The same solve, run directly on the sensors the poser packs.
        float S[2][MLE_MAX_POINTS] = {}, X[3][MLE_MAX_POINTS] = {};
        int n = 0;
        for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
            if (!(s.msg.sweep_hit[i][b][0] > 0) || !(s.msg.sweep_hit[i][b][1] > 0))
                continue;
            for (int a = 0; a < 2; ++a)
                S[a][n] = s.msg.sweep_angle[i][b][a];
            for (int k = 0; k < 3; ++k)
                X[k][n] = s.sensor_pos[i][k];
            ++n;
        }
        MleResult direct;
        ASSERT_EQ(MleSolve(&direct, S, X, n), MLE_SUCCESS);

        double rms = NAN, cov[6][6];
        ASSERT_EQ(PoserBraxMleFit(&s.obj, b, &rms, cov), MLE_SUCCESS);
        EXPECT_EQ(rms, direct.rms);
        EXPECT_EQ(std::memcmp(cov, direct.cov, sizeof cov), 0) << "station " << b;
    }
    PoserBraxMle(&s.obj, &kRelease);
}

TEST(PoserBlocks, MleFitOfAFailedStationIsNaN)
{
    HostScene s;
    host_scene_init(&s);
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i)
        s.msg.sweep_hit[i][1][0] = 0; // station 1 sees nothing
    PoserBraxMle(&s.obj, &s.msg);

    double rms = 0, cov[6][6] = {};
    EXPECT_EQ(PoserBraxMleFit(&s.obj, 1, &rms, cov), MLE_TOO_FEW_POINTS);
    EXPECT_TRUE(std::isnan(rms));
    EXPECT_TRUE(std::isnan(cov[0][0]) && std::isnan(cov[5][5]));
    EXPECT_EQ(PoserBraxMleFit(&s.obj, 0, nullptr, nullptr), MLE_SUCCESS);
    EXPECT_EQ(PoserBraxMleFit(&s.obj, 2, &rms, cov), -1);
    PoserBraxMle(&s.obj, &kRelease);
}

// A station whose sensors two poses fit nearly equally keeps its slot, as
// for a failure, and its block says MLE_AMBIGUOUS with the RMS and
// covariance of the better pose: station 1 sees four sensors on a board
// 3 cm across from 20 m, turned until its solve is ambiguous.
TEST(PoserBlocks, AnAmbiguousStationKeepsItsSlot)
{
    HostScene s;
    host_scene_init(&s);
    const float board[4][2] = {{-0.015f, -0.0075f}, {0.015f, -0.0075f}, {-0.015f, 0.0075f}, {0.015f, 0.0075f}};
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        const bool on_board = i < 4;
        if (on_board) {
            s.sensor_pos[i][0] = board[i][0];
            s.sensor_pos[i][1] = board[i][1];
            s.sensor_pos[i][2] = 0.0f;
        }
        s.msg.sweep_hit[i][1][0] = s.msg.sweep_hit[i][1][1] = on_board ? 1.0f : 0.0f;
    }
    const double distance = std::sqrt(s.t[1][0] * s.t[1][0] + s.t[1][1] * s.t[1][1] + s.t[1][2] * s.t[1][2]);
    for (double &v : s.t[1])
        v *= 20.0 / distance;
    host_scene_measure(&s, 0);
    MleResult direct{};
    float S[2][MLE_MAX_POINTS] = {}, X[3][MLE_MAX_POINTS] = {};
    const double axis[3] = {0.6, 0.8, 0.0};
    int turn = 0;
    for (; turn < 400; ++turn) {
        host_scene_turn_station(&s, 1, axis, 0.01 * turn);
        for (int i = 0; i < 4; ++i) {
            for (int a = 0; a < 2; ++a)
                S[a][i] = s.msg.sweep_angle[i][1][a];
            for (int k = 0; k < 3; ++k)
                X[k][i] = s.sensor_pos[i][k];
        }
        if (MleSolve(&direct, S, X, 4) == MLE_AMBIGUOUS)
            break;
    }
    ASSERT_EQ(direct.status, MLE_AMBIGUOUS) << "no turn made the board ambiguous";

    const StationPose before = s.obj.station_pose[1];
    PoserBraxMle(&s.obj, &s.msg);
    EXPECT_EQ(std::memcmp(&s.obj.station_pose[1], &before, sizeof before), 0);
    double rms = NAN, cov[6][6];
    EXPECT_EQ(PoserBraxMleFit(&s.obj, 1, &rms, cov), MLE_AMBIGUOUS);
    EXPECT_EQ(rms, direct.rms);
    EXPECT_EQ(std::memcmp(cov, direct.cov, sizeof cov), 0);
    EXPECT_EQ(PoserBraxMleStatus(&s.obj, 0), MLE_SUCCESS);
    PoserBraxMle(&s.obj, &kRelease);
}

// The orthographic poser must not be called from two threads at once, but a
// host that does so anyway must not make one call index outside its own
// record and message: each object here lives in a heap block of its exact
// size, so that AddressSanitizer reports any access past it, and every
// stored pose must be the one a lone call stores.
TEST(PoserBlocks, OverlappingOrthographicCallsStayInsideTheirRecords)
{
    HostScene s;
    host_scene_init(&s);
    StationPose expected[HOST_STATION_COUNT];
    for (int b = 0; b < HOST_STATION_COUNT; ++b)
        BraxOrthoStationPose(&expected[b], &s.msg, s.sensor_pos, b);

    constexpr int kThreads = 8, kCalls = 200;
    QuietStdout quiet;
    std::vector<std::thread> threads;
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto obj = std::make_unique<TrackedObject>();
            auto msg = std::make_unique<SceneMessage>(s.msg);
            host_object_init(obj.get(), s.sensor_pos);
            for (int call = 0; call < kCalls; ++call) {
                PoserBraxOrtho(obj.get(), msg.get());
                for (int b = 0; b < HOST_STATION_COUNT; ++b)
                    mismatches[t] += std::memcmp(&obj->station_pose[b], &expected[b],
                                                 sizeof expected[b]) != 0;
            }
            PoserBraxOrtho(obj.get(), &kRelease);
            mismatches[t] += obj->poser_scratch != nullptr;
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
