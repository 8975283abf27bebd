// SPDX-License-Identifier: MIT
#include <orthopose/tracking/crossing_beams.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model.h"

namespace orthopose::tracking {

using namespace linalg;

// Estimates one position from a frame of angle measurements by crossing the beams of two stations.
// It gathers the angles per station, takes the first two stations by id that have a full set,
// averages their corrected angles over the sensors into one direction each, and returns the
// midpoint between the two lines where they come closest. There is no result with fewer than two
// such stations or with nearly parallel lines. ToRecord turns the result into a PoseRecord.
std::optional<CrossingBeam> SolveCrossingBeam(const Room &room, const Body &body, std::span<const Measurement> frame)
{
    const std::size_t n_sensors = body.sensors.size();
    // The latest raw angle of each sensor and sweep, per station.
    struct Seen {
        std::vector<double> angle, time;
        std::vector<std::uint8_t> have;
    };
    std::vector<Seen> seen(room.stations().size());
    for (Seen &s : seen) {
        s.angle.assign(2 * n_sensors, 0);
        s.time.assign(2 * n_sensors, 0);
        s.have.assign(2 * n_sensors, 0);
    }
    for (const Measurement &m : frame) {
        const TrackedStation *station = room.Find(m.station);
        if (!station || m.sensor < 0 || std::size_t(m.sensor) >= n_sensors || (m.sweep != 0 && m.sweep != 1) ||
            !std::isfinite(m.angle))
            continue;
        // The pointer difference gives the station's index, which relies on Find returning a
        // pointer into room.stations().
        Seen &s = seen[std::size_t(station - room.stations().data())];
        // Sensor 3, sweep 1 goes to slot 7. A repeated measurement overwrites the slot, so the
        // last one in frame order counts.
        const std::size_t k = 2 * std::size_t(m.sensor) + std::size_t(m.sweep);
        s.angle[k] = m.angle;
        s.time[k] = m.time;
        s.have[k] = 1;
    }
    std::vector<std::size_t> order(room.stations().size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorting by id makes the choice of stations independent of their order in the room.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return room.stations()[a].id < room.stations()[b].id; });

    Vec3 origins[2], directions[2];
    int ids[2];
    int found = 0;
    double time_sum = 0;
    std::size_t time_count = 0;
    for (std::size_t index : order) {
        if (found == 2)
            break;
        const TrackedStation &station = room.stations()[index];
        const Seen &s = seen[index];
        if (std::find(s.have.begin(), s.have.end(), 0) != s.have.end())
            continue;
        double mean[2] = {0, 0};
        bool ok = true;
        for (std::size_t i = 0; i < n_sensors && ok; ++i) {
            const double raw[2] = {s.angle[2 * i], s.angle[2 * i + 1]};
            double ideal[2];
            ok = StationCorrectAngles(ideal, &station.model, raw) != 0;
            mean[0] += ideal[0] / double(n_sensors);
            mean[1] += ideal[1] / double(n_sensors);
        }
        if (!ok)
            continue;
        Vec3 d_S;
        StationIdealDirection(d_S.data(), station.model.generation, mean);
        origins[found] = station.origin;
        directions[found] = Normalized(station.DirectionToWorld(d_S));
        ids[found] = station.id;
        for (double t : s.time)
            time_sum += t;
        time_count += s.time.size();
        ++found;
    }
    if (found < 2)
        return std::nullopt;
    // The closest points o0 + a d0 and o1 + b d1.
    const Vec3 w = origins[0] - origins[1];
    const double b = Dot(directions[0], directions[1]);
    const double d = Dot(directions[0], w), e = Dot(directions[1], w);
    // With unit directions this is the squared sine of the angle between the lines, so the limit
    // is about 1e-6 rad. The negated test also turns away NaN.
    const double denominator = 1 - b * b;
    if (!(denominator > 1e-12))
        return std::nullopt;
    // Lines from (0,0,0) along x and from (2,-3,1) along y give sa = 2 and sb = 3, so the points
    // are (2,0,0) and (2,0,1): position (2,0,0.5), delta 1.
    const double sa = (b * e - d) / denominator, sb = (e - b * d) / denominator;
    const Vec3 pa = origins[0] + sa * directions[0], pb = origins[1] + sb * directions[1];
    CrossingBeam beam;
    beam.time = time_sum / double(time_count);
    beam.position = 0.5 * (pa + pb);
    beam.delta = Norm(pa - pb);
    beam.stations[0] = ids[0];
    beam.stations[1] = ids[1];
    return beam;
}

PoseRecord ToRecord(const CrossingBeam &beam)
{
    // The orientation is not set here, and delta and the station ids are not carried over.
    PoseRecord r;
    r.time = beam.time;
    r.position = beam.position;
    r.status = PoseStatus::kOk;
    return r;
}

} // namespace orthopose::tracking
