// SPDX-License-Identifier: MIT
// What the project's own text files share: the error that names the file and
// the line, and writing a whole file so that no reader ever sees half of it.
#ifndef ORTHOPOSE_FORMATS_TEXT_FILE_H
#define ORTHOPOSE_FORMATS_TEXT_FILE_H

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <orthopose/formats_export.h>

namespace orthopose::formats {

// A text file that breaks its format, or one that cannot be read.
class ORTHOPOSE_FORMATS_EXPORT TextFileError : public std::runtime_error {
public:
    // "file: line L: what"; line counts from 1, and 0 leaves it out
    // ("file: what").
    TextFileError(const std::string &file, int line, const std::string &what);

    const std::string &file() const { return file_; }
    int line() const { return line_; }

private:
    std::string file_;
    int line_;
};

// The whole text of a file; TextFileError (line 0) naming it when it cannot
// be opened or read.
ORTHOPOSE_FORMATS_EXPORT std::string ReadTextFile(const std::filesystem::path &path);

// Writes contents to a new file beside path and renames it to path, so that
// path holds either what it held before or all of contents, never a part;
// the new file gets the permissions a newly created file gets. On failure
// nothing is left behind and path is untouched; std::runtime_error
// "cannot write <path>: <reason>".
ORTHOPOSE_FORMATS_EXPORT void WriteFileAtomically(const std::filesystem::path &path, std::string_view contents);

// The same in two steps, for a program that writes several files and wants
// all of them or none: the constructor writes contents beside path (or
// throws as WriteFileAtomically does), commit() puts it in place, and a
// file never committed is removed when its PendingFile goes.
class ORTHOPOSE_FORMATS_EXPORT PendingFile {
public:
    PendingFile(const std::filesystem::path &path, std::string_view contents);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // std::runtime_error "cannot write <path>: <reason>"; at most once.
    void commit();

private:
    std::filesystem::path path_, temporary_;
};

} // namespace orthopose::formats

#endif
