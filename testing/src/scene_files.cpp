// SPDX-License-Identifier: MIT
// Writes a simulated scene as HMD_points.csv, ptinfo.csv and true_pose.txt.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "number_text.h"
#include <orthopose/testing/scene_sim.h>

namespace orthopose::sim {
namespace {

// Writes a simulated scene to a directory as plain text. WriteScene checks the sensor count,
// creates the directory and then writes the sensor positions, the sweep hits and the true poses in
// turn. The files written here go through Open and Close, which turn stream failures into
// exceptions, so a failure part way leaves the earlier files in place.
constexpr double kRotorHz = 60;          // one turn of a sweep's rotor per 1/60 s
constexpr double kSweepInterval = 1.0 / 120; // sweeps of all stations take turns
constexpr double kBeamThickness = 0.008; // metres

// Rounds to float first, so the text reads back as that float and not as the original double.
std::string F(double v) { return NumberText(static_cast<float>(v)); }

// Closing flushes buffered output, so a failed write, such as on a full disk, may show only here.
void Close(std::ofstream& out, const std::string& path) {
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::ofstream Open(const std::string& path) {
    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write " + path);
    return out;
}

void WriteHmdPoints(const std::string& path, const Layout& layout) {
    std::ofstream out = Open(path);
    for (int i = 0; i < kMaxSensors; ++i) {
        // Rows past the layout are written as zeros, so the file has kMaxSensors rows whatever the
        // layout's size.
        const Vec3 p = i < static_cast<int>(layout.size()) ? layout[i].position : Vec3{};
        out << F(p[0]) << ' ' << F(p[1]) << ' ' << F(p[2]) << '\n';
    }
    Close(out, path);
}

void WritePtinfo(const std::string& path, const std::vector<StationView>& stations) {
    std::ofstream out = Open(path);
    for (int lh = 0; lh < static_cast<int>(stations.size()); ++lh) {
        const Observation& obs = stations[lh].observation;
        for (int axis = 0; axis < 2; ++axis) {
            // Station 1, axis 0 is sweep 2, which starts at 2/120 s, about 0.0167.
            const int sweep = 2 * lh + axis;
            std::vector<int> hits;
            for (int i = 0; i < static_cast<int>(obs.size()); ++i)
                if (obs[i].seen[axis]) hits.push_back(i);
            // Within a sweep a larger angle is hit later, so this is time order; equal angles stay
            // in sensor order.
            std::stable_sort(hits.begin(), hits.end(),
                             [&](int a, int b) { return obs[a].angle[axis] < obs[b].angle[axis]; });
            for (int i : hits) {
                const Reading& r = obs[i];
                // Angle 0 is a quarter turn after the sweep starts: 0.25 / 60 s, written as about
                // 4166.7 microseconds.
                const double t_hit = (0.25 + r.angle[axis] / (2 * std::numbers::pi)) / kRotorHz;
                // The beam passes at 2 pi * kRotorHz * range metres per second, so at 2 m the
                // pulse lasts about 10.6 microseconds.
                const double pulse = kBeamThickness / (2 * std::numbers::pi * kRotorHz * r.range);
                out << i << ' ' << lh << ' ' << axis << ' ' << sweep << ' ' << F(r.angle[axis]) << ' '
                    << F(t_hit * 1e6) << ' ' << F(pulse * 1e6) << ' ' << F(sweep * kSweepInterval) << ' '
                    << F(std::cos(r.incidence)) << " 0\n";
            }
        }
    }
    Close(out, path);
}

} // namespace

void WriteScene(const std::string& directory, const Layout& layout, const std::vector<StationView>& stations) {
    // Checked before anything is created, since WriteHmdPoints would silently drop sensors beyond
    // kMaxSensors.
    if (layout.size() > kMaxSensors) throw std::invalid_argument("WriteScene: more than 32 sensors");
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) throw std::runtime_error("cannot create " + directory + ": " + ec.message());
    const std::filesystem::path dir(directory);
    WriteHmdPoints((dir / "HMD_points.csv").string(), layout);
    WritePtinfo((dir / "ptinfo.csv").string(), stations);
    WriteTruePoses((dir / "true_pose.txt").string(), stations);
}

} // namespace orthopose::sim
