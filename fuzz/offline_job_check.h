// SPDX-License-Identifier: MIT
// What the reader fuzz targets share: the input as a stream and as a file,
// and ortho_pose_driver's whole job run on scene files with checks on what
// it builds.
#ifndef ORTHOPOSE_FUZZ_OFFLINE_JOB_CHECK_H
#define ORTHOPOSE_FUZZ_OFFLINE_JOB_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <orthopose/scene/scene_files.h>

namespace fuzz {

// A read-only stream over the input bytes, as the readers' stream forms take
// it; every byte is content, NULs included.
std::FILE *open_bytes(const std::uint8_t *data, std::size_t size);

// The scratch folder of this process, made on first use and removed when the
// process exits.
const char *scratch_folder();

// A file of the given name in the scratch folder. Each write replaces the
// file's content.
class ScratchFile {
public:
    explicit ScratchFile(const char *name);
    void write(const void *data, std::size_t size) const;
    void write(const std::string &text) const { write(text.data(), text.size()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Runs RunOfflineJob on the two files, into tables of its own (positions
// zero, as when a program starts; angles holding values no reader writes),
// with every column of S_in, X_in and S_out beyond the sensors that have
// both angles fenced off. Checks that the job returns 0, that its tables are
// bit for bit `pos` and `angle` (what the caller's own read of the same
// files gave), that it lists every present angle and packs exactly the
// sensors with both.
void check_offline_job(const char *points_path, const char *angles_path,
                       const float (&pos)[SCENE_SENSORS][3], const float (&angle)[SCENE_SENSORS][2]);

} // namespace fuzz

#endif
