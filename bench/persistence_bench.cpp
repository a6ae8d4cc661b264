// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the data files and the settings archive.
#include "output/recording/data_file_layout.h"
#include "settings/settings_archive.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <streambuf>
#include <vector>

namespace {

// Counts bytes and keeps none, so the benchmark measures formatting, not the disk.
class NullBuffer : public std::streambuf
{
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::vector<ocu::OutputSample> history(std::size_t n)
{
    std::vector<ocu::OutputSample> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        ocu::OutputSample& s = v[i];
        s.sequence = static_cast<std::int64_t>(i);
        s.cameraTime = static_cast<std::int64_t>(i) * 2'000'000;
        s.cameraFrameId = static_cast<std::int64_t>(i);
        s.hostTicks = static_cast<std::int64_t>(i) * 2'000'100;
        s.outX = 320.0 + 0.37 * static_cast<double>(i % 100);
        s.outY = 240.0 - 0.21 * static_cast<double>(i % 77);
        s.outPupil = 21.123456789;
        s.outOpenRatio = 97.5;
        s.pupil.centerX = s.outX;
        s.pupil.centerY = s.outY;
        s.pupil.coef1 = 123456.789;
        s.pcGaze.cam = {1.234567, -2.345678};
        s.prGaze.cam = {3.456789, -4.567891};
    }
    return v;
}

// Budget: none on the frame path; at shutdown 30 minutes at 500 fps (900 000 rows)
// should take well under ten seconds per file.
void BM_DevelopmentDataRows(benchmark::State& state)
{
    const auto samples = history(static_cast<std::size_t>(state.range(0)));
    const ocu::SampleSource source{static_cast<std::int64_t>(samples.size()),
                                   [&](std::int64_t i) -> const ocu::OutputSample& {
                                       return samples[static_cast<std::size_t>(i)];
                                   }};
    NullBuffer sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        ocu::writeDevelopmentData(out, source, 1'000'000'000);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0)); // rows per second
}
BENCHMARK(BM_DevelopmentDataRows)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GazeDataRows(benchmark::State& state)
{
    const auto samples = history(static_cast<std::size_t>(state.range(0)));
    const ocu::SampleSource source{static_cast<std::int64_t>(samples.size()),
                                   [&](std::int64_t i) -> const ocu::OutputSample& {
                                       return samples[static_cast<std::size_t>(i)];
                                   }};
    NullBuffer sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        ocu::writeGazeData(out, source);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GazeDataRows)->Arg(100000)->Unit(benchmark::kMillisecond);

// The settings archive round trip, once per start and once per shutdown.
void BM_SettingsArchiveRoundTrip(benchmark::State& state)
{
    const ocu::OcuParam groups;
    for (auto _ : state) {
        std::wstringstream text;
        ocu::writeSettingsArchive(text, groups);
        ocu::OcuParam back;
        ocu::readSettingsArchive(text, back);
        benchmark::DoNotOptimize(back.nio.tcp_port);
    }
}
BENCHMARK(BM_SettingsArchiveRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
