// SPDX-License-Identifier: MIT
#define _POSIX_C_SOURCE 200809L
#include "stdout_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void capture_begin(StdoutCapture *c)
{
    memset(c, 0, sizeof *c);
    FILE *f = tmpfile();
    if (f == NULL) {
        perror("tmpfile");
        exit(2);
    }
    // Text printed earlier may still sit in stdio's buffer; flushed only after the switch, it
    // would land in the temporary file.
    fflush(stdout);
    c->file = f;
    c->saved_fd = dup(STDOUT_FILENO);
    dup2(fileno(f), STDOUT_FILENO);
}

void capture_end(StdoutCapture *c)
{
    FILE *f = c->file;
    // Must come before the descriptor is restored, or buffered text would reach the real output
    // and be missing from the capture.
    fflush(stdout);
    dup2(c->saved_fd, STDOUT_FILENO);
    close(c->saved_fd);

    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    c->text = calloc((size_t)size + 1, 1);
    rewind(f);
    if (c->text == NULL || fread(c->text, 1, (size_t)size, f) != (size_t)size) {
        perror("reading captured output");
        exit(2);
    }
    fclose(f);
    c->file = NULL;

    for (char *line = c->text, *end; (end = strchr(line, '\n')) != NULL; line = end + 1) {
        *end = '\0';
        // Past the array's end lines are still cut and counted, so line_count can exceed the
        // number of valid entries.
        if (c->line_count < CAPTURE_MAX_LINES)
            c->lines[c->line_count] = line;
        ++c->line_count;
    }
}

void capture_free(StdoutCapture *c)
{
    free(c->text);
    c->text = NULL;
}
