// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: menu 109, accelerators, the status bar, the command table
// and menu initialisation, and the one shutdown when the window is destroyed.
#pragma once

#include "platform/ui/window.h"
#include "settings/settings_groups.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ocu {

// What the main window acts on. The application state provides it; tests provide a
// fake. GUI thread only.
class MainWindowActions
{
public:
    virtual ~MainWindowActions() = default;

    // The view switches, written directly on the GUI thread.
    virtual CameraView_Parameter& cameraView() = 0;
    // Copies of the output settings and the live transforms, for menu initialisation.
    virtual Output_Parameter outputSettings() = 0;
    virtual ImgProc_Parameter imageSettings() = 0;

    virtual bool pauseRequested() = 0;
    virtual void requestPause() = 0;
    virtual void resumeCapture() = 0;

    virtual void setAutoOutput() = 0;
    virtual void selectOutputUnit(int unit) = 0;
    virtual void resetCalibration() = 0;
    // Command > Validate: a validation on the object map's targets, shown in turn.
    virtual void validate() {}
    // Command > Pupil Scale: the pupil scale from an artificial pupil, owned by `owner`.
    virtual void measurePupilScale(platform::WindowHandle) {}

    // Dialogs owned by the main window.
    virtual void editInputRegion(platform::WindowHandle owner) = 0;
    virtual void showCameraParameters(platform::WindowHandle owner) = 0;
    virtual void showOptions(platform::WindowHandle owner) = 0;
    virtual void showObjectMap(platform::WindowHandle owner) = 0;

    // Hands the status bar to the network server, which writes its texts into it.
    virtual void attachStatusBar(platform::StatusBar& bar) = 0;
    // Space: a left click on the time line 0.3 seconds before the newest sample.
    virtual void clickTimeLineBack() = 0;
    // Size: re-lay out the time line and the XY graph, when they exist.
    virtual void layoutViews() = 0;
    // The shutdown of the program; run once, when the window is destroyed.
    virtual void shutdown() = 0;

    // Eye-video recording: off at start, switched by the File menu for this run only.
    virtual bool recordingVideo() { return false; }
    // Starts or stops it; what went wrong has been told in a box.
    virtual void setVideoRecording(bool) {}
    // The running recording's frames missing from the video.
    virtual std::int64_t videoFramesDropped() { return 0; }
    // Frames the camera sent that the capture never received (gaps in the camera's frame
    // ids) since the capture started.
    virtual std::int64_t cameraFramesDropped() { return 0; }
    // The scheduling priority the capture thread was granted ("SCHED_FIFO:50",
    // "nice:-20" or "normal"); empty while it is not known.
    virtual std::string capturePriority() { return {}; }
};

// GUI thread. The actions outlive the window.
class MainWindow final : public platform::FrameWindow
{
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 900;
    static constexpr int kMaxWidth = 3840;
    static constexpr int kMaxHeight = 2160;
    static constexpr int kRecordingTimer = 18;
    static constexpr int kDroppedFramesTimer = 19;
    // The status-bar parts: the network's three, the camera's dropped frames, the capture
    // thread's priority, the eye video's while it records, and last the messages that say
    // why an action did nothing.
    static constexpr int kDroppedFramesPart = 3;
    static constexpr int kPriorityPart = 4;
    static constexpr int kEyeVideoPart = 5;
    // At the default width the message part keeps about 170 pixels.
    inline static const std::vector<int> kPartEdges{280, 530, 760, 960, 1110, -1};
    inline static const std::vector<int> kRecordingPartEdges{280, 530, 760, 960, 1110, 1260, -1};

    explicit MainWindow(MainWindowActions& actions);

    // Brings check marks, texts and enable states up to date, as before the menu opens.
    void initMenu();

protected:
    void onCommand(int id, int code) override;
    void onMenuOpening() override { initMenu(); }
    void onSize(int width, int height) override;
    void onDestroy() override;
    void onTimer(int id) override;

private:
    void showAbout();
    // While eye video is recorded, a fifth status-bar part shows its dropped frames.
    void showRecordingStatus();
    // The camera's dropped frames, with their rate since the last look when it grew.
    void showDroppedFrames();
    // "Priority: " and what the capture thread was granted, once that is known.
    void showCapturePriority();
    MainWindowActions& app;
    std::int64_t droppedAtLastLook = 0;
    std::int64_t ticksAtLastLook = 0;
};

// Shows `text` in the message part (the last) of the status bar of `window`, when it is
// a top-level window with one; the views use it to say why an action did nothing.
void showStatusMessage(platform::Window& window, const std::string& text);

} // namespace ocu
