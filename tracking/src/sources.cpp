// SPDX-License-Identifier: MIT
#include <orthopose/tracking/sources.h>

#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include <orthopose/formats/npy.h>

namespace orthopose::tracking {

namespace {

// Turns recorded event logs, a system configuration and track files into the tracker's inputs and
// reference tracks. The log readers look up an event type by name, resolve its fields once, then
// walk the events in log order, converting times to seconds and sensor values by a scale factor. A
// log that lacks a type or field yields an empty result, whereas the configuration and file
// readers throw when they find nothing usable or a wrong layout.
constexpr double kStandardGravity = 9.80665;

// Microsecond counts up to 2^53 convert exactly, so the division is the only rounding.
double Seconds(std::uint64_t microseconds) { return double(microseconds) / 1e6; }

// The indices of the fields x, y, z of a type, or nothing when it lacks one.
std::optional<std::array<int, 3>> Fields(const formats::EventType &type, const std::string &prefix)
{
    std::array<int, 3> index;
    const char *axes[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k) {
        // The prefix carries its own dot: "gyro." looks for gyro.x, gyro.y and gyro.z, an empty
        // prefix for plain x, y and z. A negative index means the field is absent.
        index[k] = type.fieldIndex(prefix + axes[k]);
        if (index[k] < 0)
            return std::nullopt;
    }
    return index;
}

// The indices must come from Fields for the type of this very event, since they are used without a
// further check.
Vec3 Values(const formats::Event &e, const std::array<int, 3> &index, double scale)
{
    Vec3 v;
    for (int k = 0; k < 3; ++k)
        v[k] = scale * formats::ToDouble(e.values[std::size_t(index[k])]);
    return v;
}

// Gives positions only; orientation, sigma and status stay at the defaults of PoseRecord. A
// missing type or axis gives an empty track, not an error.
PoseTrack PositionsOf(const formats::EventLog &log, const char *type_name, const std::string &prefix)
{
    PoseTrack track;
    const auto type = log.findType(type_name);
    if (!type)
        return track;
    const auto index = Fields(*type, prefix);
    if (!index)
        return track;
    for (const formats::Event &e : log.events)
        if (e.type == type) {
            PoseRecord r;
            r.time = Seconds(e.timestamp);
            r.position = Values(e, *index, 1);
            // Events with a non-finite coordinate are left out, so the track may be shorter than
            // the number of events.
            if (r.has_position())
                track.push_back(r);
        }
    return track;
}

} // namespace

std::vector<Measurement> MeasurementsFromLog(const formats::EventLog &log)
{
    std::vector<Measurement> out;
    for (const formats::LhAngle &a : log.lhAngles())
        out.push_back({Seconds(a.timestamp), a.basestation, a.sensor, a.sweep, a.angle});
    return out;
}

// Gyro values are scaled from degrees to radians and accelerations from multiples of standard
// gravity to m/s^2, whichever event type they come from.
std::vector<ImuSample> ImuFromLog(const formats::EventLog &log)
{
    constexpr double kRadPerDeg = std::numbers::pi / 180;
    std::vector<ImuSample> out;
    const auto gyro_type = log.findType("estGyroscope");
    const auto accel_type = log.findType("estAcceleration");
    const auto gyro_fields = gyro_type ? Fields(*gyro_type, "gyro.") : std::nullopt;
    const auto accel_fields = accel_type ? Fields(*accel_type, "acc.") : std::nullopt;
    // The separate estimate events take precedence. One of the two is enough to choose this path,
    // and fixedFrequency is then not read, so the same motion is not delivered twice.
    if (gyro_fields || accel_fields) {
        for (const formats::Event &e : log.events) {
            ImuSample s;
            s.time = Seconds(e.timestamp);
            // Each event here carries one sensor, so a sample has exactly one of its flags set,
            // and gyro and accelerometer samples alternate as the log has them.
            if (gyro_fields && e.type == gyro_type) {
                s.has_gyro = true;
                s.gyro = Values(e, *gyro_fields, kRadPerDeg);
            } else if (accel_fields && e.type == accel_type) {
                s.has_accel = true;
                s.accel = Values(e, *accel_fields, kStandardGravity);
            } else {
                // Events of other types must not reach the push_back below, which would add a
                // sample with neither flag.
                continue;
            }
            out.push_back(s);
        }
        return out;
    }
    const auto fixed = log.findType("fixedFrequency");
    if (!fixed)
        return out;
    const auto g = Fields(*fixed, "gyro."), a = Fields(*fixed, "acc.");
    if (!g && !a)
        return out;
    // Here one event holds both sensors, so a single sample with one time can carry the two
    // together.
    for (const formats::Event &e : log.events)
        if (e.type == fixed) {
            ImuSample s;
            s.time = Seconds(e.timestamp);
            if (g) {
                s.has_gyro = true;
                s.gyro = Values(e, *g, kRadPerDeg);
            }
            if (a) {
                s.has_accel = true;
                s.accel = Values(e, *a, kStandardGravity);
            }
            out.push_back(s);
        }
    return out;
}

PoseTrack CrossingBeamsFromLog(const formats::EventLog &log) { return PositionsOf(log, "lhCrossingBeam", ""); }

PoseTrack StateEstimatesFromLog(const formats::EventLog &log)
{
    return PositionsOf(log, "fixedFrequency", "stateEstimate.");
}

// The span from the first switch to mode 1 up to the last switch to mode 0 after it; nothing when
// either is missing.
std::optional<std::pair<double, double>> MarkerWindow(const formats::EventLog &log)
{
    const auto type = log.findType("activeMarkerModeChanged");
    if (!type || type->fieldIndex("mode") < 0)
        return std::nullopt;
    std::optional<double> on, off;
    for (const formats::Event &e : log.events)
        if (e.type == type) {
            const double mode = e.number("mode");
            // on is set once while off is overwritten each time. Modes 0, 1, 0, 1, 0 at 1, 2, 5, 6
            // and 9 s give (2, 9): the 0 at 1 s is ignored because on is not yet set.
            if (mode == 1 && !on)
                on = Seconds(e.timestamp);
            else if (mode == 0 && on)
                off = Seconds(e.timestamp);
        }
    if (!on || !off)
        return std::nullopt;
    return std::pair{*on, *off};
}

#ifdef ORTHOPOSE_TRACKING_HAS_SYSTEM_CONFIG
Room RoomFromConfig(const formats::SystemConfig &config)
{
    Room room;
    for (const auto &[id, geometry] : config.geos) {
        // A station with a geometry but no calibration is passed over; the exception below comes
        // only if none is left.
        if (!config.calibs.count(id))
            continue;
        Mat33 R;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                R[r][c] = geometry.rotation[std::size_t(r)][std::size_t(c)];
        // Room::Add checks id, generation and rotation, so a bad geometry in the configuration
        // ends in its std::invalid_argument.
        room.Add(id, config.model(id), {geometry.origin[0], geometry.origin[1], geometry.origin[2]}, R);
    }
    if (room.empty())
        throw std::invalid_argument("the system configuration has no station with both a calibration and a geometry");
    return room;
}
#endif

PoseTrack ReadMocapTrack(const std::filesystem::path &path)
{
    const formats::NpyArray array = formats::ReadNpy(path);
    // The shape must be tested before the columns are read by fixed index below.
    if (array.shape.size() != 2 || array.shape[1] != 4) {
        // Left open here; the message adds the closing bracket, giving for example "(100, 7),
        // expected (N, 4)".
        std::string shape = "(";
        for (std::size_t i = 0; i < array.shape.size(); ++i)
            shape += (i ? ", " : "") + std::to_string(array.shape[i]);
        throw formats::NpyError(path.string(), 0,
                                "the array's shape is " + shape + "), expected (N, 4): time (ms), x, y, z");
    }
    PoseTrack track;
    for (std::size_t r = 0; r < array.rows(); ++r) {
        // A row with any non-finite value, its time included, is dropped whole, so each record has
        // a usable time and position.
        bool finite = true;
        for (std::size_t c = 0; c < 4; ++c)
            finite = finite && std::isfinite(array.at(r, c));
        if (!finite)
            continue;
        PoseRecord rec;
        // The file counts in milliseconds, the track in seconds: 2500 becomes 2.5.
        rec.time = array.at(r, 0) / 1000;
        rec.position = {array.at(r, 1), array.at(r, 2), array.at(r, 3)};
        track.push_back(rec);
    }
    return track;
}

// The extension is compared exactly, so ".NPY" is read as CSV, as is any other name.
PoseTrack ReadTrackFile(const std::filesystem::path &path)
{
    return path.extension() == ".npy" ? ReadMocapTrack(path) : ReadPoseCsv(path);
}

} // namespace orthopose::tracking
