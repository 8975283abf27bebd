// SPDX-License-Identifier: MIT
/* Captures what the process writes to standard output between two calls. */
#ifndef ORTHOPOSE_TESTS_POSERS_STDOUT_CAPTURE_H
#define ORTHOPOSE_TESTS_POSERS_STDOUT_CAPTURE_H

#define CAPTURE_MAX_LINES 256

typedef struct StdoutCapture {
    void *file;
    int saved_fd;
    char *text;                       /* everything written, NUL-terminated */
    char *lines[CAPTURE_MAX_LINES];   /* text split at newlines (in place) */
    int line_count;                   /* complete lines; more than fit counts too */
} StdoutCapture;

/* Redirects standard output to a temporary file. */
void capture_begin(StdoutCapture *c);
/* Restores standard output and splits the captured text into lines. */
void capture_end(StdoutCapture *c);
void capture_free(StdoutCapture *c);

#endif
