// SPDX-License-Identifier: MIT
// The tracker on the real recordings (with ORTHOPOSE_REAL_DATA): with the
// stations calibrated from each set's own angles, our filter's RMS error
// after the rigid fit to the motion capture and its jitter are at most the
// receiver's own estimate's in the same files, for both generations; our
// crossing beams, computed from the logged raw angles, are the receiver's.
#include <gtest/gtest.h>
#include <test_support/real_data.h>

#include "track_eval.h"

namespace {

using namespace orthopose;
using orthopose::test::real_data;

TEST(RealTracking, TheFilterIsAtLeastAsGoodAsTheReceiversOwnEstimate)
{
    if (!real_data())
        GTEST_SKIP() << "ORTHOPOSE_REAL_DATA is not set: the real recordings are not read";
    const auto sets = track_eval::RealSets(real_data());
    ASSERT_EQ(sets.size(), 4u);
    for (const auto &set : sets) {
        SCOPED_TRACE(set.string());
        const track_eval::SetFigures f = track_eval::EvaluateSet(set);
        EXPECT_EQ(f.filter_calibrated.places, 3u);
        EXPECT_LE(f.filter_calibrated.rms, f.theirs.rms);
        EXPECT_LE(f.filter_calibrated.jitter, f.theirs.jitter);
        EXPECT_EQ(f.filter_calibrated.count, f.filter_calibrated.comparison.track_poses)
            << "every pose of the filter in the markers' window is compared";
        if (f.beam_set) {
            // The same angles, models and frames give the receiver's crossing
            // beams to a few micrometres.
            EXPECT_NEAR(f.beams_file.rms, f.theirs.rms, 1e-4);
            EXPECT_NEAR(f.beams_file.jitter, f.theirs.jitter, 1e-5);
        }
    }
}

} // namespace
