// SPDX-License-Identifier: MIT
// The host-facing maximum-likelihood poser: packs what each base station saw
// from a host scene message, solves it with MleSolve, and stores the pose and
// the solve's status in the host's object record.
#include <orthopose/posers/poser_brax_mle.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "host_messages.h"
#include <orthopose/linalg/rotation.h>
#include <orthopose/solvers/mle_solve.h>

namespace {

// The block's status for a base station that no full scene has solved yet.
constexpr unsigned char kNotSolved = 0xff;

// The poser's block: a tag that tells it from a block that PoserBraxOrtho
// allocated on the same record (whose bytes that poser clears), then per
// base station the status of the last full scene's solve, its reprojection
// RMS and its covariance. The tag and the statuses lie within the first
// kOrthoBlockSize bytes, which every poser's block has.
struct MleBlock {
    unsigned char tag[2];
    unsigned char status[HOST_STATION_COUNT];
    double rms[HOST_STATION_COUNT];
    double cov[HOST_STATION_COUNT][6][6];
};
constexpr unsigned char kTag[2] = {'M', 'L'};
static_assert(offsetof(MleBlock, status) + HOST_STATION_COUNT <= orthopose::host::kOrthoBlockSize);

void init_block(void *memory)
{
    auto *block = static_cast<MleBlock *>(memory);
    std::memcpy(block->tag, kTag, sizeof kTag);
    std::memset(block->status, kNotSolved, sizeof block->status);
    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        block->rms[b] = std::nan("");
        for (auto &row : block->cov[b])
            for (double &v : row)
                v = std::nan("");
    }
}

// obj's block when it is this poser's; null otherwise (no block, or one that
// another poser allocated). Reads only the first bytes, which every block has.
const MleBlock *own_block(const TrackedObject &obj)
{
    const auto *block = static_cast<const MleBlock *>(obj.poser_scratch);
    return block && std::memcmp(block->tag, kTag, sizeof kTag) == 0 ? block : nullptr;
}

// obj's block, after replacing one that another poser allocated with this
// poser's own; null when the allocation fails.
MleBlock *writable_block(TrackedObject &obj)
{
    if (obj.poser_scratch && !own_block(obj)) {
        std::free(obj.poser_scratch);
        obj.poser_scratch = std::malloc(sizeof(MleBlock));
        if (obj.poser_scratch)
            init_block(obj.poser_scratch);
    }
    return static_cast<MleBlock *>(obj.poser_scratch);
}

using orthopose::host::Seen;
using orthopose::host::StationPoints;

// The unit quaternion (w, x, y, z), w >= 0, of the rotation in T's upper
// left 3x3, computed in double and rounded to float.
void quaternion_of(Quat q, const float T[4][4])
{
    orthopose::linalg::Mat33 R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R[r][c] = T[r][c];
    const orthopose::linalg::Quaternion u = orthopose::linalg::QuaternionFromRotation(R);
    for (int k = 0; k < 4; ++k)
        q[k] = static_cast<float>(u[k]);
}

void solve_scene(TrackedObject &obj, const SceneMessage &msg)
{
    MleBlock *block = writable_block(obj);
    for (int station = 0; station < HOST_STATION_COUNT; ++station) {
        StationPoints pts;
        // A sensor seen on one axis only would enter with an angle that
        // stands for nothing, so both hits must be above 0.
        orthopose::host::PackStation(pts, msg, obj.sensor_pos, station, Seen::BothHits);
        MleResult result;
        if (MleSolve(&result, pts.S_in, pts.X_in, pts.nPoints) == MLE_SUCCESS) {
            StationPose &pose = obj.station_pose[station];
            for (int r = 0; r < 3; ++r)
                pose.position[r] = result.T[r][3];
            quaternion_of(pose.orientation, result.T);
        }
        if (block) {
            block->status[station] = static_cast<unsigned char>(result.status);
            block->rms[station] = result.rms;
            std::memcpy(block->cov[station], result.cov, sizeof result.cov);
        }
    }
}

} // namespace

extern "C" int PoserBraxMle(TrackedObject *obj, const SceneMessage *msg)
{
    return orthopose::host::HandleMessage(obj, msg, sizeof(MleBlock), init_block, solve_scene);
}

extern "C" void REGISTERPoserBraxMle(void) {}

extern "C" int PoserBraxMleStatus(const TrackedObject *obj, int station)
{
    return PoserBraxMleFit(obj, station, nullptr, nullptr);
}

extern "C" int PoserBraxMleFit(const TrackedObject *obj, int station, double *rms,
                               double cov[6][6])
{
    const MleBlock *block = own_block(*obj);
    if (block == nullptr || station < 0 || station >= HOST_STATION_COUNT ||
        block->status[station] == kNotSolved)
        return -1;
    if (rms)
        *rms = block->rms[station];
    if (cov)
        std::memcpy(cov, block->cov[station], sizeof block->cov[station]);
    return block->status[station];
}
