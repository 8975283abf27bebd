// SPDX-License-Identifier: MIT
// The libraries print their diagnostics to standard output; a fuzz target
// runs them millions of times, so their lines go to /dev/null. libFuzzer's
// own figures and every sanitizer report go to standard error.
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::perror("freopen /dev/null");
    return 0;
}
