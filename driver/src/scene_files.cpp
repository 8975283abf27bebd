#include <orthopose/driver/scene_files.h>

#include <cstdio>
#include <cstdlib>

float hmd_pos[SCENE_SENSORS][3];
float hmd_angle[SCENE_SENSORS][2];

namespace {

// Opens a scene file for reading, or reports it and ends the program.
std::FILE *open_scene_file(const char *path, const char *failure_message)
{
    std::FILE *f = std::fopen(path, "r");
    if (!f) {
        std::puts(failure_message);
        std::exit(1);
    }
    return f;
}

// Closes a scene file after reading it. A file that opened but could not be
// read (a folder of that name, say) ends the program as one that cannot be
// opened: a read error is never taken for an empty file.
void close_scene_file(std::FILE *f, const char *failure_message)
{
    const bool unreadable = std::ferror(f) != 0;
    std::fclose(f);
    if (unreadable) {
        std::puts(failure_message);
        std::exit(1);
    }
}

} // namespace

extern "C" void ReadHmdPointsFrom(std::FILE *f)
{
    for (auto &p : hmd_pos)
        (void)std::fscanf(f, "%f %f %f", &p[0], &p[1], &p[2]);
}

extern "C" void ReadHmdPoints(void)
{
    const char *failure = "ERROR: could not open HMD_points.csv for reading";
    std::FILE *f = open_scene_file("full_test_triangle_on_floor/HMD_points.csv", failure);
    ReadHmdPointsFrom(f);
    close_scene_file(f, failure);
}

extern "C" void ReadPtinfoFrom(std::FILE *f)
{
    for (auto &sensor : hmd_angle)
        sensor[0] = sensor[1] = ANGLE_MISSING;

    // The integers are scanned as long long, which accepts the same text as
    // %d but cannot wrap a value such as 4294967296 onto a valid index; a
    // value beyond even that range saturates and is skipped as well.
    while (!std::feof(f)) {
        long long sensor, station, axis, unused_int;
        float angle, unused[5];
        if (std::fscanf(f, "%lld %lld %lld %lld %f %f %f %f %f %f\n", &sensor, &station, &axis,
                        &unused_int, &angle, &unused[0], &unused[1], &unused[2], &unused[3],
                        &unused[4]) != 10)
            break;
        if (station != 0)
            continue;
        if (sensor < 0 || sensor >= SCENE_SENSORS || axis < 0 || axis > 1)
            continue;
        hmd_angle[sensor][axis] = angle;
    }
}

extern "C" void ReadPtinfo(void)
{
    const char *failure = "ERROR: could not open ptinfo.csv for reading";
    std::FILE *f = open_scene_file("full_test_triangle_on_floor/ptinfo.csv", failure);
    ReadPtinfoFrom(f);
    close_scene_file(f, failure);
}
