// SPDX-License-Identifier: MIT
// What the host-facing posers share: the handling of the host's scene
// messages and of the poser's block, and the packing of what one base
// station saw into the solvers' point arrays. Internal to the posers.
#ifndef ORTHOPOSE_POSERS_SRC_HOST_MESSAGES_H
#define ORTHOPOSE_POSERS_SRC_HOST_MESSAGES_H

#include <cstddef>
#include <cstdlib>

#include <orthopose/posers/host_records.h>

namespace orthopose::host {

// One base station's solver input, in point-array layout.
struct StationPoints {
    float S_in[2][HOST_SENSOR_COUNT];
    float X_in[3][HOST_SENSOR_COUNT];
    int nPoints;
};

// Which sensors a base station counts as seen.
enum class Seen {
    AxisZeroHit, // its axis-0 hit is above 0 (the axis-1 angle is taken as it stands)
    BothHits,    // its hits on both axes are above 0
};

// Packs, in sensor order, every sensor that `station` saw, with both of its
// angles and its position. A NaN hit is not above 0.
inline void PackStation(StationPoints &pts, const SceneMessage &msg, const Vec3 *sensor_pos,
                        int station, Seen seen)
{
    pts.nPoints = 0;
    for (int i = 0; i < HOST_SENSOR_COUNT; ++i) {
        const float *hit = msg.sweep_hit[i][station];
        if (!(hit[0] > 0.0f) || (seen == Seen::BothHits && !(hit[1] > 0.0f)))
            continue;
        const int n = pts.nPoints++;
        pts.S_in[0][n] = msg.sweep_angle[i][station][0];
        pts.S_in[1][n] = msg.sweep_angle[i][station][1];
        for (int k = 0; k < 3; ++k)
            pts.X_in[k][n] = sensor_pos[i][k];
    }
}

// The size of PoserBraxOrtho's block. Every poser's block is at least this
// large, so that any poser may read the first kOrthoBlockSize bytes of a
// block it finds to tell whose it is.
inline constexpr std::size_t kOrthoBlockSize = 4;

// Acts on one host message: allocates a poser block of `block_size` bytes
// whenever the record has none (whatever the type; new_block(block) then
// prepares it), solves a full scene with solve_scene(obj, msg), and on a
// release frees the block and clears the pointer. Every other type does
// nothing. A failed allocation leaves the pointer null, and the next message
// tries again.
template <typename NewBlock, typename SolveScene>
int HandleMessage(TrackedObject *obj, const SceneMessage *msg, std::size_t block_size,
                  NewBlock new_block, SolveScene solve_scene)
{
    if (obj->poser_scratch == nullptr) {
        obj->poser_scratch = std::malloc(block_size);
        if (obj->poser_scratch)
            new_block(obj->poser_scratch);
    }
    switch (msg->type) {
    case SCENE_MESSAGE_FULL_SCENE:
        solve_scene(*obj, *msg);
        break;
    case SCENE_MESSAGE_RELEASE:
        std::free(obj->poser_scratch);
        obj->poser_scratch = nullptr;
        break;
    default:
        break;
    }
    return 0;
}

} // namespace orthopose::host

#endif
