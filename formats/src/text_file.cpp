// SPDX-License-Identifier: MIT
#include <orthopose/formats/text_file.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace orthopose::formats {

TextFileError::TextFileError(const std::string &file, int line, const std::string &what)
    : std::runtime_error(file + ": " + (line > 0 ? "line " + std::to_string(line) + ": " : "") + what),
      file_(file), line_(line)
{
}

std::string ReadTextFile(const std::filesystem::path &path)
{
    std::error_code ec;
    // The error code keeps a missing path from throwing here. It counts as no folder, and the open
    // below reports the reason.
    if (std::filesystem::is_directory(path, ec))
        throw TextFileError(path.string(), 0, "cannot read: it is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw TextFileError(path.string(), 0, std::string("cannot open: ") + std::strerror(errno));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw TextFileError(path.string(), 0, "cannot read");
    return text;
}

namespace {

// A name beside target that no other writer, in this process or another,
// picks at the same time: the target's name, the process's random draw and
// a counter.
std::filesystem::path temporary_beside(const std::filesystem::path &target)
{
    // Drawn once per process; the counter separates the names within it. Staying in the target's
    // folder lets commit() rename without crossing file systems.
    static const unsigned long long draw = std::random_device{}();
    static std::atomic<unsigned long long> count{0};
    std::filesystem::path tmp = target;
    tmp += ".tmp-" + std::to_string(draw % 1000000007ull) + "-" + std::to_string(count++);
    return tmp;
}

[[noreturn]] void cannot_write(const std::filesystem::path &path, const std::string &reason)
{
    throw std::runtime_error("cannot write " + path.string() + ": " + reason);
}

} // namespace

PendingFile::PendingFile(const std::filesystem::path &path, std::string_view contents) : path_(path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        cannot_write(path, "it is a folder");

    // "x": created here, never an existing file of the same name.
    std::FILE *file = nullptr;
    for (int attempt = 0; !file && attempt < 100; ++attempt) {
        temporary_ = temporary_beside(path);
        file = std::fopen(temporary_.c_str(), "wbx");
        // Only a name already taken is worth another try with the next counter value. Other
        // errors, such as a missing folder, would recur.
        if (!file && errno != EEXIST)
            cannot_write(path, std::strerror(errno));
    }
    if (!file)
        cannot_write(path, "no free name for a temporary file beside it");

    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size() &&
                         std::fflush(file) == 0;
    // Saved before fclose(), which may change errno.
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        const int reason = written ? errno : write_errno;
        // A constructor that throws never gets its destructor run, so the temporary file has to be
        // removed here.
        std::filesystem::remove(temporary_, ec);
        cannot_write(path, std::strerror(reason));
    }
}

PendingFile::~PendingFile()
{
    if (!temporary_.empty()) {
        // The error code form does not throw on a failed removal, as a destructor must not.
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
}

void PendingFile::commit()
{
    if (temporary_.empty())
        throw std::logic_error("PendingFile: " + path_.string() + " committed twice");
    std::error_code ec;
    std::filesystem::rename(temporary_, path_, ec);
    if (ec)
        cannot_write(path_, ec.message()); // the destructor removes the temporary file
    // An empty name marks the file as committed: the destructor then removes nothing, and a second
    // commit() throws.
    temporary_.clear();
}

void WriteFileAtomically(const std::filesystem::path &path, std::string_view contents)
{
    PendingFile(path, contents).commit();
}

} // namespace orthopose::formats
