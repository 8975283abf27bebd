// SPDX-License-Identifier: MIT
#include <orthopose/formats/event_log_import.h>

#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace orthopose::formats {
namespace {

// The angle events and the names of their fields: sensor, station, sweep,
// raw angle.
struct AngleEvent {
    const char *type;
    std::array<const char *, 4> fields;
};
constexpr AngleEvent kAngleEvents[] = {
    {"lhAngle", {"sensor", "basestation", "sweep", "angle"}},
    {"estSweepAngle", {"sensorId", "baseStationId", "sweepId", "sweepAngle"}},
};

// The estimate events and the names of their x, y, z.
struct EstimateEvent {
    const char *type;
    std::array<const char *, 3> fields;
    EstimateSource source;
};
constexpr EstimateEvent kEstimateEvents[] = {
    {"lhCrossingBeam", {"x", "y", "z"}, EstimateSource::CrossingBeam},
    {"fixedFrequency", {"stateEstimate.x", "stateEstimate.y", "stateEstimate.z"}, EstimateSource::Kalman},
};

// How the events of one declared type are read: as measurements (angle set)
// or as estimates, through the indices of their fields.
struct Binding {
    // bind() sets exactly one of the two pointers, and ImportEventLog picks the kind of record to
    // build by testing angle.
    const AngleEvent *angle = nullptr;
    const EstimateEvent *estimate = nullptr;
    // Positions within the type's fields, in the order of the table's names and not of the log. A
    // type declared as angle, sensor, basestation, sweep gives {1, 2, 3, 0}. Estimates use the
    // first three entries.
    std::array<std::size_t, 4> index{};
};

// Codes other than these two count as integers.
bool is_integer_code(char code) { return code != 'f' && code != 'd'; }

// Matches a declared type to the tables by its exact name. An unlisted name gives nullopt and its
// events are ignored. A listed name with unusable fields throws, even when the log has no event of
// that type, because the check runs on declarations.
std::optional<Binding> bind(const EventType &type, const std::string &source)
{
    for (const AngleEvent &kind : kAngleEvents) {
        if (type.name != kind.type)
            continue;
        Binding b;
        b.angle = &kind;
        for (std::size_t k = 0; k < 4; ++k) {
            const int i = type.fieldIndex(kind.fields[k]);
            if (i < 0)
                throw EventLogError(source, type.offset,
                                    "expected a variable " + std::string(kind.fields[k]) + " in event type '" +
                                        type.name + "'");
            if (k < 3 && !is_integer_code(type.fields[std::size_t(i)].code))
                throw EventLogError(source, type.offset,
                                    "expected an integer variable " + std::string(kind.fields[k]) +
                                        " in event type '" + type.name + "', found type code '" +
                                        type.fields[std::size_t(i)].code + "'");
            b.index[k] = std::size_t(i);
        }
        return b;
    }
    for (const EstimateEvent &kind : kEstimateEvents) {
        if (type.name != kind.type)
            continue;
        Binding b;
        b.estimate = &kind;
        int found = 0;
        std::string missing;
        // All three names are looked up before anything is decided, so that the error can list
        // every missing one.
        for (std::size_t k = 0; k < 3; ++k) {
            const int i = type.fieldIndex(kind.fields[k]);
            if (i < 0) {
                missing += (missing.empty() ? "" : ", ") + std::string(kind.fields[k]);
                continue;
            }
            ++found;
            b.index[k] = std::size_t(i);
        }
        if (found == 0)
            return std::nullopt; // a periodic record that logs no position
        // Some coordinates without the others are an error: x and y alone throw with "missing z".
        if (found < 3)
            throw EventLogError(source, type.offset,
                                "expected all of " + std::string(kind.fields[0]) + ", " + kind.fields[1] + ", " +
                                    kind.fields[2] + " in event type '" + type.name + "', missing " + missing);
        return b;
    }
    return std::nullopt;
}

// The integer value of a field, within lo to hi.
int ranged(const Event &e, std::size_t index, int lo, int hi, const std::string &source)
{
    const EventValue &v = e.values[index];
    const auto *u = std::get_if<std::uint64_t>(&v);
    const auto *s = std::get_if<std::int64_t>(&v);
    // The value is compared in its own 64-bit type before it is narrowed, so 4294967296 is refused
    // instead of wrapping to 0. The cast of lo to unsigned needs lo to be zero or more, as it is
    // in the calls here.
    if ((u && *u <= std::uint64_t(hi) && *u >= std::uint64_t(lo)) || (s && *s <= hi && *s >= lo))
        return u ? int(*u) : int(*s);
    const std::string found = u ? std::to_string(*u) : s ? std::to_string(*s) : "a floating-point value";
    throw EventLogError(source, e.offset,
                        "expected " + e.type->name + " " + e.type->fields[index].name + " " + std::to_string(lo) +
                            (hi == lo + 1 ? " or " : " to ") + std::to_string(hi) + ", found " + found);
}

double seconds(std::uint64_t microseconds) { return double(microseconds) / 1e6; }

} // namespace

// Works in two passes: the declared types are bound first, then the events are turned into
// measurements and estimates in log order. The counters in the result tell how many came from each
// kind of event. A malformed event throws, so no partial result is returned.
ImportedEventLog ImportEventLog(const EventLog &log)
{
    // Keyed by the address of the type, which an event shares with log.types, so names are
    // compared once per type and not once per event.
    std::unordered_map<const EventType *, Binding> bindings;
    for (const auto &type : log.types)
        if (const auto b = bind(*type, log.source))
            bindings.emplace(type.get(), *b);

    ImportedEventLog out;
    for (const Event &e : log.events) {
        const auto found = bindings.find(e.type.get());
        if (found == bindings.end())
            continue;
        const Binding &b = found->second;
        // The indices in the binding were checked against the declared fields, not against this
        // event's values, so the two sizes must agree before values is indexed.
        if (e.values.size() != e.type->fields.size())
            throw EventLogError(log.source, e.offset,
                                "a '" + e.type->name + "' event with " + std::to_string(e.values.size()) +
                                    " values for " + std::to_string(e.type->fields.size()) + " variables");
        if (b.angle) {
            Measurement m;
            m.time = seconds(e.timestamp);
            m.sensor = ranged(e, b.index[0], 0, kCaptureSensors - 1, log.source);
            m.station = ranged(e, b.index[1], 0, kCaptureStations - 1, log.source);
            m.sweep = ranged(e, b.index[2], 0, 1, log.source);
            m.angle = ToDouble(e.values[b.index[3]]);
            // A non-finite angle ends the import, unlike a non-finite estimate, which is counted
            // and dropped below.
            if (!std::isfinite(m.angle))
                throw EventLogError(log.source, e.offset,
                                    "expected a finite " + e.type->name + " " + b.angle->fields[3] + ", found " +
                                        std::to_string(m.angle));
            out.measurements.push_back(m);
            // The binding points into kAngleEvents, so comparing addresses tells the two kinds
            // apart. This relies on lhAngle staying the first entry of the table.
            ++(b.angle == &kAngleEvents[0] ? out.lhAngles : out.estSweepAngles);
        } else {
            PositionEstimate p;
            p.time = seconds(e.timestamp);
            p.source = b.estimate->source;
            p.x = ToDouble(e.values[b.index[0]]);
            p.y = ToDouble(e.values[b.index[1]]);
            p.z = ToDouble(e.values[b.index[2]]);
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
                // Skipped before push_back, so a dropped estimate is counted here and in neither
                // crossingBeams nor kalman.
                ++out.nonFiniteEstimates;
                continue;
            }
            out.estimates.push_back(p);
            ++(p.source == EstimateSource::CrossingBeam ? out.crossingBeams : out.kalman);
        }
    }
    return out;
}

} // namespace orthopose::formats
