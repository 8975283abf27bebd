// The host-facing maximum-likelihood poser: packs what each base station saw
// from a host scene message, solves it with MleSolve, and stores the pose and
// the solve's status in the host's object record.
#include <orthopose/posers/poser_brax_mle.h>

#include <cmath>
#include <cstring>

#include "host_messages.h"
#include <orthopose/solvers/mle_solve.h>

namespace {

// The block's byte for a base station that no full scene has solved yet.
constexpr unsigned char kNotSolved = 0xff;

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
    auto *status = static_cast<unsigned char *>(obj.poser_scratch);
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
        if (status)
            status[station] = static_cast<unsigned char>(result.status);
    }
}

} // namespace

extern "C" int PoserBraxMle(TrackedObject *obj, const SceneMessage *msg)
{
    // The block holds one status byte per base station.
    return orthopose::host::HandleMessage(
        obj, msg, [](void *block) { std::memset(block, kNotSolved, 4); }, solve_scene);
}

extern "C" void REGISTERPoserBraxMle(void) {}

extern "C" int PoserBraxMleStatus(const TrackedObject *obj, int station)
{
    if (obj->poser_scratch == nullptr || station < 0 || station >= HOST_STATION_COUNT)
        return -1;
    const unsigned char byte = static_cast<const unsigned char *>(obj->poser_scratch)[station];
    return byte == kNotSolved ? -1 : byte;
}
