// SPDX-License-Identifier: MIT
// Arbitrary bytes as HMD_points.csv: read by the scene library's readers as a
// stream, as a file and as half of the replay tool's scene, then carried through
// ortho_pose_driver's whole job with a fixed ptinfo.csv in which every sensor
// is seen on both axes, so that every position reaches the solver.
//
// Properties beyond the sanitizers' own:
//   - every form of the reader finds bit for bit the same 32 positions in
//     the same bytes, and reports no failure; the replay's object record
//     points to them;
//   - the job reads the same positions and keeps its counts (see
//     offline_job_check.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <orthopose/scene/scene_files.h>
#include "fuzz_support.h"
#include "offline_job_check.h"
#include "replay_scene.h"

namespace {

// Both angles of every sensor, spread over a quarter turn.
std::string every_angle_present()
{
    std::string s;
    char line[96];
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int axis = 0; axis < 2; ++axis) {
            std::snprintf(line, sizeof line, "%d 0 %d 0 %.6f 0 0 0 0 0\n", i, axis,
                          (axis ? 0.013 : -0.021) * (i - 15));
            s += line;
        }
    return s;
}

// The fixed ptinfo.csv, written once, and the angles it gives.
struct FixedAngles {
    fuzz::ScratchFile file{SCENE_ANGLES_FILE};
    float angle[SCENE_SENSORS][2];

    FixedAngles()
    {
        file.write(every_angle_present());
        FUZZ_CHECK(ReadStationAnglesFile(angle, 0, file.path()).status == SCENE_OK);
    }
};

// Static, so that the tables need no room on the fuzzer's stack.
float from_stream[SCENE_SENSORS][3];
float from_path[SCENE_SENSORS][3];
ReplayScene replay;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const FixedAngles angles;
    static const fuzz::ScratchFile points(SCENE_POINTS_FILE);

    for (auto &p : from_stream)
        p[0] = p[1] = p[2] = 0.0f;
    std::FILE *f = fuzz::open_bytes(data, size);
    FUZZ_CHECK(ReadScenePoints(from_stream, f) == SCENE_OK);
    std::fclose(f);

    points.write(data, size);
    for (auto &p : from_path)
        p[0] = p[1] = p[2] = 0.0f;
    const SceneResult read = ReadScenePointsFile(from_path, points.path());
    FUZZ_CHECK(read.status == SCENE_OK && read.path == nullptr);
    FUZZ_CHECK(fuzz::same_bits(from_path, from_stream));

    // The scratch folder holds both files under their usual names.
    FUZZ_CHECK(replay_scene_load(&replay, fuzz::scratch_folder()) == nullptr);
    FUZZ_CHECK(fuzz::same_bits(replay.recorded.sensor_pos, from_stream));
    FUZZ_CHECK(replay.obj.sensor_pos == replay.recorded.sensor_pos);

    fuzz::check_offline_job(points.path(), angles.file.path(), from_stream, angles.angle);
    return 0;
}
