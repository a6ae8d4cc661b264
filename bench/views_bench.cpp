// SPDX-License-Identifier: GPL-3.0-or-later
// One redraw of each live view on realistic data, on Qt's offscreen platform:
//   - the camera view with every overlay at 640 x 480 and 1440 x 1080 (a detected
//     synthetic eye, so the outline, edge points and lines are the detector's);
//   - the time line with 10 s of 500 Hz history and fixations;
//   - the XY graph with 5000 points.
// And the capture loop's frame rate with the three views ticking beside it, against the
// same loop with only the passive calibration ticking (what the headless runner does).
//
// Budget per tick: camera view <= 3 ms at 1440 x 1080, time line <= 2 ms at 3840 x 2160
// and <= 0.5 ms at 1280 x 900 (drawing only what changed), XY graph
// <= 2 ms; the views may cost the capture loop at most 5 % of its frame rate.
#include "bench/capture_setup.h"
#include "core/app_state.h"
#include "core/startup.h"
#include "gaze/calibrator.h"
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/aio_backends.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/message_box.h"
#include "platform/ui/window.h"
#include "tests/support/synthetic_images.h"
#include "views/camera_view.h"
#include "views/time_line_view.h"
#include "views/xy_graph_view.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

namespace {

using namespace ocu;

std::shared_ptr<platform::CameraSystem> noCameras()
{
    return std::make_shared<platform::CameraSystem>(
        std::vector<std::unique_ptr<platform::CameraBackend>>{});
}

// An application state with a ring and nothing running.
struct Bench
{
    platform::ConsoleMessageSink messages;
    AppState app{messages, noCameras()};
    platform::FrameWindow main{"bench", 0, 0, 1920, 1200};

    Bench()
    {
        app.ring = std::make_unique<FrameRecord[]>(static_cast<std::size_t>(app.ringCount));
        main.show();
    }
};

// A synthetic eye of the given size, detected, so that the overlays have the detector's
// outline, edge points and reflection to draw.
void detectedEye(FrameRecord& rec, int width, int height)
{
    testing::makeImage(rec, width, height, 150);
    const double s = width / 640.0;
    testing::fillEllipse(rec, width * 0.5, height * 0.5, 180 * s, 90 * s, 0.0, 110);
    testing::fillDisc(rec, width * 0.5, height * 0.5, 70 * s, 70);
    testing::fillDisc(rec, width * 0.52, height * 0.48, 30 * s, 15);
    testing::fillDisc(rec, width * 0.5, height * 0.52, 4 * s, 250);
    rec.detectFullFrame();
}

void BM_CameraViewRedraw(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    Bench b;
    CameraView_Parameter& v = b.app.cameraView;
    v.IsPupilOutline = v.IsPupilCenter = v.IsUnderThreshold = v.IsPupilEdge = true;
    v.IsRoi = v.IsInformation = v.IsMinorAxis = v.IsReflection = true;
    v.IsMirrorImage = state.range(2) != 0;
    // Two slots in turn, so every redraw has a new slot and draws the information lines.
    for (std::int64_t k : {1, 2}) {
        FrameRecord& rec = b.app.slot(k);
        detectedEye(rec, width, height);
        rec.image.sequence = k;
        rec.image.cameraTime = k * 2'000'000;
        rec.imgProc.pc.radius = 200.0;
        rec.imgProc.pc.ox = width * 0.5;
        rec.imgProc.pc.oy = height * 0.5;
        rec.imgProc.pr.pcl = 150.0;
    }
    if (b.app.slot(1).pupil.extentX == 0.0) {
        state.SkipWithError("the synthetic eye was not detected");
        return;
    }
    CameraView view(b.app, b.main, width, height);
    std::int64_t k = 1;
    for (auto _ : state) {
        k = 3 - k;
        b.app.lastSequence = k;
        view.redraw();
    }
    state.counters["edge_rows"] = b.app.slot(1).edges.rowCount;
}
BENCHMARK(BM_CameraViewRedraw)
    ->Args({640, 480, 0})
    ->Args({1440, 1080, 0})
    ->Args({1440, 1080, 1})
    ->Unit(benchmark::kMillisecond);

// 10 s of 500 Hz history: fixations of 0.6 to 1.2 s with small jitter, saccades between
// them, a blink every 3 s.
void fillHistory(AppState& app, int samples)
{
    double x = 320.0;
    double y = 240.0;
    double until = 0.0;
    for (int i = 0; i < samples; ++i) {
        const double t = i / 500.0;
        if (t >= until) {
            x = 200.0 + std::fmod(i * 37.0, 240.0);
            y = 150.0 + std::fmod(i * 53.0, 180.0);
            until = t + 0.6 + std::fmod(i * 0.013, 0.6);
        }
        OutputSample s;
        s.sequence = i;
        s.cameraTime = static_cast<std::int64_t>(i) * 2'000'000;
        const bool blink = std::fmod(t, 3.0) < 0.1;
        s.pupil.extentX = blink ? 0.0 : 40.0;
        s.outX = x + 0.5 * std::sin(i * 0.7);
        s.outY = y + 0.5 * std::cos(i * 0.9);
        s.outPupil = 20.0 + 2.0 * std::sin(t);
        s.outOpenRatio = blink ? 10.0 : 95.0;
        s.method = 1;
        app.gaze.history.append(s);
    }
    app.lastSequence = samples - 1;
}

// One tick of the time line while the history moves on by 17 samples (34 ms at 500 Hz)
// per tick, as it does live; range 2 = 1 draws only what changed (the default), 0 redraws
// the whole picture every tick.
void BM_TimeLineRedraw(benchmark::State& state)
{
    Bench b;
    b.main.mainWindow()->resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    constexpr int kShown = 5000;
    constexpr int kStep = 17;
    constexpr int kSamples = kShown + 2000 * kStep;
    fillHistory(b.app, kSamples);
    CameraView camera(b.app, b.main, 640, 480);
    std::unique_ptr<TimeLineView> view;
    std::int64_t fullRedraws = 0;
    // A view that starts at 10 s of history; the fixation tracker catches up once.
    const auto freshView = [&] {
        if (view) {
            fullRedraws += view->fullRedraws();
        }
        view.reset();
        view = std::make_unique<TimeLineView>(b.app, b.main, camera);
        view->setIncrementalDrawing(state.range(2) != 0);
        view->layout();
        b.app.lastSequence = kShown - 1;
        view->tick();
        fullRedraws -= view->fullRedraws();
    };
    freshView();
    for (auto _ : state) {
        b.app.lastSequence += kStep;
        if (b.app.lastSequence >= kSamples) {
            // The fixation tracker only looks forward: a new view starts again at 10 s.
            state.PauseTiming();
            freshView();
            state.ResumeTiming();
            b.app.lastSequence += kStep;
        }
        view->tick();
    }
    fullRedraws += view->fullRedraws();
    state.counters["plot_width"] = view->plotRight() - view->plotLeft();
    state.counters["bars"] = static_cast<double>(view->fixations().completed.size());
    // The share of ticks that made the backdrop afresh (1 when redrawing everything).
    state.counters["full_share"] =
        static_cast<double>(fullRedraws) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_TimeLineRedraw)
    ->Args({1280, 900, 0})
    ->Args({1280, 900, 1})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);

void BM_XYGraphRedraw(benchmark::State& state)
{
    Bench b;
    b.main.mainWindow()->resize(1920, static_cast<int>(state.range(0)));
    fillHistory(b.app, 6000);
    CameraView camera(b.app, b.main, 640, 480);
    XYGraphView view(b.app, b.main, camera, 490);
    view.layout();
    for (auto _ : state) {
        view.redraw();
    }
    state.counters["points"] = static_cast<double>(view.pointCount());
    state.counters["side"] = view.clientWidthUsed();
}
BENCHMARK(BM_XYGraphRedraw)->Arg(1200)->Arg(2160)->Unit(benchmark::kMillisecond);

// Runs the GUI thread's events until the capture loop has published `target`.
void pumpUntil(AppState& app, std::int64_t target)
{
    while (app.publishedSequence() < target) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Frames per second of the capture loop while the GUI thread runs either the three views
// (range 2 = 1) or only the passive calibration tick of the headless runner (range 2 =
// 0), both every 33 ms. Range 3 is the camera's frame rate; 0 runs it unpaced, which on
// two cores makes the camera's producer thread, the capture thread and the GUI thread
// compete for them.
void BM_CaptureLoopBesideViews(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    const auto height = static_cast<std::int32_t>(state.range(1));
    const bool withViews = state.range(2) != 0;
    const auto frameRate = static_cast<double>(state.range(3));
    platform::ConsoleMessageSink messages;
    // Unpaced, the camera replays pre-rendered frames as fast as they are taken; paced, it
    // renders each frame in real time at its frame rate.
    const bool paced = frameRate > 0.0;
    AppState app(messages, bench::simulatedCameraSystem(paced, paced ? 0 : 64));
    if (!bench::openCentredRegion(app, width, height, frameRate)) {
        state.SkipWithError("the simulated camera did not open");
        return;
    }
    app.aioLibrary = platform::makeSystemAioLibrary();
    app.setDacOutput(std::make_unique<DacOutput>(*app.aioLibrary, app.dac, app.messages));
    openStartupBoard(*app.dacOutput, app.dac);
    NetServerOptions net;
    net.bindAddress = "127.0.0.1";
    app.setNetServer(std::make_unique<NetServer>(app.netClock, app.messages, 0, 0, 0, net));
    app.calibrator = makeCalibrator(app, nullptr);

    platform::FrameWindow main("bench", 0, 0, 1920, 1200);
    main.show();
    std::unique_ptr<CameraView> camera;
    std::unique_ptr<TimeLineView> timeLine;
    std::unique_ptr<XYGraphView> xyGraph;
    QTimer passive;
    if (withViews) {
        camera = std::make_unique<CameraView>(app, main, width, height);
        timeLine = std::make_unique<TimeLineView>(app, main, *camera);
        xyGraph = std::make_unique<XYGraphView>(app, main, *camera, height + 10);
        camera->setResizeHandler([&] {
            timeLine->layout();
            xyGraph->layout();
        });
    } else {
        QObject::connect(&passive, &QTimer::timeout,
                         [&app] { app.calibrator->passiveStep(app.publishedSequence()); });
        passive.start(33);
    }

    app.startCapture();
    pumpUntil(app, 1100);
    constexpr std::int64_t kFramesPerIteration = 500;
    std::int64_t frames = 0;
    std::int64_t cameraFrames = 0; // frames the camera produced meanwhile
    for (auto _ : state) {
        const std::int64_t start = app.publishedSequence();
        const std::int64_t startId = app.slot(start).image.cameraFrameId;
        pumpUntil(app, start + kFramesPerIteration);
        const std::int64_t end = app.publishedSequence();
        frames += end - start;
        cameraFrames += app.slot(end).image.cameraFrameId - startId;
    }
    app.stopCapture();
    passive.stop();
    xyGraph.reset();
    timeLine.reset();
    camera.reset();
    state.SetItemsProcessed(frames); // frames per second
    // The share of the camera's frames that the loop processed (1: it kept up).
    state.counters["kept"] =
        static_cast<double>(frames) / static_cast<double>(std::max<std::int64_t>(cameraFrames, 1));
}
BENCHMARK(BM_CaptureLoopBesideViews)
    ->Args({640, 480, 0, 0})
    ->Args({640, 480, 1, 0})
    ->Args({640, 480, 0, 250})
    ->Args({640, 480, 1, 250})
    ->Args({1440, 1080, 0, 0})
    ->Args({1440, 1080, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

} // namespace

int main(int argc, char** argv)
{
    // The views draw off screen; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication qtApp(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
