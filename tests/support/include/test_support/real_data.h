// SPDX-License-Identifier: MIT
// Where the real recordings are, for the tests that read them: the folder
// that ORTHOPOSE_REAL_DATA names. A test skips with a message when it is not
// set:
//   if (!orthopose::test::real_data())
//       GTEST_SKIP() << "ORTHOPOSE_REAL_DATA is not set: ...";
#ifndef ORTHOPOSE_TEST_SUPPORT_REAL_DATA_H
#define ORTHOPOSE_TEST_SUPPORT_REAL_DATA_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orthopose::test {

// The folder, or null when the variable is not set or empty.
inline const char *real_data()
{
    const char *dir = std::getenv("ORTHOPOSE_REAL_DATA");
    return dir && *dir ? dir : nullptr;
}

// The sets of the recordings: the folders under real_data(), in order.
inline std::vector<std::filesystem::path> real_sets()
{
    std::vector<std::filesystem::path> sets;
    for (const auto &entry : std::filesystem::directory_iterator(real_data()))
        if (entry.is_directory())
            sets.push_back(entry.path());
    std::sort(sets.begin(), sets.end());
    return sets;
}

// The SD-card logs of a set, log00 to log09, in order.
inline std::vector<std::filesystem::path> real_logs(const std::filesystem::path &set)
{
    std::vector<std::filesystem::path> logs;
    for (const auto &entry : std::filesystem::directory_iterator(set)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 5 && name.starts_with("log0"))
            logs.push_back(entry.path());
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

} // namespace orthopose::test

#endif
