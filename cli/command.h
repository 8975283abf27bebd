// SPDX-License-Identifier: MIT
// What the subcommands of orthopose share: how each one joins the command,
// the errors that choose the exit status, and progress lines on stderr.
//
// A subcommand is a function that adds itself, with its options, to the
// orthopose app and returns what to run once the command line is parsed:
//   Command AddImportCommand(CLI::App &orthopose);
// Its work is a thin layer over the libraries: it reads files, calls them,
// writes files and says on stderr what it did.
#ifndef ORTHOPOSE_CLI_COMMAND_H
#define ORTHOPOSE_CLI_COMMAND_H

#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace orthopose::command {

struct Command {
    CLI::App *app = nullptr;
    // Throws UsageError (exit status 2) or any other exception (1).
    std::function<void()> run;
};

// A command line that parses but cannot be carried out as it stands, such
// as an output file that is also the input: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lines on stderr that say what a subcommand is doing: "orthopose <name>:
// <text>", unless the user asked for quiet.
class Progress {
public:
    Progress(std::string name, const bool &quiet) : name_(std::move(name)), quiet_(quiet) {}
    void say(const std::string &text) const;

private:
    std::string name_;
    const bool &quiet_;
};

// Seconds of wall time since start, for the progress lines.
inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// UsageError when two paths the command line names are one file: the one
// written would replace the other.
void RequireDistinct(const std::filesystem::path &read, const std::filesystem::path &written,
                     const std::string &what);

// The orthopose app's flags that every subcommand sees.
struct GlobalOptions {
    bool quiet = false;
};

Command AddImportCommand(CLI::App &orthopose, const GlobalOptions &global);
Command AddRoomCommand(CLI::App &orthopose, const GlobalOptions &global);
Command AddTrackCommand(CLI::App &orthopose, const GlobalOptions &global);
Command AddCompareCommand(CLI::App &orthopose, const GlobalOptions &global);

} // namespace orthopose::command

#endif
