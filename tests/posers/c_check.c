// SPDX-License-Identifier: MIT
#include "c_check.h"

#include <stdio.h>
#include <string.h>

// Raised by c_check alone; c_run_case reads it after the case returns, so one failure does not
// stop later checks.
static int failures;

int c_check(int ok, const char *what, const char *file, int line)
{
    if (!ok) {
        fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
        ++failures;
    }
    return ok;
}

int c_run_case(int argc, char **argv, const CCase *cases, size_t count)
{
    // Unless argc is 2 the loop never starts, so argv[1] stays unread.
    for (size_t k = 0; argc == 2 && k < count; ++k) {
        if (strcmp(argv[1], cases[k].name) == 0) {
            cases[k].run();
            return failures == 0 ? 0 : 1;
        }
    }
    fprintf(stderr, "usage: %s CASE\n", argv[0]);
    return 2;
}
