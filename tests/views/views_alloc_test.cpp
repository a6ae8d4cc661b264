// SPDX-License-Identifier: GPL-3.0-or-later
// The capture thread still allocates nothing per frame while the three views redraw
// beside it on the GUI thread (reading the ring slot and the history without the lock).
// The allocation counter replaces operator new for the whole executable, so this one
// stands apart.
#include "tests/support/allocation_counter.h"

#include "core/app_state.h"
#include "core/startup.h"
#include "gaze/calibrator.h"
#include "gaze/sample_history.h"
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/aio_backends.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/recording_message_sink.h"
#include "platform/ui/window.h"
#include "views/camera_view.h"
#include "views/time_line_view.h"
#include "views/xy_graph_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>

namespace ocu {
namespace {

std::shared_ptr<platform::CameraSystem> unpacedCamera()
{
    platform::SimulatedCameraOptions options;
    options.paced = false;
    std::vector<std::unique_ptr<platform::CameraBackend>> backends;
    backends.push_back(std::make_unique<platform::SimulatedCameraBackend>(options));
    return std::make_shared<platform::CameraSystem>(std::move(backends));
}

// Runs the GUI thread's events (the views' timers) until `condition` holds; bounded.
bool pumpUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(ViewsBesideCapture, SteadyStateFramesAllocateNothingOnTheCaptureThread)
{
    testing::RecordingMessageSink messages;
    AppState app(messages, unpacedCamera());
    ASSERT_TRUE(app.camera.open(0));
    SPINNAKER_CAMERA_PARAM p = app.camera.params;
    p.w = 160;
    p.h = 120;
    p.OffsetX = 640;
    p.OffsetY = 480;
    app.camera.applyParameters(p);
    app.camera.readParameters(app.camera.params);
    app.aioLibrary = platform::makeSystemAioLibrary();
    app.dac.failuremode = L"ZERO";
    app.setDacOutput(std::make_unique<DacOutput>(*app.aioLibrary, app.dac, app.messages));
    ASSERT_TRUE(openStartupBoard(*app.dacOutput, app.dac));
    NetServerOptions net;
    net.bindAddress = "127.0.0.1";
    app.setNetServer(std::make_unique<NetServer>(app.netClock, app.messages, 0, 0, 0, net));
    app.calibrator = makeCalibrator(app, nullptr);

    platform::FrameWindow main("views", 0, 0, 1920, 1200);
    main.show();
    auto camera = std::make_unique<CameraView>(app, main, 160, 120);
    auto timeLine = std::make_unique<TimeLineView>(app, main, *camera);
    auto xyGraph = std::make_unique<XYGraphView>(app, main, *camera, 130);

    ASSERT_TRUE(app.startCapture());
    // Every ring slot gets its pixel buffer and edge store on its first use.
    ASSERT_TRUE(pumpUntil([&] { return app.publishedSequence() >= 1100; }));
    app.requestPause();
    const std::int64_t first = app.publishedSequence();
    testing::watchAllocations(app.captureThread.get_id());
    app.resumeCapture();
    ASSERT_TRUE(pumpUntil([&] { return app.publishedSequence() >= first + 3000; }));
    app.requestPause();
    const std::int64_t last = app.publishedSequence();
    const long allocations = testing::watchedAllocations();
    testing::watchAllocations(std::thread::id{});

    // History segments that started within the window: the one permitted allocation.
    const std::int64_t segments =
        last / SampleHistory::kSegmentSize - first / SampleHistory::kSegmentSize;
    EXPECT_LE(allocations, segments) << "frames " << first + 1 << " to " << last;

    // The views did draw meanwhile.
    EXPECT_EQ(camera->viewWidth(), 160);
    EXPECT_FALSE(timeLine->titles()[0].empty());
    EXPECT_FALSE(xyGraph->widget()->isHidden());
    EXPECT_GT(xyGraph->pointCount(), 0u);

    app.resumeCapture();
    app.stopCapture();
    xyGraph.reset();
    timeLine.reset();
    camera.reset();
}

} // namespace
} // namespace ocu
