// SPDX-License-Identifier: MIT
// The host-facing poser on arbitrary input: one object record, its sensor
// positions and a run of scene messages of any type and any float bits, then
// the release message a host sends last, so that a lost block shows as a
// leak.
//
// Input, front to back (missing bytes read as zero):
//   32 sensor positions, 3 floats each (raw bits)
//   up to kMaxMessages SceneMessage records, 1028 bytes each, as the host
//   lays them out; a record cut short by the end of the input is completed
//   with zeros
//
// Properties after every call, beyond the sanitizers' own:
//   - it returns 0, and leaves the message, the sensor positions and every
//     host byte of the object record as they were;
//   - a full scene stores for each station bit for bit the pose that
//     BraxOrthoStationPose computes, and leaves the station counter at 2;
//   - a release leaves poser_scratch null; any other type leaves it set,
//     to the block already there if there was one, and the poses unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "host_bytes.h"
#include <orthopose/posers/poser_brax_ortho.h>
#include "poser_brax_ortho_testing.h"

namespace {

constexpr int kMaxMessages = 8;
constexpr unsigned char kHostByte = 0xA5;

struct SensorPositions {
    Vec3 pos[HOST_SENSOR_COUNT];
};

struct Poses {
    StationPose pose[HOST_STATION_COUNT];
};

Poses poses_of(const TrackedObject &obj)
{
    Poses p;
    std::memcpy(p.pose, obj.station_pose, sizeof p.pose);
    return p;
}

// One call as a host makes it, with every property checked afterwards.
void deliver(TrackedObject &obj, const SceneMessage &msg, const SensorPositions &sensors)
{
    const SceneMessage msg_before = msg;
    const fuzz::HostBytes host_before = fuzz::host_bytes(obj);
    const Poses poses_before = poses_of(obj);
    void *const scratch_before = obj.poser_scratch;
    Vec3 *const sensor_pos = obj.sensor_pos;

    FUZZ_CHECK(PoserBraxOrtho(&obj, &msg) == 0);

    FUZZ_CHECK(fuzz::same_bits(msg, msg_before));
    FUZZ_CHECK(fuzz::same_bits(fuzz::host_bytes(obj), host_before));
    FUZZ_CHECK(obj.sensor_pos == sensor_pos);
    FUZZ_CHECK(std::memcmp(obj.sensor_pos, sensors.pos, sizeof sensors.pos) == 0);

    if (msg.type == SCENE_MESSAGE_RELEASE) {
        FUZZ_CHECK(obj.poser_scratch == nullptr);
        return;
    }
    FUZZ_CHECK(obj.poser_scratch != nullptr);
    FUZZ_CHECK(scratch_before == nullptr || obj.poser_scratch == scratch_before);
    if (msg.type == SCENE_MESSAGE_FULL_SCENE) {
        FUZZ_CHECK(PoserBraxOrthoStationCounter() == 2);
        for (int b = 0; b < HOST_STATION_COUNT; ++b) {
            StationPose expected;
            BraxOrthoStationPose(&expected, &msg, sensors.pos, b);
            FUZZ_CHECK(fuzz::same_bits(obj.station_pose[b], expected));
        }
    } else {
        FUZZ_CHECK(fuzz::same_bits(poses_of(obj), poses_before));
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
        in.fill(msg.get(), sizeof *msg);
        deliver(*obj, *msg, sensors);
    }
    std::memset(msg.get(), 0, sizeof *msg);
    msg->type = SCENE_MESSAGE_RELEASE;
    deliver(*obj, *msg, sensors);
    return 0;
}
