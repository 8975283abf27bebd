// SPDX-License-Identifier: MIT
// The readers on the real recordings, when ORTHOPOSE_REAL_DATA points at
// them: every log reads (CRC-32 included), with the event types that the
// recordings' README lists, and writes back to the same bytes; every system
// configuration reads and writes back without loss.
#include <orthopose/formats/event_log.h>
#if __has_include(<orthopose/formats/system_config.h>)
#include <orthopose/formats/system_config.h>
// Set only when the header can be included. The configuration test below checks it, so this file
// still compiles without that reader.
#define HAVE_SYSTEM_CONFIG 1
#endif

#include <gtest/gtest.h>
#include <test_support/real_data.h>

#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fmt = orthopose::formats;
using orthopose::test::real_data;

TEST(RealFiles, EveryLogReads)
{
    // GTEST_SKIP returns from the test, so nothing below runs without the data and the result is a
    // skip, not a pass.
    if (!real_data())
        GTEST_SKIP() << "ORTHOPOSE_REAL_DATA is not set: the real logs are not read";
    // Counted so that a data directory in which no log is found fails at the end, where the loops
    // alone would pass with nothing checked.
    int logs = 0;
    for (const fs::path &set : orthopose::test::real_sets()) {
        for (const fs::path &file : orthopose::test::real_logs(set)) {
            SCOPED_TRACE(file.string());
            const fmt::EventLog log = fmt::ReadEventLog(file);
            ++logs;
            EXPECT_EQ(log.version, 2);
            for (const char *type : {"lhAngle", "fixedFrequency", "activeMarkerModeChanged"})
                EXPECT_TRUE(log.findType(type)) << type;
            // The name of the set's directory tells whether its logs must have the crossing beam
            // event. Other sets are not checked for its absence.
            const bool crossing = set.filename().string().find("crossingBeam") != std::string::npos;
            if (crossing) {
                EXPECT_TRUE(log.findType("lhCrossingBeam"));
            }
            EXPECT_GT(log.lhAngles().size(), 1000u);
            // Written back, the log is the same file.
            std::ifstream in(file, std::ios::binary);
            // The stream buffer iterators take each byte as it is, without skipping white space.
            // Iterators do not convert to bytes, so the braces pick the range constructor and not
            // a list of two elements.
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_TRUE(fmt::EncodeEventLog(log) == bytes);
        }
    }
    EXPECT_GT(logs, 0) << "no log00 to log09 under " << real_data();
}

TEST(RealFiles, EverySystemConfigurationRoundTrips)
{
    if (!real_data())
        GTEST_SKIP() << "ORTHOPOSE_REAL_DATA is not set: the real system configurations are not read";
#ifndef HAVE_SYSTEM_CONFIG
    GTEST_SKIP() << "built without yaml-cpp: no system configuration reader";
#else
    int files = 0;
    for (const fs::path &set : orthopose::test::real_sets()) {
        const fs::path path = set / "system-config.yaml";
        // A set may lack a configuration; it is passed over and not counted.
        if (!fs::exists(path))
            continue;
        SCOPED_TRACE(path.string());
        ++files;
        const fmt::SystemConfig c = fmt::ReadSystemConfig(path);
        // The directory name decides the expected generation: a prefix "lh1" means LH1, and any
        // other name LH2.
        const bool lh1 = set.filename().string().starts_with("lh1");
        EXPECT_EQ(c.systemType, lh1 ? STATION_LH1 : STATION_LH2);
        EXPECT_EQ(c.calibs.size(), 2u);
        EXPECT_EQ(c.geos.size(), 2u);
        // The values are compared after a round trip through text, not the text with the file, so
        // a different layout is accepted.
        EXPECT_TRUE(fmt::ParseSystemConfig(fmt::FormatSystemConfig(c), "written") == c);
        // The rotations are rotations.
        for (const auto &[id, g] : c.geos)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    // The dot product of rows a and b must be 1 for a row with itself and 0 for
                    // two different rows, which makes the rows orthonormal. The tolerance leaves
                    // room for rounding in the stored numbers.
                    double dot = 0;
                    for (int k = 0; k < 3; ++k)
                        dot += g.rotation[a][k] * g.rotation[b][k];
                    EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-6);
                }
    }
    // As with the logs, finding no configuration at all is a failure.
    EXPECT_GT(files, 0) << "no system-config.yaml under " << real_data();
#endif
}

} // namespace
