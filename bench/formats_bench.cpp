// SPDX-License-Identifier: MIT
// Throughput of this project's capture files and of the event log import,
// on what a receiver gives in about 15 minutes: 1,000,000 sweeps of four
// sensors by two stations, with a Kalman estimate every tenth record.
#include <orthopose/formats/capture.h>
#include <orthopose/formats/event_log_import.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;

// Counts sweeps only; receiver_log adds an estimate for every tenth one, so the log holds
// 1,100,000 events.
constexpr std::size_t kSweeps = 1'000'000;

// Builds the log in memory from a fixed seed, so each run times the same data. All events of a
// kind share one EventType through its shared_ptr.
fmt::EventLog receiver_log()
{
    auto angle = std::make_shared<fmt::EventType>();
    angle->id = 1;
    angle->name = "lhAngle";
    angle->fields = {{"sensor", 'B'}, {"basestation", 'B'}, {"sweep", 'B'}, {"angle", 'f'}, {"correctedAngle", 'f'}};
    auto fixed = std::make_shared<fmt::EventType>();
    fixed->id = 65535;
    fixed->name = "fixedFrequency";
    fixed->fields = {{"stateEstimate.x", 'f'}, {"stateEstimate.y", 'f'}, {"stateEstimate.z", 'f'}};
    fmt::EventLog log;
    log.types = {angle, fixed};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> radians(-1.0f, 1.0f);
    std::uint64_t us = 11'000'000;
    for (std::size_t i = 0; i < kSweeps; ++i) {
        // The step is 1 to 900, so sweep times strictly increase; an estimate reuses the time of
        // the sweep before it.
        us += 1 + random() % 900;
        const float a = radians(random);
        // Values follow the order of angle->fields. The sensor changes fastest, then the sweep,
        // then the base station: i = 13 gives sensor 1, base station 1, sweep 1, and the pattern
        // repeats after 16 sweeps.
        log.events.push_back({angle, us, 0,
                              {std::uint64_t(i % 4), std::uint64_t(i / 8 % 2), std::uint64_t(i / 4 % 2), double(a),
                               double(a)}});
        if (i % 10 == 0)
            log.events.push_back({fixed, us, 0, {double(radians(random)), double(radians(random)), 0.5}});
    }
    return log;
}

// The first call builds and encodes the log; later calls return the same bytes. Callers fetch them
// before their timed loops, so that this cost stays out of the results.
const std::vector<std::uint8_t> &log_bytes()
{
    static const std::vector<std::uint8_t> bytes = fmt::EncodeEventLog(receiver_log());
    return bytes;
}

// Made once, by passing the encoded log through the reader and the importer, so the capture
// benchmarks work on what an import really yields.
const std::vector<fmt::Measurement> &measurements()
{
    static const std::vector<fmt::Measurement> m =
        fmt::ImportEventLog(fmt::ParseEventLog(log_bytes(), "bench")).measurements;
    return m;
}

// Reading the log (its reader) and turning it into measurements (the
// importer), each on its own.
void BM_ReadEventLog(benchmark::State &state)
{
    const std::vector<std::uint8_t> &bytes = log_bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(fmt::ParseEventLog(bytes, "bench"));
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}

void BM_ImportEventLog(benchmark::State &state)
{
    // Parsed once ahead of the loop, leaving only the import in the timing.
    const fmt::EventLog log = fmt::ParseEventLog(log_bytes(), "bench");
    for (auto _ : state)
        benchmark::DoNotOptimize(fmt::ImportEventLog(log));
    // Items are log events, estimates included, not the measurements that come out.
    state.SetItemsProcessed(std::int64_t(state.iterations() * log.events.size()));
}

void BM_FormatCapture(benchmark::State &state)
{
    const std::vector<fmt::Measurement> &m = measurements();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = fmt::FormatCapture(m);
        // The byte rate counts the text produced, summed over the iterations.
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(std::int64_t(bytes));
    state.SetItemsProcessed(std::int64_t(state.iterations() * m.size()));
}

void BM_ParseCapture(benchmark::State &state)
{
    const std::string text = fmt::FormatCapture(measurements());
    for (auto _ : state)
        benchmark::DoNotOptimize(fmt::ParseCapture(text, "bench"));
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
    // The measurements are already cached here, so this call only reads their count.
    state.SetItemsProcessed(std::int64_t(state.iterations() * measurements().size()));
}

// Each iteration handles the whole log, hence milliseconds.
BENCHMARK(BM_ReadEventLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportEventLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCapture)->Unit(benchmark::kMillisecond);

} // namespace
