// Runs a command line through the shell and keeps what it printed.
#ifndef ORTHOPOSE_TEST_SUPPORT_RUN_PROGRAM_H
#define ORTHOPOSE_TEST_SUPPORT_RUN_PROGRAM_H

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace orthopose::test {

struct ProgramRun {
    // The exit status, or -1 when the program did not exit normally.
    int status = -1;
    std::string output;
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

} // namespace orthopose::test

#endif
