// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's wiring: the start-up dialogs, the main window's actions over the
// application state, the network texts in the status bar, and the run from start-up to
// the end of the message loop.
#pragma once

#include "camera/dialogs/camera_selection_dialog.h"
#include "core/startup.h"
#include "gaze/calibrator.h"
#include "gaze/frame_counter.h"
#include "output/network/net_server.h"
#include "views/main_window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace ocu {

class AppState;
class CalibrationDialogBox;
class CameraView;
class TimeLineView;
class XYGraphView;

namespace platform {
class StatusBar;
} // namespace platform

namespace gui {

class GuiTargetSessions;

// The start-up dialogs of the window program. GUI thread.
class GuiStartupDialogs final : public StartupDialogs
{
public:
    // The Camera Selection dialog without owner; OK opens the selected row's camera.
    bool selectCamera(AppState& app, const std::vector<CameraListEntry>& cameras) override;
    // The Camera input region dialog, then the Camera Parameters dialog, without owner.
    void setUpCamera(AppState& app) override;
    // The DAC Settings dialog, without owner.
    void dacSettings(AppState& app, DacOutput& dac) override;
};

// The network server's status texts shown in the main window's status bar. The bar's
// setText may be called from the I/O thread; it never waits for the GUI thread.
class StatusBarNetSink final : public NetStatusSink
{
public:
    explicit StatusBarNetSink(platform::StatusBar& statusBar) : bar(statusBar) {}
    void showStatus(NetStatusPart part, const std::string& utf8) override;

private:
    platform::StatusBar& bar;
};

// The main window's commands acting on the application state. GUI thread. `onShutdown`
// runs after the one shutdown of the program.
class AppActions final : public MainWindowActions
{
public:
    AppActions(AppState& appState, std::function<void(const ShutdownReport&)> onShutdown);
    ~AppActions() override;

    CameraView_Parameter& cameraView() override;
    Output_Parameter outputSettings() override;
    ImgProc_Parameter imageSettings() override;

    bool pauseRequested() override;
    void requestPause() override;
    void resumeCapture() override;

    void setAutoOutput() override;
    void selectOutputUnit(int unit) override;
    void resetCalibration() override;
    // Command > Validate, through validateHandler (set once the calibrator exists).
    void validate() override;
    std::function<void()> validateHandler;

    // The camera dialogs over the application's camera, owned by `owner`.
    void editInputRegion(platform::WindowHandle owner) override;
    void showCameraParameters(platform::WindowHandle owner) override;
    // The Options and Object map dialogs over the live settings, owned by `owner`.
    void showOptions(platform::WindowHandle owner) override;
    void showObjectMap(platform::WindowHandle owner) override;
    // Command > Pupil Scale over the live detector's frames; OK stores the scale in the
    // live settings and hands it to the outputs.
    void measurePupilScale(platform::WindowHandle owner) override;

    void attachStatusBar(platform::StatusBar& bar) override;
    // Space: the time line's click 0.3 seconds back, once the views exist.
    void clickTimeLineBack() override;
    // Re-places the time line and the XY graph, once they exist.
    void layoutViews() override;
    // Detaches the status bar from the network server, then ocu::shutDown once.
    void shutdown() override;

    // Eye video into the run's data folder, named by the time it is switched on.
    bool recordingVideo() override;
    void setVideoRecording(bool on) override;
    std::int64_t videoFramesDropped() override;
    // Gaps in the camera frame ids of the published samples.
    std::int64_t cameraFramesDropped() override;
    // What the capture thread was granted when it started (the capture loop tells).
    std::string capturePriority() override;

    // Stops the network texts from reaching the status bar. Safe to call more than once.
    void detachStatusBar();

    // The views the layout and Space reach; null until createViews() made them.
    void setViews(TimeLineView* timeLine, XYGraphView* xyGraph);

private:
    AppState& app;
    std::function<void(const ShutdownReport&)> afterShutdown;
    std::unique_ptr<StatusBarNetSink> netSink;
    bool videoStopTold = false; // the running video's stop for want of disk space was shown
    TimeLineView* timeLineView = nullptr;
    XYGraphView* xyGraphView = nullptr;
    FrameCounter frameCounter;
    bool shutdownRun = false;
};

// The program from start-up to the end of its message loop, over an application state
// that outlives it. GUI thread; a QApplication must exist.
class GuiProgram
{
public:
    explicit GuiProgram(AppState& appState);
    // Runs the shutdown if the window was never destroyed, then destroys the window.
    ~GuiProgram();
    GuiProgram(const GuiProgram&) = delete;
    GuiProgram& operator=(const GuiProgram&) = delete;

    // Start-up up to the message loop: the program's names, camera selection, settings,
    // analog board, capture, network server, the main window shown and createViews().
    // False when no camera was chosen: the box was shown and the program ends with exit
    // code 0.
    bool start(StartupDialogs& dialogs, const StartupOptions& options = {});

    // The message loop; returns the code of the quit posted by the shutdown (0).
    int exec();

    // Null before start() succeeded.
    MainWindow* window() const { return mainWindow.get(); }
    // The calibration and validation sessions (Command > Validate); null before start().
    GuiTargetSessions* targetSessionsOf() const { return targetSessions.get(); }

    // How many shutdowns did work (0 or 1), and what the one shutdown wrote.
    int shutdownCount() const { return shutdowns; }
    const ShutdownReport& shutdownReport() const { return report; }

private:
    // createViews(): the Calibrator, then the camera view, the time line (whose tick
    // also drives the passive calibration) and the XY graph in the main window.
    void createViews();
    void afterShutdown(const ShutdownReport& written);

    AppState& app;
    std::unique_ptr<AppActions> actions;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<QObject> context; // the queued quit dies with the program
    // The Calibration dialog that a clicked fixation opens, owned by the main window.
    std::unique_ptr<CalibrationDialogBox> calibrationDialog;
    // After the calibrator, which its session works on; destroyed before it.
    std::unique_ptr<GuiTargetSessions> targetSessions;
    int shutdowns = 0;
    ShutdownReport report;
    bool quitDelivered = false;
    bool inLoop = false; // exec() runs
};

// The whole program on an application state: start(), then exec(). The exit code.
int runProgram(AppState& app, StartupDialogs& dialogs, const StartupOptions& options = {});

} // namespace gui
} // namespace ocu
