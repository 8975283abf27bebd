// Files and folders for the evaluation tool's tests, under GoogleTest's
// temporary directory.
#ifndef ORTHOPOSE_TESTS_TOOLS_EVAL_TEST_FILES_H
#define ORTHOPOSE_TESTS_TOOLS_EVAL_TEST_FILES_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace eval_test {

// An empty folder of that name, made anew.
inline std::filesystem::path FreshDirectory(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How many entries a folder holds, hidden ones included.
inline int Entries(const std::filesystem::path& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

} // namespace eval_test

#endif
