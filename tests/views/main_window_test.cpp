// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: view switches, pause, output items, size limits, shutdown.
#include "views/main_window.h"

#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QTest>

namespace ocu {
namespace {

// Drives a MainWindow through its menu, keys and status bar and checks what reaches the
// application behind it. The window takes a FakeActions by reference, so each test builds the fake
// first; during construction the window hands over its status bar, which the fake keeps as a
// pointer. Commands then come back as calls that bump counters or change fields, and the tests
// read those fields. Menu marks and greying follow the fields when initMenu runs, so a test calls
// it between changing a field and looking at the menu. Status-bar counts change with time, so
// those tests wait with the event loop running.
class FakeActions final : public MainWindowActions
{
public:
    CameraView_Parameter view;
    Output_Parameter output;
    ImgProc_Parameter img;
    // Kept apart from the two counters: the flag is the state the window reads back, while the
    // counters show how many calls led to it.
    bool paused = false;
    int pauses = 0, resumes = 0, shutdowns = 0, spaces = 0, autos = 0;
    std::vector<int> units;
    // Null until the window attaches its bar. The bar belongs to the window, so this pointer is
    // good for as long as that window lives.
    platform::StatusBar* bar = nullptr;

    // Returned by reference, so a view command flips the flag in this very struct. The two getters
    // after it return copies: the window sees what a test puts there but cannot change it.
    CameraView_Parameter& cameraView() override { return view; }
    Output_Parameter outputSettings() override { return output; }
    ImgProc_Parameter imageSettings() override { return img; }
    bool pauseRequested() override { return paused; }
    // Takes effect at once, with no capture thread to wait for, so the window finds
    // pauseRequested() true as soon as this returns.
    void requestPause() override
    {
        paused = true;
        ++pauses;
    }
    void resumeCapture() override
    {
        paused = false;
        ++resumes;
    }
    void setAutoOutput() override { ++autos; }
    // Records the choice and leaves the mode fields alone, so choosing an item does not move its
    // check mark here; a test sets the mode itself.
    void selectOutputUnit(int unit) override { units.push_back(unit); }
    void resetCalibration() override {}
    int validates = 0;
    void validate() override { ++validates; }
    std::vector<platform::WindowHandle> pupilScaleOwners;
    void measurePupilScale(platform::WindowHandle owner) override
    {
        pupilScaleOwners.push_back(owner);
    }
    // Checked inside the call, because by the time choose() returns the window has already put the
    // pause back as it was.
    void editInputRegion(platform::WindowHandle) override { EXPECT_TRUE(paused); }
    void showCameraParameters(platform::WindowHandle) override { EXPECT_TRUE(paused); }
    void showOptions(platform::WindowHandle) override {}
    void showObjectMap(platform::WindowHandle) override {}
    void attachStatusBar(platform::StatusBar& b) override { bar = &b; }
    void clickTimeLineBack() override { ++spaces; }
    void layoutViews() override {}
    void shutdown() override { ++shutdowns; }
    bool recording = false;
    std::int64_t dropped = 0;
    bool recordingVideo() override { return recording; }
    void setVideoRecording(bool on) override { recording = on; }
    // A plain value that the window has to ask for: a test changes the field and nothing tells the
    // window about it.
    std::int64_t videoFramesDropped() override { return dropped; }
    std::int64_t cameraDropped = 0;
    std::int64_t cameraFramesDropped() override { return cameraDropped; }
    std::string priority;
    std::string capturePriority() override { return priority; }
};

TEST(MainWindow, TitleStatusBarAndSizeLimits)
{
    FakeActions app;
    MainWindow w(app);
    QMainWindow* q = w.mainWindow();
    EXPECT_EQ(q->windowTitle(), "Ocumetra");
    // Stops the test on a mismatch, as the lines below read through the pointer.
    ASSERT_EQ(app.bar, w.statusBar()) << "the status bar goes to the network server";
    EXPECT_EQ(app.bar->partCount(), 6) << "network three, dropped frames, priority, messages";
    EXPECT_EQ(app.bar->text(1), "UDP_INT");
    EXPECT_EQ(app.bar->text(2), "UDP_STR");
    EXPECT_EQ(app.bar->text(3), "Dropped frames: 0");
    EXPECT_EQ(app.bar->text(4), "") << "no priority before the capture thread has one";
    EXPECT_EQ(app.bar->text(5), "");
    EXPECT_EQ(q->size(), QSize(1280, 900));
    // Below the minimum in both directions, so the size is held at 1280 x 900; the 5000 x 3000
    // further down is cut to 3840 x 2160 in the same way.
    q->resize(800, 600);
    EXPECT_EQ(q->size(), QSize(1280, 900));
    q->resize(5000, 3000);
    EXPECT_EQ(q->size(), QSize(3840, 2160));
}

TEST(MainWindow, ViewMenuTogglesSwitchAndCheckMark)
{
    struct Item
    {
        int id;
        // A pointer to member lets one loop read, compare and restore whichever flag belongs to
        // the menu id, on the struct the window itself writes to.
        bool CameraView_Parameter::*field;
    };
    const Item items[] = {
        {res::ID_PUPIL_OUTLINE, &CameraView_Parameter::IsPupilOutline},
        {res::ID_PUPIL_CENTER, &CameraView_Parameter::IsPupilCenter},
        {res::ID_PUPIL_EDGE, &CameraView_Parameter::IsPupilEdge},
        {res::ID_MINOR_AXIS, &CameraView_Parameter::IsMinorAxis},
        {res::ID_REFLECTION, &CameraView_Parameter::IsReflection},
        {res::ID_REGION_OF_INTEREST, &CameraView_Parameter::IsRoi},
        {res::ID_INFORMATION, &CameraView_Parameter::IsInformation},
        {res::ID_UNDER_THRESHOLD, &CameraView_Parameter::IsUnderThreshold},
        {res::ID_MIRROR_IMAGE, &CameraView_Parameter::IsMirrorImage},
    };
    FakeActions app;
    MainWindow w(app);
    for (const Item& item : items) {
        SCOPED_TRACE(item.id);
        const bool before = app.view.*item.field;
        // Brings the check marks in line with the flags; the mark is compared both before and
        // after the command, so one stuck on or off fails for either default.
        w.initMenu();
        EXPECT_EQ(w.menu()->isChecked(item.id), before);
        ASSERT_TRUE(w.menu()->choose(item.id));
        EXPECT_EQ(app.view.*item.field, !before);
        w.initMenu();
        EXPECT_EQ(w.menu()->isChecked(item.id), !before);
        // Puts the flag back so that the next item starts from the same defaults.
        app.view.*item.field = before;
    }
}

TEST(MainWindow, EscapeTwicePausesAndResumes)
{
    FakeActions app;
    MainWindow w(app);
    w.show();
    QApplication::setActiveWindow(w.mainWindow());
    // Qt matches a window's shortcuts while that window is active, so a key sent earlier could go
    // unnoticed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.mainWindow()));
    QTest::keyClick(w.mainWindow(), Qt::Key_Escape);
    w.initMenu();
    EXPECT_TRUE(app.paused);
    EXPECT_TRUE(w.menu()->isChecked(res::ID_PAUSE));
    QTest::keyClick(w.mainWindow(), Qt::Key_Escape);
    w.initMenu();
    EXPECT_FALSE(app.paused);
    EXPECT_FALSE(w.menu()->isChecked(res::ID_PAUSE));
    // The counters show that each Escape made one call; the flag alone would look the same after
    // an extra pause and resume.
    EXPECT_EQ(app.pauses, 1);
    EXPECT_EQ(app.resumes, 1);
    QTest::keyClick(w.mainWindow(), Qt::Key_Space);
    EXPECT_EQ(app.spaces, 1);
    w.destroy();
}

// The camera dialogs run paused and leave the pause as it was before them: running
// capture resumes, paused capture stays paused.
TEST(MainWindow, CameraDialogsRunPausedAndKeepThePauseFromBefore)
{
    FakeActions app;
    MainWindow w(app);
    // Capture runs at the start of each pass, so each dialog has to bring its own pause and
    // resume: two dialogs, two of each.
    for (int id : {res::ID_INPUT_REGION, res::ID_CAMERA_CONTROL}) {
        ASSERT_TRUE(w.menu()->choose(id));
        EXPECT_FALSE(app.paused) << "resumed after the dialog";
    }
    EXPECT_EQ(app.pauses, 2);
    EXPECT_EQ(app.resumes, 2);

    // This pause comes from the user's command, not from a dialog, and so has to outlast both
    // dialogs below.
    ASSERT_TRUE(w.menu()->choose(res::ID_PAUSE));
    ASSERT_TRUE(app.paused);
    for (int id : {res::ID_INPUT_REGION, res::ID_CAMERA_CONTROL}) {
        ASSERT_TRUE(w.menu()->choose(id));
        EXPECT_TRUE(app.paused) << "paused before the dialog, paused after it";
    }
    // Still 2 from the first loop: neither dialog resumed capture that was paused before it
    // opened.
    EXPECT_EQ(app.resumes, 2);
}

// All steps work on one menu, and the later ones check text and marks left there by earlier ones,
// so their order matters.
TEST(MainWindow, OutputItems)
{
    FakeActions app;
    MainWindow w(app);
    platform::Menu& m = *w.menu();
    const int outputs[] = {res::ID_OUTPUT_PUPIL_CENTER, res::ID_OUTPUT_CAMERA_ANGLE,
                           res::ID_OUTPUT_OBJECT_ANGLE};

    // Auto overrides the calibration state: mode_enabled is not 0 here, yet all three output items
    // are grey.
    app.output.IsAutoMode = true;
    app.img.pr.mode_enabled = 4;
    w.initMenu();
    EXPECT_TRUE(m.isChecked(res::ID_OUTPUT_AUTO));
    for (int id : outputs) {
        EXPECT_FALSE(m.isEnabled(id)) << "Auto greys " << id;
        // choose() returns false for a grey item and runs no command, which is why units is still
        // empty after the loop.
        EXPECT_FALSE(m.choose(id));
    }
    EXPECT_TRUE(app.units.empty());

    // Before calibration only pixels are offered.
    app.output.IsAutoMode = false;
    // The method decides which settings group the menu reads: pr for PupilReflection, rc for
    // ReflectionCenter further down.
    app.output.method = gaze_method::PupilReflection;
    app.img.pr.mode_enabled = 0;
    app.img.pr.mode = 0;
    w.initMenu();
    EXPECT_TRUE(m.isEnabled(res::ID_OUTPUT_PUPIL_CENTER));
    EXPECT_FALSE(m.isEnabled(res::ID_OUTPUT_CAMERA_ANGLE));
    EXPECT_FALSE(m.isEnabled(res::ID_OUTPUT_OBJECT_ANGLE));
    EXPECT_FALSE(m.choose(res::ID_OUTPUT_OBJECT_ANGLE)) << "grey before calibration";
    EXPECT_TRUE(app.units.empty());
    EXPECT_TRUE(m.isChecked(res::ID_OUTPUT_PUPIL_CENTER));
    EXPECT_EQ(m.text(res::ID_OUTPUT_PUPIL_CENTER), "Pupil Center");

    // The eyeball model enables camera angles; its mode moves the mark.
    app.img.pr.mode_enabled = 1;
    // Modes 0, 1 and 2 mark pupil center, camera angle and object angle in that order, and the
    // marks exclude each other.
    app.img.pr.mode = 1;
    w.initMenu();
    EXPECT_TRUE(m.isEnabled(res::ID_OUTPUT_CAMERA_ANGLE));
    EXPECT_TRUE(m.isChecked(res::ID_OUTPUT_CAMERA_ANGLE));
    EXPECT_FALSE(m.isChecked(res::ID_OUTPUT_PUPIL_CENTER));
    EXPECT_TRUE(m.choose(res::ID_OUTPUT_CAMERA_ANGLE));
    // Comparing the whole list also shows that the refused choices above added nothing: the one
    // entry is the 1 sent for the camera angle.
    EXPECT_EQ(app.units, std::vector<int>{1});

    // Method 2 renames the first item; its transform decides.
    app.output.method = gaze_method::ReflectionCenter;
    app.img.rc.mode_enabled = 2;
    // The pr group still says mode 1, so a mark on the object angle can only come from rc.
    app.img.rc.mode = 2;
    w.initMenu();
    EXPECT_EQ(m.text(res::ID_OUTPUT_PUPIL_CENTER), "Corneal reflection center");
    EXPECT_TRUE(m.isEnabled(res::ID_OUTPUT_OBJECT_ANGLE));
    EXPECT_TRUE(m.isChecked(res::ID_OUTPUT_OBJECT_ANGLE));

    // A mode outside 0 to 2 touches none of the three marks.
    app.img.rc.mode = 3;
    w.initMenu();
    EXPECT_FALSE(m.isChecked(res::ID_OUTPUT_PUPIL_CENTER));
    EXPECT_FALSE(m.isChecked(res::ID_OUTPUT_CAMERA_ANGLE));
    EXPECT_TRUE(m.isChecked(res::ID_OUTPUT_OBJECT_ANGLE));
    app.img.rc.mode = 2;

    // An unknown method greys the two angle items, leaves pixels offered and leaves
    // text and marks alone.
    app.output.method = 7;
    w.initMenu();
    EXPECT_TRUE(m.isEnabled(res::ID_OUTPUT_PUPIL_CENTER));
    EXPECT_FALSE(m.isEnabled(res::ID_OUTPUT_CAMERA_ANGLE));
    EXPECT_FALSE(m.isEnabled(res::ID_OUTPUT_OBJECT_ANGLE));
    EXPECT_EQ(m.text(res::ID_OUTPUT_PUPIL_CENTER), "Corneal reflection center");
    EXPECT_TRUE(m.isChecked(res::ID_OUTPUT_OBJECT_ANGLE));
}

// Ends the window in both orders, Exit then close and close then Exit. Each block has its own
// fake, so its count starts at 0 and the second request must not add to it.
TEST(MainWindow, QuitAndCloseRunOneShutdown)
{
    {
        FakeActions app;
        MainWindow w(app);
        w.show();
        ASSERT_TRUE(w.menu()->choose(res::IDM_EXIT));
        w.mainWindow()->close();
        EXPECT_EQ(app.shutdowns, 1);
    }
    {
        FakeActions app;
        MainWindow w(app);
        w.show();
        w.mainWindow()->close();
        // The result is ignored because the window is already closed; what counts is that shutdown
        // does not run again.
        w.menu()->choose(res::IDM_EXIT);
        EXPECT_EQ(app.shutdowns, 1);
        EXPECT_FALSE(w.mainWindow()->isVisible());
    }
}

TEST(MainWindow, ValidateFromTheCommandMenu)
{
    FakeActions app;
    MainWindow w(app);
    ASSERT_TRUE(w.menu()->choose(res::ID_VALIDATE));
    EXPECT_EQ(app.validates, 1);
}

TEST(MainWindow, PupilScaleFromTheCommandMenuOwnedByTheWindow)
{
    FakeActions app;
    MainWindow w(app);
    ASSERT_TRUE(w.menu()->choose(res::ID_PUPIL_SCALE));
    // One entry equal to the window's handle proves two things: a single call, and the main window
    // as owner of the dialog.
    EXPECT_EQ(app.pupilScaleOwners, std::vector<platform::WindowHandle>{w.handle()});
    EXPECT_EQ(app.validates, 0);
}

TEST(MainWindow, AboutFromTheAccelerator)
{
    FakeActions app;
    MainWindow w(app);
    w.show();
    QApplication::setActiveWindow(w.mainWindow());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.mainWindow()));
    QString title;
    // Has to be set up before the key press: the modal dialog runs its own event loop inside
    // keyClick, which comes back once Return has closed the dialog.
    testing::whenModal([&](QWidget* d) {
        title = d->windowTitle();
        QTest::keyClick(d, Qt::Key_Return);
    });
    QTest::keyClick(w.mainWindow(), Qt::Key_Slash, Qt::AltModifier);
    EXPECT_EQ(title, "About Ocumetra");
    w.destroy();
}

// Eye video: off at start; the File item switches it and shows its check mark; while it
// records, a sixth status-bar part shows the drops, and the network's three texts, the
// camera's dropped frames, the priority and the message survive the bar being divided
// anew both ways.
TEST(MainWindow, RecordEyeVideoTogglesAndShowsItsDropsInTheStatusBar)
{
    FakeActions app;
    // Set before the window is built, so the priority part has a text to keep when the bar is
    // divided anew.
    app.priority = "nice:-20";
    MainWindow w(app);
    // Written straight into the bar, in the place of the network server, to see whether the window
    // carries over a text it did not set itself.
    app.bar->setText(0, "Connect: 127.0.0.1");
    showStatusMessage(w, "a message");
    EXPECT_EQ(app.bar->text(5), "a message");
    w.initMenu();
    EXPECT_FALSE(w.menu()->isChecked(res::ID_RECORD_VIDEO));

    ASSERT_TRUE(w.menu()->choose(res::ID_RECORD_VIDEO));
    EXPECT_TRUE(app.recording);
    w.initMenu();
    EXPECT_TRUE(w.menu()->isChecked(res::ID_RECORD_VIDEO));
    // Parts 0 to 4 keep their places; the eye-video part goes in at 5 and pushes the message from
    // 5 to 6. Stops here on a wrong count, as part 6 is read below.
    ASSERT_EQ(app.bar->partCount(), 7);
    EXPECT_EQ(app.bar->text(5), "Eye video: 0 dropped");
    EXPECT_EQ(app.bar->text(6), "a message");
    EXPECT_EQ(app.bar->text(0), "Connect: 127.0.0.1");
    EXPECT_EQ(app.bar->text(2), "UDP_STR");
    EXPECT_EQ(app.bar->text(3), "Dropped frames: 0");
    EXPECT_EQ(app.bar->text(4), "Priority: nice:-20");
    app.dropped = 7;
    // No call announces the new count. The wait keeps the event loop running until the window has
    // asked for it again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.bar->text(5) == "Eye video: 7 dropped"; }, 5000));

    ASSERT_TRUE(w.menu()->choose(res::ID_RECORD_VIDEO));
    EXPECT_FALSE(app.recording);
    EXPECT_EQ(app.bar->partCount(), 6);
    EXPECT_EQ(app.bar->text(0), "Connect: 127.0.0.1");
    EXPECT_EQ(app.bar->text(1), "UDP_INT");
    EXPECT_EQ(app.bar->text(3), "Dropped frames: 0");
    EXPECT_EQ(app.bar->text(4), "Priority: nice:-20");
    EXPECT_EQ(app.bar->text(5), "a message");
}

// The camera's dropped frames beside the network parts: the count, with the rate while
// it grows and without it once it stands still, kept when eye video divides the bar.
TEST(MainWindow, DroppedCameraFramesShowInTheStatusBarWithTheirRate)
{
    FakeActions app;
    MainWindow w(app);
    ASSERT_EQ(app.bar->text(3), "Dropped frames: 0");
    app.cameraDropped = 25;
    // Waits for the beginning of the text, as the rate after the bracket depends on when the timer
    // fires; rfind with position 0 matches at the start alone.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.bar->text(3).rfind("Dropped frames: 25 (", 0) == 0; }, 5000))
        << app.bar->text(3);
    const std::string withRate = app.bar->text(3);
    EXPECT_EQ(withRate.substr(withRate.size() - 3), "/s)") << withRate;
    // Cuts off everything up to the bracket; stod then stops at the slash, so a text ending in
    // "(24.8/s)" would give 24.8.
    const double rate = std::stod(withRate.substr(std::string("Dropped frames: 25 (").size()));
    EXPECT_GT(rate, 0.0);
    // 25 / 0.9 is about 27.8, which leaves room for a timer that measures slightly less than a
    // second.
    EXPECT_LE(rate, 25.0 / 0.9) << "25 frames over at least one timer period";
    // The count stays at 25, so a later update finds no growth and drops the bracket.
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.bar->text(3) == "Dropped frames: 25"; }, 5000))
        << app.bar->text(3);

    ASSERT_TRUE(w.menu()->choose(res::ID_RECORD_VIDEO));
    EXPECT_EQ(app.bar->text(3), "Dropped frames: 25");
    ASSERT_TRUE(w.menu()->choose(res::ID_RECORD_VIDEO));
    EXPECT_EQ(app.bar->text(3), "Dropped frames: 25");
}

// The capture thread's scheduling priority beside the dropped frames: nothing until the
// capture thread has been granted one (it asks when it starts, after the window may
// already show), then "Priority: " and the grant, following a change, kept when eye video
// divides the bar.
TEST(MainWindow, CapturePriorityShowsInTheStatusBarOnceKnown)
{
    FakeActions app;
    MainWindow w(app);
    // Ties the constant to the literal 4 used for the part here and in the other tests.
    ASSERT_EQ(MainWindow::kPriorityPart, 4);
    EXPECT_EQ(app.bar->text(4), "");
    app.priority = "SCHED_FIFO:50";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app.bar->text(4) == "Priority: SCHED_FIFO:50"; }, 5000))
        << app.bar->text(4);
    EXPECT_EQ(app.bar->text(3), "Dropped frames: 0");

    ASSERT_TRUE(w.menu()->choose(res::ID_RECORD_VIDEO));
    EXPECT_EQ(app.bar->text(4), "Priority: SCHED_FIFO:50");
    // Changed while the bar has seven parts, so the update has to find the priority part in that
    // layout too; the last check covers the way back to six.
    app.priority = "normal";
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.bar->text(4) == "Priority: normal"; }, 5000))
        << app.bar->text(4);
    ASSERT_TRUE(w.menu()->choose(res::ID_RECORD_VIDEO));
    EXPECT_EQ(app.bar->text(4), "Priority: normal");
}

} // namespace
} // namespace ocu
