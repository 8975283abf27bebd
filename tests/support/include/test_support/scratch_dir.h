// SPDX-License-Identifier: MIT
// A folder of a test's own under the system's temporary directory.
#ifndef ORTHOPOSE_TEST_SUPPORT_SCRATCH_DIR_H
#define ORTHOPOSE_TEST_SUPPORT_SCRATCH_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orthopose::test {

// Made fresh (named prefix_ and six random characters) on construction and
// removed with everything in it on destruction.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &prefix)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed for " + tmpl);
        path_ = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace orthopose::test

#endif
