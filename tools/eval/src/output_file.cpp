#include <orthopose/eval/output_file.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace orthopose::eval {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
    throw std::runtime_error("cannot write " + path + ": " + reason);
}

// The reason of the last failed call, or `otherwise` where it set none.
std::string Reason(int error, const char* otherwise) { return error ? std::strerror(error) : otherwise; }

// "FOLDER/.NAME.XXXXXX" beside `path`, made and open for writing. Hidden, so
// that a listing of the folder during the run shows only finished files.
struct Temporary {
    std::string name;
    int fd;
};

Temporary MakeTemporary(const std::string& path) {
    const fs::path target(path);
    if (!target.has_filename()) Fail(path, "the name ends in a slash");
    std::error_code ignored;
    if (fs::is_directory(target, ignored)) Fail(path, "it is a directory");
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string name = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(name.data());
    if (fd < 0) Fail(path, Reason(errno, "cannot make a file there"));
    return {name, fd};
}

// The permissions the written file gets: those of the file it replaces, or
// what the umask leaves of rw-rw-rw- for a new one.
mode_t ModeFor(const std::string& path) {
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0) return existing.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

void CheckWritable(const std::string& path) {
    const Temporary t = MakeTemporary(path);
    close(t.fd);
    unlink(t.name.c_str());
}

void WriteAtomically(const std::string& path, const std::function<void(std::FILE*)>& write) {
    const Temporary t = MakeTemporary(path);
    std::FILE* out = fdopen(t.fd, "w");
    if (!out) {
        const int error = errno;
        close(t.fd);
        unlink(t.name.c_str());
        Fail(path, Reason(error, "cannot open the temporary file"));
    }
    try {
        write(out);
    } catch (...) {
        std::fclose(out);
        unlink(t.name.c_str());
        throw;
    }
    errno = 0;
    bool ok = std::fflush(out) == 0 && !std::ferror(out) && fchmod(fileno(out), ModeFor(path)) == 0 &&
              fsync(fileno(out)) == 0;
    int error = errno;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(t.name.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(t.name.c_str());
        Fail(path, Reason(error, "write error"));
    }
}

} // namespace orthopose::eval
