// SPDX-License-Identifier: GPL-3.0-or-later
// Sustained frame rate of the capture loop: grab, snapshot, detection, gaze, analog
// output and network hand-over, on the simulated camera unpaced. The camera replays a
// set of pre-rendered frames, so the figure is the loop's, not the renderer's.
//
// Budget: >= 8000 frames per second at 320 x 240 and >= 5000 at 640 x 480 (with the data
// recorder on: ocu_recording_bench's BM_CaptureLoopUnpacedRecording), on an otherwise idle
// machine. On a busy one the frame rate also counts the capture thread's waits for a core;
// cpu_us_per_frame, the thread's processor time per frame, does not.
#include "bench/capture_setup.h"
#include "core/app_state.h"
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/aio_backends.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/message_box.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace ocu;

void BM_CaptureLoopUnpaced(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    const auto height = static_cast<std::int32_t>(state.range(1));
    platform::ConsoleMessageSink messages;
    AppState app(messages, bench::simulatedCameraSystem(false, 64));
    if (!bench::openCentredRegion(app, width, height)) {
        state.SkipWithError("the simulated camera did not open");
        return;
    }

    app.aioLibrary = platform::makeSystemAioLibrary();
    app.setDacOutput(std::make_unique<DacOutput>(*app.aioLibrary, app.dac, app.messages));
    openStartupBoard(*app.dacOutput, app.dac);
    NetServerOptions net;
    net.bindAddress = "127.0.0.1";
    app.setNetServer(std::make_unique<NetServer>(app.netClock, app.messages, 0, 0, 0, net));

    app.startCapture();
    // Warm up: the first lap of the ring, where every slot takes its first frame.
    bench::waitForSequence(app, 1100);
    const std::int64_t warmUpFrames = app.publishedSequence();

    const double cpuStart = bench::captureThreadCpuSeconds(app);
    const std::clock_t processStart = std::clock();
    constexpr std::int64_t kFramesPerIteration = 500;
    std::int64_t pupils = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::int64_t start = app.publishedSequence();
        bench::waitForSequence(app, start + kFramesPerIteration);
        frames += kFramesPerIteration;
        pupils += app.gaze.latest.pupil.extentX != 0.0 ? 1 : 0;
    }
    const double cpuUsed = bench::captureThreadCpuSeconds(app) - cpuStart;
    const double processUsed =
        static_cast<double>(std::clock() - processStart) / static_cast<double>(CLOCKS_PER_SEC);
    app.stopCapture();
    state.SetItemsProcessed(frames); // frames per second
    // The capture thread's processor time per frame, in microseconds.
    state.counters["cpu_us_per_frame"] =
        1e6 * cpuUsed / static_cast<double>(std::max<std::int64_t>(1, frames));
    // The whole process's: the camera's producer, the recorder and the network threads too.
    state.counters["process_cpu_us_per_frame"] =
        1e6 * processUsed / static_cast<double>(std::max<std::int64_t>(1, frames));
    // The same over the warm-up: what a run's first seconds cost the capture thread.
    state.counters["warm_up_cpu_us_per_frame"] =
        1e6 * cpuStart / static_cast<double>(std::max<std::int64_t>(1, warmUpFrames));
    state.counters["pupil_found"] =
        static_cast<double>(pupils) /
        static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

BENCHMARK(BM_CaptureLoopUnpaced)
    ->Args({320, 240})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

} // namespace

BENCHMARK_MAIN();
