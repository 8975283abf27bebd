// The host-facing maximum-likelihood poser: packs what each base station saw
// from a host scene message, solves it with MleSolve, and stores the pose and
// the solve's status in the host's object record.
#include <orthopose/posers/poser_brax_mle.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "host_messages.h"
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

// Unit quaternion (w, x, y, z), w >= 0, of the rotation R (Shepperd's
// method: the largest of 4w^2, 4x^2, 4y^2, 4z^2 is taken from the diagonal,
// the others from the off-diagonal sums and differences), in double.
void quaternion_of(Quat q, const float T[4][4])
{
    const double r00 = T[0][0], r11 = T[1][1], r22 = T[2][2];
    const double d21 = double(T[2][1]) - T[1][2], d02 = double(T[0][2]) - T[2][0],
                 d10 = double(T[1][0]) - T[0][1];
    const double s01 = double(T[0][1]) + T[1][0], s02 = double(T[0][2]) + T[2][0],
                 s12 = double(T[1][2]) + T[2][1];
    const double trace = r00 + r11 + r22;
    double w, x, y, z;
    if (trace >= r00 && trace >= r11 && trace >= r22) {
        const double s = 2.0 * std::sqrt(1.0 + trace);
        w = 0.25 * s, x = d21 / s, y = d02 / s, z = d10 / s;
    } else if (r00 >= r11 && r00 >= r22) {
        const double s = 2.0 * std::sqrt(1.0 + r00 - r11 - r22);
        w = d21 / s, x = 0.25 * s, y = s01 / s, z = s02 / s;
    } else if (r11 >= r22) {
        const double s = 2.0 * std::sqrt(1.0 - r00 + r11 - r22);
        w = d02 / s, x = s01 / s, y = 0.25 * s, z = s12 / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 - r00 - r11 + r22);
        w = d10 / s, x = s02 / s, y = s12 / s, z = 0.25 * s;
    }
    const double inv = std::copysign(1.0, w) / std::sqrt(w * w + x * x + y * y + z * z);
    q[0] = static_cast<float>(w * inv);
    q[1] = static_cast<float>(x * inv);
    q[2] = static_cast<float>(y * inv);
    q[3] = static_cast<float>(z * inv);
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
