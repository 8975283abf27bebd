// Runs a shell command line for a test and keeps what it wrote to standard
// error and how it ended.
#ifndef ORTHOPOSE_TEST_SUPPORT_RUN_PROGRAM_H
#define ORTHOPOSE_TEST_SUPPORT_RUN_PROGRAM_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <test_support/scratch_dir.h>

namespace orthopose::test {

struct ProgramRun {
    int status; // the exit status; -1 when the program did not exit by itself
    std::string err;
};

// Runs `command` with /bin/sh; its standard error goes to a file that is
// read back, its standard output wherever the command sends it.
inline ProgramRun run_command(const std::string &command)
{
    ScratchDir scratch("run_command");
    const std::string err_file = (scratch.path() / "stderr").string();
    const int status = std::system(("(" + command + ") 2>'" + err_file + "'").c_str());
    ProgramRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
    std::ifstream err(err_file);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
}

} // namespace orthopose::test

#endif
