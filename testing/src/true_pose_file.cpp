// SPDX-License-Identifier: MIT
// true_pose.txt: the true station_from_object of every station of a scene.
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "number_text.h"
#include <orthopose/testing/scene_sim.h>
#include <orthopose/testing/vector_ops.h>

namespace orthopose::sim {

// Stores simulated station poses as plain text and loads them back. The writer puts out one record
// per station: an lh number, the 4x4 matrix, the position and the distance. The reader drops the #
// lines, then takes the rest word by word in that same order, so the two functions must change
// together. Both throw std::runtime_error naming the path on failure.
void WriteTruePoses(const std::string& path, const std::vector<StationView>& stations) {
    std::ofstream out(path);
    out << "# station_from_object of each base station: p_station = R p_object + t,\n"
           "# row-major 4x4 on column vectors. OrthoSolve returns it with row 1 of R\n"
           "# negated. position: the station in the object frame; distance: |t|.\n";
    for (std::size_t lh = 0; lh < stations.size(); ++lh) {
        const Pose& pose = stations[lh].pose;
        const Mat44 m = Matrix44(pose);
        const Vec3 s = StationPosition(pose);
        out << "lh " << lh << '\n';
        for (int r = 0; r < 4; ++r)
            out << NumberText(m[4 * r]) << ' ' << NumberText(m[4 * r + 1]) << ' ' << NumberText(m[4 * r + 2])
                << ' ' << NumberText(m[4 * r + 3]) << '\n';
        out << "position " << NumberText(s[0]) << ' ' << NumberText(s[1]) << ' ' << NumberText(s[2]) << '\n';
        out << "distance " << NumberText(Norm(pose.t)) << '\n';
    }
    // Closing flushes the buffer, so a late write error reaches the check below, as does a failed
    // open.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<TruePose> ReadTruePoses(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::stringstream text;
    // Keeps the decimal point a period whatever the global locale is.
    text.imbue(std::locale::classic());
    for (std::string line; std::getline(in, line);)
        if (line.empty() || line[0] != '#') text << line << '\n';

    std::vector<TruePose> poses;
    std::string word;
    // A pose is pushed only once complete, so poses.size() is the index of the record being read:
    // an error in the third reports station 2.
    const auto fail = [&] {
        throw std::runtime_error(path + ": malformed record of station " + std::to_string(poses.size()));
    };
    const auto expect = [&](const char* keyword) {
        if (!(text >> word) || word != keyword) fail();
    };
    const auto number = [&](auto& x) {
        if (!(text >> x)) fail();
    };
    while (text >> word) {
        if (word != "lh") fail();
        TruePose tp;
        number(tp.lh);
        double bottom_row;
        // Column 3 goes to t, so r=1, c=3 fills t[1]; row 3 is read only to move past it.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) number(r == 3 ? bottom_row : c == 3 ? tp.pose.t[r] : tp.pose.R[r][c]);
        expect("position");
        for (double& x : tp.position) number(x);
        expect("distance");
        number(tp.distance);
        poses.push_back(tp);
    }
    return poses;
}

} // namespace orthopose::sim
