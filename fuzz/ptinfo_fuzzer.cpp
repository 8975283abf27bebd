// Arbitrary bytes as ptinfo.csv: read by the driver's reader, then carried
// through the rest of the driver with a fixed HMD_points.csv of 32 sensors
// that are not all in one plane.
//
// Properties beyond the sanitizers' own:
//   - the replay tool's reader finds the same base-station-0 angles in the
//     same bytes: an angle is present for both or for neither, and a
//     present one has the same bits;
//   - the driver's steps keep their counts (see driver_steps.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <orthopose/driver/scene_files.h>
#include "driver_steps.h"
#include "fuzz_support.h"
#include "replay_scene.h"

namespace {

// 32 positions on a box of about 10 cm around the origin.
const std::string &sensor_positions()
{
    static const std::string text = [] {
        std::string s;
        char line[96];
        for (int i = 0; i < SCENE_SENSORS; ++i) {
            std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", 0.04 * ((i * 7) % 5 - 2),
                          0.04 * ((i * 3) % 4 - 1.5), 0.017 * ((i * 11) % 7 - 3));
            s += line;
        }
        return s;
    }();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string &points = sensor_positions();
    std::memset(hmd_pos, 0, sizeof hmd_pos); // as a program starts
    std::FILE *f =
        fuzz::open_bytes(reinterpret_cast<const std::uint8_t *>(points.data()), points.size());
    ReadHmdPointsFrom(f);
    std::fclose(f);

    f = fuzz::open_bytes(data, size);
    ReadPtinfoFrom(f);
    std::fclose(f);

    const auto replay = std::make_unique<SceneMessage>();
    f = fuzz::open_bytes(data, size);
    replay_read_angles(replay.get(), f);
    std::fclose(f);
    for (int i = 0; i < SCENE_SENSORS; ++i) {
        for (int axis = 0; axis < 2; ++axis) {
            const bool present = hmd_angle[i][axis] != ANGLE_MISSING;
            FUZZ_CHECK(present == (replay->sweep_hit[i][0][axis] > 0.0f));
            if (present)
                FUZZ_CHECK(fuzz::same_bits(replay->sweep_angle[i][0][axis], hmd_angle[i][axis]));
        }
    }

    fuzz::run_driver_steps();
    return 0;
}
