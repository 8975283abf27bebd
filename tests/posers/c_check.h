// SPDX-License-Identifier: MIT
/*
 * A small harness for tests written in C: CHECK reports a failed condition
 * and goes on, and c_run_case runs the case that the command line names, in
 * a process of its own.
 */
#ifndef ORTHOPOSE_TESTS_POSERS_C_CHECK_H
#define ORTHOPOSE_TESTS_POSERS_C_CHECK_H

#include <stddef.h>

typedef struct CCase {
    const char *name;
    void (*run)(void);
} CCase;

/* Reports a failed check on standard error and counts it; returns ok. */
int c_check(int ok, const char *what, const char *file, int line);

#define CHECK(cond) c_check((cond) != 0, #cond, __FILE__, __LINE__)

/* Runs the case named by argv[1]: exit status 0 when every check held, 1
 * when one failed, 2 for an unknown or missing case name. */
int c_run_case(int argc, char **argv, const CCase *cases, size_t count);

#endif
