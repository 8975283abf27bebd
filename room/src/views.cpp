// SPDX-License-Identifier: MIT
// The views: per sample and station the sensors' corrected directions and
// the board's pose relative to the station, with its mirror for a planar
// board.
//
// The pose comes from MleSolve on the corrected angles, which it reads in
// its own station frame S (axis 0 atan2(x', y'), axis 1 atan2(z', y')).
// A station-model solver that fits the raw angles directly would take its
// place here, with the same inputs and the same two candidates out.
#include <cmath>

#include <orthopose/solvers/mle_solve.h>

#include "room_internal.h"

namespace orthopose::room::detail {

using namespace linalg;

namespace {

// A view's pose is not used when its fit's RMS exceeds this many times the
// noise that the views tell.
constexpr double kUnreliableFit = 5.0;

Mat33 station_from_ecosystem()
{
    Mat33 M{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M[r][c] = StationFromEcosystemRotation[r][c];
    return M;
}

// The pose that weak perspective cannot tell from `pose` for a planar board:
// the board reflected through the plane across the line of sight at its
// centre c, composed with the reflection D through the board's own plane, so
// that the whole is a proper rotation: R' = (I - 2 v v^T) R D with v = c/|c|,
// and the centre kept where it is.
Pose mirrored(const Pose &pose, const Board &board)
{
    const Vec3 c = Apply(pose, board.centre);
    const Vec3 v = Normalized(c);
    Mat33 Mv = kIdentity3, D = kIdentity3;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            Mv[r][k] -= 2 * v[r] * v[k];
            D[r][k] -= 2 * board.normal[r] * board.normal[k];
        }
    Pose out;
    out.R = Mv * pose.R * D;
    out.t = c - out.R * board.centre;
    return out;
}

void solve_view(View &view, const Station &station, const Sample &sample, const Board &board)
{
    static const Mat33 M = station_from_ecosystem();
    // Sensors with both sweeps, in sensor order (the angles are sorted).
    const SampleAngle *angles = sample.angles.data() + view.first;
    for (int i = 0; i + 1 < view.count; ++i) {
        const SampleAngle &a = angles[i], &b = angles[i + 1];
        if (a.sensor != b.sensor || a.sweep != 0 || b.sweep != 1)
            continue;
        const double raw[2] = {a.angle, b.angle};
        double ideal[2], dir_S[3];
        StationCorrectAngles(ideal, &station.model, raw);
        StationIdealDirection(dir_S, station.model.generation, ideal);
        if (!std::isfinite(dir_S[0]) || !std::isfinite(dir_S[2]))
            continue;
        const Vec3 d_S{dir_S[0], dir_S[1], dir_S[2]};
        view.rays.push_back({a.sensor, Normalized(Transposed(M) * d_S)});
    }
    const int n = static_cast<int>(view.rays.size());
    if (n < MLE_MIN_POINTS || n > MLE_MAX_POINTS)
        return;
    float S_in[2][MLE_MAX_POINTS] = {}, X_in[3][MLE_MAX_POINTS] = {};
    for (int i = 0; i < n; ++i) {
        const Vec3 d_S = M * view.rays[i].direction;
        S_in[0][i] = static_cast<float>(std::atan2(d_S[0], d_S[1]));
        S_in[1][i] = static_cast<float>(std::atan2(d_S[2], d_S[1]));
        const Vec3 &p = board.layout[view.rays[i].sensor];
        for (int k = 0; k < 3; ++k)
            X_in[k][i] = static_cast<float>(p[k]);
    }
    // A planar board far from its station is often ambiguous: T then holds
    // the better of the two poses, and the mirrored candidate below stands
    // for the other, so that the consensus over stations decides.
    MleResult result;
    const MleStatus status = MleSolve(&result, S_in, X_in, n);
    if (status != MLE_SUCCESS && status != MLE_AMBIGUOUS)
        return;
    Pose S_from_board;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            S_from_board.R[r][c] = result.T[r][c];
        S_from_board.t[r] = result.T[r][3];
    }
    // The float rotation, orthonormalised again in double.
    Pose E_from_board{Transposed(M) * S_from_board.R, Transposed(M) * S_from_board.t};
    E_from_board.R = RotationFromQuaternion(QuaternionFromRotation(E_from_board.R));
    view.board[0] = E_from_board;
    view.candidates = 1;
    if (board.planar) {
        view.board[1] = mirrored(E_from_board, board);
        view.candidates = 2;
    }
    view.rms = result.rms;
    view.centre = Apply(E_from_board, board.centre);
}

// The median of the noise that each view's fit tells (its residuals' sum
// of squares over the median of chi-square with its degrees of freedom, by
// Wilson and Hilferty's approximation), or 0 without any.
double noise_of_views(const std::vector<View> &views)
{
    std::vector<double> variances;
    for (const View &v : views) {
        const int dof = 2 * static_cast<int>(v.rays.size()) - 6;
        if (v.candidates == 0 || dof < 1)
            continue;
        const double ssr = v.rms * v.rms * 2 * static_cast<double>(v.rays.size());
        const double k = dof, h = 1 - 2 / (9 * k);
        variances.push_back(ssr / (k * h * h * h));
    }
    if (variances.empty())
        return 0;
    std::nth_element(variances.begin(), variances.begin() + variances.size() / 2, variances.end());
    return std::sqrt(variances[variances.size() / 2]);
}

} // namespace

void BuildViews(Room &room)
{
    const std::vector<Sample> &samples = room.input->samples;
    room.views.clear();
    room.views_of_sample.assign(samples.size(), {});
    for (std::size_t s = 0; s < samples.size(); ++s) {
        const Sample &sample = samples[s];
        const int n = static_cast<int>(sample.angles.size());
        for (int first = 0; first < n;) {
            int last = first;
            while (last < n && sample.angles[last].station == sample.angles[first].station)
                ++last;
            View view;
            view.sample = static_cast<int>(s);
            view.station = sample.angles[first].station;
            view.slot = room.slot_of_id[view.station];
            view.first = first;
            view.count = last - first;
            solve_view(view, room.stations[view.slot], sample, room.board);
            room.views_of_sample[s].push_back(static_cast<int>(room.views.size()));
            room.views.push_back(std::move(view));
            first = last;
        }
    }
    room.start_noise = noise_of_views(room.views);
    // A fit far worse than the noise holds a reflection: its pose does not
    // vote (its rays still count).
    for (View &view : room.views)
        if (view.candidates > 0 && view.rms > kUnreliableFit * room.start_noise)
            view.candidates = 0;
}

} // namespace orthopose::room::detail
