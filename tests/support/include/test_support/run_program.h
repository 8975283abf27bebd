// SPDX-License-Identifier: MIT
// Runs a program for a test, with arguments as they are (RunProgram) or as
// a shell command line (RunShell), and returns its exit status with what it
// wrote to standard output and to standard error, each on its own.
#ifndef ORTHOPOSE_TEST_SUPPORT_RUN_PROGRAM_H
#define ORTHOPOSE_TEST_SUPPORT_RUN_PROGRAM_H

#include <fcntl.h>
#include <stdio.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace orthopose::test {

struct ProgramRun {
    int status = -1; // the exit status, or -1 when the program did not exit
    std::string out, err;
};

inline ProgramRun RunProgram(const std::string &program, const std::vector<std::string> &args)
{
    struct Capture {
        std::string path = (std::filesystem::temp_directory_path() / "run_program_XXXXXX").string();
        int fd = mkstemp(path.data());
        ~Capture()
        {
            if (fd >= 0)
                close(fd);
            unlink(path.c_str());
        }
        std::string text() const
        {
            std::ifstream in(path, std::ios::binary);
            return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    } out, err;
    if (out.fd < 0 || err.fd < 0)
        throw std::runtime_error("RunProgram: cannot create the files for the output of " + program);

    std::vector<char *> argv;
    std::string name = program;
    std::vector<std::string> copies = args;
    argv.push_back(name.data());
    for (std::string &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("RunProgram: cannot run " + program);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        throw std::runtime_error("RunProgram: lost " + program);

    ProgramRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = out.text();
    run.err = err.text();
    return run;
}

// Runs command with sh, its standard input empty. A command that redirects
// its own output keeps that redirection: "2>&1" puts standard error into out,
// ">/dev/full" leaves out empty.
inline ProgramRun RunShell(const std::string &command)
{
    std::string err_path = (std::filesystem::temp_directory_path() / "run_shell_XXXXXX").string();
    const int err_fd = mkstemp(err_path.data());
    if (err_fd < 0)
        throw std::runtime_error("RunShell: cannot create the file for the errors of " + command);
    close(err_fd);
    ProgramRun run;
    FILE *pipe = popen(("(" + command + ") </dev/null 2>'" + err_path + "'").c_str(), "r");
    if (pipe) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
            run.out.append(buf, n);
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream in(err_path, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(err_path.c_str());
    return run;
}

} // namespace orthopose::test

#endif
