// SPDX-License-Identifier: GPL-3.0-or-later
// Per-frame grab overhead of the Aravis backend: SpinnakerCamera::grabFrame on the
// in-process fake camera (wait for the buffer, newest-only hand-over, stamps, copy of
// the pixels, release), by region size.
#include "camera/spinnaker_camera.h"
#include "platform/camera_sdk/aravis/aravis_backend.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/kernel/recording_message_sink.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Budget: <= 100 us of grabbing-thread CPU time per frame at 640 x 480 (the CPU
// column). The wall time per frame is the fake camera's frame period (1000 Hz at most,
// less when drawing the eye takes longer), so it measures the camera, not the grab.
void BM_AravisGrabFrame(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    const auto height = static_cast<std::int32_t>(state.range(1));
    std::vector<std::unique_ptr<ocu::platform::CameraBackend>> backends;
    backends.push_back(
        ocu::platform::makeAravisBackend({.gigE = false, .usb3 = false, .fake = true}));
    ocu::testing::RecordingMessageSink sink;
    ocu::SpinnakerCamera camera(sink,
                                std::make_shared<ocu::platform::CameraSystem>(std::move(backends)));
    std::vector<ocu::CameraListEntry> entries;
    if (!camera.enumerate(entries) || !camera.open(0) || !camera.stopAcquisition() ||
        !camera.setWidthOffsetX(width, 0) || !camera.setHeightOffsetY(height, 0) ||
        !camera.setFloat("AcquisitionFrameRate", 1000.0) || !camera.startAcquisition()) {
        state.SkipWithError("cannot open the Aravis fake camera");
        return;
    }
    ocu::FrameImage frame;
    std::int64_t first = 0;
    bool started = false;
    for (auto _ : state) {
        if (!camera.grabFrame(frame, "bench")) {
            state.SkipWithError("grab failed");
            break;
        }
        if (!started) {
            first = frame.cameraFrameId;
            started = true;
        }
        benchmark::DoNotOptimize(frame.pixels.get());
    }
    state.SetItemsProcessed(state.iterations()); // frames handed over per second
    if (started && state.iterations() > 1) {
        // Frames the camera produced per frame handed over: above 1 when newest-only
        // skipped frames.
        state.counters["ids_per_grab"] = static_cast<double>(frame.cameraFrameId - first) /
                                         static_cast<double>(state.iterations() - 1);
    }
}
BENCHMARK(BM_AravisGrabFrame)
    ->Args({640, 480})
    ->Args({320, 240})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
