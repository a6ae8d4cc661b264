// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-export on a generated run: gaze rows per second from the CSV files to the
// gzip-compressed BIDS files, fixations recomputed on the way. Also the rewrite of a run
// description (temporary file, sync, rename), which the recorder does about once a second.
//
// Budget: an hour at 500 Hz (1.8 million rows) exports in well under a minute; a
// description rewrite stays in the milliseconds a disk sync costs.
#include "apps/export/export_tool.h"
#include "output/recording/run_description.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path benchFolder(const char* name)
{
    const fs::path folder = fs::temp_directory_path() / (std::string("ocu_export_bench_") + name +
                                                         "_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A run of `rows` samples at 500 Hz: fixations of 300 ms with small jitter between jumps,
// a lost frame now and then, and a datagram every second.
void writeRun(const fs::path& folder, std::int64_t rows)
{
    std::ofstream gaze(folder / "120000.csv", std::ios::binary);
    gaze << "time,x,y,pupil,openratio,method,mode,Frame,Counter\n";
    std::ofstream ints(folder / "120000ui.csv", std::ios::binary);
    ints << "time,data,fromAddress,port\n";
    char line[160];
    std::int64_t frame = 0;
    for (std::int64_t i = 0; i < rows; ++i) {
        if (i % 997 == 996) {
            ++frame;
        }
        const double t = static_cast<double>(frame) * 0.002;
        const double x =
            static_cast<double>((i / 150) % 9) * 2.0 + 0.01 * static_cast<double>(i % 5);
        std::snprintf(line, sizeof line, "%.6f,%.6f,%.6f,21.500000,100.000000,1,1,%lld,%lld\n", t,
                      x, -x / 2.0, static_cast<long long>(frame), static_cast<long long>(i));
        gaze << line;
        if (i % 500 == 0) {
            std::snprintf(line, sizeof line, "%.6f,%lld,127.0.0.1,50002\n", t + 0.0005,
                          static_cast<long long>(i / 500));
            ints << line;
        }
        ++frame;
    }
}

void BM_ExportRun(benchmark::State& state)
{
    const std::int64_t rows = state.range(0);
    const fs::path folder = benchFolder("run");
    writeRun(folder, rows);
    const fs::path out = folder / "bids";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        std::ostringstream o, e;
        const int status = ocu::exporter::exportMain(
            {"--bids", out.string(), "--subject", "01", (folder / "120000.csv").string()}, o, e);
        if (status != 0) {
            state.SkipWithError(e.str().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
    fs::remove_all(folder);
}
BENCHMARK(BM_ExportRun)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunDescriptionRewrite(benchmark::State& state)
{
    const fs::path folder = benchFolder("info");
    ocu::RunDescription d;
    d.software = "ocumetra 0.1";
    d.state = "recording";
    d.started = ocu::isoWallClock(std::chrono::system_clock::now());
    d.outputs = {{0, 0.0, 1, 0, 0}, {5000, 25.0, 1, 1, 1}, {9000, 45.0, 1, 2, 4}};
    d.calibrations.push_back({"validation",
                              50.0,
                              "deg",
                              "6 targets",
                              std::vector<ocu::TargetFigure>(6, {1.0, 2.0, 1.1, 2.1, 0.14, 0.02}),
                              0.3,
                              0.5,
                              {{"taken", 6.0}}});
    d.files = {"120000.csv", "120000dev.csv", "120000ui.csv", "120000val.csv"};
    std::string error;
    for (auto _ : state) {
        ++d.frames;
        if (!ocu::writeRunDescription(folder / "120000info.json", d, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_RunDescriptionRewrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
