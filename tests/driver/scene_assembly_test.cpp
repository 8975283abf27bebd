// SPDX-License-Identifier: MIT
// From the scene tables to the solver's input: sweep planes, the listing and
// the packing.
#include <orthopose/driver/scene_assembly.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Tables with every angle missing and sensor i at (i, 10 + i, 20 + i).
struct Scene {
    float pos[SCENE_SENSORS][3];
    float angle[SCENE_SENSORS][2];

    Scene()
    {
        for (int i = 0; i < SCENE_SENSORS; ++i) {
            // The offsets keep a sensor's three coordinates distinct, so exchanged components show
            // up; sensor 3 sits at (3, 13, 23). Small integers are exact in float, which lets
            // tests compare with EXPECT_EQ.
            pos[i][0] = float(i);
            pos[i][1] = float(10 + i);
            pos[i][2] = float(20 + i);
            // A test makes an angle present just by assigning it.
            angle[i][0] = angle[i][1] = ANGLE_MISSING;
        }
    }
};

TEST(SweepPlane, NormalLiesInTheSweepAxisPlane)
{
    const float pos[3] = {1.0f, 2.0f, 3.0f};
    const SweepPlane p0 = MakeSweepPlane(pos, 0.5f, 0);
    const SweepPlane p1 = MakeSweepPlane(pos, 0.5f, 1);
    // The sine and cosine are taken in double and then rounded to float; the exact comparisons
    // below hold only if MakeSweepPlane arrives at the same floats.
    const float c = float(std::cos(0.5)), s = float(std::sin(0.5));

    for (const SweepPlane &p : {p0, p1}) {
        EXPECT_EQ(p.O[0], 1.0f);
        EXPECT_EQ(p.O[1], 2.0f);
        EXPECT_EQ(p.O[2], 3.0f);
        EXPECT_EQ(p.O[3], 1.0f);
    }
    // Axis 0 gives (-cos, -sin, 0) and axis 1 gives (0, -sin, cos), so the component along the
    // other direction is exactly zero.
    EXPECT_EQ(p0.N[0], -c);
    EXPECT_EQ(p0.N[1], -s);
    EXPECT_EQ(p0.N[2], 0.0f);
    EXPECT_EQ(p1.N[0], 0.0f);
    EXPECT_EQ(p1.N[1], -s);
    EXPECT_EQ(p1.N[2], c);
}

TEST(SweepPlane, ZeroAngleGivesANegatedZero)
{
    const float pos[3] = {};
    const SweepPlane p0 = MakeSweepPlane(pos, 0.0f, 0);
    const SweepPlane p1 = MakeSweepPlane(pos, 0.0f, 1);

    EXPECT_EQ(p0.N[0], -1.0f);
    // 0.0f == -0.0f is true, so only signbit can tell that the sine term was negated.
    EXPECT_TRUE(p0.N[1] == 0.0f && std::signbit(p0.N[1]));
    EXPECT_TRUE(p0.N[2] == 0.0f && !std::signbit(p0.N[2]));
    EXPECT_TRUE(p1.N[0] == 0.0f && !std::signbit(p1.N[0]));
    EXPECT_TRUE(p1.N[1] == 0.0f && std::signbit(p1.N[1]));
    EXPECT_EQ(p1.N[2], 1.0f);
}

TEST(ListSweepPlanes, ListsEveryPresentAngleAndStoresTheFirst32)
{
    Scene scene;
    for (auto &a : scene.angle)
        a[0] = a[1] = 0.25f;
    scene.angle[16][0] = 0.5f; // the 33rd plane, which must not be stored

    // The guard follows the list in the same struct, so a store running past the list's end lands
    // in it and changes a 42.
    struct {
        PlaneList list;
        float guard[64];
    } planes;
    for (float &g : planes.guard)
        g = 42.0f;

    testing::internal::CaptureStdout();
    const int count = ListSweepPlanes(planes.list, scene.pos, scene.angle);
    const std::string out = testing::internal::GetCapturedStdout();

    // 32 sensors with two angles each make 64 planes: the return value counts the planes listed,
    // not the 32 stored.
    EXPECT_EQ(count, 64);
    // Plane 63 is sensor 31, axis 1: origin (31, 41, 51) and normal (0, -sin 0.25, cos 0.25). The
    // surrounding newlines make the match cover a whole line.
    EXPECT_NE(out.find("\nplane 63 O 31.000 41.000 51.000 1.000  N 0.000 -0.247 0.969  D 0.000\n"),
              std::string::npos);
    EXPECT_TRUE(out.ends_with("\nnPlanes 64\n"));
    // With every angle present, plane k belongs to sensor k / 2 and axis k % 2; plane 7 is sensor
    // 3, axis 1.
    for (int k = 0; k < 32; ++k) {
        const int sensor = k / 2;
        const SweepPlane p = MakeSweepPlane(scene.pos[sensor], 0.25f, k % 2);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(planes.list.O[k][j], p.O[j]) << "plane " << k;
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(planes.list.N[k][j], p.N[j]) << "plane " << k;
    }
    for (float g : planes.guard)
        ASSERT_EQ(g, 42.0f) << "plane stored beyond the list";
}

TEST(PackSolverInput, PacksSensorsWithBothAnglesInSensorOrder)
{
    Scene scene;
    scene.angle[1][0] = 0.1f;
    scene.angle[1][1] = 0.2f;
    scene.angle[2][0] = 0.3f; // one axis only
    scene.angle[3][1] = 0.4f; // one axis only
    scene.angle[5][0] = NAN;  // NaN is present
    scene.angle[5][1] = 0.6f;
    scene.angle[31][0] = -0.7f;
    scene.angle[31][1] = -0.8f;

    float S_in[2][ORTHO_MAX_POINTS];
    float X_in[3][ORTHO_MAX_POINTS];
    // The 42s mark columns the packing has not written; they are checked again from column n
    // onwards.
    for (auto &row : S_in)
        for (float &v : row)
            v = 42.0f;
    for (auto &row : X_in)
        for (float &v : row)
            v = 42.0f;

    const int n = PackSolverInput(S_in, X_in, scene.pos, scene.angle);

    // Must stop on a mismatch, because n bounds the index into the three-element sensors array
    // below.
    ASSERT_EQ(n, 3);
    // The expected source of each column: sensors 2 and 3 lack one angle and leave no gap, so
    // sensor 5 moves up to column 1.
    const int sensors[3] = {1, 5, 31};
    for (int col = 0; col < n; ++col) {
        const int i = sensors[col];
        for (int axis = 0; axis < 2; ++axis) {
            const float a = scene.angle[i][axis];
            // NaN never equals itself, so the NaN angle of sensor 5 needs the isnan pair to count
            // as carried over.
            EXPECT_TRUE(S_in[axis][col] == a || (std::isnan(a) && std::isnan(S_in[axis][col])))
                << "column " << col << " axis " << axis;
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(X_in[k][col], scene.pos[i][k]) << "column " << col << " row " << k;
    }
    for (int col = n; col < ORTHO_MAX_POINTS; ++col) {
        EXPECT_TRUE(S_in[0][col] == 42.0f && S_in[1][col] == 42.0f) << "column " << col;
        EXPECT_TRUE(X_in[0][col] == 42.0f && X_in[1][col] == 42.0f && X_in[2][col] == 42.0f)
            << "column " << col;
    }
}

TEST(PackSolverInput, AllSensorsFillEveryColumn)
{
    Scene scene;
    for (int i = 0; i < SCENE_SENSORS; ++i) {
        // The magnitude names the sensor and the sign names the axis, so a shifted column or
        // exchanged rows would be noticed.
        scene.angle[i][0] = float(i);
        scene.angle[i][1] = -float(i);
    }
    float S_in[2][ORTHO_MAX_POINTS];
    float X_in[3][ORTHO_MAX_POINTS];

    // No sensor is skipped, so column and sensor index coincide and both arrays need room for 32
    // columns.
    ASSERT_EQ(PackSolverInput(S_in, X_in, scene.pos, scene.angle), 32);
    for (int col = 0; col < 32; ++col) {
        EXPECT_EQ(S_in[0][col], float(col));
        EXPECT_EQ(S_in[1][col], -float(col));
        EXPECT_EQ(X_in[2][col], float(20 + col));
    }
}

} // namespace
