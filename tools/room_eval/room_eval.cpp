// SPDX-License-Identifier: MIT
// room_eval: the room calibration on simulated rooms, against their truth.
//
//   room_eval [--stations 2,4,8,16] [--seeds N] [--first-seed N] [--samples N] [--reflections P]
//             [--board deck|headset] [--generation 1|2] [--no-world] [--noise-seed N]
//             [--scale-error E] [--static-seconds S] [--svg DIR] [--files DIR] [--csv FILE] [--progress]
//
// Per room (station count and seed) one line: the stations that at least
// 50 samples saw and their largest position and rotation errors, the
// share of all stations whose 3-sigma position box holds the truth and whose
// rotation error is within 3 sigma, stations more than 90 degrees off
// (mirrored) or more than 10 cm off, and the time. The alignment: none; the
// world frame is the wizard's (origin, x-axis at 1 m, floor), as the truth's.
// At the end a line per station count (the errors' maximum and median, the
// 3-sigma share, the mean squared Mahalanobis distance of the position and
// rotation errors under their reported covariance: 3 when it is right) and
// the totals over every room. Progress on stderr.
//
//   --noise-seed N       the noise and reflections from a stream of their own
//                        (the same rooms measured anew for every N)
//   --scale-error E      the board's true size over its layout's, minus 1
//   --static-seconds S   the length of each static capture
//   --files DIR          also writes each room's files (layout, system,
//                        captures, truth) into DIR/room_<stations>_<seed>/
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <orthopose/linalg/cholesky.h>
#include <orthopose/linalg/rotation.h>
#include <orthopose/room/calibrate_room.h>
#include <orthopose/room/room_report.h>
#include <orthopose/testing/room_sim.h>

namespace {

using namespace orthopose;
using linalg::Mat33;
using linalg::Vec3;
using linalg::operator*;

// Per station count, over its rooms: the errors of the stations that 50
// samples saw, the share inside their 3-sigma box, the mean squared
// Mahalanobis distances (3 where the covariance is right), the samples used.
struct BySize {
    // rooms counts only rooms whose calibration did not throw. stations and in_box leave out
    // unseen stations, while Totals::stations counts those too, so the two shares can differ.
    int rooms = 0, stations = 0, in_box = 0, mirrored = 0, samples_used = 0;
    // The chi2 lists take every station that was seen, also below 50 samples, so they can be
    // longer than position and rotation.
    std::vector<double> position, rotation, position_chi2, rotation_chi2;
};

// Takes a copy because sorting reorders it. An even count averages the middle two: {4, 1, 3, 2}
// gives 0.5 * (2 + 3) = 2.5. An empty list gives NaN, which prints as such in the table.
double median(std::vector<double> v)
{
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A single NaN in the list, as mahalanobis returns for an unusable covariance, makes the whole
// mean NaN.
double mean(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? std::nan("") : sum / static_cast<double>(v.size());
}

// Serves twice: once for each room and once for the whole run. The counts add up from room to run,
// while the worst errors take the maximum. seconds is filled for the run only.
struct Totals {
    int stations = 0, well_seen = 0, within_target = 0, in_box = 0, in_rotation = 0, mirrored = 0, gross = 0;
    double worst_position = 0, worst_rotation = 0, seconds = 0;
};

// Being noreturn, it lets callers go on without a return of their own after a bad option.
[[noreturn]] void usage(const char *message)
{
    std::fprintf(stderr,
                 "room_eval: %s\n"
                 "usage: room_eval [--stations 2,4,8,16] [--seeds N] [--first-seed N] [--samples N] [--reflections P]\n"
                 "                 [--board deck|headset] [--generation 1|2] [--no-world] [--noise-seed N]\n"
                 "                 [--scale-error E] [--static-seconds S] [--svg DIR] [--files DIR] [--csv FILE]\n"
                 "                 [--progress]\n",
                 message);
    std::exit(2);
}

// An empty text gives an empty list, and a comma at the end adds no item.
std::vector<int> parse_list(const char *text)
{
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        out.push_back(std::atoi(item.c_str()));
    return out;
}

// The error's squared Mahalanobis distance under the 3 x 3 block of the
// reported covariance that starts at `first` (0 the rotation, 3 the
// position); NaN when that block is not positive definite.
double mahalanobis(const room::StationReport &s, const Vec3 &error, int first)
{
    // Computes error^T C^-1 error by solving with the Cholesky factor instead of inverting C. For
    // a diagonal C this is the sum of (error / sigma)^2: a sigma of 2 mm on each axis and an error
    // of (2, 4, 0) mm give 1 + 4 + 0 = 5.
    Mat33 C;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            C[r][c] = s.covariance[first + r][first + c];
    const linalg::Cholesky<3> factor(C);
    if (!factor.PositiveDefinite())
        return std::nan("");
    return linalg::Dot(error, factor.Solve(error));
}

// The rotation vector d (world axes) with R_true = exp([d]x) R_estimated,
// the error that the covariance describes.
Vec3 rotation_vector(const room::StationReport &s, const orthopose::formats::StationGeometry &truth)
{
    // The transpose of a rotation is its inverse, so R_true times the transposed estimate leaves
    // exp([d]x), whose rotation vector is d in radians.
    return linalg::RotationVector(Mat33(truth.rotation) * linalg::Transposed(s.rotation));
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> counts{2, 4, 8, 16};
    // samples = 0 stands for "not given" and becomes 125 per station further down, so the default
    // grows with the room.
    int seeds = 3, samples = 0, first_seed = 1, noise_seed = 0;
    double reflections = 0.01, scale_error = 0.03, static_seconds = 1.0;
    sim::RoomBoard board = sim::RoomBoard::kDeck;
    StationGeneration generation = STATION_LH2;
    bool world = true, progress = false;
    std::string svg_dir, csv_path, files_dir;
    for (int i = 1; i < argc; ++i) {
        // Moves i onto the value, so each branch below must call it exactly once.
        const auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                usage("an option lacks its value");
            return argv[++i];
        };
        if (!std::strcmp(argv[i], "--stations"))
            counts = parse_list(value());
        else if (!std::strcmp(argv[i], "--seeds"))
            seeds = std::atoi(value());
        else if (!std::strcmp(argv[i], "--first-seed"))
            first_seed = std::atoi(value());
        else if (!std::strcmp(argv[i], "--noise-seed"))
            noise_seed = std::atoi(value());
        else if (!std::strcmp(argv[i], "--scale-error"))
            scale_error = std::atof(value());
        else if (!std::strcmp(argv[i], "--static-seconds"))
            static_seconds = std::atof(value());
        else if (!std::strcmp(argv[i], "--reflections"))
            reflections = std::atof(value());
        else if (!std::strcmp(argv[i], "--samples"))
            samples = std::atoi(value());
        else if (!std::strcmp(argv[i], "--board")) {
            // A std::string, so that == compares the text; on two char pointers it would compare
            // addresses.
            const std::string b = value();
            if (b == "deck")
                board = sim::RoomBoard::kDeck;
            else if (b == "headset")
                board = sim::RoomBoard::kHeadset;
            else
                usage("--board is deck or headset");
        } else if (!std::strcmp(argv[i], "--generation"))
            generation = std::atoi(value()) == 1 ? STATION_LH1 : STATION_LH2;
        else if (!std::strcmp(argv[i], "--progress"))
            progress = true;
        else if (!std::strcmp(argv[i], "--no-world"))
            world = false;
        else if (!std::strcmp(argv[i], "--svg"))
            svg_dir = value();
        else if (!std::strcmp(argv[i], "--files"))
            files_dir = value();
        else if (!std::strcmp(argv[i], "--csv"))
            csv_path = value();
        else
            usage("unknown option");
    }
    // Opened before the first room, so a path that cannot be written ends the run at once and not
    // after the simulations.
    std::FILE *csv = nullptr;
    if (!csv_path.empty()) {
        csv = std::fopen(csv_path.c_str(), "w");
        if (!csv)
            usage("cannot write the --csv file");
        // These columns must keep the order of the per-station fprintf further down. Errors and
        // positions are in metres here, while the printed tables use millimetres.
        std::fprintf(csv, "stations,seed,station,samples,status,position_error_m,rotation_error_deg,"
                          "dx,dy,dz,sigma_x,sigma_y,sigma_z,sigma_rotation_deg,true_x,true_y,true_z,"
                          "position_chi2,rotation_chi2\n");
    }

    std::printf("| stations | seed | samples used | rejected | ambiguous | seen by >= 50 | max position error "
                "(mm) | max rotation error (deg) | in 3-sigma box | rotation in 3 sigma | mirrored | > 10 cm | "
                "weak | scale | time (s) |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    Totals all;
    // A vector and not a map, so the closing table keeps the order in which --stations named the
    // counts.
    std::vector<std::pair<int, BySize>> sizes;
    // Every count runs with every seed: --stations 2,4 --seeds 3 --first-seed 5 makes six rooms,
    // seeds 5, 6 and 7 for each count.
    for (int count : counts)
        for (int seed = first_seed; seed < first_seed + seeds; ++seed) {
            sim::RoomSimOptions o;
            o.stations = count;
            o.seed = static_cast<std::uint64_t>(seed);
            o.noise_seed = static_cast<std::uint64_t>(noise_seed);
            o.board = board;
            o.generation = generation;
            o.world_samples = world;
            // 16 stations get 2000 samples by default, 2 stations 250; a --samples value above 0
            // holds for every count alike.
            o.samples = samples > 0 ? samples : 125 * count;
            o.reflections = reflections;
            o.scale_error = scale_error;
            o.static_seconds = static_seconds;
            const sim::SimRoom simulated = sim::SimulateRoom(o);
            // Written before the calibration, so the files of a room whose calibration throws are
            // there to look at.
            if (!files_dir.empty()) {
                const std::filesystem::path folder =
                    std::filesystem::path(files_dir) / ("room_" + std::to_string(count) + "_" + std::to_string(seed));
                std::filesystem::create_directories(folder);
                sim::WriteRoomFiles(simulated, folder);
            }
            const room::RoomInput input = sim::RoomInputOf(simulated);
            room::RoomOptions options;
            const auto started = std::chrono::steady_clock::now();
            // The callback refers to started, which lives in the same loop pass as options, so it
            // stays valid for the whole CalibrateRoom call. The wall time starts anew with each
            // room, but std::clock counts the processor time of the whole program and keeps
            // growing from room to room.
            if (progress)
                options.progress = [&](std::string_view line) {
                    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                    const double cpu = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
                    // A string_view need not end in a zero byte, so its length is passed along.
                    std::fprintf(stderr, "  %7.3f s (cpu %7.3f s)  %.*s\n", t, cpu, static_cast<int>(line.size()),
                                 line.data());
                };
            room::RoomResult result;
            std::fprintf(stderr, "room_eval: %d stations, seed %d, %zu samples\n", count, seed, input.samples.size());
            // A room that throws gets a "failed" line and is then left out of everything: no
            // totals, no CSV rows, no picture. A count whose rooms all fail has no line in the
            // closing table.
            try {
                result = room::CalibrateRoom(input, options);
            } catch (const std::exception &e) {
                std::printf("| %d | %d | failed: %s |\n", count, seed, e.what());
                continue;
            }
            Totals room_totals;
            // Seeds run in the inner loop, so the rooms of one count follow each other and
            // comparing with the last entry is enough. --stations 4,2,4 therefore gives three
            // entries, two of them for 4.
            if (sizes.empty() || sizes.back().first != count)
                sizes.push_back({count, {}});
            BySize &size = sizes.back().second;
            ++size.rooms;
            size.samples_used += result.samples_used;
            int weak = 0;
            for (const room::StationReport &s : result.stations) {
                // Counted before the unseen ones are skipped, so an unseen station lowers the
                // room's shares: with one of four unseen, at most 3/4 can be inside their box.
                ++room_totals.stations;
                weak += s.status == room::StationStatus::kWeak;
                const auto &truth = simulated.system.geos.at(s.id);
                // From here on an unseen station adds nothing: no errors, no chi2 and no CSV row.
                if (s.status == room::StationStatus::kUnseen)
                    continue;
                Vec3 d;
                // Estimate minus truth, the opposite sense to rotation_vector. The signs don't
                // matter for the squared distances, since an error and its negative give the same
                // value.
                for (int k = 0; k < 3; ++k)
                    d[k] = s.position[k] - truth.origin[k];
                const double position_error = linalg::Norm(d);
                // The angle of this product equals that of its inverse, so it is the length of
                // rotation_vector, but in degrees to match rotation_sigma_deg.
                const double rotation_error =
                    linalg::RotationAngle(s.rotation * linalg::Transposed(Mat33(truth.rotation))) * 180 /
                    std::numbers::pi;
                // Each axis is tested alone, so this is a box and not an ellipsoid: with a sigma
                // of 2 mm, an error of (5, 5, 5) mm is inside and (7, 0, 0) mm is not. Independent
                // normal errors with the right sigmas would be inside about 99.2 % of the time
                // (0.9973 cubed).
                bool in_box = true;
                for (int k = 0; k < 3; ++k)
                    in_box = in_box && std::fabs(d[k]) <= 3 * s.position_sigma[k];
                room_totals.in_box += in_box;
                ++size.stations;
                size.in_box += in_box;
                size.mirrored += rotation_error > 90;
                // The covariance holds the rotation in rows and columns 0 to 2 and the position in
                // 3 to 5, hence the two offsets.
                const double position_chi2 = mahalanobis(s, d, 3);
                const double rotation_chi2 = mahalanobis(s, rotation_vector(s, truth), 0);
                size.position_chi2.push_back(position_chi2);
                size.rotation_chi2.push_back(rotation_chi2);
                room_totals.in_rotation += rotation_error <= 3 * s.rotation_sigma_deg;
                room_totals.mirrored += rotation_error > 90;
                room_totals.gross += position_error > 0.1;
                // Only here do errors enter the maxima, medians and the target count; the box,
                // mirrored and 10 cm counts above take sparsely seen stations too. The target
                // needs both limits at once: 8 mm with 0.3 degrees misses it.
                if (s.samples >= 50) {
                    size.position.push_back(position_error);
                    size.rotation.push_back(rotation_error);
                    ++room_totals.well_seen;
                    room_totals.within_target += position_error <= 0.01 && rotation_error <= 0.2;
                    room_totals.worst_position = std::max(room_totals.worst_position, position_error);
                    room_totals.worst_rotation = std::max(room_totals.worst_rotation, rotation_error);
                }
                // Rows include stations with fewer than 50 samples; the samples column lets a
                // reader filter them out.
                if (csv)
                    std::fprintf(csv, "%d,%d,%d,%d,%s,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g,%.9g,%.9g,%.9g,"
                                      "%.6g,%.6g\n",
                                 count, seed, s.id, s.samples, std::string(room::StationStatusName(s.status)).c_str(),
                                 position_error, rotation_error, d[0], d[1], d[2], s.position_sigma[0],
                                 s.position_sigma[1], s.position_sigma[2], s.rotation_sigma_deg, truth.origin[0],
                                 truth.origin[1], truth.origin[2], position_chi2, rotation_chi2);
            }
            // The "seen by >= 50" column shows two numbers: the stations within 1 cm and 0.2
            // degrees, over all those with at least 50 samples.
            std::printf("| %d | %d | %d | %d | %d | %d/%d | %.2f | %.3f | %d/%d | %d/%d | %d | %d | %d | %.4f | "
                        "%.2f |\n",
                        count, seed, result.samples_used, result.samples_rejected, result.samples_ambiguous,
                        room_totals.within_target, room_totals.well_seen, 1e3 * room_totals.worst_position,
                        room_totals.worst_rotation, room_totals.in_box, room_totals.stations, room_totals.in_rotation,
                        room_totals.stations, room_totals.mirrored, room_totals.gross, weak, result.layout_scale,
                        result.seconds);
            // Standard output is usually buffered when it goes to a file, so without this finished
            // rooms would appear late and be lost if the run is killed.
            std::fflush(stdout);
            all.stations += room_totals.stations;
            all.well_seen += room_totals.well_seen;
            all.within_target += room_totals.within_target;
            all.in_box += room_totals.in_box;
            all.in_rotation += room_totals.in_rotation;
            all.mirrored += room_totals.mirrored;
            all.gross += room_totals.gross;
            // Worst values start at 0, so a run without any well-seen station reports 0 here,
            // where the per-count table prints NaN.
            all.worst_position = std::max(all.worst_position, room_totals.worst_position);
            all.worst_rotation = std::max(all.worst_rotation, room_totals.worst_rotation);
            all.seconds += result.seconds;
            if (!svg_dir.empty()) {
                std::filesystem::create_directories(svg_dir);
                room::WriteRoomPicture(std::filesystem::path(svg_dir) /
                                           ("room_" + std::to_string(count) + "_" + std::to_string(seed) + ".svg"),
                                       result);
            }
        }
    std::printf("\n| stations | rooms | samples used per room | stations seen by >= 50 | max position error (mm) | "
                "median (mm) | max rotation error (deg) | median (deg) | in 3-sigma box | mean position chi2 | mean "
                "rotation chi2 | mirrored |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto &[count, size] : sizes) {
        // max_element of an empty list returns end(), which must not be dereferenced.
        const auto largest = [](const std::vector<double> &v) {
            return v.empty() ? std::nan("") : *std::max_element(v.begin(), v.end());
        };
        // An entry is created just before its first room is counted, so rooms is at least 1.
        // stations can be 0, when no station of the rooms was seen, and so needs the guard in the
        // percentage.
        std::printf("| %d | %d | %.0f | %zu | %.3f | %.3f | %.4f | %.4f | %d/%d (%.1f %%) | %.2f | %.2f | %d |\n", count,
                    size.rooms, static_cast<double>(size.samples_used) / size.rooms, size.position.size(),
                    1e3 * largest(size.position), 1e3 * median(size.position), largest(size.rotation),
                    median(size.rotation), size.in_box, size.stations,
                    size.stations ? 100.0 * size.in_box / size.stations : 0.0, mean(size.position_chi2),
                    mean(size.rotation_chi2), size.mirrored);
    }
    std::printf("\nAll rooms: %d/%d stations seen by >= 50 samples within 1 cm and 0.2 deg (worst %.2f mm, %.3f "
                "deg); %d/%d (%.1f %%) inside their 3-sigma box, rotation within 3 sigma for %d/%d; %d mirrored, "
                "%d more than 10 cm off; %.2f s in all.\n",
                all.within_target, all.well_seen, 1e3 * all.worst_position, all.worst_rotation, all.in_box,
                all.stations, all.stations ? 100.0 * all.in_box / all.stations : 0.0, all.in_rotation, all.stations,
                all.mirrored, all.gross, all.seconds);
    if (csv)
        std::fclose(csv);
    return 0;
}
