// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's commands and menu initialisation.
#include "views/main_window.h"

#include "platform/kernel/kernel.h"
#include "platform/ui/dialog.h"
#include "resources/resources.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QMainWindow>

namespace ocu {

namespace {

// The transform of an output method: 0 pc, 1 pr, 2 rc; null for another method.
const trans_param* methodTransform(const ImgProc_Parameter& img, int method)
{
    // The result points into the settings passed in, so the caller must keep that object alive
    // while using it.
    switch (method) {
    case gaze_method::PupilCenter:
        return &img.pc;
    case gaze_method::PupilReflection:
        return &img.pr;
    case gaze_method::ReflectionCenter:
        return &img.rc;
    default:
        return nullptr;
    }
}

} // namespace

// Builds the frame from its resources, then the status bar, which must exist and be divided before
// the actions object receives it and the first texts are written. The starting size is also the
// smallest one allowed.
MainWindow::MainWindow(MainWindowActions& actions)
    : platform::FrameWindow(loadString(res::IDS_APP_TITLE), -1, 0, kWidth, kHeight), app(actions)
{
    setIcon(loadIcon(res::IDI_OCUMETRA, 32), loadIcon(res::IDI_SMALL, 16));
    setMenu(*findMenu(res::IDC_OCUMETRA));
    setAccelerators(loadAccelerators(res::IDC_OCUMETRA));
    setSizeLimits(kWidth, kHeight, kMaxWidth, kMaxHeight);
    platform::StatusBar& parts = createStatusBar();
    parts.setParts(kPartEdges);
    parts.setText(1, "UDP_INT");
    parts.setText(2, "UDP_STR");
    app.attachStatusBar(parts);
    // Gives the first rate calculation a starting point; it has to be set before
    // showDroppedFrames() reads it.
    ticksAtLastLook = platform::performanceCounter();
    // Both parts are filled at once, so they do not stay blank until the first one-second tick.
    showDroppedFrames();
    showCapturePriority();
    setTimer(kDroppedFramesTimer, 1000);
}

// Marks, texts and enabled states are derived afresh from the current settings. onCommand()
// therefore changes state without touching the menu's marks.
void MainWindow::initMenu()
{
    platform::Menu& m = *menu();
    const CameraView_Parameter& v = app.cameraView();
    m.setChecked(res::ID_PUPIL_OUTLINE, v.IsPupilOutline);
    m.setChecked(res::ID_PUPIL_CENTER, v.IsPupilCenter);
    m.setChecked(res::ID_UNDER_THRESHOLD, v.IsUnderThreshold);
    m.setChecked(res::ID_PUPIL_EDGE, v.IsPupilEdge);
    m.setChecked(res::ID_REGION_OF_INTEREST, v.IsRoi);
    m.setChecked(res::ID_MINOR_AXIS, v.IsMinorAxis);
    m.setChecked(res::ID_MIRROR_IMAGE, v.IsMirrorImage);
    m.setChecked(res::ID_REFLECTION, v.IsReflection);
    m.setChecked(res::ID_INFORMATION, v.IsInformation);
    m.setChecked(res::ID_PAUSE, app.pauseRequested());
    m.setChecked(res::ID_RECORD_VIDEO, app.recordingVideo());

    const Output_Parameter out = app.outputSettings();
    // A local copy that has to outlive t, which points into it.
    const ImgProc_Parameter img = app.imageSettings();
    const trans_param* t = methodTransform(img, out.method);
    if (t != nullptr) {
        // The same item stands for the unit of mode 0 under each method, so its text follows what
        // is being measured.
        m.setText(res::ID_OUTPUT_PUPIL_CENTER, out.method == gaze_method::ReflectionCenter
                                                   ? "Corneal reflection center"
                                                   : "Pupil Center");
        // For another mode no mark is touched.
        if (t->mode >= 0 && t->mode <= 2) {
            m.setChecked(res::ID_OUTPUT_PUPIL_CENTER, t->mode == 0);
            m.setChecked(res::ID_OUTPUT_CAMERA_ANGLE, t->mode == 1);
            m.setChecked(res::ID_OUTPUT_OBJECT_ANGLE, t->mode == 2);
        }
    }
    m.setChecked(res::ID_OUTPUT_AUTO, out.IsAutoMode);
    const bool manual = !out.IsAutoMode;
    // Pixels need no calibration: offered whenever Auto is off, even for a method
    // without a transform, where the two angle items stay grey.
    m.setEnabled(res::ID_OUTPUT_PUPIL_CENTER, manual);
    // mode_enabled is a level: 1 offers the camera angle, 2 the object angle as well, and 0
    // neither.
    m.setEnabled(res::ID_OUTPUT_CAMERA_ANGLE, manual && t != nullptr && t->mode_enabled >= 1);
    m.setEnabled(res::ID_OUTPUT_OBJECT_ANGLE, manual && t != nullptr && t->mode_enabled >= 2);
}

void MainWindow::onCommand(int id, int)
{
    // A reference, so the toggles below change the switches themselves, the same ones that
    // initMenu() shows as marks.
    CameraView_Parameter& v = app.cameraView();
    switch (id) {
    case res::IDM_ABOUT:
        showAbout();
        break;
    case res::IDM_EXIT:
        destroy();
        break;
    case res::ID_PUPIL_OUTLINE:
        v.IsPupilOutline = !v.IsPupilOutline;
        break;
    case res::ID_PUPIL_CENTER:
        v.IsPupilCenter = !v.IsPupilCenter;
        break;
    case res::ID_PUPIL_EDGE:
        v.IsPupilEdge = !v.IsPupilEdge;
        break;
    case res::ID_INFORMATION:
        v.IsInformation = !v.IsInformation;
        break;
    case res::ID_REFLECTION:
        v.IsReflection = !v.IsReflection;
        break;
    case res::ID_REGION_OF_INTEREST:
        v.IsRoi = !v.IsRoi;
        break;
    case res::ID_UNDER_THRESHOLD:
        v.IsUnderThreshold = !v.IsUnderThreshold;
        break;
    case res::ID_MINOR_AXIS:
        v.IsMinorAxis = !v.IsMinorAxis;
        break;
    case res::ID_MIRROR_IMAGE:
        v.IsMirrorImage = !v.IsMirrorImage;
        break;
    case res::ID_INPUT_REGION:
    case res::ID_CAMERA_CONTROL: {
        // Capture is parked for the dialog and afterwards left as the operator had it:
        // a capture paused before stays paused.
        const bool wasPaused = app.pauseRequested();
        app.requestPause();
        if (id == res::ID_INPUT_REGION) {
            app.editInputRegion(handle());
        } else {
            app.showCameraParameters(handle());
        }
        // Both dialogs come back through this point, so capture is resumed in one place and just
        // when this command had stopped it.
        if (!wasPaused) {
            app.resumeCapture();
        }
        break;
    }
    case res::ID_RESET_CALIBRATION:
        app.resetCalibration();
        break;
    case res::ID_VALIDATE:
        app.validate();
        break;
    case res::ID_PUPIL_SCALE:
        app.measurePupilScale(handle());
        break;
    case res::ID_OUTPUT_AUTO:
        app.setAutoOutput();
        break;
    case res::ID_OUTPUT_PUPIL_CENTER:
        // The arguments 0, 1 and 2 match the mode numbers that initMenu() uses to mark these same
        // three items.
        app.selectOutputUnit(0);
        break;
    case res::ID_OUTPUT_CAMERA_ANGLE:
        app.selectOutputUnit(1);
        break;
    case res::ID_OUTPUT_OBJECT_ANGLE:
        app.selectOutputUnit(2);
        break;
    case res::ID_OPTIONS:
        app.showOptions(handle());
        break;
    case res::ID_OBJECT_MAP:
        app.showObjectMap(handle());
        break;
    case res::ID_PAUSE:
    case res::ID_ESCAPE:
        // Pause and Escape share one toggle, which goes by the requested state that the menu mark
        // also shows.
        if (app.pauseRequested()) {
            app.resumeCapture();
        } else {
            app.requestPause();
        }
        break;
    case res::ID_SPACE:
        app.clickTimeLineBack();
        break;
    case res::ID_RECORD_VIDEO:
        app.setVideoRecording(!app.recordingVideo());
        // showRecordingStatus() asks for the recording state again instead of assuming the switch
        // worked, so the status bar shows what really applies.
        showRecordingStatus();
        break;
    default:
        break;
    }
}

void MainWindow::showAbout()
{
    platform::Dialog about(*findDialogTemplate(res::IDD_ABOUTBOX), handle());
    about.run();
}

void MainWindow::onSize(int, int)
{
    // The status bar lays itself out with the window.
    app.layoutViews();
}

// Brings the status bar in line with the recording state and can be repeated at will. It runs
// after the menu command and on each recording tick, so a recording that ends in another way is
// noticed at the next tick, which also stops the timer.
void MainWindow::showRecordingStatus()
{
    platform::StatusBar* parts = statusBar();
    if (parts == nullptr) {
        return;
    }
    // Dividing the bar anew empties its parts: the network's three texts, the dropped
    // frames, the priority and the message are put back.
    auto divide = [parts](const std::vector<int>& edges) {
        std::vector<std::string> texts;
        // The parts up to the priority keep their index in both layouts. The limit by partCount()
        // covers a bar with fewer parts.
        for (int i = 0; i < std::min(parts->partCount(), kPriorityPart + 1); ++i) {
            texts.push_back(parts->text(i));
        }
        // The message sits in the last part, whose index changes with the layout, so it is saved
        // and put back by position from the end. It must be read before setParts() empties the
        // bar.
        const std::string message = parts->text(parts->partCount() - 1);
        parts->setParts(edges);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            parts->setText(static_cast<int>(i), texts[i]);
        }
        parts->setText(parts->partCount() - 1, message);
    };
    if (app.recordingVideo()) {
        // The number of parts tells which layout is in place, so the two edge lists must differ in
        // length. The test spares the half-second refresh from dividing the bar again.
        if (parts->partCount() != static_cast<int>(kRecordingPartEdges.size())) {
            divide(kRecordingPartEdges);
        }
        parts->setText(kEyeVideoPart,
                       "Eye video: " + std::to_string(app.videoFramesDropped()) + " dropped");
        // Keeps the dropped-frame count current while recording, through onTimer() and back into
        // this method.
        setTimer(kRecordingTimer, 500);
    } else {
        killTimer(kRecordingTimer);
        if (parts->partCount() != static_cast<int>(kPartEdges.size())) {
            divide(kPartEdges);
        }
    }
}

void MainWindow::showDroppedFrames()
{
    // The counter and tick baselines stay untouched without a status bar, so a later call covers
    // the whole time since the last text shown.
    platform::StatusBar* parts = statusBar();
    if (parts == nullptr) {
        return;
    }
    const std::int64_t dropped = app.cameraFramesDropped();
    const std::int64_t now = platform::performanceCounter();
    std::string text = "Dropped frames: " + std::to_string(dropped);
    // The rate only while frames go missing; a steady count needs none.
    if (dropped > droppedAtLastLook && now > ticksAtLastLook) {
        // Counter ticks divided by their frequency give seconds, so the rate does not depend on
        // the timer being punctual: 12 frames lost in 2 seconds read (6.0/s).
        const double seconds = static_cast<double>(now - ticksAtLastLook) /
                               static_cast<double>(platform::performanceFrequency());
        char rate[32];
        std::snprintf(rate, sizeof rate, " (%.1f/s)",
                      static_cast<double>(dropped - droppedAtLastLook) / seconds);
        text += rate;
    }
    // Both baselines move on together, even when no rate was shown, so the next rate covers just
    // the span since this look.
    droppedAtLastLook = dropped;
    ticksAtLastLook = now;
    parts->setText(kDroppedFramesPart, text);
}

void MainWindow::showCapturePriority()
{
    platform::StatusBar* parts = statusBar();
    if (parts == nullptr) {
        return;
    }
    const std::string granted = app.capturePriority();
    // An empty answer clears the part instead of leaving a label without a value.
    const std::string text = granted.empty() ? std::string() : "Priority: " + granted;
    // Runs every second though the priority seldom differs; comparing first avoids rewriting an
    // unchanged text.
    if (parts->text(kPriorityPart) != text) {
        parts->setText(kPriorityPart, text);
    }
}

void showStatusMessage(platform::Window& window, const std::string& text)
{
    // The pointer form of dynamic_cast yields null for a window that is not a frame window. Such a
    // window, or one without a status bar, drops the message silently.
    auto* frame = dynamic_cast<platform::FrameWindow*>(&window);
    platform::StatusBar* parts = frame != nullptr ? frame->statusBar() : nullptr;
    if (parts != nullptr && parts->partCount() > 0) {
        // The last part is the message part in both layouts, the same one showRecordingStatus()
        // carries over when it divides the bar.
        parts->setText(parts->partCount() - 1, text);
    }
}

void MainWindow::onTimer(int id)
{
    // The recording timer runs just during a recording, at 500 ms; the other runs from
    // construction, at 1000 ms, and refreshes two parts together.
    if (id == kRecordingTimer) {
        showRecordingStatus();
    } else if (id == kDroppedFramesTimer) {
        showDroppedFrames();
        showCapturePriority();
    }
}

void MainWindow::onDestroy()
{
    // Tied to the window's destruction and not to the Exit command, so shutdown does not depend on
    // which way the window was closed.
    app.shutdown();
}

} // namespace ocu
