// ortho_pose_driver: solves the base station's pose for the scene recorded
// in full_test_triangle_on_floor/ and prints every step on the way.
#include <orthopose/driver/offline_job.h>

int main()
{
    OfflineWork work = {};
    return RunOfflineJob(work, RecordedOfflineScene());
}
