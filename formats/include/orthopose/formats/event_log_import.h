// SPDX-License-Identifier: MIT
// From the receivers' SD-card event log to a capture and to the receiver's
// own position estimates.
//
// Measurements come from the angle events, each one sweep of one sensor:
//   lhAngle        sensor, basestation, sweep, angle (correctedAngle unused)
//   estSweepAngle  sensorId, baseStationId, sweepId, sweepAngle (t unused)
// `angle` and `sweepAngle` are the raw angles a capture holds. Estimates come
// from
//   lhCrossingBeam  x, y, z                                  crossing_beam
//   fixedFrequency  stateEstimate.x, .y, .z (when it has them)  kalman
// Each keeps the log's order; its time is the record's timestamp in seconds
// (microseconds / 10^6, correctly rounded). Other events are not used.
#ifndef ORTHOPOSE_FORMATS_EVENT_LOG_IMPORT_H
#define ORTHOPOSE_FORMATS_EVENT_LOG_IMPORT_H

#include <orthopose/formats/capture.h>
#include <orthopose/formats/event_log.h>
#include <orthopose/formats/position_estimates.h>

#include <cstddef>
#include <vector>

#include <orthopose/formats_export.h>

namespace orthopose::formats {

struct ImportedEventLog {
    // Every angle event, in the log's order.
    std::vector<Measurement> measurements;
    // Every finite position estimate, in the log's order.
    std::vector<PositionEstimate> estimates;

    // How many measurements came from each kind of angle event.
    std::size_t lhAngles = 0;
    std::size_t estSweepAngles = 0;
    // How many estimates came from each source.
    std::size_t crossingBeams = 0;
    std::size_t kalman = 0;
    // Estimates left out because one of x, y, z was not finite (a filter
    // that had not started, or had diverged).
    std::size_t nonFiniteEstimates = 0;
};

// EventLogError naming the log's source and the byte where an event breaks
// what a capture can hold: an angle event type without one of its fields or
// with a floating-point station, sensor or sweep; a station outside 0 to 15,
// a sensor outside 0 to 31, a sweep other than 0 or 1, or an angle that is
// not finite; an estimate type with some but not all of x, y, z.
ORTHOPOSE_FORMATS_EXPORT ImportedEventLog ImportEventLog(const EventLog &log);

} // namespace orthopose::formats

#endif
