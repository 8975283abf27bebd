// SPDX-License-Identifier: MIT
// Arbitrary bytes as ptinfo.csv: read by the scene library's readers as a
// stream and as a file, for both base stations and for each alone, and as
// half of the replay tool's scene with its host message, then carried
// through ortho_pose_driver's whole job with a fixed HMD_points.csv of 32
// sensors that are not all in one plane.
//
// Properties beyond the sanitizers' own:
//   - every form of the reader finds bit for bit the same angles in the same
//     bytes, a station's own table being that station's slice of the table
//     of both, and reports no failure;
//   - the replay's message holds a hit and the same bits exactly where an
//     angle is present;
//   - the job reads base station 0's angles and keeps its counts (see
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

// 32 positions on a box of about 10 cm around the origin.
std::string sensor_positions()
{
    std::string s;
    char line[96];
    for (int i = 0; i < SCENE_SENSORS; ++i) {
        std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", 0.04 * ((i * 7) % 5 - 2),
                      0.04 * ((i * 3) % 4 - 1.5), 0.017 * ((i * 11) % 7 - 3));
        s += line;
    }
    return s;
}

// The fixed HMD_points.csv, written once, and the positions it gives.
struct FixedPoints {
    fuzz::ScratchFile file{SCENE_POINTS_FILE};
    float pos[SCENE_SENSORS][3] = {};

    FixedPoints()
    {
        file.write(sensor_positions());
        FUZZ_CHECK(ReadScenePointsFile(pos, file.path()).status == SCENE_OK);
    }
};

// Static, so that the tables need no room on the fuzzer's stack.
struct Tables {
    float both[SCENE_SENSORS][SCENE_STATIONS][2];
    float station[SCENE_STATIONS][SCENE_SENSORS][2];
};
Tables from_stream, from_path;
ReplayScene replay;

void read_stream(Tables &t, const std::uint8_t *data, std::size_t size)
{
    std::FILE *f = fuzz::open_bytes(data, size);
    FUZZ_CHECK(ReadSceneAngles(t.both, f) == SCENE_OK);
    std::fclose(f);
    for (int b = 0; b < SCENE_STATIONS; ++b) {
        f = fuzz::open_bytes(data, size);
        FUZZ_CHECK(ReadStationAngles(t.station[b], b, f) == SCENE_OK);
        std::fclose(f);
    }
}

void read_path(Tables &t, const char *path)
{
    SceneResult r = ReadSceneAnglesFile(t.both, path);
    FUZZ_CHECK(r.status == SCENE_OK && r.path == nullptr);
    for (int b = 0; b < SCENE_STATIONS; ++b) {
        r = ReadStationAnglesFile(t.station[b], b, path);
        FUZZ_CHECK(r.status == SCENE_OK && r.path == nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const FixedPoints points;
    static const fuzz::ScratchFile angles(SCENE_ANGLES_FILE);

    read_stream(from_stream, data, size);
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int b = 0; b < SCENE_STATIONS; ++b)
            for (int axis = 0; axis < 2; ++axis)
                FUZZ_CHECK(fuzz::same_bits(from_stream.station[b][i][axis],
                                           from_stream.both[i][b][axis]));

    angles.write(data, size);
    read_path(from_path, angles.path());
    FUZZ_CHECK(fuzz::same_bits(from_path, from_stream));

    // The scratch folder holds both files under their usual names.
    FUZZ_CHECK(replay_scene_load(&replay, fuzz::scratch_folder()) == nullptr);
    FUZZ_CHECK(fuzz::same_bits(replay.recorded.angle, from_stream.both));
    FUZZ_CHECK(fuzz::same_bits(replay.recorded.sensor_pos, points.pos));
    const SceneMessage &msg = replay.msg;
    FUZZ_CHECK(msg.type == SCENE_MESSAGE_FULL_SCENE);
    for (int i = 0; i < SCENE_SENSORS; ++i)
        for (int b = 0; b < SCENE_STATIONS; ++b)
            for (int axis = 0; axis < 2; ++axis) {
                const float a = from_stream.both[i][b][axis];
                const bool present = a != ANGLE_MISSING;
                FUZZ_CHECK(msg.sweep_hit[i][b][axis] == (present ? 1.0f : 0.0f));
                FUZZ_CHECK(fuzz::same_bits(msg.sweep_angle[i][b][axis], present ? a : 0.0f));
            }

    fuzz::check_offline_job(points.file.path(), angles.path(), points.pos, from_stream.station[0]);
    return 0;
}
