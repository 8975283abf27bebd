// SPDX-License-Identifier: MIT
// A C++ user of the installed file formats: an event log written and read
// back in memory, and a system configuration where the build has them.
#include <cstdio>
#include <memory>

#include <orthopose/formats/event_log.h>
#if __has_include(<orthopose/formats/system_config.h>)
#include <orthopose/formats/system_config.h>
#define HAVE_SYSTEM_CONFIG 1
#endif

namespace fmt = orthopose::formats;

int main()
{
    fmt::EventLog log;
    auto type = std::make_shared<fmt::EventType>();
    type->id = 1;
    type->name = "lhAngle";
    type->fields = {{"sensor", 'B'}, {"basestation", 'B'}, {"sweep", 'B'}, {"angle", 'f'}, {"correctedAngle", 'f'}};
    log.types.push_back(type);
    log.events.push_back({type, 10, 0, {std::uint64_t(3), std::uint64_t(1), std::uint64_t(0), 0.5, 0.25}});
    const auto angles = fmt::ParseEventLog(fmt::EncodeEventLog(log), "memory").lhAngles();
    bool ok = angles.size() == 1 && angles[0].sensor == 3 && angles[0].correctedAngle == 0.25;
#ifdef HAVE_SYSTEM_CONFIG
    fmt::SystemConfig config;
    config.calibs[0].sweeps[1].tilt = 0.049652099609375;
    ok = ok && fmt::ParseSystemConfig(fmt::FormatSystemConfig(config), "memory") == config;
#endif
    std::printf("uses_formats: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
