// SPDX-License-Identifier: MIT
// The rows of the module's structured arrays whose library structs hold
// more than numpy can describe (an enum class, a nested struct): plain
// structs registered as numpy dtypes, and their conversions.
#ifndef ORTHOPOSE_PYTHON_RECORDS_H
#define ORTHOPOSE_PYTHON_RECORDS_H

#include "arrays.h"

#include <orthopose/formats/capture.h>

#include <cstdint>
#include <vector>

namespace orthopose::python {

// formats::PositionEstimate: source an EstimateSource value.
struct PositionEstimateRow {
    double time;
    std::int32_t source;
    double x, y, z;
};

// tracking::PoseRecord, a line of a pose file: status a PoseStatus value.
struct PoseRecordRow {
    double time;
    double position[3];
    double orientation[4]; // w, x, y, z
    double sigma[3];
    std::int32_t status;
};

// tracking::PoseEstimate, with the record's quaternion and sigmas beside it.
struct PoseEstimateRow {
    double time;
    double position[3];
    double orientation[4]; // w, x, y, z (w >= 0), NaN where the status has none
    double rotation[3][3]; // world_from_object
    double covariance[6][6];
    double sigma[3];
    double rms;
    std::int32_t status;
    std::int32_t measurements, used, rejected, stations;
};

} // namespace orthopose::python

#endif
