// Runs a command line through the shell for a test and keeps how it ended
// and what it printed.
#ifndef ORTHOPOSE_TEST_SUPPORT_RUN_PROGRAM_H
#define ORTHOPOSE_TEST_SUPPORT_RUN_PROGRAM_H

#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <test_support/scratch_dir.h>

namespace orthopose::test {

struct ProgramRun {
    // The exit status, or -1 when the program did not exit normally.
    int status = -1;
    std::string output; // RunProgram: standard output (and standard error
                        // unless the command redirects it)
    std::string err;    // run_command: standard error
};

// Runs command with sh; output holds its standard output, and its standard
// error too unless the command redirects it.
inline ProgramRun RunProgram(const std::string &command)
{
    ProgramRun run;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        run.output.append(buf, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs command with sh; its standard error goes to a file that is read back
// into err, its standard output wherever the command sends it.
inline ProgramRun run_command(const std::string &command)
{
    ScratchDir scratch("run_command");
    const std::string err_file = (scratch.path() / "stderr").string();
    const int status = std::system(("(" + command + ") 2>'" + err_file + "'").c_str());
    ProgramRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(err_file);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
}

} // namespace orthopose::test

#endif
