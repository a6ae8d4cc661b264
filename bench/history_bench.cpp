// SPDX-License-Identifier: GPL-3.0-or-later
// The sample history's memory: bytes per sample (the packed entry's size and the resident
// memory one more sample costs), and an hour at 500 Hz simulated unpaced under a memory
// limit with the data recorder writing and the views' walks reading.
//
// Budget: at most 550 bytes per sample (an hour at 500 Hz in 1 GB); the hour run's history
// stays within its limit and its files hold every row in order.
#include "gaze/fixation_tracker.h"
#include "gaze/sample_history.h"
#include "output/recording/data_recorder.h"
#include "platform/kernel/recording_message_sink.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace ocu;
namespace fs = std::filesystem;

constexpr double kMB = 1024.0 * 1024.0;

// Resident bytes of the process now.
std::int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The process's peak resident bytes (VmHWM); resetPeak() starts a new peak.
std::int64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    return 0;
}
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A 500 Hz sample: fixations of a second with a little jitter, every column moving.
OutputSample sampleAt(std::int64_t i)
{
    OutputSample s;
    s.sequence = i;
    s.cameraTime = 3'000'000'000 + i * 2'000'000;
    s.cameraFrameId = 500 + i;
    s.hostTicks = 9'000'000 + i * 2'000'013;
    s.pupil.extentX = 40.0;
    s.pupil.centerX = 300.0 + static_cast<double>((i / 500) % 7) * 9.0;
    s.pupil.centerY = 220.0 + static_cast<double>(i % 5) * 0.1;
    s.pupil.majorAxis = 21.5;
    s.pupil.minorAxis = 20.25;
    s.pupil.coef1 = 1e5 + static_cast<double>(i % 1000);
    s.reflection.centerX = 310.5;
    s.reflection.centerY = 230.25;
    s.reflection.width = 4.0;
    s.reflection.height = 4.0;
    s.pcGaze.cam = {1.25, -2.5};
    s.prGaze.cam = {3.5, -4.75};
    s.outX = s.pupil.centerX;
    s.outY = s.pupil.centerY;
    s.outPupil = 21.5;
    s.outOpenRatio = 97.0;
    s.output.IsSave = true;
    s.output.IsSaveDev = true;
    return s;
}

// sizeof of the entry and of the whole sample, and the resident memory that 409600 more
// entries cost, per entry.
void BM_HistoryBytesPerSample(benchmark::State& state)
{
    const std::int64_t n = 100 * SampleHistory::kSegmentSize;
    const OutputSample s = sampleAt(1);
    double perSample = 0.0;
    for (auto _ : state) {
        SampleHistory history;
        const std::int64_t before = residentBytes();
        for (std::int64_t i = 0; i < n; ++i) {
            history.append(s);
        }
        perSample = static_cast<double>(residentBytes() - before) / static_cast<double>(n);
        benchmark::DoNotOptimize(history[n - 1].outX);
    }
    state.counters["entry_bytes"] = static_cast<double>(sizeof(HistoryEntry));
    state.counters["sample_bytes"] = static_cast<double>(sizeof(OutputSample));
    state.counters["rss_bytes_per_sample"] = perSample;
    state.counters["hour_500Hz_MB"] = perSample * 500.0 * 3600.0 / kMB;
}
BENCHMARK(BM_HistoryBytesPerSample)->Iterations(1)->Unit(benchmark::kMillisecond);

// Rows of a gaze data file complete and in order: the Counter column (the last) runs
// 0 .. n - 1.
bool rowsInOrder(const fs::path& path, std::int64_t n)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // header
    std::int64_t expected = 0;
    while (std::getline(in, line)) {
        const std::size_t comma = line.rfind(',');
        std::int64_t counter = -1;
        std::from_chars(line.data() + comma + 1, line.data() + line.size(), counter);
        if (counter != expected++) {
            return false;
        }
    }
    return expected == n;
}

// An hour at 500 Hz (range(0) seconds) unpaced, with a limit of range(1) MB: the capture
// side appends as fast as it can but never more than two segments ahead of what the
// recorder has written (a real camera is far slower than either); once per simulated
// second the views' walks (ten seconds of time line, 5000 XY points, the fixations) read
// back and check what they see.
void BM_HistoryRunUnderLimit(benchmark::State& state)
{
    const std::int64_t n = state.range(0) * 500;
    const std::int64_t limit = state.range(1) * 1024 * 1024;
    const fs::path base =
        fs::temp_directory_path() / ("ocu_history_bench_" + std::to_string(::getpid()));
    std::int64_t maxHeld = 0;
    std::int64_t peak = 0;
    std::int64_t viewErrors = 0;
    std::int64_t waits = 0;
    bool inOrder = false;
    bool complete = false;
    for (auto _ : state) {
        fs::remove_all(base);
        fs::create_directories(base);
        resetPeak();
        testing::RecordingMessageSink messages;
        SampleHistory history;
        history.setMemoryLimit(limit);
        // The grace protects a window's reader from a reuse under its feet; here the views
        // read on this thread and the recorder below its hold, and simulated time runs
        // hundreds of times faster than the wall clock the grace is measured on.
        history.setReleaseGrace(std::chrono::milliseconds{0});
        DataRecorderOptions options;
        options.writeInterval = std::chrono::milliseconds{20};
        DataRecorder recorder(history, 1'000'000'000, messages, base, {"20260101", "120000"},
                              options);
        recorder.start();
        Calibration_Parameter rules;
        rules.FixationRangePixel = 5.0;
        FixationTracker tracker;
        for (std::int64_t i = 0; i < n; ++i) {
            while (i - history.heldFrom() > 2 * SampleHistory::kSegmentSize) {
                ++waits;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            history.append(sampleAt(i));
            if (i % 500 == 499) {
                maxHeld = std::max(maxHeld, history.heldBytes());
                const std::int64_t oldest = history.oldest();
                for (std::int64_t k = i; k >= std::max(oldest, i - 5000); --k) {
                    viewErrors += history[k].sequence != k ? 1 : 0;
                }
                tracker.update(history, rules, i);
            }
        }
        Output_Parameter saving;
        saving.IsSaveDev = true;
        const RecordingReport report = recorder.finish(saving);
        complete = report.complete();
        if (!complete) {
            std::fprintf(stderr, "%s\n", incompleteFilesText(report).c_str());
        }
        inOrder = rowsInOrder(base / "Ocumet" / "DATA" / "20260101" / "120000.csv", n);
        peak = peakResidentBytes();
        // Fixations of a second each, all found in order.
        viewErrors += static_cast<std::int64_t>(tracker.completed.size()) < n / 500 - 2 ? 1 : 0;
    }
    fs::remove_all(base);
    state.counters["samples"] = static_cast<double>(n);
    state.counters["limit_MB"] = static_cast<double>(limit) / kMB;
    state.counters["held_max_MB"] = static_cast<double>(maxHeld) / kMB;
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / kMB;
    state.counters["view_errors"] = static_cast<double>(viewErrors);
    state.counters["files_complete"] = complete ? 1.0 : 0.0;
    state.counters["rows_in_order"] = inOrder ? 1.0 : 0.0;
    state.counters["waits_for_recorder"] = static_cast<double>(waits);
}
BENCHMARK(BM_HistoryRunUnderLimit)
    ->Args({120, 8})
    ->Args({3600, 256})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
