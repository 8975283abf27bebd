// SPDX-License-Identifier: MIT
#include "command.h"

#include <cstdio>
#include <system_error>

namespace orthopose::command {

// Prints the subcommands' progress lines and refuses an output path that names an input, comparing
// resolved paths first and then asking the file system.
void Progress::say(const std::string &text) const
{
    if (!quiet_)
        std::fprintf(stderr, "orthopose %s: %s\n", name_.c_str(), text.c_str());
}

void RequireDistinct(const std::filesystem::path &read, const std::filesystem::path &written,
                     const std::string &what)
{
    // Either file may not be there yet: the same place by name, or one file.
    auto place = [](const std::filesystem::path &p) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(p, ec).lexically_normal();
        if (ec)
            return p.lexically_normal();
        // Resolves links in the part of the path that exists, so a file not yet written can still
        // be compared.
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
        return ec ? absolute : canonical;
    };
    std::error_code ec;
    // equivalent also recognises hard links; with ec, a missing file yields false instead of an
    // exception.
    if (place(read) == place(written) || std::filesystem::equivalent(read, written, ec))
        throw UsageError(what + " " + written.string() + " would replace " + read.string());
}

} // namespace orthopose::command
