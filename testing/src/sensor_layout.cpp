// SPDX-License-Identifier: MIT
// The built-in layouts, random and shifted ones, and the layout file reader.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <orthopose/testing/scene_sim.h>
#include <orthopose/testing/vector_ops.h>

namespace orthopose::sim {
namespace {

// Each coordinate rounded to the nearest float. The volatile keeps the
// conversions: GCC 12's vectorizer at -O2 turns (double)(float) on
// neighbouring elements, out[0] = (float)p[0]; out[1] = (float)p[1], into a
// plain copy.
Vec3 ToFloatPrecision(const Vec3& p) {
    Vec3 out;
    for (int k = 0; k < 3; ++k) {
        const volatile float f = static_cast<float>(p[k]);
        out[k] = f;
    }
    return out;
}

} // namespace

// Positions are held at the precision of the scene file.
Sensor MakeSensor(const Vec3& position, const Vec3& normal) {
    // A zero vector has no direction to scale to unit length, so it is refused here, before
    // Normalized sees it.
    if (Norm(normal) == 0) throw std::invalid_argument("MakeSensor: the normal is zero");
    // Only the position is rounded to float. The normal may come in at any non-zero length, which
    // is why the layout tables below can hold rough directions.
    return {ToFloatPrecision(position), Normalized(normal)};
}

// The 32 rows fill the table exactly: 14 on the front, 2 on its top edge, 5 on each side and 6 on
// top. A row too many does not compile, while a missing one would leave a row of zeros, whose zero
// normal makes MakeSensor throw.
Layout HeadsetLayout() {
    // Millimetres, then an outward direction (normalised below). The front
    // bulges: 45 mm ahead of the centre in the middle, about 34 at the edges,
    // and its normals lean outward with the curve.
    static constexpr double kTable[kMaxSensors][6] = {
        // front, upper row
        {-64, 40, 32, -0.25, 1, 0.12}, {-22, 44, 32, -0.08, 1, 0.12},
        {22, 44, 32, 0.08, 1, 0.12},   {64, 40, 32, 0.25, 1, 0.12},
        // front, middle row
        {-80, 34, 4, -0.35, 1, 0}, {-42, 42, 4, -0.16, 1, 0}, {0, 45, 4, 0, 1, 0},
        {42, 42, 4, 0.16, 1, 0},   {80, 34, 4, 0.35, 1, 0},
        // front, lower row and the nose bridge
        {-66, 39, -30, -0.25, 1, -0.1}, {-24, 43, -30, -0.08, 1, -0.1},
        {24, 43, -30, 0.08, 1, -0.1},   {66, 39, -30, 0.25, 1, -0.1},
        {0, 43, -44, 0, 1, -0.25},
        // front-top edge
        {-40, 36, 46, -0.1, 1, 1}, {40, 36, 46, 0.1, 1, 1},
        // left side
        {-85, 24, 30, -1, 0.3, 0.15}, {-85, 18, -26, -1, 0.3, -0.15}, {-85, -6, 8, -1, 0, 0},
        {-85, -32, 34, -1, -0.1, 0.2}, {-85, -30, -22, -1, -0.1, -0.15},
        // right side
        {85, 24, 30, 1, 0.3, 0.15}, {85, 18, -26, 1, 0.3, -0.15}, {85, -6, 8, 1, 0, 0},
        {85, -32, 34, 1, -0.1, 0.2}, {85, -30, -22, 1, -0.1, -0.15},
        // top
        {-60, 20, 50, -0.1, 0.1, 1}, {-20, 28, 50, 0, 0.15, 1}, {20, 28, 50, 0, 0.15, 1},
        {60, 20, 50, 0.1, 0.1, 1},   {-32, -22, 50, 0, -0.1, 1}, {32, -22, 50, 0, -0.1, 1},
    };
    Layout layout;
    // Dividing by 1000 gives metres: the first row lands at (-0.064, 0.040, 0.032).
    for (const auto& row : kTable)
        layout.push_back(MakeSensor({row[0] / 1000, row[1] / 1000, row[2] / 1000},
                                    {row[3], row[4], row[5]}));
    return layout;
}

// A flat 5 by 5 grid in the plane y = 0, 5 cm apart from -0.1 to 0.1 in x and z, all facing +y.
// Sensor 5 * i + j sits at column i and row j, so number 12 is the centre.
Layout PlateLayout() {
    Layout layout;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) layout.push_back(MakeSensor({-0.1 + 0.05 * i, 0, -0.1 + 0.05 * j}, {0, 1, 0}));
    return layout;
}

// Four sensors at the corners of a 30 by 15 mm rectangle, all facing +z. The inner loop runs over
// x, so sensors 0 and 1 share the lower y.
Layout ReceiverBoardLayout() {
    Layout layout;
    for (const double y : {-0.0075, 0.0075})
        for (const double x : {-0.015, 0.015}) layout.push_back(MakeSensor({x, y, 0}, {0, 0, 1}));
    return layout;
}

namespace {

// A unit vector `around` radians counterclockwise from +x about +z, raised
// `elevation` radians toward +z.
Vec3 Outward(double around, double elevation) {
    // The elevation's cosine shrinks the horizontal part, so the length is 1 without normalising.
    // Elevation 0 lies in the xy plane.
    return {std::cos(elevation) * std::cos(around), std::cos(elevation) * std::sin(around),
            std::sin(elevation)};
}

constexpr double kDeg = std::numbers::pi / 180;

} // namespace

// 18 sensors on two rings: 8 at radius 25 mm facing steeply up, 70 degrees above the horizontal,
// and 10 at radius 35 mm, 10 mm lower, facing outward at 15 degrees.
Layout PuckLayout() {
    Layout layout;
    for (int i = 0; i < 8; ++i) {
        const double around = 2 * std::numbers::pi * i / 8;
        layout.push_back(MakeSensor({0.025 * std::cos(around), 0.025 * std::sin(around), 0},
                                    Outward(around, 70 * kDeg)));
    }
    for (int i = 0; i < 10; ++i) {
        const double around = 2 * std::numbers::pi * i / 10;
        layout.push_back(MakeSensor({0.035 * std::cos(around), 0.035 * std::sin(around), -0.01},
                                    Outward(around, 15 * kDeg)));
    }
    return layout;
}

// 24 sensors: a ring of 16 at z = 0.1 whose normals alternate between 30 degrees up and 30 degrees
// down, then two rings of 4 on a thin cylinder below it, facing straight out.
Layout ControllerLayout() {
    Layout layout;
    for (int i = 0; i < 16; ++i) {
        const double around = 2 * std::numbers::pi * i / 16;
        layout.push_back(MakeSensor({0.05 * std::cos(around), 0.05 * std::sin(around), 0.1},
                                    Outward(around, (i % 2 == 0 ? 30 : -30) * kDeg)));
    }
    for (const double z : {0.02, 0.06})
        for (int i = 0; i < 4; ++i) {
            // The ring at z = 0.06 is turned by half a step: its sensors are at 45, 135, 225 and
            // 315 degrees, those at z = 0.02 at 0, 90, 180 and 270.
            const double around = 2 * std::numbers::pi * (i + (z > 0.05 ? 0.5 : 0.0)) / 4;
            layout.push_back(MakeSensor({0.018 * std::cos(around), 0.018 * std::sin(around), z},
                                        Outward(around, 0)));
        }
    return layout;
}

// The first eight sensors are a 3 by 3 grid of 0.5 m spacing without its centre, all in the plane
// y = 0. With a count of 8 the layout is therefore coplanar; only the ninth and tenth leave the
// plane.
Layout FrameLayout(int count) {
    if (count < 8 || count > 10) throw std::invalid_argument("FrameLayout: 8 to 10 sensors");
    Layout layout;
    for (const double z : {-0.5, 0.0, 0.5})
        for (const double x : {-0.5, 0.0, 0.5})
            if (x != 0 || z != 0) layout.push_back(MakeSensor({x, 0, z}, {0, 1, 0}));
    // Sensor 8 goes to y = 0.15 and sensor 9 to y = 0.30, both above the empty centre of the grid.
    for (int i = 8; i < count; ++i) layout.push_back(MakeSensor({0, 0.15 * (i - 7), 0}, {0, 1, 0}));
    return layout;
}

Layout RandomBoxLayout(int count, double half_size, NoiseSource& rng) {
    if (count < 0 || count > kMaxSensors) throw std::invalid_argument("RandomBoxLayout: 0 to 32 sensors");
    Layout layout;
    for (int i = 0; i < count; ++i) {
        Vec3 p;
        // Maps a draw from 0..1 to -half_size..half_size: 0.75 with a half size of 0.1 gives 0.05.
        // Each sensor takes three draws, in the order x, y, z.
        for (double& x : p) x = half_size * (2 * rng.Uniform() - 1);
        // The normal points away from the centre of the box. A point exactly at the centre has no
        // such direction and would make MakeSensor throw, so it gets +z.
        layout.push_back(MakeSensor(p, Norm(p) > 0 ? p : Vec3{0, 0, 1}));
    }
    return layout;
}

Layout Shifted(Layout layout, const Vec3& offset) {
    // The sum is formed in double and rounded again, so a shifted layout keeps to float precision
    // like one from MakeSensor. The normals do not change under a shift.
    for (Sensor& s : layout) s.position = ToFloatPrecision(s.position + offset);
    return layout;
}

// Reads one sensor per line, position then normal, with no scaling of the positions. Blank lines
// and lines that start with # are skipped; anything else that is not six usable numbers throws
// with the path and the line number. A file without sensor lines gives an empty layout.
Layout ReadLayout(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open layout file " + path);
    Layout layout;
    std::string line;
    for (int line_no = 1; std::getline(in, line); ++line_no) {
        const auto fail = [&](const std::string& why) {
            throw std::runtime_error(path + ":" + std::to_string(line_no) + ": " + why);
        };
        // Counting the carriage return as a separator lets files with Windows line ends through.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        double v[6];
        int n = 0;
        for (std::size_t pos = first; pos < line.size();) {
            const std::size_t end = std::min(line.find_first_of(" \t\r", pos), line.size());
            // Tested before the number is parsed, because a seventh one would be written past the
            // end of v.
            if (n == 6) fail("more than six numbers");
            // from_chars stops at the first character it cannot use, so the end pointer is
            // compared as well: "1.5x" parses as 1.5 but is refused.
            const auto [ptr, ec] = std::from_chars(line.data() + pos, line.data() + end, v[n]);
            if (ec != std::errc() || ptr != line.data() + end)
                fail("not a number: " + line.substr(pos, end - pos));
            ++n;
            // After the last number this is npos, which is larger than any line and ends the loop.
            pos = line.find_first_not_of(" \t\r", end);
        }
        if (n != 6) fail("expected six numbers \"x y z nx ny nz\"");
        if (layout.size() == kMaxSensors) fail("more than 32 sensors");
        // from_chars accepts "inf" and "nan", so they have to be caught here; a NaN normal would
        // also pass the comparison with zero below.
        if (!std::all_of(v, v + 6, [](double x) { return std::isfinite(x); }))
            fail("numbers must be finite");
        const Vec3 normal{v[3], v[4], v[5]};
        // MakeSensor would refuse this too, but without naming the file and line.
        if (Norm(normal) == 0) fail("the normal is zero");
        layout.push_back(MakeSensor({v[0], v[1], v[2]}, normal));
    }
    return layout;
}

std::vector<int> RandomOrder(int n, NoiseSource& rng) {
    if (n < 0) throw std::invalid_argument("RandomOrder: n < 0");
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[i] = i;
    // Fisher-Yates shuffle: place i receives one of the entries i to n - 1, each equally likely.
    // With n = 4 and i = 1, a draw of 0.5 gives 1 + int(1.5) = 2. The draw must be below 1, or the
    // index would reach n.
    for (int i = 0; i < n; ++i) std::swap(order[i], order[i + static_cast<int>(rng.Uniform() * (n - i))]);
    return order;
}

// The unweighted mean of the positions. The layout must hold at least one sensor, since the sum is
// divided by its size.
Vec3 Centroid(const Layout& layout) {
    Vec3 sum{};
    for (const Sensor& s : layout) sum = sum + s.position;
    return (1.0 / static_cast<double>(layout.size())) * sum;
}

} // namespace orthopose::sim
