// SPDX-License-Identifier: GPL-3.0-or-later
// Frame windows, menus, accelerators, status bar, timers and the message sink.
#include "platform/ui/qt_message_sink.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "tests/support/qt_environment.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>

namespace ocu {
namespace {

// Drives the platform windowing layer through real Qt events and checks what reaches the program's
// side. A recording frame stores each command, timer tick, menu opening and destroy it is told of,
// and the tests compare those records after acting on the window. Timer ticks and texts set from
// other threads arrive only while the GUI thread runs its event loop, so those tests wait in a
// loop with a time limit. The message sink tests cover a box raised on the GUI thread, one raised
// by a worker while the GUI thread waits, and closing with a request pending.
MenuTemplate smallMenu()
{
    return MenuTemplate{1, {{"File", 0, {{"A", 11, {}}, {"B", 12, {}}}}}};
}

// Records the hooks instead of acting on them. The vectors keep order and repeats, so a test can
// tell a command sent twice from one sent once. They have no lock and are read from the test's own
// thread.
class TestFrame final : public platform::FrameWindow
{
public:
    TestFrame() : platform::FrameWindow("Frame", 10, 10, 640, 480) {}
    std::vector<int> commands;
    std::vector<int> timerTicks;
    int destroyCount = 0;
    int openings = 0;

protected:
    void onCommand(int id, int) override { commands.push_back(id); }
    void onTimer(int id) override { timerTicks.push_back(id); }
    void onDestroy() override { ++destroyCount; }
    void onMenuOpening() override { ++openings; }
};

TEST(Menu, CheckMarksAndEnableStatesBelongToTheProgram)
{
    TestFrame f;
    platform::Menu& m = f.setMenu(smallMenu());
    // The mark is set before the choice so that the check after it can show that choosing leaves
    // it alone; a toggle would have cleared it.
    ASSERT_TRUE(m.setChecked(11, true));
    EXPECT_TRUE(m.choose(11));
    EXPECT_EQ(f.openings, 1) << "the opening hook runs before a choice";
    ASSERT_EQ(f.commands.size(), 1U);
    EXPECT_EQ(f.commands[0], 11);
    EXPECT_TRUE(m.isChecked(11)) << "choosing an item does not toggle its mark";

    ASSERT_TRUE(m.setEnabled(12, false));
    EXPECT_FALSE(m.choose(12)) << "a grey item cannot be chosen";
    // Still one command: the refused choice of 12 returned false and sent nothing either.
    EXPECT_EQ(f.commands.size(), 1U);

    EXPECT_TRUE(m.setText(12, "Pupil Center"));
    EXPECT_EQ(m.text(12), "Pupil Center");
    EXPECT_FALSE(m.setChecked(99, true)) << "unknown ids report failure";
}

TEST(FrameWindow, AcceleratorsSendTheirCommands)
{
    TestFrame f;
    f.setMenu(*findMenu(res::IDC_OCUMETRA));
    f.setAccelerators(loadAccelerators(res::IDC_OCUMETRA));
    f.show();
    QApplication::setActiveWindow(f.mainWindow());
    // Shortcuts fire only in the active window, so the keys must not be sent before activation has
    // taken effect.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.mainWindow()));
    QTest::keyClick(f.mainWindow(), Qt::Key_Escape);
    QTest::keyClick(f.mainWindow(), Qt::Key_Space);
    QTest::keyClick(f.mainWindow(), Qt::Key_Slash, Qt::AltModifier);
    // Alt + '?' is the About box too. (The window system's key mapping drops the Shift
    // that types '?'; the offscreen test platform has none, so the key comes bare.)
    QTest::keyClick(f.mainWindow(), Qt::Key_Question, Qt::AltModifier);
    // Plain keys that are no entry send nothing.
    QTest::keyClick(f.mainWindow(), Qt::Key_Slash);
    // Five key presses give four commands. Both Alt combinations map to the About command, and the
    // bare slash would show up as a fifth entry.
    EXPECT_EQ(f.commands,
              (std::vector<int>{res::ID_ESCAPE, res::ID_SPACE, res::IDM_ABOUT, res::IDM_ABOUT}));
    f.destroy();
}

TEST(FrameWindow, CloseAndDestroyRunOneDestroy)
{
    TestFrame f;
    f.show();
    f.mainWindow()->close(); // the close button
    EXPECT_EQ(f.destroyCount, 1);
    EXPECT_TRUE(f.isDestroyed());
    EXPECT_FALSE(f.mainWindow()->isVisible());
    // Once destroyed, a further destroy() or close must not run the hook again; the count stays at
    // 1.
    f.destroy();
    f.mainWindow()->close();
    EXPECT_EQ(f.destroyCount, 1);
}

TEST(FrameWindow, SizeLimits)
{
    TestFrame f;
    f.setSizeLimits(400, 300, 800, 600);
    // A size outside the limits is clamped to the nearest one in both directions: 100 x 100 grows
    // to the minimum and 5000 x 5000 shrinks to the maximum.
    f.mainWindow()->resize(100, 100);
    EXPECT_EQ(f.mainWindow()->size(), QSize(400, 300));
    f.mainWindow()->resize(5000, 5000);
    EXPECT_EQ(f.mainWindow()->size(), QSize(800, 600));
}

// The main window asks for the platform's x and y 0: y is applied (the top of the
// screen's free area), x centres it; a window given both keeps them.
TEST(FrameWindow, DefaultXCentresAndKeepsTheGivenY)
{
    // The free area leaves out space such as task bars, so its origin need not be (0, 0); the
    // expected positions add it for that reason.
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case
    {
        int x, y, width;
        QPoint expected;
    };
    // A negative x asks for centring, and y then counts from the top of the free area. With a free
    // area 1920 wide starting at 0, a width of 200 gives x = 860. A width of 2020 would give -50,
    // so x is held at the left edge to keep the window's start visible. With x given, both values
    // are used as they are.
    const Case cases[] = {
        {-1, 0, 200, {free.x() + (free.width() - 200) / 2, free.y()}},
        {-1, 30, 200, {free.x() + (free.width() - 200) / 2, free.y() + 30}},
        {-1, 0, free.width() + 100, {free.x(), free.y()}}, // wider than the screen
        {10, 20, 200, {10, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        SCOPED_TRACE(c.width);
        platform::FrameWindow f("Placed", c.x, c.y, c.width, 150);
        EXPECT_EQ(f.mainWindow()->pos(), c.expected);
    }
}

TEST(Window, TimersById)
{
    TestFrame f;
    f.setTimer(7, 1);
    f.setTimer(7, 1); // restarting keeps one timer
    f.setTimer(8, 1);
    // Two ticks of timer 7 show that it repeats, and one of timer 8 shows that the timers run side
    // by side under their own ids.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::count(f.timerTicks.begin(), f.timerTicks.end(), 7) >= 2 &&
                   std::count(f.timerTicks.begin(), f.timerTicks.end(), 8) >= 1;
        },
        5000));
    f.killTimer(7);
    f.killTimer(8);
    EXPECT_FALSE(f.hasTimer(7));
    // The count is taken after the kill, so a tick still delivered by processEvents() would raise
    // it.
    const auto ticks = f.timerTicks.size();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.timerTicks.size(), ticks) << "a killed timer does not tick";
}

class ClickRecorder final : public platform::Window
{
public:
    explicit ClickRecorder(Window& parent) : platform::Window(parent, 20, 30, 100, 50, true) {}
    std::vector<platform::MouseEvent> events;

protected:
    void onMouse(const platform::MouseEvent& e) override { events.push_back(e); }
};

TEST(Window, ChildClientAreaAndMouse)
{
    TestFrame f;
    ClickRecorder child(f);
    EXPECT_EQ(child.clientWidth(), 100);
    EXPECT_EQ(child.clientHeight(), 50);
    f.show();
    // The point is in the child's own coordinates. The child sits 30 down in the frame, so an
    // event reported in frame coordinates would carry y = 42 instead of 12.
    QTest::mouseClick(child.clientWidget(), Qt::LeftButton, {}, QPoint(10, 12));
    // One click is a press and a release; the count is asserted first because both entries are
    // indexed below.
    ASSERT_EQ(child.events.size(), 2U);
    EXPECT_EQ(child.events[0].action, platform::MouseAction::LeftDown);
    EXPECT_EQ(child.events[1].action, platform::MouseAction::LeftUp);
    EXPECT_EQ(child.events[0].y, 12);
    EXPECT_EQ(platform::Window::fromHandle(child.handle()), &child);
    f.destroy();
}

TEST(StatusBar, PartsAndTextsFromOtherThreads)
{
    TestFrame f;
    platform::StatusBar& bar = f.createStatusBar();
    // The numbers are right edges, not widths: part 1 runs from 300 to 600 and is 300 wide. The
    // closing -1 counts as a part too, giving three.
    bar.setParts({300, 600, -1});
    f.show();
    ASSERT_EQ(bar.partCount(), 3);
    EXPECT_EQ(bar.partWidth(0), 300);
    EXPECT_EQ(bar.partWidth(1), 300);
    EXPECT_TRUE(bar.setText(1, "UDP_INT"));
    EXPECT_EQ(bar.text(1), "UDP_INT");
    // Valid indices are 0 to 2; one past the end is refused.
    EXPECT_FALSE(bar.setText(3, "none"));

    // Another thread's text arrives without that thread waiting for this one.
    std::thread other([&] { bar.setText(2, "udp string:50003"); });
    other.join(); // would hang if setText waited for the GUI thread
    // After the join the text may still be queued. Waiting this way runs the event loop, which
    // lets the GUI thread apply it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.text(2) == "udp string:50003"; }, 5000));
    f.destroy();
}

// Called from modal callbacks. If the widget is not a message box, the assertion returns from this
// function only, and no button is pressed.
void pressInBox(QWidget* w, QMessageBox::StandardButton which)
{
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

TEST(QtMessageSink, GuiThreadBox)
{
    platform::QtMessageSink sink;
    // Set up before show(), which on the GUI thread blocks until the box is answered.
    testing::whenModal([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Spinnaker Error Message");
        EXPECT_EQ(box->text(), "No Camera seleced!\n"); // sic
        pressInBox(w, QMessageBox::Cancel);
    });
    EXPECT_EQ(sink.show(nullptr, "Spinnaker Error Message", "No Camera seleced!\n", // sic
                        platform::MessageButtons::OkCancel),
              platform::MessageResult::Cancel);
}

TEST(QtMessageSink, OtherThreadBoxWhileTheGuiThreadWaits)
{
    // The capture thread shows a box while the GUI thread waits for it to park: the
    // GUI thread's wait must show the box, or both wait for ever.
    platform::QtMessageSink sink;
    std::atomic<bool> parked{false};
    // Starts as Ok, which a Yes/No box cannot return, so the final No must come from the button.
    // The worker writes it before setting the flag, and it is read only after join(), so it needs
    // no atomic.
    platform::MessageResult answer = platform::MessageResult::Ok;
    std::thread capture([&] {
        answer = sink.show(nullptr, "Spinnaker Error Message", "grab failed",
                           platform::MessageButtons::YesNo);
        parked = true;
    });
    testing::whenModal([](QWidget* w) { pressInBox(w, QMessageBox::No); });
    QDeadlineTimer deadline(10000);
    while (!parked && !deadline.hasExpired()) { // the shape of requestPause()'s wait
        // Each turn gives the sink a chance to show a box that another thread has asked for; the
        // worker stays blocked in show() until that box is answered.
        static_cast<platform::MessageSink&>(sink).serviceWhileWaiting();
        std::this_thread::yield();
    }
    capture.join();
    EXPECT_TRUE(parked);
    EXPECT_EQ(answer, platform::MessageResult::No);
}

TEST(QtMessageSink, CloseAnswersWaitingThreads)
{
    platform::QtMessageSink sink;
    platform::MessageResult answer = platform::MessageResult::Cancel;
    std::thread io(
        [&] { answer = sink.show(nullptr, "t", "x", platform::MessageButtons::OkCancel); });
    // Wait without running the event loop, which would show the box.
    QDeadlineTimer deadline(10000);
    // A count of 1 means the request is queued and its thread is waiting. Closing earlier would
    // test a show() made after close instead.
    while (sink.pendingCount() != 1 && !deadline.hasExpired()) {
        std::this_thread::yield();
    }
    ASSERT_EQ(sink.pendingCount(), 1);
    // Closing releases the waiting thread with the first button of its set, Ok for OkCancel.
    // Cancel was the starting value, so the change is visible.
    sink.close();
    io.join();
    EXPECT_EQ(answer, platform::MessageResult::Ok) << "the first button";
    // After close, show() returns the first button at once, here Yes, with no box to answer even
    // on the GUI thread.
    EXPECT_EQ(sink.show(nullptr, "t", "after close", platform::MessageButtons::YesNo),
              platform::MessageResult::Yes);
}

} // namespace
} // namespace ocu
