// SPDX-License-Identifier: MIT
// The file formats: captures and position estimates as structured arrays,
// the receivers' SD-card event logs (any event type as columns of arrays,
// the lhAngle events, their sweep pairs) and their import into a capture.
#include "arrays.h"
#include "records.h"

#include <orthopose/formats/capture.h>
#include <orthopose/formats/event_log.h>
#include <orthopose/formats/event_log_import.h>
#include <orthopose/formats/position_estimates.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace orthopose::python {
namespace {

// Turns the library's estimates into the flat records that ESTIMATE_DTYPE describes, one row per
// estimate in the same order. It is the way out to numpy, and ToEstimates is the way back. An
// empty vector gives an empty vector.
std::vector<PositionEstimateRow> ToEstimateRows(const std::vector<formats::PositionEstimate> &estimates)
{
    std::vector<PositionEstimateRow> rows(estimates.size());
    for (std::size_t i = 0; i < estimates.size(); ++i) {
        const auto &e = estimates[i];
        // The initialiser is positional, so its order must follow the member order of
        // PositionEstimateRow. The enumeration is cast to a 32-bit integer, because a numpy record
        // field holds a plain number and not a C++ enumeration.
        rows[i] = PositionEstimateRow{e.time, std::int32_t(e.source), e.x, e.y, e.z};
    }
    return rows;
}

// The way back from ToEstimateRows, with a check on top, since a numpy array can hold any integer
// as its source. One bad row refuses the whole array, so callers get either every estimate or an
// exception.
std::vector<formats::PositionEstimate> ToEstimates(py::handle value, const char *name)
{
    const auto rows = ReadRecords<PositionEstimateRow>(value, name);
    std::vector<formats::PositionEstimate> out(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto &r = rows[i];
        // This test must come before the cast below, which would turn any integer into an
        // EstimateSource without complaint. The index in the message counts from 0, so a bad third
        // row is reported as "estimate 2".
        if (r.source != int(formats::EstimateSource::CrossingBeam) && r.source != int(formats::EstimateSource::Kalman))
            throw py::value_error(std::string(name) + ": estimate " + std::to_string(i) + " has source " +
                                  std::to_string(r.source) + ", which is no EstimateSource");
        out[i] = formats::PositionEstimate{r.time, formats::EstimateSource(r.source), r.x, r.y, r.z};
    }
    return out;
}

// Accepts one string or a sequence of strings. The empty tuple that the bindings use as their
// default becomes an empty vector, meaning no comment lines.
std::vector<std::string> Comments(py::handle value)
{
    // pybind11's conversion to a vector refuses a str, so a lone string needs its own branch. "lab
    // run" becomes one comment with that text, not seven comments of one letter.
    if (py::isinstance<py::str>(value))
        return {value.cast<std::string>()};
    return value.cast<std::vector<std::string>>();
}

// The columns of one event type: the timestamps, the offsets and one array
// per field (float64 for f d, int64 for b h i q, uint64 for B H I Q).
py::dict EventColumns(const formats::EventLog &log, const std::string &name)
{
    // The lookup gives null for an undeclared name, which must be ruled out here because the field
    // loop below reads through the pointer. A type that is declared but has no records passes and
    // yields columns of length 0.
    auto type = log.findType(name);
    if (!type)
        throw py::key_error("no event type \"" + name + "\" in " + (log.source.empty() ? "the log" : log.source));
    // Collecting the matching events first gives the length that every array needs and lets each
    // column loop skip the other types. The pointers stay valid because the log is const here and
    // its events are not moved.
    std::vector<const formats::Event *> events;
    for (const auto &event : log.events)
        if (event.type == type)
            events.push_back(&event);
    const auto n = py::ssize_t(events.size());
    py::array_t<std::uint64_t> timestamp(n), offset(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        timestamp.mutable_at(i) = events[std::size_t(i)]->timestamp;
        offset.mutable_at(i) = events[std::size_t(i)]->offset;
    }
    // A Python dict keeps insertion order, so the two fixed columns come first and the variables
    // follow in their declared order.
    py::dict columns;
    columns["timestamp"] = timestamp;
    columns["offset"] = offset;
    for (std::size_t f = 0; f < type->fields.size(); ++f) {
        // The argument serves only to pass a type: its value is ignored and T is taken from it.
        // Each stored value is a variant, so std::visit casts whichever alternative it holds to T,
        // and the column has one dtype whatever the stored width.
        auto fill = [&](auto tag) {
            using T = decltype(tag);
            py::array_t<T> column(n);
            for (py::ssize_t i = 0; i < n; ++i)
                column.mutable_at(i) = std::visit([](auto v) { return static_cast<T>(v); },
                                                  events[std::size_t(i)]->values[f]);
            return column;
        };
        // The dtype follows the declared code, not the stored values, so it is settled even when
        // there are no events. For example, -5 under code 'h' goes to an int64 column as -5, and
        // 65535 under 'H' goes to a uint64 column.
        const char code = type->fields[f].code;
        py::array column;
        if (code == 'f' || code == 'd')
            column = fill(double{});
        else if (code == 'b' || code == 'h' || code == 'i' || code == 'q')
            column = fill(std::int64_t{});
        else
            column = fill(std::uint64_t{});
        columns[py::str(type->fields[f].name)] = column;
    }
    return columns;
}

} // namespace

void BindFormats(py::module_ &m)
{
    // These registrations have to run before any py::dtype::of, ToRecords or ReadRecords on the
    // same structs, which look the layout up. The member names become the field names seen in
    // Python, so renaming one changes the module's interface.
    PYBIND11_NUMPY_DTYPE(formats::Measurement, time, station, sensor, sweep, angle);
    PYBIND11_NUMPY_DTYPE(PositionEstimateRow, time, source, x, y, z);
    PYBIND11_NUMPY_DTYPE(formats::LhAngle, sensor, basestation, sweep, angle, correctedAngle, timestamp, offset);
    PYBIND11_NUMPY_DTYPE(formats::LhAnglePair, sensor, basestation, angle, correctedAngle, timestamp);
    m.attr("MEASUREMENT_DTYPE") = py::dtype::of<formats::Measurement>();
    m.attr("ESTIMATE_DTYPE") = py::dtype::of<PositionEstimateRow>();
    m.attr("LH_ANGLE_DTYPE") = py::dtype::of<formats::LhAngle>();
    m.attr("LH_ANGLE_PAIR_DTYPE") = py::dtype::of<formats::LhAnglePair>();

    // ---- Captures and estimates ----
    m.def(
        "read_capture",
        [](py::handle path) { return ToRecords(ReadingFile(path, [](const auto &p) { return formats::ReadCapture(p); })); },
        py::arg("path"),
        "The measurements of a capture file, in its order: a MEASUREMENT_DTYPE array (time, station, sensor, "
        "sweep, angle); TextFileError naming the file and line.");
    // The text has already been copied into a C++ string by the time this runs. Unlike
    // read_capture, it keeps the GIL while parsing.
    m.def(
        "parse_capture",
        [](const std::string &text, const std::string &source) { return ToRecords(formats::ParseCapture(text, source)); },
        py::arg("text"), py::arg("source") = "<string>", "The same on text in memory; source names it in messages.");
    m.def(
        "format_capture",
        [](py::handle measurements, py::handle comments) {
            const auto rows = ReadRecords<formats::Measurement>(measurements, "measurements");
            return formats::FormatCapture(rows, Comments(comments));
        },
        py::arg("measurements"), py::arg("comments") = py::tuple(),
        "The text of a capture: the comments as '# ' lines, the header, a line per measurement; ValueError naming "
        "a measurement that a capture cannot hold.");
    m.def(
        "write_capture",
        [](py::handle path, py::handle measurements, py::handle comments) {
            // Both arguments become C++ vectors before WritingFile gives up the GIL, since the
            // lambda must not touch Python objects. It also means that an argument of the wrong
            // kind raises before any writing starts.
            const auto rows = ReadRecords<formats::Measurement>(measurements, "measurements");
            const auto lines = Comments(comments);
            WritingFile(path, [&](const auto &p) { formats::WriteCapture(p, rows, lines); });
        },
        py::arg("path"), py::arg("measurements"), py::arg("comments") = py::tuple(),
        "Formats and writes a capture atomically; ValueError as format_capture (nothing written), OSError when "
        "the file cannot be written.");
    // Only the innermost step, reading the file, runs without the GIL. The conversion to records
    // comes after ReadingFile has returned, because creating a numpy array needs the GIL.
    m.def(
        "read_estimates",
        [](py::handle path) { return ToRecords(ToEstimateRows(ReadingFile(path, [](const auto &p) { return formats::ReadEstimates(p); }))); },
        py::arg("path"),
        "A file of the receiver's own position estimates: an ESTIMATE_DTYPE array (time, source, x, y, z; source "
        "an EstimateSource value).");
    m.def(
        "parse_estimates",
        [](const std::string &text, const std::string &source) {
            return ToRecords(ToEstimateRows(formats::ParseEstimates(text, source)));
        },
        py::arg("text"), py::arg("source") = "<string>");
    m.def(
        "format_estimates",
        [](py::handle estimates, py::handle comments) {
            // C++ leaves the order of the two conversions open, so when both arguments are bad
            // either one may be reported.
            return formats::FormatEstimates(ToEstimates(estimates, "estimates"), Comments(comments));
        },
        py::arg("estimates"), py::arg("comments") = py::tuple());
    m.def(
        "write_estimates",
        [](py::handle path, py::handle estimates, py::handle comments) {
            // The source check in ToEstimates happens here, so an unknown source raises ValueError
            // before the path is used.
            const auto rows = ToEstimates(estimates, "estimates");
            const auto lines = Comments(comments);
            WritingFile(path, [&](const auto &p) { formats::WriteEstimates(p, rows, lines); });
        },
        py::arg("path"), py::arg("estimates"), py::arg("comments") = py::tuple());

    // ---- Event logs ----
    py::class_<formats::EventType, std::shared_ptr<formats::EventType>>(m, "EventType",
                                                                        "An event type declared in a log's header.")
        .def_readonly("id", &formats::EventType::id)
        .def_readonly("name", &formats::EventType::name)
        .def_property_readonly(
            "fields",
            [](const formats::EventType &t) {
                // The list is built anew on each access, so changing it in Python leaves the event
                // type as it was.
                py::list fields;
                for (const auto &f : t.fields)
                    fields.append(py::make_tuple(f.name, std::string(1, f.code)));
                return fields;
            },
            "[(name, type code)], the codes those of Python's struct (B b H h I i Q q f d).")
        .def_readonly("offset", &formats::EventType::offset, "Where the type was declared in the file.")
        .def_property_readonly("payload_size", &formats::EventType::payloadSize, "The bytes a record's variables take.")
        .def("__repr__", [](const formats::EventType &t) {
            return "<EventType " + std::to_string(t.id) + " " + t.name + ", " + std::to_string(t.fields.size()) +
                   " fields>";
        });

    py::class_<formats::EventLog>(m, "EventLog", "A receiver's SD-card event log, read and CRC-checked.")
        .def_readonly("version", &formats::EventLog::version)
        .def_readonly("source", &formats::EventLog::source, "The file it was read from.")
        .def_property_readonly(
            "types",
            [](const formats::EventLog &log) {
                // The log holds its types as pointers to const, while the class is registered with
                // a non-const holder, hence the cast. Python still cannot modify a type, as only
                // read-only members are bound. Ownership is shared, so an EventType stays usable
                // after its log is gone.
                py::list types;
                for (const auto &t : log.types)
                    types.append(py::cast(std::const_pointer_cast<formats::EventType>(t)));
                return types;
            },
            "The declared EventTypes, in the header's order.")
        .def("__len__", [](const formats::EventLog &log) { return log.events.size(); }, "The number of records.")
        .def(
            "count",
            [](const formats::EventLog &log, const std::string &name) {
                // A name the log lacks gives a null type, and the test in the loop then adds 0 for
                // every event. That is why this returns 0 where events() raises KeyError.
                auto type = log.findType(name);
                std::size_t n = 0;
                for (const auto &event : log.events)
                    n += type && event.type == type;
                return n;
            },
            py::arg("name"), "The records of the type called name (0 for a type the log lacks).")
        .def("events", &EventColumns, py::arg("name"),
             "The records of one type as columns: a dict of arrays, 'timestamp' (microseconds) and 'offset' "
             "(bytes) first, then one per variable (float64, int64 or uint64 by its type). KeyError for a type "
             "the log does not declare.")
        .def(
            "lh_angles", [](const formats::EventLog &log) { return ToRecords(log.lhAngles()); },
            "The lhAngle events in file order: an LH_ANGLE_DTYPE array (sensor, basestation, sweep, angle, "
            "correctedAngle, timestamp, offset); EventLogError when the type lacks a field.")
        .def("__repr__", [](const formats::EventLog &log) {
            return "<EventLog " + log.source + ": " + std::to_string(log.types.size()) + " types, " +
                   std::to_string(log.events.size()) + " records>";
        });

    m.def(
        "read_event_log",
        [](py::handle path) { return ReadingFile(path, [](const auto &p) { return formats::ReadEventLog(p); }); },
        py::arg("path"),
        "Reads and checks a whole SD-card event log (layout, then CRC-32); EventLogError naming the file and the "
        "byte offset.");
    m.def(
        "parse_event_log",
        [](py::bytes data, const std::string &source) {
            // The copy is made while the GIL is held, so the parser works on memory that belongs
            // to this call and not on a Python object. It lives in the outer scope and so outlasts
            // the span over it. Zero bytes inside the data are kept, as the length comes from the
            // bytes object.
            const std::string bytes = data;
            return WithoutGil([&] {
                return formats::ParseEventLog(
                    std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()), source);
            });
        },
        py::arg("data"), py::arg("source") = "<bytes>", "The same on bytes in memory.");
    m.def(
        "pair_sweeps",
        [](py::handle angles) {
            // ReadRecords also takes another structured array with the same field names, so the
            // input need not be the very array that lh_angles() returned.
            const auto rows = ReadRecords<formats::LhAngle>(angles, "angles");
            return ToRecords(formats::PairSweeps(rows));
        },
        py::arg("angles"),
        "The sweep pairs the receiver corrected together: an LH_ANGLE_PAIR_DTYPE array (sensor, basestation, "
        "angle[2], correctedAngle[2], timestamp[2]) from lh_angles().");
    m.def(
        "crc32",
        [](py::bytes data) {
            const std::string bytes = data;
            return formats::Crc32(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
        },
        py::arg("data"), "zlib's CRC-32 of the bytes.");

    // The two array properties convert the stored vectors on every access. Editing a returned
    // array does not change the import, and a loop should keep the array in a variable instead of
    // asking for it each time. The class is registered before import_event_log so that the
    // function's generated signature can show its Python name.
    py::class_<formats::ImportedEventLog>(m, "ImportedEventLog",
                                          "A log as a capture and the receiver's own estimates.")
        .def_property_readonly(
            "measurements", [](const formats::ImportedEventLog &i) { return ToRecords(i.measurements); },
            "Every angle event as a MEASUREMENT_DTYPE array, in the log's order.")
        .def_property_readonly(
            "estimates", [](const formats::ImportedEventLog &i) { return ToRecords(ToEstimateRows(i.estimates)); },
            "Every finite position estimate as an ESTIMATE_DTYPE array.")
        .def_readonly("lh_angles", &formats::ImportedEventLog::lhAngles)
        .def_readonly("est_sweep_angles", &formats::ImportedEventLog::estSweepAngles)
        .def_readonly("crossing_beams", &formats::ImportedEventLog::crossingBeams)
        .def_readonly("kalman", &formats::ImportedEventLog::kalman)
        .def_readonly("non_finite_estimates", &formats::ImportedEventLog::nonFiniteEstimates);
    // The log is read by reference with the GIL released. The caller's argument keeps it alive for
    // the call, and since EventLog binds nothing that modifies it, other Python threads cannot
    // change it meanwhile.
    m.def(
        "import_event_log",
        [](const formats::EventLog &log) { return WithoutGil([&] { return formats::ImportEventLog(log); }); },
        py::arg("log"),
        "The log's angle events (lhAngle, estSweepAngle) as a capture and its position estimates (lhCrossingBeam, "
        "fixedFrequency); EventLogError naming the byte where an event breaks what a capture holds.");
}

} // namespace orthopose::python
