// SPDX-License-Identifier: MIT
// The C side of bench_solve.py: MleSolveEx (the default options, as the
// Python call uses them) on the scenes of a file, round robin, timed with a
// steady clock; prints the nanoseconds per call. The file holds per scene a
// line "N" and N lines "a0 a1 x y z" (floats, hex allowed).
#include <orthopose/solvers/mle_solve.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Scene {
    float S[2][MLE_MAX_POINTS] = {};
    float X[3][MLE_MAX_POINTS] = {};
    int n = 0;
};

float Next(std::istream &in)
{
    std::string word;
    in >> word;
    return std::strtof(word.c_str(), nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCENES [SECONDS]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<Scene> scenes;
    Scene scene;
    while (in >> scene.n) {
        for (int i = 0; i < scene.n; ++i) {
            scene.S[0][i] = Next(in);
            scene.S[1][i] = Next(in);
            for (int k = 0; k < 3; ++k)
                scene.X[k][i] = Next(in);
        }
        scenes.push_back(scene);
    }
    if (scenes.empty()) {
        std::fprintf(stderr, "%s: no scenes\n", argv[1]);
        return 1;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    MleOptions options;
    MleOptionsInit(&options);
    MleResultEx result;
    int statuses = 0;
    long long calls = 0;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (const Scene &s : scenes)
            statuses += MleSolveEx(&result, &options, s.S, s.X, s.n);
        calls += static_cast<long long>(scenes.size());
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    std::printf("%.1f ns per call (%lld calls; status sum %d)\n", 1e9 * elapsed / double(calls), calls, statuses);
    return 0;
}
