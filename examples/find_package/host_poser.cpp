// SPDX-License-Identifier: MIT
// A C++ host built against an installed orthopose: it hands one full scene
// of two base stations to the maximum-likelihood poser, reads back the pose
// the poser stored for each station with the status of its solve, and checks
// them against the poses the angles were made from.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include <orthopose/linmath.h>
#include <orthopose/posers/poser_brax_mle.h>
#include <orthopose/solvers/mle_solve.h>
#include <orthopose/version.h>

namespace {

// Ten sensors on the object, metres in its frame.
constexpr int kSensors = 10;
constexpr float kLayout[kSensors][3] = {
    {-0.08f, 0.03f, 0.02f}, {0.08f, 0.03f, 0.02f},  {-0.05f, 0.06f, 0.05f}, {0.05f, 0.06f, 0.05f},
    {-0.07f, 0.00f, -0.03f}, {0.07f, 0.00f, -0.03f}, {0.00f, 0.07f, 0.00f},  {0.00f, 0.04f, 0.07f},
    {-0.03f, 0.05f, -0.04f}, {0.04f, 0.02f, 0.06f},
};

// Each station's station_from_object pose: a turn (axis, angle) and the
// object's origin in the station's frame.
struct StationTruth {
    Vec3 axis;
    float angle;
    Vec3 origin;
};
constexpr StationTruth kTruth[HOST_STATION_COUNT] = {
    {{0.1f, 0.2f, 1.0f}, 2.6f, {0.3f, 2.5f, -0.4f}},
    {{-0.3f, 0.1f, 1.0f}, -2.2f, {-0.5f, 3.1f, 0.2f}},
};

// Fills the message as a host would: a hit of 1 on both axes of every
// sensor, and the angles atan2(x', y'), atan2(z', y') of its place (x', y',
// z') in each station's frame.
void fill_scene(SceneMessage &msg)
{
    std::memset(&msg, 0, sizeof msg);
    msg.type = SCENE_MESSAGE_FULL_SCENE;
    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        Quat q;
        quatfromaxisangle(q, kTruth[b].axis, kTruth[b].angle);
        for (int i = 0; i < kSensors; ++i) {
            Vec3 p;
            quatrotatevector(p, q, kLayout[i]);
            add3d(p, p, kTruth[b].origin);
            msg.sweep_hit[i][b][0] = msg.sweep_hit[i][b][1] = 1.0f;
            msg.sweep_angle[i][b][0] = std::atan2(p[0], p[1]);
            msg.sweep_angle[i][b][1] = std::atan2(p[2], p[1]);
        }
    }
}

// Angle in degrees between the rotations of two unit quaternions.
double degrees_between(const Quat a, const Quat b)
{
    const double dot = std::fabs(double(a[0]) * b[0] + double(a[1]) * b[1] +
                                 double(a[2]) * b[2] + double(a[3]) * b[3]);
    return 2.0 * std::acos(dot < 1.0 ? dot : 1.0) * 180.0 / std::numbers::pi;
}

} // namespace

int main()
{
    int failures = 0;
    if (std::strcmp(ORTHOPOSE_VERSION_STRING, ORTHOPOSE_PACKAGE_VERSION) != 0) {
        std::printf("header version %s, package version %s\n", ORTHOPOSE_VERSION_STRING,
                    ORTHOPOSE_PACKAGE_VERSION);
        ++failures;
    }

    // The host owns the object record and the sensor table it points to.
    Vec3 sensor_pos[HOST_SENSOR_COUNT] = {};
    for (int i = 0; i < kSensors; ++i)
        copy3d(sensor_pos[i], kLayout[i]);
    TrackedObject obj;
    std::memset(&obj, 0, sizeof obj);
    obj.sensor_pos = sensor_pos;

    SceneMessage msg;
    fill_scene(msg);
    REGISTERPoserBraxMle();
    PoserBraxMle(&obj, &msg);

    for (int b = 0; b < HOST_STATION_COUNT; ++b) {
        const StationPose &pose = obj.station_pose[b];
        const int status = PoserBraxMleStatus(&obj, b);
        Quat truth;
        quatfromaxisangle(truth, kTruth[b].axis, kTruth[b].angle);
        Vec3 offset;
        sub3d(offset, pose.position, kTruth[b].origin);
        const double mm = 1e3 * magnitude3d(offset), deg = degrees_between(pose.orientation, truth);
        std::printf("station %d status %d origin %.4f %.4f %.4f m (off by %.2g mm, %.2g deg)\n", b,
                    status, pose.position[0], pose.position[1], pose.position[2], mm, deg);
        failures += status != MLE_SUCCESS || !(mm < 0.1) || !(deg < 0.01);
    }

    // The release message frees the poser's block.
    msg.type = SCENE_MESSAGE_RELEASE;
    PoserBraxMle(&obj, &msg);
    failures += obj.poser_scratch != nullptr;

    std::printf("orthopose %s\n", ORTHOPOSE_VERSION_STRING);
    std::printf("host_poser: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
