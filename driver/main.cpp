// SPDX-License-Identifier: MIT
// ortho_pose_driver: solves the base station's pose for the scene recorded
// in full_test_triangle_on_floor/ and prints every step on the way.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <orthopose/driver/offline_job.h>

int main()
{
    OfflineWork work = {};
    const int status = RunOfflineJob(work, RecordedOfflineScene());
    // Output that could not be written (a full disk, a closed stream) is a
    // failure, never an exit 0 with nothing written.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "ortho_pose_driver: cannot write standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return status;
}
