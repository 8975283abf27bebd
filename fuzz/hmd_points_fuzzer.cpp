// Arbitrary bytes as HMD_points.csv: read by the driver's reader, then
// carried through the rest of the driver with a fixed ptinfo.csv in which
// every sensor is seen on both axes, so that every position reaches the
// solver.
//
// Properties beyond the sanitizers' own:
//   - the replay tool's reader finds bit for bit the same 32 positions in
//     the same bytes;
//   - the driver's steps keep their counts (see driver_steps.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <orthopose/driver/scene_files.h>
#include "driver_steps.h"
#include "fuzz_support.h"
#include "replay_scene.h"

namespace {

// Both angles of every sensor, spread over a quarter turn.
const std::string &every_angle_present()
{
    static const std::string text = [] {
        std::string s;
        char line[96];
        for (int i = 0; i < SCENE_SENSORS; ++i)
            for (int axis = 0; axis < 2; ++axis) {
                std::snprintf(line, sizeof line, "%d 0 %d 0 %.6f 0 0 0 0 0\n", i, axis,
                              (axis ? 0.013 : -0.021) * (i - 15));
                s += line;
            }
        return s;
    }();
    return text;
}

void read_angles(const std::string &text)
{
    std::FILE *f = fuzz::open_bytes(reinterpret_cast<const std::uint8_t *>(text.data()),
                                    text.size());
    ReadPtinfoFrom(f);
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::memset(hmd_pos, 0, sizeof hmd_pos); // as a program starts
    std::FILE *f = fuzz::open_bytes(data, size);
    ReadHmdPointsFrom(f);
    std::fclose(f);

    Vec3 replay_pos[HOST_SENSOR_COUNT];
    f = fuzz::open_bytes(data, size);
    replay_read_points(replay_pos, f);
    std::fclose(f);
    FUZZ_CHECK(std::memcmp(replay_pos, hmd_pos, sizeof hmd_pos) == 0);

    read_angles(every_angle_present());
    fuzz::run_driver_steps();
    return 0;
}
