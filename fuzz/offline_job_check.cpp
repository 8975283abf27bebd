// SPDX-License-Identifier: MIT
#include "offline_job_check.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <orthopose/driver/offline_job.h>
#include "fuzz_support.h"

namespace fuzz {

std::FILE *open_bytes(const std::uint8_t *data, std::size_t size)
{
    // A stream opened for reading never writes to its buffer.
    std::FILE *f = fmemopen(const_cast<std::uint8_t *>(data), size, "r");
    FUZZ_CHECK(f != nullptr);
    return f;
}

namespace {

// The folder the scratch files of this process live in, made on first use.
class ScratchFolder {
public:
    static const std::filesystem::path &path()
    {
        static const ScratchFolder folder;
        return folder.path_;
    }

private:
    ScratchFolder()
    {
        std::string tmpl = (base() / "orthopose_fuzz_XXXXXX").string();
        FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr);
        path_ = tmpl;
        owner_ = getpid();
    }
    ~ScratchFolder()
    {
        // A child that libFuzzer forks leaves the folder to its parent.
        if (getpid() == owner_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }

    // Every input is written once and read several times, so the folder is
    // made in memory (/dev/shm) unless TMPDIR names a place: on disk a target
    // runs a third as fast.
    static std::filesystem::path base()
    {
        std::error_code ignored;
        if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ignored))
            return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path path_;
    pid_t owner_;
};

// Static, so that no fenced bytes are left on the stack; positions and angles
// as a job finds them.
float job_pos[SCENE_SENSORS][3];
float job_angle[SCENE_SENSORS][2];

static_assert(offsetof(OfflineWork, planes) + sizeof(PlaneList) == sizeof(OfflineWork),
              "the plane list ends the work, so that a plane past its room leaves the object");

} // namespace

const char *scratch_folder()
{
    return ScratchFolder::path().c_str();
}

ScratchFile::ScratchFile(const char *name) : path_((ScratchFolder::path() / name).string()) {}

void ScratchFile::write(const void *data, std::size_t size) const
{
    std::FILE *f = std::fopen(path_.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

void check_offline_job(const char *points_path, const char *angles_path,
                       const float (&pos)[SCENE_SENSORS][3], const float (&angle)[SCENE_SENSORS][2])
{
    int present = 0;
    int both = 0;
    for (const auto &a : angle) {
        present += (a[0] != ANGLE_MISSING) + (a[1] != ANGLE_MISSING);
        both += a[0] != ANGLE_MISSING && a[1] != ANGLE_MISSING;
    }

    for (auto &p : job_pos)
        p[0] = p[1] = p[2] = 0.0f;
    for (auto &a : job_angle)
        a[0] = a[1] = 42.0f;

    // On the heap at its exact size, so that a plane stored past the list's
    // room, the last member, is reported.
    const auto work = std::make_unique<OfflineWork>();
    int status;
    {
        ColumnFence s_in(work->S_in, both);
        ColumnFence x_in(work->X_in, both);
        ColumnFence s_out(work->S_out, both);
        status = RunOfflineJob(*work, {points_path, angles_path, job_pos, job_angle});
    }
    FUZZ_CHECK(status == 0);
    FUZZ_CHECK(same_bits(job_pos, pos));
    FUZZ_CHECK(same_bits(job_angle, angle));
    FUZZ_CHECK(work->nPlanes == present);
    FUZZ_CHECK(work->nPoints == both);
}

} // namespace fuzz
