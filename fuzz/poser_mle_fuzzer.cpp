// SPDX-License-Identifier: MIT
// The host-facing maximum-likelihood poser on arbitrary input: one object
// record, its sensor positions and a run of scene messages of any type and
// any float bits, then the release message a host sends last, so that a lost
// block shows as a leak. Every other message may first hand the record to
// the orthographic poser, so that the two posers' blocks meet on one record.
//
// Input, front to back (missing bytes read as zero):
//   32 sensor positions, 3 floats each (raw bits)
//   up to kMaxMessages times: one uint8 (bit 0: this message goes to
//   PoserBraxOrtho instead) and one SceneMessage record of 1028 bytes, as
//   the host lays it out; a record cut short by the end of the input is
//   completed with zeros
//
// Properties after every call of PoserBraxMle, beyond the sanitizers' own:
//   - it returns 0, and leaves the message, the sensor positions and every
//     host byte of the object record as they were;
//   - a full scene gives each station the status, RMS and covariance that
//     MleSolve gives on the sensors seen on both axes; on success its slot
//     holds that solve's translation and a unit quaternion with w >= 0,
//     otherwise the slot is as it was;
//   - a release leaves poser_scratch null and the statuses -1; any other
//     type leaves the poses and the statuses as they were.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "host_bytes.h"
#include <orthopose/posers/poser_brax_mle.h>
#include <orthopose/posers/poser_brax_ortho.h>
#include <orthopose/solvers/mle_solve.h>

namespace {

constexpr int kMaxMessages = 8;
constexpr unsigned char kHostByte = 0xA5;

struct SensorPositions {
    Vec3 pos[HOST_SENSOR_COUNT];
};

// MleSolve on what `station` saw on both axes, packed as the poser packs it.
MleResult solve_directly(const SceneMessage &msg, const SensorPositions &sensors, int station)
{
    float S[2][MLE_MAX_POINTS] = {}, X[3][MLE_MAX_POINTS] = {};
    int n = 0;
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        const float *hit = msg.sweep_hit[i][station];
        if (!(hit[0] > 0.0f) || !(hit[1] > 0.0f))
            continue;
        for (int a = 0; a < 2; ++a)
            S[a][n] = msg.sweep_angle[i][station][a];
        for (int k = 0; k < 3; ++k)
            X[k][n] = sensors.pos[i][k];
        ++n;
    }
    MleResult r;
    MleSolve(&r, S, X, n);
    return r;
}

void deliver(TrackedObject &obj, const SceneMessage &msg, const SensorPositions &sensors)
{
    const SceneMessage msg_before = msg;
    const fuzz::HostBytes host_before = fuzz::host_bytes(obj);
    StationPose poses_before[HOST_STATION_COUNT];
    std::memcpy(poses_before, obj.station_pose, sizeof poses_before);
    int status_before[HOST_STATION_COUNT];
    for (int b = 0; b < HOST_STATION_COUNT; ++b)
        status_before[b] = PoserBraxMleStatus(&obj, b);

    FUZZ_CHECK(PoserBraxMle(&obj, &msg) == 0);

    FUZZ_CHECK(fuzz::same_bits(msg, msg_before));
    FUZZ_CHECK(fuzz::same_bits(fuzz::host_bytes(obj), host_before));
    FUZZ_CHECK(std::memcmp(obj.sensor_pos, sensors.pos, sizeof sensors.pos) == 0);

    if (msg.type == SCENE_MESSAGE_RELEASE) {
        FUZZ_CHECK(obj.poser_scratch == nullptr);
        for (int b = 0; b < HOST_STATION_COUNT; ++b)
            FUZZ_CHECK(PoserBraxMleStatus(&obj, b) == -1);
        return;
    }
    FUZZ_CHECK(obj.poser_scratch != nullptr);
    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        const StationPose &pose = obj.station_pose[b];
        if (msg.type != SCENE_MESSAGE_FULL_SCENE) {
            FUZZ_CHECK(fuzz::same_bits(pose, poses_before[b]));
            FUZZ_CHECK(PoserBraxMleStatus(&obj, b) == status_before[b]);
            continue;
        }
        const MleResult expected = solve_directly(msg, sensors, b);
        double rms, cov[6][6];
        FUZZ_CHECK(PoserBraxMleFit(&obj, b, &rms, cov) == int(expected.status));
        FUZZ_CHECK(fuzz::same_bits(rms, expected.rms));
        FUZZ_CHECK(fuzz::same_bits(cov, expected.cov));
        if (expected.status != MLE_SUCCESS) {
            FUZZ_CHECK(fuzz::same_bits(pose, poses_before[b]));
            continue;
        }
        for (int r = 0; r < 3; ++r)
            FUZZ_CHECK(fuzz::same_bits(pose.position[r], expected.T[r][3]));
        const float *q = pose.orientation;
        const double norm = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] +
                                      double(q[2]) * q[2] + double(q[3]) * q[3]);
        FUZZ_CHECK(std::abs(norm - 1) < 1e-6 && q[0] >= 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const auto sensors = in.take<SensorPositions>();

    // Heap blocks of exactly the host's sizes, so that a read past either
    // is reported.
    const auto sensor_pos = std::make_unique<Vec3[]>(HOST_SENSOR_COUNT);
    std::memcpy(sensor_pos.get(), sensors.pos, sizeof sensors.pos);
    const auto obj = std::make_unique<TrackedObject>();
    std::memset(obj.get(), kHostByte, sizeof *obj);
    obj->poser_scratch = nullptr;
    obj->sensor_pos = sensor_pos.get();
    const auto msg = std::make_unique<SceneMessage>();

    for (int m = 0; m < kMaxMessages && in.remaining() > 0; ++m) {
        const auto route = in.take<std::uint8_t>();
        in.fill(msg.get(), sizeof *msg);
        if (route & 1)
            PoserBraxOrtho(obj.get(), msg.get());
        else
            deliver(*obj, *msg, sensors);
    }
    std::memset(msg.get(), 0, sizeof *msg);
    msg->type = SCENE_MESSAGE_RELEASE;
    deliver(*obj, *msg, sensors);
    return 0;
}
