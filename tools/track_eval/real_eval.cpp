// SPDX-License-Identifier: MIT
// The real recordings: per set, our per-frame poses, the filter and our
// crossing beams, with the stations of the set's configuration and with the
// stations calibrated from the set's own angles, beside the receivers' own
// estimates, all against the motion capture after one rigid fit over the
// standing places.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <orthopose/formats/event_log.h>
#include <orthopose/formats/system_config.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/room/calibrate_room.h>
#include <orthopose/room/samples.h>
#include <orthopose/tracking/compare.h>
#include <orthopose/tracking/crossing_beams.h>
#include <orthopose/tracking/sources.h>
#include <orthopose/tracking/tracker.h>

#include "track_eval.h"

namespace orthopose::track_eval {

namespace fs = std::filesystem;
using tracking::PoseEstimate;
using tracking::PoseRecord;
using tracking::PoseTrack;

namespace {


// Compares our poses and the receivers' own with the motion capture, one set of recordings at a
// time, and prints a table followed by notes. RunReal lists the sets and calls EvaluateSet, which
// reads the standing places, tracks them with the file's stations, calibrates new stations from
// the same angles and tracks again. Measure then reduces each group of tracks to one Figures
// value. Places and track lists share one index, fixed by the sorted log names, so tracks[p] has
// to belong to places[p] throughout.
struct Place {
    std::string name;
    // Kept after the measurements and IMU samples are taken from it, because EvaluateSet reads the
    // receiver's own estimates from it later.
    formats::EventLog log;
    std::vector<tracking::Measurement> measurements;
    std::vector<tracking::ImuSample> imu;
    std::pair<double, double> window; // the markers on: the motion capture sees the board
    PoseTrack mocap;
};

// The poses of a track inside a window.
PoseTrack Inside(const PoseTrack &track, const std::pair<double, double> &window)
{
    // Both ends of the window are included. A place without a usable pose gives an empty track,
    // which keeps its slot in the caller's list so that the indices still match.
    PoseTrack out;
    for (const PoseRecord &r : track)
        if (r.has_position() && tracking::HasPosition(r.status) && r.time >= window.first && r.time <= window.second)
            out.push_back(r);
    return out;
}

// One rigid fit over all places. Each place's motion capture is put on the
// log's clock by its start: its first row at the markers' switching on; the
// places follow each other on one time axis (each log and motion capture has
// a clock of its own), a few seconds apart.
Figures Measure(const std::vector<Place> &places, const std::vector<PoseTrack> &tracks)
{
    // The spacing has to exceed the longest log, or poses of one place would be matched with the
    // motion capture of another. If the latest last measurement is at 37.2 s, the spacing is 38 +
    // 5 = 43 s, and the place with index 2 is shifted by 86 s.
    double spacing = 0;
    for (const Place &p : places)
        spacing = std::fmax(spacing, p.measurements.empty() ? 0 : p.measurements.back().time);
    spacing = std::ceil(spacing) + 5;
    PoseTrack all, reference;
    std::vector<PoseTrack> inside;
    for (std::size_t p = 0; p < places.size(); ++p) {
        inside.push_back(Inside(tracks[p], places[p].window));
        // Iterates over copies: the shifted times go only into the joint track, while the tracks
        // in inside keep the log's own time.
        for (PoseRecord r : inside.back()) {
            r.time += spacing * double(p);
            all.push_back(r);
        }
        // front() needs a motion capture with at least one row, which ReadPlaces ensures by
        // throwing on an empty one. A row 2.5 s after the first, with the markers on from 4 s,
        // lands at 6.5 s of the log before the place's shift is added.
        const double start = places[p].mocap.front().time;
        for (PoseRecord r : places[p].mocap) {
            r.time = r.time - start + places[p].window.first + spacing * double(p);
            reference.push_back(r);
        }
    }
    Figures f;
    f.jitter = PooledJitter(inside);
    for (const PoseTrack &t : inside)
        f.places += !t.empty();
    // A rigid fit needs at least three points. The jitter and the number of places are already set
    // here, while RMS, count and comparison keep their defaults.
    if (all.size() < 3)
        return f;
    f.comparison = tracking::ComparePoses(reference, all);
    f.rms = f.comparison.position.rms;
    f.count = f.comparison.position.count;
    return f;
}

// Builds one Place per log of the set. It throws when a place lacks its marker window or a usable
// motion capture row, so later steps can rely on both being there.
std::vector<Place> ReadPlaces(const fs::path &set)
{
    std::vector<Place> places;
    std::vector<fs::path> logs;
    for (const auto &entry : fs::directory_iterator(set)) {
        const std::string name = entry.path().filename().string();
        // Takes names of exactly five characters, such as log00; a log00.txt beside it is passed
        // over.
        if (name.size() == 5 && name.starts_with("log"))
            logs.push_back(entry.path());
    }
    // Directory iteration has no specified order. Sorting by name makes the place order, and with
    // it the shared index and the order of the calibration samples, the same on each run.
    std::sort(logs.begin(), logs.end());
    for (const fs::path &path : logs) {
        Place place;
        place.name = path.filename().string();
        place.log = formats::ReadEventLog(path);
        place.measurements = tracking::MeasurementsFromLog(place.log);
        place.imu = tracking::ImuFromLog(place.log);
        const auto window = tracking::MarkerWindow(place.log);
        if (!window)
            throw std::runtime_error(path.string() + ": no activeMarkerModeChanged on and off");
        place.window = *window;
        // The characters after "log" pair the two files: log01 goes with mocap01.npy.
        const fs::path mocap = set / ("mocap" + place.name.substr(3) + ".npy");
        place.mocap = tracking::ReadMocapTrack(mocap);
        if (place.mocap.empty())
            throw std::runtime_error(mocap.string() + ": no row without NaN");
        places.push_back(std::move(place));
    }
    // The board stands still at each place, so a place contributes in effect one point to the fit.
    // Two points would leave the rotation about the line through them undetermined.
    if (places.size() < 3)
        throw std::runtime_error(set.string() + ": fewer than three standing places (log00, log01, ...)");
    return places;
}

// Each vector has one entry per place, in the order of the places given to TrackAll. An entry may
// be an empty track but is not left out.
struct Tracked {
    std::vector<PoseTrack> frames, filter, beams;
    std::vector<tracking::TrackResult> results;
};

// Each place gets its own call to Track, with the angles and IMU samples of its own log. Crossing
// beams are solved separately from the same angles, without the IMU.
Tracked TrackAll(const tracking::Room &room, const tracking::Body &body, const std::vector<Place> &places)
{
    Tracked t;
    for (const Place &p : places) {
        tracking::TrackResult result = tracking::Track(room, body, p.measurements, p.imu);
        t.frames.push_back(tracking::ToTrack(result.frames));
        t.filter.push_back(tracking::ToTrack(result.filtered));
        PoseTrack beams;
        // Each pair is a half-open range of indices into the measurements. A frame without a
        // crossing-beam solution adds no record, so this track can be shorter than the other two.
        for (const auto &[begin, end] : tracking::SplitFrames(p.measurements, tracking::DefaultWindow(room)))
            if (const auto beam = tracking::SolveCrossingBeam(
                    room, body, std::span(p.measurements.data() + begin, end - begin)))
                beams.push_back(tracking::ToRecord(*beam));
        t.beams.push_back(std::move(beams));
        // Moved only after the frames and the filtered poses have been converted, since the move
        // may leave result empty.
        t.results.push_back(std::move(result));
    }
    return t;
}

// The stations calibrated by the room calibration from the set's own
// angles: each place's angles while the markers were on, cut into
// kSamplesPerPlace equal spans, each a static sample (the calibration links
// two stations through four shared samples at least, and a set has three
// places; the spans of one place are the same pose seen again; with fewer
// spans the calibration's estimate of the views' noise, from few views,
// leaves the board's mirror undecided at two places of lh2_kalman). No origin,
// x-axis or floor sample: the world frame is the first sample's board
// frame, the scale the board layout's. No motion capture.
constexpr int kSamplesPerPlace = 6;

// The same calibrated stations in two forms, the configuration that RunReal can write out and the
// room the tracker works with, plus the text for the notes.
struct Calibrated {
    formats::SystemConfig system;
    tracking::Room room;
    std::string summary;
};

// Cuts the places into static samples, runs the room calibration on them and describes the outcome
// in the summary, including how far each station moved relative to the first one. The file's
// configuration goes in as the input system; the motion capture tracks of the places are not used.
Calibrated CalibrateFromPlaces(const formats::SystemConfig &config, const tracking::Body &body,
                               const std::vector<Place> &places)
{
    room::RoomInput input;
    input.system = config;
    input.layout = body.sensors;
    for (const Place &p : places) {
        // With the markers on from 10 to 40 s a span is 30 / 6 = 5 s, and the part with k = 2
        // covers 20 to 25 s.
        const double span = (p.window.second - p.window.first) / kSamplesPerPlace;
        for (int k = 0; k < kSamplesPerPlace; ++k) {
            const double begin = p.window.first + k * span, end = begin + span;
            std::vector<formats::Measurement> still;
            // Spans are half-open, so an angle on a boundary belongs to one part only. The last
            // part also takes its end, because Inside counts the window's end as part of the
            // window too.
            for (const tracking::Measurement &m : p.measurements)
                if (m.time >= begin && (m.time < end || (k + 1 == kSamplesPerPlace && m.time <= end)))
                    still.push_back(m);
            // A span without angles gives no sample, so a place may contribute fewer than
            // kSamplesPerPlace. The summary's total counts the samples actually handed in. Part
            // numbers start at 1 and keep their position when a span is skipped.
            if (!still.empty())
                input.samples.push_back(room::SampleFromStaticCapture(
                    still, room::SampleRole::kMoving, p.name + " part " + std::to_string(k + 1)));
        }
    }
    const room::RoomResult result = room::CalibrateRoom(input);
    Calibrated out;
    out.system = result.system;
    out.room = tracking::RoomFromConfig(result.system);

    // What moved: each station relative to the first, against the file's.
    const tracking::Room file_room = tracking::RoomFromConfig(config);
    std::string summary = std::to_string(result.samples_used) + " of " + std::to_string(input.samples.size()) +
                          " samples used, " + std::to_string(result.measurements_rejected) + " of " +
                          std::to_string(result.measurements_used + result.measurements_rejected) +
                          " mean angles rejected";
    const auto stations = out.room.stations();
    // Null when the calibration returned no station or the file does not have the first one. The
    // comparison loop below checks it and then adds nothing to the summary.
    const tracking::TrackedStation *first = stations.empty() ? nullptr : file_room.Find(stations[0].id);
    char text[256];
    // Lengths are scaled from metres to millimetres and the residual from radians to microradians
    // for printing.
    for (const room::StationReport &r : result.stations) {
        std::snprintf(text, sizeof text, "; station %d: %s, position sigma (%.1f, %.1f, %.1f) mm, rotation sigma %.3f "
                                         "deg, residual RMS %.1f urad",
                      r.id, std::string(room::StationStatusName(r.status)).c_str(), r.position_sigma[0] * 1e3,
                      r.position_sigma[1] * 1e3, r.position_sigma[2] * 1e3, r.rotation_sigma_deg,
                      r.residual_rms * 1e6);
        summary += text;
    }
    // Starts at 1 because station 0 is the reference that the others are expressed in.
    for (std::size_t k = 1; k < stations.size() && first; ++k) {
        const tracking::TrackedStation *file_k = file_room.Find(stations[k].id);
        if (!file_k)
            continue;
        // Station k in the frame of the first station, both ways.
        using namespace linalg;
        // The calibrated world frame is the first sample's board frame, not the file's, so
        // absolute station poses cannot be compared. Expressing both rooms relative to the same
        // station removes the world frame. The transpose serves as the inverse because these are
        // rotation matrices.
        const Mat33 first_from_world = Transposed(stations[0].world_from_E);
        const Mat33 file_first_from_world = Transposed(first->world_from_E);
        const Vec3 ours = first_from_world * (stations[k].origin - stations[0].origin);
        const Vec3 theirs = file_first_from_world * (file_k->origin - first->origin);
        // The file's relative rotation undone, times ours: the identity when both agree. The
        // length of its rotation vector is the angle between them, so 0.01 rad is reported as
        // 0.573 deg.
        const Mat33 turn = Transposed(file_first_from_world * file_k->world_from_E) *
                           (first_from_world * stations[k].world_from_E);
        std::snprintf(text, sizeof text,
                      "; station %d relative to station %d: moved by %.1f mm and turned by %.3f deg from the file's",
                      stations[k].id, stations[0].id, Norm(ours - theirs) * 1e3,
                      Norm(RotationVector(turn)) * 180 / 3.141592653589793);
        summary += text;
    }
    std::snprintf(text, sizeof text, "; %d iterations, %.2f s", result.iterations, result.seconds);
    out.summary = summary + text;
    return out;
}

// Figures are in metres and the table is in millimetres: an RMS of 0.00423 prints as 4.23. The
// columns must stay in step with the header that RunReal prints.
void Row(std::FILE *out, const char *set, const char *estimator, const char *config, const Figures &f)
{
    std::fprintf(out, "| %s | %s | %s | %.2f | %.3f | %zu | %zu |\n", set, estimator, config, f.rms * 1e3,
                 f.jitter * 1e3, f.count, f.places);
}

void WritePlot(const fs::path &path, const tracking::Comparison &c, const std::string &title)
{
    // A failed open leaves the stream in an error state that the write does not clear, so the one
    // check after writing covers both.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << tracking::ComparisonSvg(c, title);
    if (!file)
        throw std::runtime_error(path.string() + ": cannot write the plot");
}

} // namespace

// Takes the variance of each axis at each place about that place's own mean, averages the
// variances and returns the root. Variances of 1, 4 and 4 square mm give sqrt(3) = 1.73 mm. Each
// place weighs the same however many poses it has. As the three axes enter together, the result
// does not depend on how the world frame is turned, so tracks in the file's frame and in the
// calibrated one can be compared without a fit.
double PooledJitter(const std::vector<PoseTrack> &places)
{
    double sum = 0;
    std::size_t terms = 0;
    for (const PoseTrack &track : places) {
        // The variance below divides by the number of poses less one, so a single pose has no
        // spread to offer. If no track has two poses, the result is NaN.
        if (track.size() < 2)
            continue;
        for (int k = 0; k < 3; ++k) {
            double mean = 0;
            for (const PoseRecord &r : track)
                mean += r.position[k];
            mean /= double(track.size());
            double var = 0;
            for (const PoseRecord &r : track)
                var += (r.position[k] - mean) * (r.position[k] - mean);
            sum += var / double(track.size() - 1);
            ++terms;
        }
    }
    return terms ? std::sqrt(sum / double(terms)) : PoseEstimate::kNaN;
}

// Runs all estimators on one set. The places are read once and shared by both tracking runs, the
// calibration and the receiver's own estimates, so all the figures rest on the same logs and
// marker windows.
SetFigures EvaluateSet(const fs::path &set)
{
    SetFigures f;
    f.name = set.filename().string();
    const tracking::Body body = tracking::ReceiverBoard();
    const std::vector<Place> places = ReadPlaces(set);
    const formats::SystemConfig config = formats::ReadSystemConfig(set / "system-config.yaml");
    const tracking::Room file_room = tracking::RoomFromConfig(config);
    const Tracked with_file = TrackAll(file_room, body, places);

    const Calibrated calibration = CalibrateFromPlaces(config, body, places);
    f.calibration = calibration.summary;
    f.calibrated = calibration.system;
    const Tracked with_calibration = TrackAll(calibration.room, body, places);

    std::vector<PoseTrack> theirs_beams, theirs_kalman;
    for (const Place &p : places) {
        theirs_beams.push_back(tracking::CrossingBeamsFromLog(p.log));
        theirs_kalman.push_back(tracking::StateEstimatesFromLog(p.log));
    }
    // The folder's name decides which of the receiver's estimates is compared, and RunReal picks
    // the row's label from the same flag. The match is case-sensitive.
    f.beam_set = f.name.find("crossingBeam") != std::string::npos;
    f.frames_file = Measure(places, with_file.frames);
    f.filter_file = Measure(places, with_file.filter);
    f.beams_file = Measure(places, with_file.beams);
    f.frames_calibrated = Measure(places, with_calibration.frames);
    f.filter_calibrated = Measure(places, with_calibration.filter);
    f.beams_calibrated = Measure(places, with_calibration.beams);
    // The receiver's tracks go through the same Measure as ours, with the same windows and a rigid
    // fit of their own, so the rows are comparable even if the world frames differ.
    f.theirs = Measure(places, f.beam_set ? theirs_beams : theirs_kalman);
    return f;
}

// Each subfolder counts as a set and loose files are ignored. The names are sorted because
// directory iteration has no specified order, which keeps the table's rows in place from run to
// run.
std::vector<fs::path> RealSets(const fs::path &directory)
{
    std::vector<fs::path> sets;
    for (const auto &entry : fs::directory_iterator(directory))
        if (entry.is_directory())
            sets.push_back(entry.path());
    std::sort(sets.begin(), sets.end());
    if (sets.empty())
        throw std::runtime_error(directory.string() + ": no set of recordings in it");
    return sets;
}

void RunReal(const RealSettings &settings, std::FILE *out)
{
    // Listed before the output folders are created, so that a plots or systems folder newly made
    // inside the recordings' folder is not taken for a set.
    const std::vector<fs::path> sets = RealSets(settings.directory);
    if (!settings.plots.empty())
        fs::create_directories(settings.plots);
    if (!settings.systems.empty())
        fs::create_directories(settings.systems);

    std::fprintf(out,
                 "Real recordings: the receiver board standing still at each place of a set. RMS: position error "
                 "(mm) against the motion capture after one rigid fit (the closed form of Umeyama and Horn, "
                 "without scale) over all places of the set, "
                 "each place's motion capture started at its markers' switching on (the board stands still, so the "
                 "time offset is not searched); jitter: the standard deviation of each axis at each place, pooled "
                 "as the RMS over places and axes (mm); both over the time the markers were on. config: the "
                 "stations of the set's system-config.yaml (file) or calibrated from the set's own angles (the "
                 "places as static samples, no motion capture); places: those with a pose (an RMS over fewer than "
                 "all of a set's places, after a fit of its own, says little).\n\n");
    std::fprintf(out, "| set | estimator | config | RMS (mm) | jitter (mm) | poses | places |\n"
                      "|---|---|---|---|---|---|---|\n");
    // Collected during the loop and printed after it, because text between the rows would break
    // the table apart.
    std::string notes;
    for (const fs::path &set : sets) {
        std::fprintf(stderr, "ortho_track_eval: %s\n", set.filename().string().c_str());
        const SetFigures f = EvaluateSet(set);
        const char *name = f.name.c_str();
        Row(out, name, "ours, per-frame", "file", f.frames_file);
        Row(out, name, "ours, filter", "file", f.filter_file);
        Row(out, name, "ours, crossing beams", "file", f.beams_file);
        Row(out, name, "ours, per-frame", "calibrated", f.frames_calibrated);
        Row(out, name, "ours, filter", "calibrated", f.filter_calibrated);
        Row(out, name, "ours, crossing beams", "calibrated", f.beams_calibrated);
        Row(out, name, f.beam_set ? "receiver, crossing beams" : "receiver, Kalman filter", "file", f.theirs);

        char note[1024];
        std::snprintf(note, sizeof note,
                      "- %s: calibration: %s. Filter (calibrated) against the receiver's own: RMS %.2f vs %.2f mm "
                      "(%s), jitter %.3f vs %.3f mm (%s). Alignment of the calibrated filter: %s.\n",
                      name, f.calibration.c_str(), f.filter_calibrated.rms * 1e3, f.theirs.rms * 1e3,
                      f.filter_calibrated.rms <= f.theirs.rms ? "at most theirs" : "ABOVE theirs",
                      f.filter_calibrated.jitter * 1e3, f.theirs.jitter * 1e3,
                      f.filter_calibrated.jitter <= f.theirs.jitter ? "at most theirs" : "ABOVE theirs",
                      f.filter_calibrated.comparison.Describe().c_str());
        notes += note;
        if (!settings.systems.empty())
            formats::WriteSystemConfig(settings.systems / (f.name + ".yaml"), f.calibrated);
        // Without a compared pose there is nothing to draw, so the plot is skipped; the calibrated
        // configuration above is written regardless.
        if (!settings.plots.empty() && f.filter_calibrated.count > 0)
            WritePlot(settings.plots / (f.name + "_filter.svg"), f.filter_calibrated.comparison,
                      f.name + ": filter (calibrated stations) against motion capture");
    }
    std::fprintf(out, "\n%s", notes.c_str());
}

} // namespace orthopose::track_eval
