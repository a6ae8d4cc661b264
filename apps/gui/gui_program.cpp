// SPDX-License-Identifier: GPL-3.0-or-later
// The window program: start-up with its dialogs, the main window over the application
// state with its three views, the one shutdown and the message loop.
#include "apps/gui/gui_program.h"

#include "apps/gui/gui_target_sessions.h"

#include "camera/dialogs/camera_parameters_dialog.h"
#include "camera/dialogs/input_region_dialog.h"
#include "core/app_state.h"
#include "core/capture_loop.h"
#include "core/pupil_scale_store.h"
#include "gaze/calibrator.h"
#include "gaze/dialogs/calibration_dialog.h"
#include "gaze/dialogs/object_map_dialog.h"
#include "gaze/gaze_engine.h"
#include "imaging/detection_paths.h"
#include "output/analog/dac_output.h"
#include "output/analog/dialogs/dac_settings_dialog.h"
#include "output/recording/data_file_layout.h"
#include "output/recording/data_recorder.h"
#include "output/recording/video_recorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/message_box.h"
#include "platform/ui/status_bar.h"
#include "resources/resources.h"
#include "views/camera_view.h"
#include "views/options_dialog.h"
#include "views/pupil_scale_dialog.h"
#include "views/time_line_view.h"
#include "views/validation_dialog.h"
#include "views/xy_graph_view.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QObject>
#include <QString>

namespace ocu::gui {

bool GuiStartupDialogs::selectCamera(AppState& app, const std::vector<CameraListEntry>& cameras)
{
    // A camera that fails to open is reported by the camera layer's own box; start-up
    // carries on either way.
    return runCameraSelection(nullptr, cameras,
                              [&app](int index) { return app.camera.open(index); }) == 1;
}

void GuiStartupDialogs::setUpCamera(AppState& app)
{
    // Without owner: the region starts at most 480 x 320. The capture thread does not
    // run yet, so nothing needs parking.
    editInputRegion(app.camera, nullptr);
    showCameraParametersDialog(app.camera, nullptr);
}

void GuiStartupDialogs::dacSettings(AppState& app, DacOutput& dac)
{
    // Opens the stored board (or the first); with no board the dialog closes at once and
    // the program runs without analog output. The capture thread does not run yet, so
    // the live group is written without the lock.
    runDacSettings(nullptr, dac, app.dac);
}

void StatusBarNetSink::showStatus(NetStatusPart part, const std::string& utf8)
{
    // Queued to the GUI thread when called from the I/O thread; never waits.
    bar.setText(static_cast<int>(part), utf8);
}

AppActions::AppActions(AppState& appState, std::function<void(const ShutdownReport&)> onShutdown)
    : app(appState), afterShutdown(std::move(onShutdown))
{
}

AppActions::~AppActions()
{
    detachStatusBar();
}

CameraView_Parameter& AppActions::cameraView()
{
    // Only the GUI thread reads and writes the view switches.
    return app.cameraView;
}

Output_Parameter AppActions::outputSettings()
{
    return app.live.output();
}

ImgProc_Parameter AppActions::imageSettings()
{
    return app.live.imgProc();
}

bool AppActions::pauseRequested()
{
    return app.pauseRequested.load();
}

void AppActions::requestPause()
{
    app.requestPause();
}

void AppActions::resumeCapture()
{
    app.resumeCapture();
}

void AppActions::setAutoOutput()
{
    GazeEngine::setAutoOutput(app.live);
}

void AppActions::selectOutputUnit(int unit)
{
    GazeEngine::selectOutputUnit(app.live, unit);
}

void AppActions::validate()
{
    if (validateHandler) {
        validateHandler();
    }
}

void AppActions::resetCalibration()
{
    if (app.calibrator) {
        app.calibrator->reset();
    }
}

// The main window parks the capture thread around both.
void AppActions::editInputRegion(platform::WindowHandle owner)
{
    const std::int32_t oldWidth = app.camera.params.w;
    const std::int32_t oldHeight = app.camera.params.h;
    ocu::editInputRegion(app.camera, owner);
    // A search rectangle over the whole old image goes on covering the whole image.
    const std::int32_t newWidth = app.camera.params.w;
    const std::int32_t newHeight = app.camera.params.h;
    app.live.update([&](LiveGroups& g) {
        g.imgProc.roi =
            searchRectForNewImage(g.imgProc.roi, oldWidth, oldHeight, newWidth, newHeight);
    });
}

void AppActions::showCameraParameters(platform::WindowHandle owner)
{
    showCameraParametersDialog(app.camera, owner);
}

// Neither parks the capture thread: their changes reach it with the next frame.
void AppActions::showOptions(platform::WindowHandle owner)
{
    runOptions(owner, app.live);
}

void AppActions::showObjectMap(platform::WindowHandle owner)
{
    runObjectMap(owner, app.live);
}

void AppActions::measurePupilScale(platform::WindowHandle owner)
{
    runPupilScale(owner, {app.gaze.history, [this] { return app.publishedSequence(); },
                          storedPupilScale(app.live.calibration()),
                          cameraPupilScaleFrame(app.camera.params),
                          [this](const PupilScale& scale) { storePupilScale(app, scale); },
                          [this] {
                              return eyeModelScale(app.live.imgProc().pc.radius,
                                                   app.live.calibration().EyeballRadiusMm,
                                                   cameraPupilScaleFrame(app.camera.params));
                          }});
}

void AppActions::attachStatusBar(platform::StatusBar& bar)
{
    if (!app.netServer) {
        return;
    }
    // Detach first: the server must never hold a sink that is being replaced.
    detachStatusBar();
    netSink = std::make_unique<StatusBarNetSink>(bar);
    app.netServer->attachStatusBar(*netSink);
}

void AppActions::clickTimeLineBack()
{
    if (timeLineView != nullptr) {
        timeLineView->clickBack();
    }
}

void AppActions::layoutViews()
{
    if (timeLineView != nullptr) {
        timeLineView->layout();
    }
    if (xyGraphView != nullptr) {
        xyGraphView->layout();
    }
}

void AppActions::setViews(TimeLineView* timeLine, XYGraphView* xyGraph)
{
    timeLineView = timeLine;
    xyGraphView = xyGraph;
}

void AppActions::detachStatusBar()
{
    if (netSink && app.netServer) {
        app.netServer->detachStatusBar();
    }
    netSink.reset();
}

bool AppActions::recordingVideo()
{
    return app.videoRecorder.isRecording();
}

void AppActions::setVideoRecording(bool on)
{
    if (on == app.videoRecorder.isRecording()) {
        return;
    }
    if (on) {
        std::string error;
        const std::optional<std::filesystem::path> folder =
            app.dataRecorder
                ? app.dataRecorder->folder()
                : dataFolder(dataBaseFolder(), dateTimeTexts(platform::localTime()).date, &error);
        const std::string time = dateTimeTexts(platform::localTime()).time;
        if (!folder || !app.startVideoRecording(*folder, time, error)) {
            app.messages.show(nullptr, kVideoRecordingTitle, "Eye video not recorded: " + error,
                              platform::MessageButtons::Ok);
        } else if (app.dataRecorder) {
            // The run description lists the video among the run's files.
            app.dataRecorder->addRunFile(time + "eye.mkv");
            app.dataRecorder->addRunFile(time + "eye.csv");
        }
        return;
    }
    const VideoRecordingSummary summary = app.stopVideoRecording();
    if (!summary.error.empty()) {
        app.messages.show(nullptr, kVideoRecordingTitle, "Eye video incomplete: " + summary.error,
                          platform::MessageButtons::Ok);
    }
}

std::int64_t AppActions::videoFramesDropped()
{
    // The status bar asks every half second while a video is recorded: a video that has
    // stopped on its own (its disk ran low) is told then, once, not only when it is
    // switched off.
    const std::string failure = app.videoRecorder.failure();
    if (failure.empty()) {
        videoStopTold = false;
    } else if (!videoStopTold) {
        videoStopTold = true;
        app.messages.show(nullptr, kVideoRecordingTitle, "Eye video stopped: " + failure,
                          platform::MessageButtons::Ok);
    }
    return app.videoRecorder.droppedFrames();
}

std::int64_t AppActions::cameraFramesDropped()
{
    frameCounter.advance(app.gaze.history, app.publishedSequence());
    return frameCounter.dropped;
}

std::string AppActions::capturePriority()
{
    return capturePriorityText();
}

void AppActions::shutdown()
{
    if (shutdownRun) {
        return;
    }
    shutdownRun = true;
    // The status bar goes away with the window; the network server outlives it.
    detachStatusBar();
    const ShutdownReport written = ocu::shutDown(app);
    if (afterShutdown) {
        afterShutdown(written);
    }
}

GuiProgram::GuiProgram(AppState& appState) : app(appState), context(std::make_unique<QObject>()) {}

GuiProgram::~GuiProgram()
{
    // A window that was never destroyed (the loop ended some other way) still gets the
    // one shutdown, so the capture thread is joined and the settings are saved.
    if (mainWindow && !mainWindow->isDestroyed()) {
        mainWindow->destroy();
    }
    if (actions) {
        actions->detachStatusBar();
        actions->setViews(nullptr, nullptr);
    }
    // The views are windows of the main window and go before it; the calibrator, which
    // the application state keeps, forgets the dialog that goes with this program.
    replaceOwned<ViewWindow>(app.xyGraphWindow, nullptr);
    replaceOwned<ViewWindow>(app.timeLineWindow, nullptr);
    replaceOwned<ViewWindow>(app.cameraViewWindow, nullptr);
    targetSessions.reset();
    if (app.calibrator) {
        app.calibrator->setDialog(nullptr);
    }
    context.reset();
    mainWindow.reset();
    actions.reset();
}

bool GuiProgram::start(StartupDialogs& dialogs, const StartupOptions& options)
{
    // The class name is the application name: on X11 it becomes the window class.
    const std::string className = loadString(res::IDC_OCUMETRA);
    QCoreApplication::setApplicationName(QString::fromStdString(className));
    // The program ends through its shutdown, not when its last window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    if (startUp(app, dialogs, options) != StartupResult::Capturing) {
        return false;
    }

    actions = std::make_unique<AppActions>(
        app, [this](const ShutdownReport& written) { afterShutdown(written); });
    // The window loads its title (string 103), menu and accelerators (109) and creates the
    // status bar, which it hands to the network server.
    mainWindow = std::make_unique<MainWindow>(*actions);
    mainWindow->mainWindow()->setObjectName(QString::fromStdString(className));
    mainWindow->show();
    mainWindow->update();

    createViews();
    return true;
}

void GuiProgram::createViews()
{
    // The calibrator first: the time line's tick drives it.
    calibrationDialog = std::make_unique<CalibrationDialogBox>(mainWindow->handle(), app.live);
    replaceOwned(app.calibrator, makeCalibrator(app, calibrationDialog.get()));
    targetSessions = std::make_unique<GuiTargetSessions>(
        app,
        [this](const quality::ValidationResult& result) {
            return showValidationDialog(mainWindow->handle(), result);
        },
        [this](const std::string& text) { showStatusMessage(*mainWindow, text); });
    actions->validateHandler = [this] {
        if (!targetSessions->validate()) {
            app.messages.show(mainWindow->handle(), "Validation",
                              "Validation shows the targets of the object map: enter them "
                              "there first (Dialog, Object Map).",
                              platform::MessageButtons::Ok);
        }
    };

    // The camera view at (0, 0) with the camera's image size, the time line right of it
    // and the XY graph below it; both re-place themselves when the camera view changes
    // size and when the main window is resized.
    const int width = app.camera.params.w;
    const int height = app.camera.params.h;
    auto camera = std::make_unique<CameraView>(app, *mainWindow, width, height);
    auto timeLine = std::make_unique<TimeLineView>(app, *mainWindow, *camera);
    auto xyGraph =
        std::make_unique<XYGraphView>(app, *mainWindow, *camera, camera->viewHeight() + 10);
    camera->setResizeHandler([this] { actions->layoutViews(); });
    // While Command > Validate runs, the time line's clicks (and Space) are its fixations.
    timeLine->setFixationPicker(
        [this](std::optional<std::pair<std::int64_t, std::int64_t>> fixation) {
            return targetSessions->takeFixation(fixation);
        });
    actions->setViews(timeLine.get(), xyGraph.get());
    replaceOwned<ViewWindow>(app.cameraViewWindow, std::move(camera));
    replaceOwned<ViewWindow>(app.timeLineWindow, std::move(timeLine));
    replaceOwned<ViewWindow>(app.xyGraphWindow, std::move(xyGraph));
}

void GuiProgram::afterShutdown(const ShutdownReport& written)
{
    ++shutdowns;
    report = written;
    // Posted, as a quit message is: the loop ends once it reaches it, with code 0.
    QMetaObject::invokeMethod(
        context.get(),
        [this] {
            quitDelivered = true;
            // Outside the loop (events processed before exec) there is nothing to end,
            // and an exit there would end the next loop, a dialog's, at once.
            if (inLoop) {
                QCoreApplication::exit(0);
            }
        },
        Qt::QueuedConnection);
}

int GuiProgram::exec()
{
    // The quit may already have been taken by an event loop run before this one (a
    // nested one that ended); the loop would then wait for ever.
    if (quitDelivered) {
        return 0;
    }
    inLoop = true;
    const int code = QApplication::exec();
    inLoop = false;
    return code;
}

int runProgram(AppState& app, StartupDialogs& dialogs, const StartupOptions& options)
{
    GuiProgram program(app);
    if (!program.start(dialogs, options)) {
        return 0;
    }
    return program.exec();
}

} // namespace ocu::gui
