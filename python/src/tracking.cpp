// SPDX-License-Identifier: MIT
// The tracker: the room of calibrated stations, the tracked body, the
// options, track() over a whole capture, the pose files, the tracker's
// sources in the formats, and the comparison against a reference track.
#include "arrays.h"
#include "records.h"

#include <orthopose/formats/capture.h>
#include <orthopose/formats/npy.h>
#include <orthopose/tracking/compare.h>
#include <orthopose/tracking/frame_solver.h>
#include <orthopose/tracking/pose_csv.h>
#include <orthopose/tracking/room.h>
#include <orthopose/tracking/sources.h>
#include <orthopose/tracking/tracker.h>
#include <pybind11/stl.h>

#include <cmath>
#include <string>
#include <vector>

namespace orthopose::python {
namespace {

using namespace orthopose::tracking;

Body ToBody(py::handle value) { return Body{ToPoints(value, "body")}; }

py::array_t<double> FromBody(const Body &body)
{
    // The second axis is fixed at 3, so a body without sensors still gives an array of shape (0,
    // 3), and code that takes columns from it works unchanged. The array is a copy; writing to it
    // does not change the body.
    py::array_t<double> out({py::ssize_t(body.sensors.size()), py::ssize_t(3)});
    for (std::size_t i = 0; i < body.sensors.size(); ++i)
        for (int c = 0; c < 3; ++c)
            out.mutable_at(py::ssize_t(i), c) = body.sensors[i][std::size_t(c)];
    return out;
}

// Turns a record into the flat struct that NumPy sees as one array element. An overload below does
// the same for PoseEstimate, and ToTrack is the way back.
PoseRecordRow ToRow(const PoseRecord &r)
{
    PoseRecordRow row{};
    row.time = r.time;
    for (int i = 0; i < 3; ++i) {
        row.position[i] = r.position[std::size_t(i)];
        row.sigma[i] = r.sigma[std::size_t(i)];
    }
    for (int i = 0; i < 4; ++i)
        row.orientation[i] = r.orientation[std::size_t(i)];
    // The status travels as a plain 32-bit integer because a NumPy record has no enum type.
    // StatusOf checks the number when an array comes back in.
    row.status = std::int32_t(r.status);
    return row;
}

// The common exit for tracks: the functions below that read, parse or extract one return it
// through here, so they give the same record layout. An empty track gives an array of length 0.
py::array FromTrack(const PoseTrack &track)
{
    std::vector<PoseRecordRow> rows(track.size());
    for (std::size_t i = 0; i < track.size(); ++i)
        rows[i] = ToRow(track[i]);
    return ToRecords(rows);
}

PoseStatus StatusOf(std::int32_t status, const char *name, std::size_t i)
{
    // The check accepts the whole range from kOk to kNoConvergence, which holds as long as the
    // enumerators are consecutive and these two are the first and last. A new status beyond either
    // end needs the bound moved, or arrays that hold it will be refused. For index 3 and status 99
    // the message reads "track: pose 3 has status 99, which is no PoseStatus".
    if (status < int(PoseStatus::kOk) || status > int(PoseStatus::kNoConvergence))
        throw py::value_error(std::string(name) + ": pose " + std::to_string(i) + " has status " +
                              std::to_string(status) + ", which is no PoseStatus");
    return PoseStatus(status);
}

// A track from an array of pose records, or of pose estimates (whose time,
// position, orientation, sigma and status are the record's).
PoseTrack ToTrack(py::handle value, const char *name)
{
    // `name` is the Python argument's name and appears in the errors, so that a caller of
    // compare() can tell a bad reference from a bad track.
    const auto rows = ReadRecords<PoseRecordRow>(value, name);
    PoseTrack track(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto &row = rows[i];
        PoseRecord &r = track[i];
        r.time = row.time;
        for (std::size_t k = 0; k < 3; ++k) {
            r.position[k] = row.position[k];
            r.sigma[k] = row.sigma[k];
        }
        for (std::size_t k = 0; k < 4; ++k)
            r.orientation[k] = row.orientation[k];
        // A single bad status abandons the whole conversion by an exception; a track with only
        // some of its rows is never returned.
        r.status = StatusOf(row.status, name, i);
    }
    return track;
}

PoseEstimateRow ToRow(const PoseEstimate &e)
{
    // The orientation and the sigma are taken from ToRecord, the same conversion a pose record
    // goes through, and the rest comes from the estimate directly. The row therefore carries the
    // attitude twice, as four numbers in `orientation` and as a 3 x 3 matrix in `rotation`; code
    // that fills rows must keep the two in agreement.
    const PoseRecord record = ToRecord(e);
    PoseEstimateRow row{};
    row.time = e.time;
    for (int i = 0; i < 3; ++i) {
        row.position[i] = e.pose.t[std::size_t(i)];
        row.sigma[i] = record.sigma[std::size_t(i)];
        for (int c = 0; c < 3; ++c)
            row.rotation[i][c] = e.pose.R[std::size_t(i)][std::size_t(c)];
    }
    for (int i = 0; i < 4; ++i)
        row.orientation[i] = record.orientation[std::size_t(i)];
    // The covariance is copied whole, both triangles, so the 6 x 6 field can be used in Python
    // without mirroring it first.
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 6; ++c)
            row.covariance[i][c] = e.covariance[std::size_t(i)][std::size_t(c)];
    row.rms = e.rms;
    row.status = std::int32_t(e.status);
    row.measurements = e.measurements;
    row.used = e.used;
    row.rejected = e.rejected;
    row.stations = e.stations;
    return row;
}

// Gives one row per estimate in the same order, with nothing filtered out. A failed frame stays in
// the array and is told apart by its status, which keeps indices in step with the list of
// estimates.
py::array FromEstimates(const std::vector<PoseEstimate> &estimates)
{
    std::vector<PoseEstimateRow> rows(estimates.size());
    for (std::size_t i = 0; i < estimates.size(); ++i)
        rows[i] = ToRow(estimates[i]);
    return ToRecords(rows);
}

// As with FromBody, no points give shape (0, 3) and not an array with one axis, so columns can be
// taken without a special case.
py::array_t<double> Vec3Rows(const std::vector<Vec3> &points)
{
    py::array_t<double> out({py::ssize_t(points.size()), py::ssize_t(3)});
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c)
            out.mutable_at(py::ssize_t(i), py::ssize_t(c)) = points[i][c];
    return out;
}

py::array_t<double> Matrix44(const Pose &pose)
{
    py::array_t<double> out({4, 4});
    // Builds the homogeneous form: rows 0 to 2 hold the rotation with the translation in column 3,
    // and row 3 is 0, 0, 0, 1. Multiplying it by (x, y, z, 1) thus gives R p + t followed by 1.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.mutable_at(r, c) = r == 3 ? (c == 3 ? 1.0 : 0.0)
                                          : (c == 3 ? pose.t[std::size_t(r)] : pose.R[std::size_t(r)][std::size_t(c)]);
    return out;
}

// read(path) as ReadingFile does it, for the readers of this library that
// throw a plain std::runtime_error ("<file>: cannot open the poses", a
// layout's "<file>: line L: ..."): a FormatError with its message, as the
// other readers' errors are; their own error classes pass as they are.
template <class F>
auto ReadingTrackFile(py::handle path, F &&read)
{
    // The path is converted here, while the GIL is held, because it is a Python object. Inside the
    // lambda below only the C++ path is used, and `read` has to keep to that rule too.
    const std::filesystem::path p = PathOf(path);
    try {
        return WithoutGil([&] { return read(p); });
    } catch (const PoseCsvError &) {
        throw;
    } catch (const formats::NpyError &) {
        throw;
    } catch (const std::runtime_error &e) {
        // ThrowFormatError must not return: the function's return type comes from the read above,
        // and there is no value to give after this point. The message is passed on as it is, since
        // the readers concerned already put the file's name in it.
        ThrowFormatError(e.what(), p.string());
    }
}

// Keyword construction for the options classes: T(**fields).
template <class T>
void KeywordInit(py::class_<T> &cls)
{
    // Starts from a default T, wrapped as a Python object, and sets each keyword as an attribute.
    // The properties thus do the type checks, a misspelt name raises AttributeError, and a field
    // that is not given keeps its C++ default. Positional arguments are not accepted.
    cls.def(py::init([](py::kwargs fields) {
        py::object self = py::cast(T{});
        for (auto [name, value] : fields)
            self.attr(name) = value;
        // Copies the finished options out of the temporary Python object, which is then dropped;
        // the new instance shares nothing with it.
        return self.cast<T>();
    }));
    cls.def("__repr__", [](py::object self) {
        std::string out = std::string(py::str(py::type::of(self).attr("__name__"))) + "(";
        bool first = true;
        // The fields are found by listing the object's attributes, so a setting added with
        // def_readwrite shows up without a change here. dir() sorts by name, and the text
        // therefore follows the alphabet and not the declaration: FrameOptions prints gate before
        // huber.
        for (py::handle name : py::module_::import("builtins").attr("dir")(self)) {
            const std::string n = py::str(name);
            // rfind with position 0 can match only at the start, so this tests for a leading
            // underscore and skips Python's special names. An underscore further on, as in
            // max_iterations, does not count.
            if (n.rfind("_", 0) == 0)
                continue;
            py::object value = self.attr(name);
            // Methods are left out and only values are printed. A nested options object is a
            // value, so `frame` and `filter` of TrackOptions are printed in full by their own
            // repr.
            if (PyCallable_Check(value.ptr()))
                continue;
            out += (first ? "" : ", ") + n + "=" + std::string(py::repr(value));
            first = false;
        }
        return out + ")";
    });
}

// Holds the C++ result as track() got it. The Python class TrackResult is bound to this struct,
// and its getters convert the vectors to arrays.
struct TrackOutput {
    TrackResult result;
};

} // namespace

void BindTracking(py::module_ &m)
{
    // The dtypes have to be registered before anything asks for them, dtype::of just below
    // included; an unregistered struct makes pybind11 throw. The names listed here become the
    // field names in Python, so a member added to a row struct has to be added here too, or it
    // will not be visible in the arrays.
    PYBIND11_NUMPY_DTYPE(PoseRecordRow, time, position, orientation, sigma, status);
    PYBIND11_NUMPY_DTYPE(PoseEstimateRow, time, position, orientation, rotation, covariance, sigma, rms, status,
                         measurements, used, rejected, stations);
    // ImuSample is the tracker's own type and serves as the NumPy record directly, with no row
    // struct between them. Its member names and layout are therefore part of the Python interface.
    PYBIND11_NUMPY_DTYPE(ImuSample, time, has_gyro, has_accel, gyro, accel);
    m.attr("POSE_RECORD_DTYPE") = py::dtype::of<PoseRecordRow>();
    m.attr("POSE_ESTIMATE_DTYPE") = py::dtype::of<PoseEstimateRow>();
    m.attr("IMU_DTYPE") = py::dtype::of<ImuSample>();
    m.attr("LH1_ANGLE_SIGMA") = kLh1AngleSigma;
    m.attr("LH2_ANGLE_SIGMA") = kLh2AngleSigma;

    // ---- The room and the body ----
    py::class_<TrackedStation>(m, "TrackedStation", "A calibrated station of a Room.")
        .def_readonly("id", &TrackedStation::id)
        .def_readonly("model", &TrackedStation::model)
        .def_property_readonly(
            "origin", [](const TrackedStation &s) { return ToArray(s.origin); }, "The station's centre in the world.")
        .def_property_readonly(
            "world_from_E", [](const TrackedStation &s) { return ToArray(s.world_from_E); },
            "(3, 3): a point q of frame E lies at origin + world_from_E @ q.")
        .def_readonly("sigma", &TrackedStation::sigma, "The angle noise (radians).")
        .def("__repr__", [](const TrackedStation &s) { return "<TrackedStation " + std::to_string(s.id) + ">"; });

    py::class_<Room>(m, "Room", "The calibrated stations the tracker measures with.")
        .def(py::init<>())
        .def(
            "add",
            [](Room &room, int id, const StationModel &model, py::handle origin, py::handle world_from_E,
               double sigma) {
                // The origin and the matrix are converted before Add is entered, so an argument of
                // the wrong shape raises an error that names it and leaves the room as it was.
                room.Add(id, model, ToVec3(origin, "origin"), ToMat33(world_from_E, "world_from_E"), sigma);
            },
            py::arg("id"), py::arg("model"), py::arg("origin"), py::arg("world_from_E"), py::arg("sigma") = 0.0,
            "Adds station id (0 to 4095) with its model and pose (a point q of its frame E lies at origin + "
            "world_from_E @ q); sigma 0 takes the generation's angle noise. ValueError for a bad id, a duplicate, "
            "an invalid generation, a world_from_E that is not a rotation or a value that is not finite.")
        .def(
            "find",
            [](const Room &room, int id) -> py::object {
                // Find gives a pointer into the room, or null for an unknown id. py::cast on the
                // dereferenced station makes a copy, so the Python object does not depend on the
                // room's storage and stays valid when stations are added later. The `stations`
                // property copies for the same effect.
                const TrackedStation *s = room.Find(id);
                return s ? py::cast(*s) : py::none();
            },
            py::arg("id"), "The TrackedStation of that id, or None.")
        .def_property_readonly(
            "stations",
            [](const Room &room) { return std::vector<TrackedStation>(room.stations().begin(), room.stations().end()); },
            "The stations, in the order added.")
        .def("__len__", [](const Room &room) { return room.stations().size(); })
#ifdef ORTHOPOSE_PYTHON_SYSTEM_CONFIG
        .def_static("from_config", &RoomFromConfig, py::arg("config"),
                    "The stations of a SystemConfig that have both a calibration and a geometry, with their "
                    "generation's angle noise; ValueError when none has both.")
#endif
        .def("__repr__", [](const Room &room) { return "<Room of " + std::to_string(room.stations().size()) + " stations>"; });

    m.def("default_angle_sigma", [](int generation) { return DefaultAngleSigma(StationGeneration(generation)); },
          py::arg("generation"), "The receivers' angle noise of a generation (radians).");
    m.def("default_window", &DefaultWindow, py::arg("room"),
          "The room's default frame window: one sweep period (1/50 s with an LH2 station, else 1/60 s).");
    m.def(
        "receiver_board", [] { return FromBody(ReceiverBoard()); },
        "The positioning deck's receiver board: four sensors (4, 3), metres, X forward, Y left, Z up.");
    // The file is read inside ReadingTrackFile with the GIL released, and FromBody builds the
    // array after that call has returned. The other file readers below keep the same nesting,
    // because creating an array needs the GIL.
    m.def(
        "read_body_layout",
        [](py::handle path) { return FromBody(ReadingTrackFile(path, [](const auto &p) { return ReadBodyLayout(p); })); },
        py::arg("path"), "A layout file (one sensor a line, x y z [nx ny nz]) as an (N, 3) array.");
    m.def(
        "split_frames",
        [](py::handle measurements, double window) {
            // The records are read into C++ memory first, so SplitFrames can run without the GIL
            // and without a view of the caller's array.
            const auto rows = ReadRecords<formats::Measurement>(measurements, "measurements");
            const auto frames = WithoutGil([&] { return SplitFrames(rows, window); });
            // Each row is a half-open range that can be used as a slice. A row (4, 9) stands for
            // measurements[4:9], five of them, with index 9 already outside the frame. No frames
            // give shape (0, 2).
            py::array_t<std::int64_t> out({py::ssize_t(frames.size()), py::ssize_t(2)});
            for (std::size_t i = 0; i < frames.size(); ++i) {
                out.mutable_at(py::ssize_t(i), 0) = std::int64_t(frames[i].first);
                out.mutable_at(py::ssize_t(i), 1) = std::int64_t(frames[i].second);
            }
            return out;
        },
        py::arg("measurements"), py::arg("window"),
        "The frames of measurements sorted by time: (K, 2) [begin, end) index ranges.");

    // ---- Options ----
    py::class_<FrameOptions> frame_options(m, "FrameOptions", "The per-frame solver's settings.");
    // Calling KeywordInit before the fields are defined is fine, as the constructor and the repr
    // look attributes up when they run and not when they are registered.
    KeywordInit(frame_options);
    frame_options.def_readwrite("huber", &FrameOptions::huber)
        .def_readwrite("gate", &FrameOptions::gate)
        .def_readwrite("max_iterations", &FrameOptions::max_iterations)
        .def_readwrite("max_position_sigma", &FrameOptions::max_position_sigma)
        .def_readwrite("max_orientation_sigma", &FrameOptions::max_orientation_sigma);

    py::class_<FilterOptions> filter_options(m, "FilterOptions", "The Kalman filter's settings.");
    KeywordInit(filter_options);
    // Each name here is a keyword of the constructor as well as an attribute, through KeywordInit.
    // Renaming one changes both, and also the repr.
    filter_options.def_readwrite("gate", &FilterOptions::gate)
        .def_readwrite("acceleration_noise", &FilterOptions::acceleration_noise)
        .def_readwrite("angular_acceleration_noise", &FilterOptions::angular_acceleration_noise)
        .def_readwrite("rotation_noise", &FilterOptions::rotation_noise)
        .def_readwrite("gyro_noise", &FilterOptions::gyro_noise)
        .def_readwrite("accel_noise", &FilterOptions::accel_noise)
        .def_readwrite("gyro_bias_walk", &FilterOptions::gyro_bias_walk)
        .def_readwrite("accel_bias_walk", &FilterOptions::accel_bias_walk)
        .def_readwrite("max_imu_gap", &FilterOptions::max_imu_gap)
        .def_readwrite("gravity", &FilterOptions::gravity)
        .def_readwrite("initial_velocity_sigma", &FilterOptions::initial_velocity_sigma)
        .def_readwrite("initial_angular_velocity_sigma", &FilterOptions::initial_angular_velocity_sigma)
        .def_readwrite("initial_gyro_bias_sigma", &FilterOptions::initial_gyro_bias_sigma)
        .def_readwrite("initial_accel_bias_sigma", &FilterOptions::initial_accel_bias_sigma);

    py::class_<TrackOptions> track_options(m, "TrackOptions",
                                           "The tracker's settings (see tracking/tracker.h); frame and filter are "
                                           "FrameOptions and FilterOptions.");
    KeywordInit(track_options);
    // Reading `frame` or `filter` gives a reference into these options, so options.frame.gate = 4
    // takes effect in place. Assigning a whole FrameOptions copies its values, and later changes
    // to the object assigned are not seen here.
    track_options.def_readwrite("window", &TrackOptions::window, "Seconds; 0 takes default_window(room).")
        .def_readwrite("frame", &TrackOptions::frame)
        .def_readwrite("filter", &TrackOptions::filter)
        .def_readwrite("use_imu", &TrackOptions::use_imu)
        .def_readwrite("motion_compensation", &TrackOptions::motion_compensation)
        .def_readwrite("frame_acceleration", &TrackOptions::frame_acceleration)
        .def_readwrite("frame_angular_acceleration", &TrackOptions::frame_angular_acceleration)
        .def_readwrite("prior_max_age", &TrackOptions::prior_max_age)
        .def_readwrite("held_rotation_noise", &TrackOptions::held_rotation_noise)
        .def_readwrite("max_gap", &TrackOptions::max_gap)
        .def_readwrite("restart_frames", &TrackOptions::restart_frames)
        .def_readwrite("restart_distance", &TrackOptions::restart_distance)
        .def_readwrite("start_max_sigma", &TrackOptions::start_max_sigma)
        .def_readwrite("still_speed", &TrackOptions::still_speed)
        .def_readwrite("still_time", &TrackOptions::still_time)
        .def_readwrite("still_factor", &TrackOptions::still_factor)
        .def_readwrite("still_nis", &TrackOptions::still_nis)
        .def_readwrite("noise_memory", &TrackOptions::noise_memory);

    // ---- Tracking ----
    py::class_<TrackCounts>(m, "TrackCounts", "What a tracking run counted.")
        .def_readonly("measurements", &TrackCounts::measurements)
        .def_readonly("frames", &TrackCounts::frames)
        .def_readonly("frames_ok", &TrackCounts::frames_ok)
        .def_readonly("frames_position_only", &TrackCounts::frames_position_only)
        .def_readonly("frame_rejected", &TrackCounts::frame_rejected, "Angles the frames' gates left out.")
        .def_readonly("filter_accepted", &TrackCounts::filter_accepted)
        .def_readonly("filter_rejected", &TrackCounts::filter_rejected, "Angles the filter's gate left out.")
        .def_readonly("restarts", &TrackCounts::restarts, "Filter starts, the first included.")
        .def("__repr__", [](const TrackCounts &c) {
            return "<TrackCounts " + std::to_string(c.measurements) + " measurements, " + std::to_string(c.frames) +
                   " frames (" + std::to_string(c.frames_ok) + " ok), " + std::to_string(c.restarts) + " starts>";
        });

    // These are bits to be combined, so a measurement can carry both. Test one with flags &
    // FRAME_REJECTED, not by equality, which would miss a measurement that both gates left out.
    m.attr("FRAME_REJECTED") = kFrameRejected;
    m.attr("FILTER_REJECTED") = kFilterRejected;

    // The array properties build a new array on each access. Writing to one does not change the
    // result, and a loop should take the array into a variable once instead of reading t.frames
    // for every element.
    py::class_<TrackOutput>(m, "TrackResult", "What track() gave.")
        .def_property_readonly(
            "frames", [](const TrackOutput &t) { return FromEstimates(t.result.frames); },
            "The per-frame poses, one per frame, failures included: a POSE_ESTIMATE_DTYPE array.")
        .def_property_readonly(
            "filtered", [](const TrackOutput &t) { return FromEstimates(t.result.filtered); },
            "The filter's poses, one per frame from the filter's start: a POSE_ESTIMATE_DTYPE array.")
        .def_property_readonly(
            "flags",
            [](const TrackOutput &t) {
                // The flags are copied one by one into a uint8 array of the same length, so
                // element i belongs to measurement i as the caller gave it, whatever order the
                // tracker worked in.
                py::array_t<std::uint8_t> out(py::ssize_t(t.result.flags.size()));
                std::copy(t.result.flags.begin(), t.result.flags.end(), out.mutable_data());
                return out;
            },
            "Per measurement given, in its order: FRAME_REJECTED | FILTER_REJECTED bits (uint8).")
        .def_property_readonly(
            "counts", [](const TrackOutput &t) { return t.result.counts; }, "The TrackCounts.");

    m.def(
        "track",
        [](const Room &room, py::handle body, py::handle measurements, py::handle imu, py::object options) {
            // The body, the measurements, the samples and the options are all turned into C++
            // values before the tracker starts, since it runs without the GIL and must not reach
            // for a Python object. Errors in these arguments are therefore raised before any
            // tracking is done.
            const Body b = ToBody(body);
            const auto angles = ReadRecords<formats::Measurement>(measurements, "measurements");
            // imu=None leaves the vector empty, so the tracker sees no difference between None and
            // an array without samples.
            std::vector<ImuSample> samples;
            if (!imu.is_none())
                samples = ReadRecords<ImuSample>(imu, "imu");
            // The options are taken by value, which means a change to the Python object during a
            // long run has no effect on that run.
            const TrackOptions o = options.is_none() ? TrackOptions{} : options.cast<TrackOptions>();
            TrackOutput out;
            // Other Python threads can go on while the recording is tracked. The result is moved
            // into a TrackOutput, and its arrays are not built until a property is read.
            out.result = WithoutGil([&] { return Track(room, b, angles, samples, o); });
            return out;
        },
        py::arg("room"), py::arg("body"), py::arg("measurements"), py::arg("imu") = py::none(),
        py::arg("options") = py::none(),
        R"(Tracks an object through a whole recording.

room          the Room of calibrated stations.
body          (N, 3): the object's sensors in its own frame (metres).
measurements  a MEASUREMENT_DTYPE array (a capture; sorted by time here).
imu           an IMU_DTYPE array of inertial samples, or None.
options       TrackOptions, or None for the defaults.

Returns a TrackResult: frames (per-frame poses) and filtered (the filter's)
as POSE_ESTIMATE_DTYPE arrays, flags per measurement, counts.)");

    // ---- Pose files ----
    m.def(
        "to_track", [](py::handle poses) { return FromTrack(ToTrack(poses, "poses")); }, py::arg("poses"),
        "Pose estimates (or records) as a POSE_RECORD_DTYPE array: a pose file's lines.");
    // ToTrack accepts estimates as well as records, so the output of track() can be written
    // directly. The fields a pose file has no column for, such as the covariance and the counts,
    // are dropped on the way.
    m.def(
        "format_pose_csv", [](py::handle poses) { return FormatPoseCsv(ToTrack(poses, "poses")); }, py::arg("poses"),
        "The text of a pose file (time,x,y,z,qw,qx,qy,qz,sigma_x,sigma_y,sigma_z,status).");
    m.def(
        "write_pose_csv",
        [](py::handle path, py::handle poses) {
            // The poses are converted before WritingFile is entered, so a bad status raises
            // ValueError while the file is still untouched. The conversion also needs the GIL, as
            // it reads a Python array.
            const auto track = ToTrack(poses, "poses");
            WritingFile(path, [&](const auto &p) { WritePoseCsv(p, track); });
        },
        py::arg("path"), py::arg("poses"), "Writes a pose file whole; OSError when it cannot be written.");
    // There is no file here, so ReadingTrackFile is not involved and an error from the parser goes
    // out as it was thrown; `source` takes the place of the file name.
    m.def(
        "parse_pose_csv",
        [](const std::string &text, const std::string &source) { return FromTrack(ParsePoseCsv(text, source)); },
        py::arg("text"), py::arg("source") = "<string>");
    m.def(
        "read_pose_csv",
        [](py::handle path) { return FromTrack(ReadingTrackFile(path, [](const auto &p) { return ReadPoseCsv(p); })); },
        py::arg("path"), "A pose file as a POSE_RECORD_DTYPE array; PoseCsvError naming the file, line and field.");
    m.def(
        "read_mocap_track",
        [](py::handle path) { return FromTrack(ReadingTrackFile(path, [](const auto &p) { return ReadMocapTrack(p); })); },
        py::arg("path"),
        "A motion-capture .npy (float64, N x 4: time in ms, x, y, z), rows with a NaN left out, as a "
        "POSE_RECORD_DTYPE array at time / 1000 s without orientation.");
    m.def(
        "read_track_file",
        [](py::handle path) { return FromTrack(ReadingTrackFile(path, [](const auto &p) { return ReadTrackFile(p); })); },
        py::arg("path"), "read_mocap_track for a name ending in .npy, read_pose_csv otherwise.");

    // ---- The tracker's sources in a log ----
    m.def(
        "measurements_from_log", [](const formats::EventLog &log) { return ToRecords(MeasurementsFromLog(log)); },
        py::arg("log"), "The log's lhAngle events as raw angles: a MEASUREMENT_DTYPE array.");
    m.def(
        "imu_from_log", [](const formats::EventLog &log) { return ToRecords(ImuFromLog(log)); }, py::arg("log"),
        "The log's inertial samples (rad/s, m/s^2) as an IMU_DTYPE array; empty when it has none.");
    // This and state_estimates_from_log give pose records and not raw samples, so the receiver's
    // own positions can go straight into compare() or write_pose_csv() beside the tracker's.
    m.def(
        "crossing_beams_from_log", [](const formats::EventLog &log) { return FromTrack(CrossingBeamsFromLog(log)); },
        py::arg("log"), "The receiver's crossing-beam positions, a POSE_RECORD_DTYPE array.");
    m.def(
        "state_estimates_from_log", [](const formats::EventLog &log) { return FromTrack(StateEstimatesFromLog(log)); },
        py::arg("log"), "The receiver's Kalman-filter positions, a POSE_RECORD_DTYPE array.");
    // The function is bound directly, and the conversion of its result to a tuple or None is left
    // to pybind11's casters.
    m.def("marker_window", &MarkerWindow, py::arg("log"),
          "(begin, end) seconds in which the motion capture saw the object, or None.");

    // ---- Comparison ----
    py::class_<ErrorStats>(m, "ErrorStats", "Statistics of errors.")
        .def_readonly("count", &ErrorStats::count)
        .def_readonly("rms", &ErrorStats::rms)
        .def_readonly("median", &ErrorStats::median)
        .def_readonly("p95", &ErrorStats::p95, "The nearest-rank 95th percentile.")
        .def_readonly("max", &ErrorStats::max)
        .def("__repr__", [](const ErrorStats &s) {
            // The text fits with room to spare: a count has at most 20 digits and a %.6g value at
            // most 13 characters, which with the labels makes about 114. snprintf is given the
            // buffer's size and would cut a longer text short.
            char text[160];
            std::snprintf(text, sizeof text, "<ErrorStats count=%zu rms=%.6g median=%.6g p95=%.6g max=%.6g>", s.count,
                          s.rms, s.median, s.p95, s.max);
            return std::string(text);
        });
    m.def(
        "statistics", [](py::handle errors) { return Statistics(ReadDoubles(errors, "errors")); }, py::arg("errors"),
        "The ErrorStats of non-negative errors (NaN ones left out).");

    // The scalar members are read directly, while the array properties make a new copy on each
    // access. time, aligned and reference have one entry per matched pose and share an index, so
    // aligned[i] - reference[i] is the remaining offset at time[i].
    py::class_<Comparison>(m, "Comparison", "A track against a reference: the alignment, the errors.")
        .def_readonly("time_offset", &Comparison::time_offset, "Reference time = track time + time_offset.")
        .def_readonly("offset_searched", &Comparison::offset_searched)
        .def_readonly("search", &Comparison::search)
        .def_property_readonly(
            "alignment", [](const Comparison &c) { return Member(EnumKind::kAlignment, int(c.alignment)); })
        .def_property_readonly(
            "reference_from_track", [](const Comparison &c) { return Matrix44(c.reference_from_track); },
            "(4, 4): the rigid transform from the track's frame to the reference's.")
        .def_readonly("track_poses", &Comparison::track_poses, "Track poses with a position.")
        .def_readonly("position", &Comparison::position, "Position ErrorStats (metres).")
        .def_readonly("rotation", &Comparison::rotation, "Rotation ErrorStats (radians); count 0 where none.")
        .def_property_readonly(
            "time",
            [](const Comparison &c) { return ToArray(c.time); },
            "Per matched pose: the track's time.")
        .def_property_readonly(
            "aligned", [](const Comparison &c) { return Vec3Rows(c.aligned); },
            "(M, 3): the track's positions, aligned into the reference's frame.")
        .def_property_readonly(
            "reference", [](const Comparison &c) { return Vec3Rows(c.reference); },
            "(M, 3): the reference's positions at the matched times.")
        .def_property_readonly(
            "position_error",
            [](const Comparison &c) { return ToArray(c.position_error); })
        .def_property_readonly(
            "rotation_error",
            [](const Comparison &c) { return ToArray(c.rotation_error); },
            "NaN where not compared.")
        .def("describe", &Comparison::Describe, "The synchronisation and the alignment in one line.")
        .def(
            "svg", [](const Comparison &c, std::string_view title) { return ComparisonSvg(c, title); },
            py::arg("title") = "", "An SVG image of the comparison.")
        .def("__repr__", [](const Comparison &c) { return "<Comparison " + c.Describe() + ">"; });

    m.def(
        "compare",
        [](py::handle reference, py::handle track, double time_offset, double search, double max_gap, int alignment) {
            // Both tracks go through ToTrack under their own argument names. The reference and the
            // track may have different lengths and times, since poses are matched by time and not
            // by index.
            const PoseTrack ref = ToTrack(reference, "reference");
            const PoseTrack trk = ToTrack(track, "track");
            // The alignment arrives as an int, which could be any number, so it is compared with
            // the two enumerators before the cast below. A new kind of alignment has to be added
            // to this test and to its message.
            if (alignment != int(Alignment::kRigid) && alignment != int(Alignment::kNone))
                throw py::value_error("alignment: expected Alignment.RIGID or Alignment.NONE, got " +
                                      std::to_string(alignment));
            // With time_offset = 0.5 a track pose at 10.0 s is compared with the reference at 10.5
            // s. A search of 0.2 then tries offsets from 0.3 to 0.7 s, while a search of 0 uses
            // 0.5 as given.
            CompareOptions options;
            options.time_offset = time_offset;
            options.search = search;
            options.max_gap = max_gap;
            options.alignment = Alignment(alignment);
            // The comparison works on the two converted tracks and the local options only, so it
            // can run without the GIL. Its result is turned into a Python object after the lambda
            // has returned, with the GIL held again.
            return WithoutGil([&] { return ComparePoses(ref, trk, options); });
        },
        py::arg("reference"), py::arg("track"), py::kw_only(), py::arg("time_offset") = 0.0, py::arg("search") = 0.0,
        py::arg("max_gap") = 0.05, py::arg("alignment") = int(Alignment::kRigid),
        R"(The absolute pose error of a track against a reference track.

reference, track: POSE_RECORD_DTYPE arrays (or POSE_ESTIMATE_DTYPE, as
track() gives them). A track pose at t is compared with the reference at
t + time_offset, interpolated (gaps up to max_gap); with search > 0 the
offset within time_offset +- search that minimises the RMS error. alignment
Alignment.RIGID fits the rotation and translation reference_from_track.
ValueError when no pose matches (or fewer than three for RIGID).)");
}

} // namespace orthopose::python
