// SPDX-License-Identifier: GPL-3.0-or-later
// Formatting the data files' rows and the settings archive round trip.
#include "output/recording/data_file_layout.h"
#include "settings/settings_archive.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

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

// Budget: the data recorder's thread formats a gaze row and, with IsSaveDev, a
// development row for every frame while the run goes on; both together must stay far
// below the 2 ms a frame lasts at 500 fps, so that the recorder keeps up with capture.
// Each row goes into one reused line, as the recorder does.
template <class Row> void formatRows(benchmark::State& state, Row&& row)
{
    const auto samples = history(static_cast<std::size_t>(state.range(0)));
    std::string line;
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const ocu::OutputSample& s : samples) {
            line.clear();
            row(line, s, samples.front());
            bytes += line.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0)); // rows per second
}

void BM_DevelopmentDataRows(benchmark::State& state)
{
    formatRows(state,
               [](std::string& line, const ocu::OutputSample& s, const ocu::OutputSample& first) {
                   ocu::appendDevelopmentRow(line, s, first, 1'000'000'000);
               });
}
BENCHMARK(BM_DevelopmentDataRows)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GazeDataRows(benchmark::State& state)
{
    formatRows(state, [](std::string& line, const ocu::OutputSample& s,
                         const ocu::OutputSample& first) { ocu::appendGazeRow(line, s, first); });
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
