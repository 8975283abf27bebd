// SPDX-License-Identifier: MIT
// The C and C++ APIs on the input the Python tests give, every number
// printed exactly (hex floats), so that the tests can show the module's
// results equal to the libraries' bit for bit.
//
// Reads commands from standard input, each a line and its data lines, and
// answers each with one line (numbers separated by spaces; floats as %a):
//   solve N SIGMA ROBUST         then N lines "a0 a1 x y z"    MleSolveEx
//   solve_plain N                then N lines "a0 a1 x y z"    MleSolve
//   station GEN FRAME M N        then a line of the 14 calibration values
//                                (sweep 0's phase tilt curve gibmag gibphase
//                                ogeemag ogeephase, then sweep 1's), M lines
//                                "sensor sweep angle", N lines "x y z"
//                                                              MleSolveStation
//   angles GEN N                 calibration line, N lines "x y z": per point
//                                StationAngles (angles, Jacobian) in double,
//                                then StationAnglesF on the points as float
//   correct GEN N                calibration line, N lines "r0 r1": per pair
//                                StationCorrectAngles (ideal, converged),
//                                then StationCorrectAnglesF
//   track CONFIG CAPTURE LAYOUT  Track with the default options: per frame
//                                pose, then per filtered pose
#include <orthopose/formats/capture.h>
#include <orthopose/formats/system_config.h>
#include <orthopose/solvers/mle_solve.h>
#include <orthopose/solvers/mle_station.h>
#include <orthopose/stations/station_model.h>
#include <orthopose/tracking/room.h>
#include <orthopose/tracking/sources.h>
#include <orthopose/tracking/tracker.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Hex(double x) { std::printf(" %a", x); }

double Next(std::istream &in)
{
    std::string word;
    in >> word;
    return std::strtod(word.c_str(), nullptr);
}

StationModel ReadModel(std::istream &in, int generation)
{
    StationModel model;
    model.generation = StationGeneration(generation);
    for (auto &sweep : model.sweep)
        for (double *field : {&sweep.phase, &sweep.tilt, &sweep.curve, &sweep.gibmag, &sweep.gibphase, &sweep.ogeemag,
                              &sweep.ogeephase})
            *field = Next(in);
    return model;
}

void PrintResult(const MleResult &r)
{
    std::printf("%d", int(r.status));
    for (const auto &row : r.T)
        for (float v : row)
            Hex(v);
    Hex(r.rms);
    for (const auto &row : r.cov)
        for (double v : row)
            Hex(v);
    std::printf(" %d %d", r.iterations, r.nUsed);
}

void ReadPoints(std::istream &in, int n, float S[2][MLE_MAX_POINTS], float X[3][MLE_MAX_POINTS])
{
    for (int i = 0; i < MLE_MAX_POINTS; ++i)
        S[0][i] = S[1][i] = X[0][i] = X[1][i] = X[2][i] = 0;
    for (int i = 0; i < n; ++i) {
        S[0][i] = float(Next(in));
        S[1][i] = float(Next(in));
        for (int k = 0; k < 3; ++k)
            X[k][i] = float(Next(in));
    }
}

void PrintEstimate(const orthopose::tracking::PoseEstimate &e)
{
    std::printf("%d", int(e.status));
    Hex(e.time);
    for (const auto &row : e.pose.R)
        for (double v : row)
            Hex(v);
    for (double v : e.pose.t)
        Hex(v);
    Hex(e.rms);
    std::printf(" %d %d %d %d\n", e.measurements, e.used, e.rejected, e.stations);
}

} // namespace

int main()
{
    std::string command;
    while (std::cin >> command) {
        if (command == "solve" || command == "solve_plain") {
            const bool plain = command == "solve_plain";
            int n = 0, robust = 0;
            double sigma = 0;
            std::cin >> n;
            if (!plain) {
                sigma = Next(std::cin);
                std::cin >> robust;
            }
            float S[2][MLE_MAX_POINTS], X[3][MLE_MAX_POINTS];
            ReadPoints(std::cin, n, S, X);
            if (plain) {
                MleResult r;
                MleSolve(&r, S, X, n);
                PrintResult(r);
            } else {
                MleOptions options;
                MleOptionsInit(&options);
                options.sigma = sigma;
                options.robust = robust;
                MleResultEx ex;
                MleSolveEx(&ex, &options, S, X, n);
                PrintResult(ex.result);
                Hex(ex.cost);
                Hex(ex.sigma);
                Hex(ex.fitProbability);
                std::printf(" %u %u", unsigned(ex.used), unsigned(ex.rejected));
                for (const auto &row : ex.T2)
                    for (float v : row)
                        Hex(v);
                Hex(ex.cost2);
                Hex(ex.rms2);
                std::printf(" %d", ex.samples);
            }
            std::printf("\n");
        } else if (command == "station") {
            int generation = 0, frame = 0, m = 0, n = 0;
            std::cin >> generation >> frame >> m >> n;
            const StationModel model = ReadModel(std::cin, generation);
            std::vector<StationMeasurement> measurements(static_cast<std::size_t>(m));
            for (auto &meas : measurements) {
                std::cin >> meas.sensor >> meas.sweep;
                meas.angle = float(Next(std::cin));
            }
            float X[3][MLE_MAX_POINTS] = {};
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k)
                    X[k][i] = float(Next(std::cin));
            MleResult r;
            MleSolveStation(&r, &model, measurements.data(), m, X, frame);
            PrintResult(r);
            std::printf("\n");
        } else if (command == "angles" || command == "correct") {
            int generation = 0, n = 0;
            std::cin >> generation >> n;
            const StationModel model = ReadModel(std::cin, generation);
            const int width = command == "angles" ? 3 : 2;
            std::vector<double> values(static_cast<std::size_t>(n * width));
            for (double &v : values)
                v = Next(std::cin);
            for (int i = 0; i < n; ++i) {
                const double *p = &values[std::size_t(i * width)];
                float pf[3];
                for (int k = 0; k < width; ++k)
                    pf[k] = float(p[k]);
                if (command == "angles") {
                    double angles[2], jacobian[2][3];
                    StationAngles(angles, jacobian, &model, p);
                    float anglesF[2], jacobianF[2][3];
                    StationAnglesF(anglesF, jacobianF, &model, pf);
                    for (double a : angles)
                        Hex(a);
                    for (const auto &row : jacobian)
                        for (double v : row)
                            Hex(v);
                    for (float a : anglesF)
                        Hex(a);
                    for (const auto &row : jacobianF)
                        for (float v : row)
                            Hex(v);
                } else {
                    double ideal[2];
                    const int ok = StationCorrectAngles(ideal, &model, p);
                    float idealF[2];
                    const int okF = StationCorrectAnglesF(idealF, &model, pf);
                    Hex(ideal[0]);
                    Hex(ideal[1]);
                    std::printf(" %d", ok);
                    Hex(idealF[0]);
                    Hex(idealF[1]);
                    std::printf(" %d", okF);
                }
            }
            std::printf("\n");
        } else if (command == "track") {
            std::string config, capture, layout;
            std::cin >> config >> capture >> layout;
            namespace tr = orthopose::tracking;
            const tr::Room room = tr::RoomFromConfig(orthopose::formats::ReadSystemConfig(config));
            const tr::Body body = tr::ReadBodyLayout(layout);
            const std::vector<tr::Measurement> angles = orthopose::formats::ReadCapture(capture);
            const tr::TrackResult result = tr::Track(room, body, angles);
            std::printf("%zu %zu\n", result.frames.size(), result.filtered.size());
            for (const auto &e : result.frames)
                PrintEstimate(e);
            for (const auto &e : result.filtered)
                PrintEstimate(e);
        } else {
            std::fprintf(stderr, "c_reference: unknown command %s\n", command.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
