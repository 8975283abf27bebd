// SPDX-License-Identifier: MIT
#include <orthopose/tracking/pose.h>
#include <orthopose/tracking/room.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orthopose::tracking {

using namespace linalg;

// Holds the stations of a room with their frame changes, the sensor layouts of a tracked body, and
// the words for pose statuses. Room::Add checks a station's pose and derives from it the rotation
// from world to station frame, which the two conversions here then apply. Stations are stored in
// the order they were added, with a separate index from id to place. Layout files and bad stations
// are refused by exceptions whose text names the line or the station.
Vec3 TrackedStation::ToStation(const Vec3 &p_world) const { return S_from_world * (p_world - origin); }

// The transpose of a rotation is its inverse. A direction has no place, so the origin is not
// added.
Vec3 TrackedStation::DirectionToWorld(const Vec3 &d_S) const { return Transposed(S_from_world) * d_S; }

// Everything that is not LH1 gets the LH2 value; Room::Add refuses other generations before it
// asks.
double DefaultAngleSigma(StationGeneration generation)
{
    return generation == STATION_LH1 ? kLh1AngleSigma : kLh2AngleSigma;
}

// All checks come before the first change to the room, so a refused station leaves it as it was.
void Room::Add(int id, const StationModel &model, const Vec3 &origin, const Mat33 &world_from_E, double sigma)
{
    const std::string what = "Room::Add: station " + std::to_string(id) + ": ";
    if (id < 0 || id > 4095)
        throw std::invalid_argument(what + "the id must be in [0, 4095]");
    if (Find(id))
        throw std::invalid_argument(what + "added twice");
    if (model.generation != STATION_LH1 && model.generation != STATION_LH2)
        throw std::invalid_argument(what + "generation " + std::to_string(int(model.generation)) +
                                    ", expected 1 (LH1) or 2 (LH2)");
    // A sigma of zero passes on purpose: it selects the default of the generation further down.
    bool finite = std::isfinite(sigma) && sigma >= 0;
    for (int r = 0; r < 3; ++r) {
        finite = finite && std::isfinite(origin[r]);
        for (int c = 0; c < 3; ++c)
            finite = finite && std::isfinite(world_from_E[r][c]);
    }
    if (!finite)
        throw std::invalid_argument(what + "a value of its pose or its sigma is not finite (or sigma is negative)");
    const Mat33 RtR = Transposed(world_from_E) * world_from_E;
    double worst = std::fabs(Determinant(world_from_E) - 1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            worst = std::fmax(worst, std::fabs(RtR[r][c] - (r == c ? 1 : 0)));
    if (worst > 1e-6)
        throw std::invalid_argument(what + "its rotation is not a proper rotation (off by " + std::to_string(worst) +
                                    ")");

    TrackedStation s;
    s.id = id;
    s.model = model;
    StationPrepare(&s.prepared, &model);
    s.origin = origin;
    s.world_from_E = world_from_E;
    Mat33 S_from_E;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            S_from_E[r][c] = StationFromEcosystemRotation[r][c];
    // Read from right to left: world to E by the transposed pose, then E to S by the fixed
    // rotation.
    s.S_from_world = S_from_E * Transposed(world_from_E);
    s.sigma = sigma > 0 ? sigma : DefaultAngleSigma(model.generation);
    // Ids without a station hold -1. Adding id 5 to an empty room makes six entries, the first
    // five of them -1.
    if (index_.size() <= std::size_t(id))
        index_.resize(std::size_t(id) + 1, -1);
    // The size before push_back is the place the new station will take, so these two steps must
    // keep their order.
    index_[std::size_t(id)] = int(stations_.size());
    stations_.push_back(s);
}

// The corners of a 0.03 by 0.015 rectangle centred on the body's origin, in the plane z = 0.
Body ReceiverBoard()
{
    return Body{{{-0.015, 0.0075, 0}, {-0.015, -0.0075, 0}, {0.015, 0.0075, 0}, {0.015, -0.0075, 0}}};
}

Body ReadBodyLayout(const std::filesystem::path &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(path.string() + ": cannot open the layout");
    Body body;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path.string() + ": line " + std::to_string(number) + ": ";
        std::vector<double> values;
        std::size_t i = 0;
        // Commas count as blanks, and so does '\r', which lets files with CRLF line ends through.
        const auto blank = [&](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
        while (i < line.size() && blank(line[i]))
            ++i;
        // A '#' starts a comment only as the first non-blank character; after numbers, as in "1 2
        // 3 # top", it is refused as not a number.
        if (i == line.size() || line[i] == '#')
            continue;
        while (i < line.size()) {
            std::size_t j = i;
            while (j < line.size() && !blank(line[j]))
                ++j;
            double v = 0;
            const auto [ptr, ec] = std::from_chars(line.data() + i, line.data() + j, v);
            // from_chars also accepts "nan" and "inf", hence the separate test for finite values.
            if (ec != std::errc() || ptr != line.data() + j || !std::isfinite(v))
                throw std::runtime_error(where + "expected a number, found \"" + line.substr(i, j - i) + "\"");
            values.push_back(v);
            i = j;
            while (i < line.size() && blank(line[i]))
                ++i;
        }
        if (values.size() != 3 && values.size() != 6)
            throw std::runtime_error(where + "expected \"x y z\" or \"x y z nx ny nz\", found " +
                                     std::to_string(values.size()) + " numbers");
        // The optional normal is parsed and must be valid, but only the position is kept.
        body.sensors.push_back({values[0], values[1], values[2]});
    }
    // getline also stops at the normal end of the file; only bad() tells a real read error from
    // that.
    if (in.bad())
        throw std::runtime_error(path.string() + ": cannot read the layout");
    if (body.sensors.empty())
        throw std::runtime_error(path.string() + ": the layout has no sensor");
    return body;
}

namespace {
// One table serves both directions, so each word written reads back as the same status.
constexpr std::pair<PoseStatus, std::string_view> kWords[] = {
    {PoseStatus::kOk, "ok"},
    {PoseStatus::kPositionOnly, "position_only"},
    {PoseStatus::kTooFew, "too_few"},
    {PoseStatus::kDegenerate, "degenerate"},
    {PoseStatus::kNoConvergence, "no_convergence"},
};
} // namespace

std::string_view StatusWord(PoseStatus status)
{
    for (const auto &[s, word] : kWords)
        if (s == status)
            return word;
    // A status outside the table; StatusFromWord does not accept this word back.
    return "unknown";
}

std::optional<PoseStatus> StatusFromWord(std::string_view word)
{
    for (const auto &[s, w] : kWords)
        if (w == word)
            return s;
    return std::nullopt;
}

// The position takes rows 3 to 5 of the covariance, so its variances are the last three of these
// diagonal entries.
Vec3 PoseEstimate::PositionSigma() const
{
    return {std::sqrt(covariance[3][3]), std::sqrt(covariance[4][4]), std::sqrt(covariance[5][5])};
}

} // namespace orthopose::tracking
