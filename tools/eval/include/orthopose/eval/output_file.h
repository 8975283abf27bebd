// Output files that are either written whole or not at all: the content goes
// to a temporary file in the target's own folder, which then replaces the
// target by a rename. A reader never sees half a file, and a failed write
// leaves whatever was there before.
#ifndef ORTHOPOSE_EVAL_OUTPUT_FILE_H
#define ORTHOPOSE_EVAL_OUTPUT_FILE_H

#include <cstdio>
#include <functional>
#include <string>

namespace orthopose::eval {

// Throws std::runtime_error "cannot write PATH: reason" unless a file can be
// made in PATH's folder and PATH is not a directory; found by making (and
// removing) a temporary file there, as WriteAtomically will. Meant for before
// a long run, so that a wrong path fails at once.
void CheckWritable(const std::string& path);

// Calls write with a stream to a fresh temporary file next to `path`, then
// flushes it to disk and renames it to `path`. The file gets the permissions
// that the process's umask gives a new file. Throws std::runtime_error "cannot
// write PATH: reason" when the file cannot be made, written or renamed, and
// rethrows what write throws; the temporary file is removed in either case.
void WriteAtomically(const std::string& path, const std::function<void(std::FILE*)>& write);

} // namespace orthopose::eval

#endif
