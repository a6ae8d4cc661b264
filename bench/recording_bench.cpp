// SPDX-License-Identifier: GPL-3.0-or-later
// The continuous data recorder: how fast it turns history rows into file bytes on the
// real disk, whether it keeps up with 5000 samples per second with the development file
// on, and the capture loop's frame rate while it records.
//
// Budget: the recorder keeps up with 5000 samples/s (gaze and development files) using a
// small share of one core; the capture loop's frame rate stays that of
// BM_CaptureLoopUnpaced.
#include "bench/capture_setup.h"
#include "core/app_state.h"
#include "gaze/sample_history.h"
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "output/recording/data_recorder.h"
#include "platform/aio/aio_backends.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/message_box.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace ocu;
namespace fs = std::filesystem;

OutputSample sampleAt(std::int64_t i)
{
    OutputSample s;
    s.sequence = i;
    s.cameraTime = 5'000'000'000 + i * 200'000;
    s.cameraFrameId = 100 + i;
    s.hostTicks = 1'000'000 + i * 200'017;
    s.outX = 320.0 + 0.37 * static_cast<double>(i % 100);
    s.outY = 240.0 - 0.21 * static_cast<double>(i % 77);
    s.outPupil = 21.123456789;
    s.outOpenRatio = 97.5;
    s.pupil.centerX = s.outX;
    s.pupil.centerY = s.outY;
    s.pupil.majorAxis = 21.5;
    s.pupil.coefXY = 0.0123;
    s.pupil.coef1 = 123456.789;
    s.reflection.centerX = 330.25;
    s.reflection.centerY = 250.75;
    s.pcGaze.cam = {1.234567, -2.345678};
    s.prGaze.cam = {3.456789, -4.567891};
    s.output.IsSave = true;
    s.output.IsSaveDev = true;
    return s;
}

fs::path scratch(const char* name)
{
    const fs::path base = fs::temp_directory_path() /
                          (std::string("ocu_rec_bench_") + name + "_" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    return base;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Rows from the history to the disk, gaze and development files, synced: one recorder
// round over state.range(0) new samples.
void BM_RecorderRowsToDisk(benchmark::State& state)
{
    const std::int64_t rows = state.range(0);
    SampleHistory history(rows / SampleHistory::kSegmentSize + 1);
    for (std::int64_t i = 0; i < rows; ++i) {
        history.append(sampleAt(i));
    }
    platform::ConsoleMessageSink messages;
    const fs::path base = scratch("rows");
    DataRecorderOptions options;
    options.syncInterval = std::chrono::milliseconds(0); // every round ends with fdatasync
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(base / "Ocumet");
        DataRecorder recorder(history, 1'000'000'000, messages, base,
                              DateTimeTexts{"20250303", std::to_string(100000 + run++)}, options);
        state.ResumeTiming();
        recorder.writePending();
        state.PauseTiming();
        benchmark::DoNotOptimize(fs::file_size(recorder.partPath(DataFileKind::Development)));
        state.ResumeTiming();
    }
    fs::remove_all(base);
    state.SetItemsProcessed(state.iterations() * rows); // samples (two rows each) per second
}
BENCHMARK(BM_RecorderRowsToDisk)
    ->Arg(5000)
    ->Arg(50000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A capture thread stand-in appends 5000 samples per second for state.range(0) seconds
// while the recorder thread writes them as it does in a run. Reported: the samples per
// second achieved, the recorder's lag when the appending stops (how long finish() needs
// for the rest), and the process CPU time per second of run.
void BM_RecorderKeepsUpAt5000PerSecond(benchmark::State& state)
{
    constexpr std::int64_t kRate = 5000;
    const std::int64_t seconds = state.range(0);
    const fs::path base = scratch("rate");
    platform::ConsoleMessageSink messages;
    double lagMs = 0.0;
    double cpuShare = 0.0;
    for (auto _ : state) {
        SampleHistory history(seconds * kRate / SampleHistory::kSegmentSize + 1);
        fs::remove_all(base / "Ocumet");
        DataRecorder recorder(history, 1'000'000'000, messages, base,
                              DateTimeTexts{"20250303", "140509"});
        recorder.start();
        const double cpuBefore = cpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        std::int64_t next = 0;
        for (std::int64_t ms = 1; ms <= seconds * 1000; ++ms) {
            for (; next < ms * kRate / 1000; ++next) {
                history.append(sampleAt(next));
            }
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(ms));
        }
        const auto stop = std::chrono::steady_clock::now();
        Output_Parameter saving;
        saving.IsSaveDev = true;
        const RecordingReport report = recorder.finish(saving);
        const auto done = std::chrono::steady_clock::now();
        if (!report.complete() || report.written.size() != 2) {
            state.SkipWithError("the files were not written completely");
            break;
        }
        lagMs = std::chrono::duration<double, std::milli>(done - stop).count();
        cpuShare = (cpuSeconds() - cpuBefore) / std::chrono::duration<double>(done - begin).count();
        state.SetIterationTime(std::chrono::duration<double>(stop - begin).count());
        benchmark::DoNotOptimize(next);
    }
    fs::remove_all(base);
    state.SetItemsProcessed(state.iterations() * seconds * kRate);
    state.counters["finish_ms"] = lagMs;
    state.counters["cpu_share"] = cpuShare;
}
BENCHMARK(BM_RecorderKeepsUpAt5000PerSecond)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// BM_CaptureLoopUnpaced with the recorder writing the gaze and development files.
void BM_CaptureLoopUnpacedRecording(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    const auto height = static_cast<std::int32_t>(state.range(1));
    platform::ConsoleMessageSink messages;
    AppState app(messages, bench::simulatedCameraSystem(false, 64));
    if (!bench::openCentredRegion(app, width, height)) {
        state.SkipWithError("the simulated camera did not open");
        return;
    }
    app.live.update([&](LiveGroups& g) { g.output.IsSaveDev = true; });

    app.aioLibrary = platform::makeSystemAioLibrary();
    app.setDacOutput(std::make_unique<DacOutput>(*app.aioLibrary, app.dac, app.messages));
    openStartupBoard(*app.dacOutput, app.dac);
    const fs::path base = scratch("loop");
    app.setDataRecorder(std::make_unique<DataRecorder>(
        app.gaze.history, 1'000'000'000, app.messages, base, DateTimeTexts{"20250303", "140509"}));
    app.dataRecorder->start();
    NetServerOptions net;
    net.bindAddress = "127.0.0.1";
    app.setNetServer(std::make_unique<NetServer>(app.netClock, app.messages, 0, 0, 0, net));
    app.netServer->setEventTap(app.dataRecorder.get());

    app.startCapture();
    bench::waitForSequence(app, 1100);

    const double cpuStart = bench::captureThreadCpuSeconds(app);
    const std::clock_t processStart = std::clock();
    constexpr std::int64_t kFramesPerIteration = 500;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::int64_t start = app.publishedSequence();
        bench::waitForSequence(app, start + kFramesPerIteration);
        frames += kFramesPerIteration;
    }
    const double cpuUsed = bench::captureThreadCpuSeconds(app) - cpuStart;
    const double processUsed =
        static_cast<double>(std::clock() - processStart) / static_cast<double>(CLOCKS_PER_SEC);
    app.stopCapture();
    app.netServer->setEventTap(nullptr);
    const RecordingReport report = app.dataRecorder->finish(app.live.output());
    if (!report.complete()) {
        state.SkipWithError("the files were not written completely");
    }
    fs::remove_all(base);
    state.SetItemsProcessed(frames); // frames per second
    // The capture thread's processor time per frame, in microseconds.
    state.counters["cpu_us_per_frame"] =
        1e6 * cpuUsed / static_cast<double>(std::max<std::int64_t>(1, frames));
    // The whole process's: the camera's producer, the recorder and the network threads too.
    state.counters["process_cpu_us_per_frame"] =
        1e6 * processUsed / static_cast<double>(std::max<std::int64_t>(1, frames));
}
BENCHMARK(BM_CaptureLoopUnpacedRecording)
    ->Args({320, 240})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

} // namespace

BENCHMARK_MAIN();
