// SPDX-License-Identifier: MIT
// The start: stations linked through the samples they share, then every
// sample placed among them.
//
// Only the boards' positions vote on how two stations stand to each other:
// the position of a small board is what a single view tells well (its
// direction to a few microradians, its range to a percent or two), while
// its tilt may be off by degrees or mirrored. The orientation of each
// sample is chosen afterwards, by how its shape fits every station.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <queue>

#include "room_internal.h"

namespace orthopose::room::detail {

using namespace linalg;

namespace {

// A view's board position agrees with another within 3 cm plus 3 % of its
// range: a few times what the range of a small board is known to.
double agreement(const Vec3 &centre) { return 0.03 + 0.03 * Norm(centre); }

constexpr int kRansacRounds = 128;
constexpr int kMinEdgeInliers = 4;
constexpr int kAveragingRounds = 6;
constexpr double kDegree = std::numbers::pi / 180;

// splitmix64: the start is the same on every machine and every run.
struct Random {
    std::uint64_t state;
    std::uint64_t Next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
};

struct Edge {
    int a = 0, b = 0; // slots
    Pose a_from_b;
    int inliers = 0;
};

// The inliers of a_from_b among the pairs.
std::vector<int> inliers_of(const Pose &a_from_b, const std::vector<Vec3> &pb, const std::vector<Vec3> &pa)
{
    std::vector<int> out;
    for (std::size_t i = 0; i < pa.size(); ++i) {
        const double tol = agreement(pa[i]) + agreement(pb[i]);
        if (Norm(Apply(a_from_b, pb[i]) - pa[i]) < tol)
            out.push_back(static_cast<int>(i));
    }
    return out;
}

// RANSAC over the shared samples of two stations: three samples propose a
// motion, the others vote, the largest set of voters is fitted again until
// it no longer grows.
Edge relate(int a, int b, const std::vector<Vec3> &pa, const std::vector<Vec3> &pb)
{
    Edge edge{a, b, {}, 0};
    const int n = static_cast<int>(pa.size());
    if (n < kMinEdgeInliers)
        return edge;
    Random random{0x5eedull * 1000003ull + static_cast<std::uint64_t>(a * 64 + b)};
    std::vector<int> best;
    Pose best_pose;
    // Rounds enough that three inliers come up together with a chance of
    // 1 - 1e-3 at the best inlier share found so far.
    int rounds = kRansacRounds;
    for (int round = 0; round < rounds; ++round) {
        const int i = random.Below(n), j = random.Below(n), k = random.Below(n);
        if (i == j || j == k || i == k)
            continue;
        Pose guess;
        if (!FitRigid(&guess, pb, pa, {i, j, k}))
            continue;
        std::vector<int> in = inliers_of(guess, pb, pa);
        if (in.size() > best.size()) {
            best = std::move(in);
            best_pose = guess;
            const double share = static_cast<double>(best.size()) / n;
            const double miss = 1 - share * share * share;
            if (miss < 1e-12)
                break;
            rounds = std::min(kRansacRounds, static_cast<int>(std::ceil(std::log(1e-3) / std::log(miss))));
        }
        if (static_cast<int>(best.size()) == n)
            break;
    }
    for (int round = 0; round < 5 && static_cast<int>(best.size()) >= kMinEdgeInliers; ++round) {
        Pose refit;
        if (!FitRigid(&refit, pb, pa, best))
            break;
        std::vector<int> in = inliers_of(refit, pb, pa);
        if (in.size() < best.size())
            break;
        const bool same = in == best;
        best = std::move(in);
        best_pose = refit;
        if (same)
            break;
    }
    if (static_cast<int>(best.size()) >= kMinEdgeInliers) {
        edge.a_from_b = best_pose;
        edge.inliers = static_cast<int>(best.size());
    }
    return edge;
}

// The robust position of a sample from its views' positions in the world:
// the coordinate-wise median, then the mean of the views that agree with it.
// Marks the views; returns the number that agree.
int place(Room &room, int sample, Vec3 *position)
{
    std::vector<int> used;
    std::vector<Vec3> world;
    for (int v : room.views_of_sample[sample]) {
        View &view = room.views[v];
        view.inlier = false;
        if (view.candidates == 0 || !room.stations[view.slot].linked)
            continue;
        used.push_back(v);
        world.push_back(Apply(room.stations[view.slot].world_from_station, view.centre));
    }
    if (used.size() < 2)
        return 0;
    Vec3 median{};
    for (int k = 0; k < 3; ++k) {
        std::vector<double> c;
        for (const Vec3 &p : world)
            c.push_back(p[k]);
        std::sort(c.begin(), c.end());
        const std::size_t m = c.size();
        median[k] = m % 2 ? c[m / 2] : 0.5 * (c[m / 2 - 1] + c[m / 2]);
    }
    Vec3 sum{};
    int agree = 0;
    for (std::size_t i = 0; i < used.size(); ++i) {
        View &view = room.views[used[i]];
        if (Norm(world[i] - median) < agreement(view.centre)) {
            view.inlier = true;
            sum = sum + world[i];
            ++agree;
        }
    }
    if (agree < 2) {
        for (int v : used)
            room.views[v].inlier = false;
        return 0;
    }
    *position = (1.0 / agree) * sum;
    return agree;
}

// An orthonormal pair across the unit vector m.
void across(const Vec3 &m, Vec3 *e1, Vec3 *e2)
{
    const Vec3 helper = std::fabs(m[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    *e1 = Normalized(Cross(m, helper));
    *e2 = Cross(m, *e1);
}

// How far the shape of the board at world_from_board is from what the view
// saw, in squared radians: both sets of sensor directions as points of the
// plane across the view's mean direction, centred, the predicted ones
// scaled and turned to fit (a similarity, which takes up errors of the
// start in the board's range and the station's roll).
double shape_misfit(const Room &room, const View &view, const Pose &world_from_board)
{
    const Station &station = room.stations[view.slot];
    const Pose station_from_board = Compose(Inverse(station.world_from_station), world_from_board);
    Vec3 m{};
    for (const Ray &ray : view.rays)
        m = m + ray.direction;
    m = Normalized(m);
    Vec3 e1, e2;
    across(m, &e1, &e2);
    const auto plane = [&](const Vec3 &d) { return std::complex<double>(Dot(d, e1), Dot(d, e2)) / Dot(d, m); };
    const std::size_t n = view.rays.size();
    std::vector<std::complex<double>> seen(n), predicted(n);
    std::complex<double> seen_mean, predicted_mean;
    for (std::size_t i = 0; i < n; ++i) {
        seen[i] = plane(view.rays[i].direction);
        const Vec3 p = Apply(station_from_board, room.board.layout[view.rays[i].sensor]);
        if (!(Dot(p, m) > 0))
            return std::numeric_limits<double>::infinity();
        predicted[i] = plane(p);
        seen_mean += seen[i];
        predicted_mean += predicted[i];
    }
    seen_mean /= static_cast<double>(n);
    predicted_mean /= static_cast<double>(n);
    std::complex<double> cross, power;
    for (std::size_t i = 0; i < n; ++i) {
        seen[i] -= seen_mean;
        predicted[i] -= predicted_mean;
        cross += std::conj(predicted[i]) * seen[i];
        power += std::norm(predicted[i]);
    }
    if (!(power.real() > 0))
        return std::numeric_limits<double>::infinity();
    const std::complex<double> k = cross / power.real();
    double misfit = 0;
    for (std::size_t i = 0; i < n; ++i)
        misfit += std::norm(seen[i] - k * predicted[i]);
    return misfit;
}

// How far the view's rays lie from the direction in which it would see a
// board centred at p of the world, less the board's own angular radius:
// the largest angle but one (one ray may be a reflection) when the view has
// three rays or more.
double direction_misfit(const Room &room, const View &view, const Vec3 &p)
{
    const Pose &pose = room.stations[view.slot].world_from_station;
    const Vec3 to = Transposed(pose.R) * (p - pose.t);
    const Vec3 predicted = Normalized(to);
    double radius = 0;
    for (const Vec3 &q : room.board.layout)
        radius = std::max(radius, Norm(q - room.board.centre));
    std::vector<double> angles;
    for (const Ray &ray : view.rays)
        angles.push_back(std::acos(std::min(1.0, Dot(ray.direction, predicted))));
    std::sort(angles.begin(), angles.end());
    const double angle = angles.size() >= 3 ? angles[angles.size() - 2] : angles.back();
    return std::max(0.0, angle - radius * room.layout_scale / Norm(to));
}

// A sample whose posed views do not agree, or that only one station saw
// with a pose: the position of one posed view that every other view of a
// linked station sees in the direction it measured (within kDirection),
// the one that fits them best. A board pose thrown off by one reflected
// sensor is off mostly in range, which the other directions show.
bool place_by_direction(Room &room, int sample, Vec3 *position)
{
    constexpr double kDirection = 0.01; // radians
    std::vector<int> views;
    for (int v : room.views_of_sample[sample])
        if (room.stations[room.views[v].slot].linked && !room.views[v].rays.empty())
            views.push_back(v);
    double best = kDirection;
    int chosen = -1;
    for (int candidate : views) {
        const View &from = room.views[candidate];
        if (from.candidates == 0)
            continue;
        const Vec3 p = Apply(room.stations[from.slot].world_from_station, from.centre);
        double worst = 0;
        int others = 0;
        for (int v : views) {
            if (v == candidate)
                continue;
            worst = std::max(worst, direction_misfit(room, room.views[v], p));
            ++others;
        }
        if (others > 0 && worst < best) {
            best = worst;
            chosen = candidate;
            *position = p;
        }
    }
    if (chosen < 0)
        return false;
    for (int v : views) {
        View &view = room.views[v];
        view.inlier = direction_misfit(room, view, *position) < kDirection;
    }
    room.views[chosen].inlier = true;
    return true;
}

} // namespace

void LinkStations(Room &room)
{
    const int slots = static_cast<int>(room.stations.size());
    // Per station, the views with a pose, by sample (views are in sample order).
    std::vector<std::vector<int>> posed(slots);
    for (std::size_t v = 0; v < room.views.size(); ++v)
        if (room.views[v].candidates > 0)
            posed[room.views[v].slot].push_back(static_cast<int>(v));

    std::vector<Edge> edges;
    for (int a = 0; a < slots; ++a)
        for (int b = a + 1; b < slots; ++b) {
            std::vector<Vec3> pa, pb;
            auto ia = posed[a].begin(), ib = posed[b].begin();
            while (ia != posed[a].end() && ib != posed[b].end()) {
                const int sa = room.views[*ia].sample, sb = room.views[*ib].sample;
                if (sa < sb) {
                    ++ia;
                } else if (sb < sa) {
                    ++ib;
                } else {
                    pa.push_back(room.views[*ia].centre);
                    pb.push_back(room.views[*ib].centre);
                    ++ia;
                    ++ib;
                }
            }
            Edge edge = relate(a, b, pa, pb);
            if (edge.inliers > 0)
                edges.push_back(edge);
        }
    if (edges.empty())
        throw RoomError("no two stations share enough samples to be linked (at least " +
                        std::to_string(kMinEdgeInliers) + " with a board pose from each)");

    // The root: the station with the most votes over its edges.
    std::vector<int> votes(slots, 0);
    for (const Edge &e : edges) {
        votes[e.a] += e.inliers;
        votes[e.b] += e.inliers;
    }
    const int root = static_cast<int>(std::max_element(votes.begin(), votes.end()) - votes.begin());

    // Prim's maximum spanning tree, from the root outwards.
    room.stations[root].linked = true;
    room.stations[root].world_from_station = Pose{};
    using Candidate = std::pair<int, int>; // inliers, edge index
    std::priority_queue<Candidate> frontier;
    const auto offer = [&](int slot) {
        for (std::size_t e = 0; e < edges.size(); ++e)
            if (edges[e].a == slot || edges[e].b == slot)
                frontier.push({edges[e].inliers, static_cast<int>(e)});
    };
    offer(root);
    int linked = 1;
    while (!frontier.empty()) {
        const Edge &e = edges[frontier.top().second];
        frontier.pop();
        const bool a_in = room.stations[e.a].linked, b_in = room.stations[e.b].linked;
        if (a_in == b_in)
            continue;
        if (a_in) {
            room.stations[e.b].world_from_station = Compose(room.stations[e.a].world_from_station, e.a_from_b);
            room.stations[e.b].linked = true;
            offer(e.b);
        } else {
            room.stations[e.a].world_from_station =
                Compose(room.stations[e.b].world_from_station, Inverse(e.a_from_b));
            room.stations[e.a].linked = true;
            offer(e.a);
        }
        ++linked;
    }
    room.Progress("start: " + std::to_string(linked) + " of " + std::to_string(slots) + " stations linked over " +
                  std::to_string(edges.size()) + " pairs");

    // Alternating averages: the samples' positions from the stations, then
    // each station (but the root) fitted to the samples it saw.
    const int n_samples = static_cast<int>(room.samples.size());
    std::vector<Vec3> position(n_samples);
    std::vector<bool> placed(n_samples);
    for (int round = 0; round < kAveragingRounds; ++round) {
        for (int s = 0; s < n_samples; ++s)
            placed[s] = place(room, s, &position[s]) >= 2;
        for (int slot = 0; slot < slots; ++slot) {
            if (slot == root || !room.stations[slot].linked)
                continue;
            std::vector<Vec3> p, q;
            std::vector<int> all;
            for (int v : posed[slot]) {
                const View &view = room.views[v];
                if (!view.inlier || !placed[view.sample])
                    continue;
                all.push_back(static_cast<int>(p.size()));
                p.push_back(view.centre);
                q.push_back(position[view.sample]);
            }
            Pose fit;
            if (FitRigid(&fit, p, q, all))
                room.stations[slot].world_from_station = fit;
        }
    }
    int placed_count = 0, by_direction = 0, disagreeing = 0;
    for (int s = 0; s < n_samples; ++s) {
        SampleState &state = room.samples[s];
        state.linked = place(room, s, &position[s]) >= 2;
        if (!state.linked && place_by_direction(room, s, &position[s])) {
            state.linked = true;
            ++by_direction;
        }
        placed_count += state.linked;
        state.world_from_board.t = position[s]; // the centre, for PlaceSamples
        // A sample seen with a pose by two linked stations that do not agree
        // is an outlier.
        if (!state.linked) {
            int posed_views = 0;
            for (int v : room.views_of_sample[s])
                posed_views += room.views[v].candidates > 0 && room.stations[room.views[v].slot].linked;
            state.rejected = posed_views >= 2;
            disagreeing += state.rejected;
        }
    }
    room.Progress("start: " + std::to_string(placed_count) + " samples placed (" + std::to_string(by_direction) +
                  " by one view's position and the others' directions), " + std::to_string(disagreeing) +
                  " whose views disagree");
}

void PlaceSamples(Room &room)
{
    const double noise = room.start_noise > 0 ? room.start_noise : 1e-4;
    const double variance = noise * noise;
    int ambiguous = 0;
    for (std::size_t s = 0; s < room.samples.size(); ++s) {
        SampleState &state = room.samples[s];
        if (!state.linked)
            continue;
        const Vec3 centre = state.world_from_board.t;
        struct Option {
            Mat33 R;
            double cost;
        };
        std::vector<Option> options;
        for (int v : room.views_of_sample[s]) {
            const View &view = room.views[v];
            if (!view.inlier)
                continue;
            for (int c = 0; c < view.candidates; ++c)
                options.push_back({room.stations[view.slot].world_from_station.R * view.board[c].R, 0});
        }
        for (Option &option : options) {
            const Pose pose{option.R, centre - option.R * room.board.centre};
            for (int v : room.views_of_sample[s]) {
                const View &view = room.views[v];
                if (!view.inlier || view.rays.size() < 3)
                    continue;
                const double n = static_cast<double>(view.rays.size());
                option.cost += std::min(shape_misfit(room, view, pose) / variance, 25 * n);
            }
        }
        const auto best = std::min_element(options.begin(), options.end(),
                                           [](const Option &a, const Option &b) { return a.cost < b.cost; });
        // The best option of another orientation: one more than 10 degrees
        // away that fits within 16 (four noise deviations squared) is as good.
        double rival = std::numeric_limits<double>::infinity();
        for (const Option &option : options)
            if (RotationDistance(option.R, best->R) > 10 * kDegree)
                rival = std::min(rival, option.cost);
        state.world_from_board = {best->R, centre - best->R * room.board.centre};
        if (room.board.planar && rival - best->cost < 16) {
            state.ambiguous = true;
            ++ambiguous;
        }
    }
    if (ambiguous > 0)
        room.Progress("start: " + std::to_string(ambiguous) + " samples left out, their mirror undecided");
}

} // namespace orthopose::room::detail
