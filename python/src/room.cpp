// SPDX-License-Identifier: MIT
// The room calibration: samples from captures, CalibrateRoom with its
// options and progress, and the result with its reports.
#include "arrays.h"
#include "records.h"

#ifdef ORTHOPOSE_PYTHON_ROOM
#include <orthopose/formats/capture.h>
#include <orthopose/room/calibrate_room.h>
#include <orthopose/room/room_report.h>
#include <orthopose/room/samples.h>
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>
#endif

namespace orthopose::python {

#ifdef ORTHOPOSE_PYTHON_ROOM
namespace {

using namespace orthopose::room;

// Binds the room calibration to Python, from captures to a reported result. Measurement arrays
// become Samples, either through the two capture functions or built by hand from an angle array;
// calibrate_room joins them with a system and a board layout and returns a RoomResult, which holds
// the station and sample reports and writes the tables and pictures. Input is read into C++ values
// while the GIL is held, and the long computations then run without it. Roles arrive as plain
// integers and pass through RoleOf, which raises ValueError outside the range from kOrigin to
// kMoving.
SampleRole RoleOf(int role)
{
    if (role < int(SampleRole::kOrigin) || role > int(SampleRole::kMoving))
        throw py::value_error("role: expected a SampleRole, got " + std::to_string(role));
    return SampleRole(role);
}

} // namespace
#endif

void BindRoom(py::module_ &m)
{
#ifdef ORTHOPOSE_PYTHON_ROOM
    // Registration has to come before the dtype is asked for on the next line and before a
    // SampleAngle array is read or made. The field names given here become the column names in
    // numpy.
    PYBIND11_NUMPY_DTYPE(SampleAngle, station, sensor, sweep, angle, count);
    m.attr("SAMPLE_ANGLE_DTYPE") = py::dtype::of<SampleAngle>();

    // A Sample can be built by hand as well as from a capture, and calibrate_room takes both
    // alike.
    py::class_<Sample>(m, "Sample", "What the stations saw of the board while it held one pose.")
        .def(py::init([](int role, std::string source, double time, py::handle angles) {
                 Sample s;
                 // The role is checked before anything else is stored, so an undefined one raises
                 // instead of giving a Sample.
                 s.role = RoleOf(role);
                 s.source = std::move(source);
                 s.time = time;
                 // None leaves the vector empty, so Sample() without arguments is valid and its
                 // angles can be set later through the property.
                 if (!angles.is_none())
                     s.angles = ReadRecords<SampleAngle>(angles, "angles");
                 return s;
             }),
             py::arg("role") = int(SampleRole::kMoving), py::arg("source") = "", py::arg("time") = 0.0,
             py::arg("angles") = py::none())
        .def_property(
            "role", [](const Sample &s) { return Member(EnumKind::kSampleRole, int(s.role)); },
            [](Sample &s, int role) { s.role = RoleOf(role); }, "The SampleRole.")
        .def_readwrite("source", &Sample::source, "Where it came from, for reports.")
        .def_readwrite("time", &Sample::time, "Seconds: the start of its window or static capture.")
        .def_property(
            "angles", [](const Sample &s) { return ToRecords(s.angles); },
            [](Sample &s, py::handle angles) { s.angles = ReadRecords<SampleAngle>(angles, "angles"); },
            "A SAMPLE_ANGLE_DTYPE array (station, sensor, sweep, angle, count), ordered by station, sensor, "
            "sweep (a copy; set it whole).")
        .def("station_count", &Sample::StationCount, "The number of distinct stations among the angles.")
        .def("__repr__", [](const Sample &s) {
            return "<Sample " + MemberText(EnumKind::kSampleRole, int(s.role)) + " " + s.source +
                   ", " + std::to_string(s.angles.size()) + " angles>";
        });

    // The role is required here, while a moving capture takes none: what a still board tells about
    // the world frame is known to the caller alone.
    m.def(
        "sample_from_static_capture",
        [](py::handle measurements, int role, const std::string &source) {
            // Reading touches Python objects and so happens with the GIL held, before the
            // computation lets it go.
            const auto capture = ReadRecords<formats::Measurement>(measurements, "measurements");
            // Checked ahead of the averaging, so a wrong role fails at once.
            const SampleRole r = RoleOf(role);
            // The lambda may capture by reference because it has finished before this function
            // returns, and it touches C++ values alone.
            return WithoutGil([&] { return SampleFromStaticCapture(capture, r, source); });
        },
        py::arg("measurements"), py::arg("role"), py::arg("source") = "",
        "One sample from a static capture (a MEASUREMENT_DTYPE array): per station, sensor and sweep the robust "
        "mean of its measurements.");
    // The window is in seconds like a Sample's time, so the default of 0.02 groups measurements
    // over 20 ms.
    m.def(
        "samples_from_moving_capture",
        [](py::handle measurements, const std::string &source, double window) {
            const auto capture = ReadRecords<formats::Measurement>(measurements, "measurements");
            return WithoutGil([&] { return SamplesFromMovingCapture(capture, source, window); });
        },
        py::arg("measurements"), py::arg("source") = "", py::arg("window") = 0.02,
        "The samples of a moving capture, one per time window with measurements of at least two stations.");
    // Exposes the averaging by itself, for a plain list of values. It runs with the GIL held,
    // unlike the two capture functions.
    m.def(
        "robust_mean",
        [](py::handle values) {
            const auto v = ReadDoubles(values, "values");
            // No values have no mean, so this case is an error and never reaches RobustMean.
            if (v.empty())
                throw py::value_error("values: expected at least one value");
            int kept = 0;
            // The count comes back through the pointer; the mean and the count are then returned
            // together as a tuple.
            const double mean = RobustMean(v, &kept);
            return py::make_tuple(mean, kept);
        },
        py::arg("values"), "(mean, kept): the robust mean of the values and how many it averaged.");

    // The settings are keyword-only, so new ones can be added or reordered without changing what
    // an existing call means. The defaults in this constructor apply to RoomOptions() in Python,
    // whereas calibrate_room without options uses those of the C++ struct, so a change to one set
    // belongs in the other too.
    py::class_<RoomOptions>(m, "RoomOptions", "The room calibration's settings.")
        .def(py::init([](double angle_noise, double weak_position_sigma, double weak_rotation_sigma_deg,
                         int min_samples, int max_iterations, std::function<void(std::string_view)> progress) {
                 RoomOptions o;
                 o.angle_noise = angle_noise;
                 o.weak_position_sigma = weak_position_sigma;
                 o.weak_rotation_sigma_deg = weak_rotation_sigma_deg;
                 o.min_samples = min_samples;
                 o.max_iterations = max_iterations;
                 // pybind11 turns None into an empty std::function, which is what calibrate_room
                 // tests before it wraps the callable.
                 o.progress = std::move(progress);
                 return o;
             }),
             py::kw_only(), py::arg("angle_noise") = 0.0, py::arg("weak_position_sigma") = 0.005,
             py::arg("weak_rotation_sigma_deg") = 0.1, py::arg("min_samples") = 10, py::arg("max_iterations") = 100,
             py::arg("progress") = py::none())
        .def_readwrite("angle_noise", &RoomOptions::angle_noise, "Radians; 0 estimates it per station.")
        .def_readwrite("weak_position_sigma", &RoomOptions::weak_position_sigma)
        .def_readwrite("weak_rotation_sigma_deg", &RoomOptions::weak_rotation_sigma_deg)
        .def_readwrite("min_samples", &RoomOptions::min_samples)
        .def_readwrite("max_iterations", &RoomOptions::max_iterations)
        .def_readwrite("progress", &RoomOptions::progress,
                       "A callable taking each line of progress (str), or None.");

    // No constructor is bound: reports come out of a calibration and are read-only from Python.
    // The array properties build a new array at each access, so writing into one leaves the report
    // as it was.
    py::class_<StationReport>(m, "StationReport", "One station of a calibrated room.")
        .def_readonly("id", &StationReport::id)
        .def_property_readonly(
            "status", [](const StationReport &s) { return Member(EnumKind::kStationStatus, int(s.status)); })
        .def_property_readonly(
            "position", [](const StationReport &s) { return ToArray(s.position); },
            "world_from_station's origin (metres); NaN when unseen.")
        .def_property_readonly(
            "rotation", [](const StationReport &s) { return ToArray(s.rotation); },
            "world_from_station for points of frame E, (3, 3).")
        .def_property_readonly(
            "position_sigma", [](const StationReport &s) { return ToArray(s.position_sigma); },
            "Standard deviations along the world axes (metres).")
        .def_readonly("rotation_sigma_deg", &StationReport::rotation_sigma_deg)
        .def_property_readonly(
            "covariance",
            [](const StationReport &s) {
                // Element (r, c) is copied one by one into a new array. Indices 0 to 2 are the
                // rotation vector and 3 to 5 the position, so element (4, 4) is the variance of
                // the position along the world y axis, in square metres.
                py::array_t<double> out({6, 6});
                for (int r = 0; r < 6; ++r)
                    for (int c = 0; c < 6; ++c)
                        out.mutable_at(r, c) = s.covariance[std::size_t(r)][std::size_t(c)];
                return out;
            },
            "(6, 6): rotation vector (world axes) then position.")
        .def_readonly("residual_rms", &StationReport::residual_rms)
        .def_readonly("angle_noise", &StationReport::angle_noise)
        .def_readonly("samples", &StationReport::samples)
        .def("__repr__", [](const StationReport &s) {
            return "<StationReport " + std::to_string(s.id) + " " +
                   MemberText(EnumKind::kStationStatus, int(s.status)) + ">";
        });

    // The role is repeated beside the status, so a report can be read without the Sample it came
    // from.
    py::class_<SampleReport>(m, "SampleReport", "One sample of a calibration.")
        .def_property_readonly("role",
                               [](const SampleReport &s) { return Member(EnumKind::kSampleRole, int(s.role)); })
        .def_property_readonly(
            "status", [](const SampleReport &s) { return Member(EnumKind::kSampleStatus, int(s.status)); })
        .def_readonly("source", &SampleReport::source)
        .def_property_readonly(
            "position", [](const SampleReport &s) { return ToArray(s.position); }, "world_from_board's origin.")
        .def_property_readonly(
            "rotation", [](const SampleReport &s) { return ToArray(s.rotation); }, "world_from_board, (3, 3).")
        .def_readonly("stations", &SampleReport::stations);

    // The stations and samples lists are converted to a new Python list at each access, so
    // appending to one does not change the result. The CSV, report and picture methods are free
    // C++ functions that take the result as their first argument, which pybind11 binds as self.
    py::class_<RoomResult>(m, "RoomResult", "A calibrated room.")
        .def_readonly("system", &RoomResult::system, "The SystemConfig with the geos of every station not unseen.")
        .def_readonly("stations", &RoomResult::stations, "StationReports, in id order.")
        .def_readonly("samples", &RoomResult::samples, "SampleReports, in the input's order.")
        .def_readonly("samples_used", &RoomResult::samples_used)
        .def_readonly("samples_rejected", &RoomResult::samples_rejected)
        .def_readonly("samples_ambiguous", &RoomResult::samples_ambiguous)
        .def_readonly("samples_unlinked", &RoomResult::samples_unlinked)
        .def_readonly("measurements_used", &RoomResult::measurements_used)
        .def_readonly("measurements_rejected", &RoomResult::measurements_rejected)
        .def_readonly("layout_scale", &RoomResult::layout_scale)
        .def_readonly("layout_scale_sigma", &RoomResult::layout_scale_sigma)
        .def_readonly("world_frame", &RoomResult::world_frame, "How the world frame was defined, in words.")
        .def_readonly("iterations", &RoomResult::iterations)
        .def_readonly("converged", &RoomResult::converged)
        .def_readonly("seconds", &RoomResult::seconds)
        .def("stations_csv", &FormatStationsCsv, "The stations table (CSV).")
        .def("report", &FormatRoomReport, "The markdown report.")
        .def("picture", &FormatRoomPicture, "The SVG picture of the room.")
        .def(
            "write_stations_csv",
            [](const RoomResult &r, py::handle path) {
                // The lambda is generic in the path, so WritingFile decides which type it hands
                // over; the two writers below work the same way.
                WritingFile(path, [&](const auto &p) { WriteStationsCsv(p, r); });
            },
            py::arg("path"))
        .def(
            "write_report",
            [](const RoomResult &r, py::handle path) {
                WritingFile(path, [&](const auto &p) { WriteRoomReport(p, r); });
            },
            py::arg("path"))
        .def(
            "write_picture",
            [](const RoomResult &r, py::handle path) {
                WritingFile(path, [&](const auto &p) { WriteRoomPicture(p, r); });
            },
            py::arg("path"))
        .def("__repr__", [](const RoomResult &r) {
            // Counts the stations of the whole result, unseen ones included, but of the samples
            // just those that entered the solve.
            return "<RoomResult " + std::to_string(r.stations.size()) + " stations, " +
                   std::to_string(r.samples_used) + " samples used>";
        });

    // Gathers the Python arguments into a RoomInput, makes the progress callable fit to be called
    // from code without the GIL, and runs the calibration.
    m.def(
        "calibrate_room",
        [](const formats::SystemConfig &system, py::handle layout, const std::vector<Sample> &samples,
           std::optional<double> x_axis_distance, py::object options) {
            RoomInput input;
            // Copied, as the samples are below, because the solve runs without the GIL: another
            // Python thread may change its SystemConfig or Sample objects meanwhile without
            // touching this input.
            input.system = system;
            input.layout = ToPoints(layout, "layout");
            input.samples = samples;
            // None arrives as an empty optional and is passed on as such, so an unknown distance
            // stays distinct from a distance of 0.
            input.x_axis_distance = x_axis_distance;
            // A copy of the caller's options. The wrapping below replaces its progress function,
            // and on the caller's own object a second call would wrap the wrapper again.
            RoomOptions o = options.is_none() ? RoomOptions{} : options.cast<RoomOptions>();
            // The progress callable is Python: it runs with the GIL, which
            // the calibration itself does without.
            if (o.progress) {
                // Moved out first, so that the new function owns the original callable. Calling
                // o.progress from inside the lambda would call the lambda itself without end.
                auto call = std::move(o.progress);
                o.progress = [call = std::move(call)](std::string_view line) {
                    // Needed before the call, since turning the line into a Python str already
                    // uses the interpreter. The GIL is released again when the lambda returns.
                    py::gil_scoped_acquire acquire;
                    call(line);
                };
            }
            // Input and options are locals that outlive the call, so capturing them by reference
            // is enough.
            return WithoutGil([&] { return CalibrateRoom(input, o); });
        },
        py::arg("system"), py::arg("layout"), py::arg("samples"), py::kw_only(), py::arg("x_axis_distance") = py::none(),
        py::arg("options") = py::none(),
        R"(Where every base station of a system stands, from samples of a sensor board.

system           SystemConfig: the generation and each station's calibration (geos ignored).
layout           (N, 3): the board's sensors in its frame (metres).
samples          Samples (sample_from_static_capture, samples_from_moving_capture).
x_axis_distance  metres from the origin sample to the x-axis sample, or None.
options          RoomOptions, or None.

Returns a RoomResult. ValueError for input that cannot describe a room,
RoomError when the samples link no two stations.)");
#else
    (void)m;
#endif
}

} // namespace orthopose::python
