// SPDX-License-Identifier: MIT
// The extension orthopose._orthopose: the station models, the per-station
// solvers, the file formats, the tracker with its comparison, and the room
// calibration, on numpy arrays. The package orthopose re-exports it.
#include "arrays.h"

#include <orthopose/formats/position_estimates.h>
#include <orthopose/solvers/mle_solve.h>
#include <orthopose/solvers/mle_station.h>
#include <orthopose/stations/station_model.h>
#include <orthopose/tracking/compare.h>
#include <orthopose/tracking/pose.h>
#include <orthopose/version.h>
#ifdef ORTHOPOSE_PYTHON_ROOM
#include <orthopose/room/calibrate_room.h>
#endif

namespace orthopose::python {
namespace {

// Builds the Python extension when it is first imported. The enums are registered first, as name
// and integer pairs taken from the libraries' own constants, so a Python member carries the number
// the C and C++ code uses. The EnumKind given with each enum is the key with which the result
// classes later turn a stored integer into its member or its text. After the enums, one Bind
// function per area adds its classes and functions to the same module object. The room enums exist
// under the same macro as the room header whose types they name.
void DefineEnums(py::module_ &m)
{
    DefineEnum(m, EnumKind::kGeneration, "Generation",
               "A base station's generation (the drone tools' systemType): LH1, two rotors; LH2, one rotor "
               "sweeping two tilted planes.",
               {{"LH1", STATION_LH1}, {"LH2", STATION_LH2}});
    // The integers are what solve_station passes on to the station solver and keeps in its result;
    // MLE_FRAME_S is its default.
    DefineEnum(m, EnumKind::kFrame, "Frame",
               "The station frame of solve_station's pose: S, the project's (looking along +y, z up); E, the "
               "ecosystem's (X out of the station's front, Y left, Z up), in which drone tools store station poses.",
               {{"S", MLE_FRAME_S}, {"E", MLE_FRAME_E}});
    // PoseResult::HasPose lists the statuses that carry a pose, so a new status with a pose has to
    // be added there as well as here.
    DefineEnum(m, EnumKind::kMleStatus, "MleStatus",
               "The per-station solvers' status (the C API's MleStatus values). Only SUCCESS is a pose to trust; "
               "POOR_FIT and AMBIGUOUS carry a pose too.",
               {{"SUCCESS", MLE_SUCCESS},
                {"TOO_FEW_POINTS", MLE_TOO_FEW_POINTS},
                {"DEGENERATE", MLE_DEGENERATE},
                {"NO_CONVERGENCE", MLE_NO_CONVERGENCE},
                {"NON_FINITE_INPUT", MLE_NON_FINITE_INPUT},
                {"AMBIGUOUS", MLE_AMBIGUOUS},
                {"POOR_FIT", MLE_POOR_FIT},
                {"INVALID_OPTIONS", MLE_INVALID_OPTIONS},
                {"INVALID_INPUT", MLE_INVALID_INPUT}});
    // PoseRecordRow and PoseEstimateRow keep this value as a plain int32 in their status field,
    // hence the conversions to int.
    DefineEnum(m, EnumKind::kPoseStatus, "PoseStatus",
               "What a tracked pose is (the status column of pose arrays and files): OK, position and orientation "
               "from the frame; POSITION_ONLY, the orientation held from an earlier pose; the rest are failures.",
               {{"OK", int(tracking::PoseStatus::kOk)},
                {"POSITION_ONLY", int(tracking::PoseStatus::kPositionOnly)},
                {"TOO_FEW", int(tracking::PoseStatus::kTooFew)},
                {"DEGENERATE", int(tracking::PoseStatus::kDegenerate)},
                {"NO_CONVERGENCE", int(tracking::PoseStatus::kNoConvergence)}});
    DefineEnum(m, EnumKind::kEstimateSource, "EstimateSource",
               "Where a receiver's own position estimate came from: CROSSING_BEAM (two stations' rays crossed) or "
               "KALMAN (its Kalman filter).",
               {{"CROSSING_BEAM", int(formats::EstimateSource::CrossingBeam)},
                {"KALMAN", int(formats::EstimateSource::Kalman)}});
    DefineEnum(m, EnumKind::kAlignment, "Alignment",
               "How compare() relates the frames of the track and the reference: RIGID, the least-squares "
               "rotation and translation; NONE, the identity.",
               {{"RIGID", int(tracking::Alignment::kRigid)}, {"NONE", int(tracking::Alignment::kNone)}});
#ifdef ORTHOPOSE_PYTHON_ROOM
    // RoleOf in room.cpp accepts the integers from kOrigin to kMoving, so a role added outside
    // that range needs its bounds changed too.
    DefineEnum(m, EnumKind::kSampleRole, "SampleRole",
               "What a room-calibration sample tells about the world frame besides its angles.",
               {{"ORIGIN", int(room::SampleRole::kOrigin)},
                {"X_AXIS", int(room::SampleRole::kXAxis)},
                {"FLOOR", int(room::SampleRole::kFloor)},
                {"MOVING", int(room::SampleRole::kMoving)}});
    DefineEnum(m, EnumKind::kStationStatus, "StationStatus", "A calibrated station: OK, WEAK or UNSEEN.",
               {{"OK", int(room::StationStatus::kOk)},
                {"WEAK", int(room::StationStatus::kWeak)},
                {"UNSEEN", int(room::StationStatus::kUnseen)}});
    // RoomResult has one counter for each of these four outcomes, from samples_used to
    // samples_unlinked.
    DefineEnum(m, EnumKind::kSampleStatus, "SampleStatus",
               "A room-calibration sample: USED in the joint solve, REJECTED (its views disagreed), AMBIGUOUS "
               "(its orientation could not be told from its mirror) or UNLINKED (fewer than two linked stations "
               "saw it).",
               {{"USED", int(room::SampleStatus::kUsed)},
                {"REJECTED", int(room::SampleStatus::kRejected)},
                {"AMBIGUOUS", int(room::SampleStatus::kAmbiguous)},
                {"UNLINKED", int(room::SampleStatus::kUnlinked)}});
#endif
}

} // namespace
} // namespace orthopose::python

// The name must equal the file name of the built extension, because Python looks for an init
// function made from it. A C++ exception thrown in this body makes the import fail.
PYBIND11_MODULE(_orthopose, m)
{
    using namespace orthopose::python;
    m.doc() = "orthopose's libraries on numpy arrays: import the package orthopose, which re-exports this.";
    m.attr("__version__") = ORTHOPOSE_VERSION_STRING;
#ifdef ORTHOPOSE_PYTHON_SYSTEM_CONFIG
    m.attr("HAS_SYSTEM_CONFIG") = true;
#else
    m.attr("HAS_SYSTEM_CONFIG") = false;
#endif
#ifdef ORTHOPOSE_PYTHON_ROOM
    // Lets Python code test for the calibration before using it, since without the macro names
    // such as calibrate_room are not defined.
    m.attr("HAS_ROOM") = true;
#else
    m.attr("HAS_ROOM") = false;
#endif
    // Errors and enums come before the bindings whose functions raise the ones and return the
    // others.
    DefineErrors(m);
    DefineEnums(m);
    BindStations(m);
    BindSolvers(m);
    BindFormats(m);
    BindTracking(m);
    // Called in both builds: without the room macro its body does nothing, so no condition is
    // needed here.
    BindRoom(m);
}
