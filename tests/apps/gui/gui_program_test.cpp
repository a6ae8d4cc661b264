// SPDX-License-Identifier: GPL-3.0-or-later
// The window program end to end on the simulated camera: Camera Selection OK and Cancel
// through the real start-up, the main window over the live state, Pause on Escape, the
// passive calibration tick, and the one shutdown behind Quit and the close button.
#include "apps/gui/gui_program.h"

#include "apps/gui/gui_target_sessions.h"

#include "core/app_state.h"
#include "core/capture_loop.h"
#include "core/startup.h"
#include "gaze/calibrator.h"
#include "output/analog/dac_output.h"
#include "output/recording/data_recorder.h"
#include "output/recording/video_recorder.h"
#include "platform/aio/aio_backends.h"
#include "platform/aio/simulated_aio_board.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/recording_message_sink.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_message_sink.h"
#include "platform/ui/status_bar.h"
#include "resources/resource_ids.h"
#include "settings/settings_archive.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/loopback_client.h"
#include "tests/support/qt_environment.h"
#include "views/time_line_view.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

namespace fs = std::filesystem;

namespace ocu {
namespace {

using testing::freePort;

std::shared_ptr<platform::CameraSystem> simulatedCameras()
{
    platform::SimulatedCameraOptions options;
    options.paced = false; // frames as fast as they render: the tests need not wait
    std::vector<std::unique_ptr<platform::CameraBackend>> backends;
    backends.push_back(std::make_unique<platform::SimulatedCameraBackend>(options));
    return std::make_shared<platform::CameraSystem>(std::move(backends));
}

// Pumps the GUI thread's events until `condition` holds; bounded.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Acts on the first visible modal widget that `accept` takes, from inside its event
// loop. Bounded: reports a failure when none appears in time.
void whenModalIs(std::function<bool(QWidget*)> accept, std::function<void(QWidget*)> act,
                 QDeadlineTimer deadline = QDeadlineTimer(10000))
{
    QTimer::singleShot(5, [accept = std::move(accept), act = std::move(act), deadline]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible() && accept(modal)) {
            act(modal);
            return;
        }
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "the expected modal window did not appear";
            return;
        }
        whenModalIs(std::move(accept), std::move(act), deadline);
    });
}

QPushButton* button(QWidget* dialog, const QString& text);

bool isCameraSelection(QWidget* w)
{
    return w->windowTitle() == "Camera Selection" && w->findChild<QListWidget*>() != nullptr;
}

// A modal dialog with this title.
std::function<bool(QWidget*)> titled(const QString& title)
{
    return [title](QWidget* w) { return w->windowTitle() == title; };
}

// The DAC Settings dialog, shown at every start: closed with OK once it appears.
void closeDacSettingsWhenShown()
{
    whenModalIs(titled("DAC Settings"),
                [](QWidget* w) { QTest::mouseClick(button(w, "OK"), Qt::LeftButton); });
}

QPushButton* button(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text().remove('&') == text) {
            return b;
        }
    }
    return nullptr;
}

// The Quit item as the operator reaches it: the File popup's action.
QAction* quitAction(QMainWindow* window)
{
    for (QAction* a : window->menuBar()->findChildren<QAction*>()) {
        if (a->text() == "Quit(&X)") {
            return a;
        }
    }
    return nullptr;
}

// One program run in a folder of its own: settings file, data store, free ports.
class GuiProgramTest : public ::testing::Test
{
protected:
    fs::path dir;
    fs::path settingsFile;
    fs::path store;
    StartupOptions options;
    OcuParam settings;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("ocu_gui_app_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir);
        store = dir / "store";
        fs::create_directories(store);
        settingsFile = dir / "setting.xml";
        ::setenv("OCUMETRA_STORE", store.c_str(), 1);

        // A settings file for the simulated camera: a small region and free ports, so it
        // loads without the set-up step and the capture loop turns over quickly.
        settings.camera.SerialNumber = "SIM-0001";
        settings.camera.DeviceModelName = "Ocumetra Simulated Eye Camera 1440x1080";
        settings.camera.w = 160;
        settings.camera.h = 120;
        settings.camera.OffsetX = 640;
        // The camera's own rate: a group left at frame rate 0 is out of range and sends the
        // start-up through the camera set-up dialogs.
        settings.camera.AcquisitionFrameRate = 60.0;
        settings.camera.OffsetY = 480;
        settings.dac.failuremode = L"ZERO";
        settings.nio = {freePort(SOCK_STREAM), freePort(SOCK_DGRAM), freePort(SOCK_DGRAM)};
        writeSettings();

        options.settingsFile = settingsFile;
        options.network.bindAddress = "127.0.0.1";
    }

    void TearDown() override
    {
        ::unsetenv("OCUMETRA_STORE");
        fs::remove_all(dir);
    }

    void writeSettings()
    {
        std::wofstream out(settingsFile);
        writeSettingsArchive(out, settings);
    }

    // Files under the data store, recursively.
    std::vector<fs::path> storedFiles() const
    {
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(store)) {
            if (e.is_regular_file()) {
                files.push_back(e.path());
            }
        }
        return files;
    }
};

TEST_F(GuiProgramTest, CameraSelectionOkOpensTheCameraAndShowsTheMainWindow)
{
    testing::RecordingMessageSink messages;
    AppState app(messages, simulatedCameras());
    platform::SimulatedAioBoard* board = nullptr;
    app.aioLibrary = platform::makeSystemAioLibrary(&board);

    std::vector<std::string> rows;
    int selectedRow = -2;
    // The DAC step lists the simulated board by name.
    std::vector<std::string> boards;
    whenModalIs(titled("DAC Settings"), [&](QWidget* dialog) {
        auto* list = static_cast<QComboBox*>(platform::dialogItem(dialog, res::IDC_DAC_BOARD));
        for (int i = 0; i < list->count(); ++i) {
            boards.push_back(list->itemText(i).toStdString());
        }
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
    });
    whenModalIs(isCameraSelection, [&](QWidget* dialog) {
        auto* list = dialog->findChild<QListWidget*>();
        for (int i = 0; i < list->count(); ++i) {
            rows.push_back(list->item(i)->text().toStdString());
        }
        selectedRow = list->currentRow();
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
    });

    gui::GuiProgram program(app);
    gui::GuiStartupDialogs dialogs;
    ASSERT_TRUE(program.start(dialogs, options));

    // The simulated camera listed in fixed-pitch columns, first row selected.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].substr(0, 60),
              "0       SIM-0001    Ocumetra Simulated Eye Camera 1440x1080 ");
    EXPECT_EQ(selectedRow, 0);

    // OK opened it, and the settings file for it was taken (no set-up step needed).
    EXPECT_TRUE(app.camera.hasCamera());
    EXPECT_EQ(app.camera.params.w, 160);
    EXPECT_EQ(app.camera.params.h, 120);

    // The DAC step opened the simulated board; the capture thread writes to it.
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(app.dacOutput && app.dacOutput->isOpen());
    EXPECT_EQ(app.dac.name, L"AIO000");
    EXPECT_EQ(boards, std::vector<std::string>{"AIO000 SIM-AO16-4"});

    // The main window: title, class name, size, status bar with the network texts.
    ASSERT_NE(program.window(), nullptr);
    QMainWindow* window = program.window()->mainWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Ocumetra");
    EXPECT_EQ(QCoreApplication::applicationName(), "OCUMETRA");
    EXPECT_EQ(window->objectName(), "OCUMETRA");
    EXPECT_EQ(window->size(), QSize(1280, 900));
    platform::StatusBar* bar = program.window()->statusBar();
    ASSERT_NE(bar, nullptr);
    // The three network parts, the dropped camera frames, the capture thread's priority
    // and the message part.
    ASSERT_EQ(bar->partCount(), 6);
    EXPECT_EQ(bar->text(0), "tcp:" + std::to_string(settings.nio.tcp_port));
    EXPECT_EQ(bar->text(1), "udp integer:" + std::to_string(settings.nio.udp_int_port));
    EXPECT_EQ(bar->text(2), "udp string:" + std::to_string(settings.nio.udp_str_port));
    // Later texts come from the network I/O thread: a client connecting on 127.0.0.1.
    {
        testing::LoopbackClient client;
        ASSERT_EQ(client.connect(settings.nio.tcp_port), 0);
        EXPECT_TRUE(pumpUntil([&] { return bar->text(0).rfind("Connect: ", 0) == 0; }))
            << bar->text(0);
    }

    // createViews(): the calibrator exists; frames flow to the gaze engine and the board.
    EXPECT_NE(app.calibrator, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return app.publishedSequence() > 20; }));
    // The capture thread has said what priority it got; the status bar shows the same.
    const std::string priority = capturePriorityText();
    EXPECT_FALSE(priority.empty());
    EXPECT_TRUE(pumpUntil([&] {
        return bar->text(MainWindow::kPriorityPart) == "Priority: " + priority;
    })) << bar->text(MainWindow::kPriorityPart);
    EXPECT_GT(board->output(0).writeCount, 0);

    EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;

    program.window()->sendCommand(res::IDM_EXIT);
    EXPECT_EQ(program.exec(), 0);
}

TEST_F(GuiProgramTest, CameraSelectionCancelShowsTheNoCameraBoxAndEndsWithZero)
{
    platform::QtMessageSink messages;
    AppState app(messages, simulatedCameras());
    app.aioLibrary = platform::makeSystemAioLibrary();

    QString boxTitle;
    QString boxText;
    whenModalIs(isCameraSelection, [&](QWidget* dialog) {
        // The box is looked for once the dialog has ended.
        whenModalIs([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
                    [&](QWidget* w) {
                        auto* box = qobject_cast<QMessageBox*>(w);
                        boxTitle = box->windowTitle();
                        boxText = box->text();
                        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                    });
        QTest::mouseClick(button(dialog, "Cancel"), Qt::LeftButton);
    });

    gui::GuiStartupDialogs dialogs;
    EXPECT_EQ(gui::runProgram(app, dialogs, options), 0);

    EXPECT_EQ(boxTitle, "Spinnaker Error Message");
    EXPECT_EQ(boxText, "No Camera seleced!\n"); // sic
    // Nothing of the later steps happened.
    EXPECT_FALSE(app.camera.hasCamera());
    EXPECT_EQ(app.settingsStore, nullptr);
    EXPECT_EQ(app.dacOutput, nullptr);
    EXPECT_FALSE(app.captureThread.joinable());
    EXPECT_EQ(app.netServer, nullptr);
    EXPECT_EQ(app.calibrator, nullptr);
    EXPECT_TRUE(storedFiles().empty());
}

TEST_F(GuiProgramTest, NoCameraAttachedShowsTheBoxWithoutTheDialog)
{
    testing::RecordingMessageSink messages;
    AppState app(messages, std::make_shared<platform::CameraSystem>(
                               std::vector<std::unique_ptr<platform::CameraBackend>>{}));
    // A selection dialog would block: the guard closes any modal window and fails.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a modal window appeared: " << w->windowTitle().toStdString();
            w->close();
        }
    });
    guard.start(1000);
    gui::GuiStartupDialogs dialogs;
    EXPECT_EQ(gui::runProgram(app, dialogs, options), 0);
    const auto shown = messages.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Spinnaker Error Message");
    EXPECT_EQ(shown[0].text, "No Camera seleced!\n"); // sic
    EXPECT_EQ(shown[0].owner, nullptr);
}

// Starts the program through the real dialog with OK pressed.
void startWithOk(gui::GuiProgram& program, const StartupOptions& options)
{
    closeDacSettingsWhenShown();
    testing::whenModal([](QWidget* dialog) {
        ASSERT_TRUE(isCameraSelection(dialog));
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
    });
    gui::GuiStartupDialogs dialogs;
    ASSERT_TRUE(program.start(dialogs, options));
}

// Quit from the File menu and the window's close button lead to one shutdown each, and
// the other way in afterwards runs nothing again (settings and data files not rewritten).
TEST_F(GuiProgramTest, QuitAndCloseButtonEachRunOneShutdown)
{
    struct Route
    {
        const char* name;
        std::function<void(gui::GuiProgram&)> first;
        std::function<void(gui::GuiProgram&)> second;
    };
    const auto quit = [](gui::GuiProgram& p) {
        QAction* action = quitAction(p.window()->mainWindow());
        ASSERT_NE(action, nullptr);
        action->trigger();
    };
    const auto closeButton = [](gui::GuiProgram& p) { p.window()->mainWindow()->close(); };
    const Route routes[] = {
        {"Quit, then the close button", quit, closeButton},
        {"close button, then Quit", closeButton, quit},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        fs::remove_all(store);
        fs::create_directories(store);
        writeSettings();
        testing::RecordingMessageSink messages;
        AppState app(messages, simulatedCameras());
        app.aioLibrary = platform::makeSystemAioLibrary();
        gui::GuiProgram program(app);
        startWithOk(program, options);
        ASSERT_NE(program.window(), nullptr);
        ASSERT_TRUE(pumpUntil([&] { return app.publishedSequence() > 10; }));
        const auto before = fs::last_write_time(settingsFile);

        route.first(program);
        EXPECT_EQ(program.shutdownCount(), 1);
        EXPECT_TRUE(app.shutdownDone);
        EXPECT_FALSE(app.captureThread.joinable());
        EXPECT_FALSE(program.window()->mainWindow()->isVisible());
        EXPECT_TRUE(program.shutdownReport().settingsSaved);
        ASSERT_TRUE(fs::exists(settingsFile));
        EXPECT_GE(fs::last_write_time(settingsFile), before);
        // The data files: the samples, the two event logs and the calibration log.
        const auto files = storedFiles();
        EXPECT_FALSE(files.empty());
        EXPECT_EQ(files.size(), program.shutdownReport().dataFiles.size());

        // Remove what was written: a second shutdown would write it again.
        fs::remove(settingsFile);
        fs::remove_all(store);
        fs::create_directories(store);
        route.second(program);
        QCoreApplication::processEvents();
        EXPECT_EQ(program.shutdownCount(), 1);
        EXPECT_FALSE(fs::exists(settingsFile));
        EXPECT_TRUE(storedFiles().empty());

        // The posted quit ends the message loop with 0. The guard only bounds a fault.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        EXPECT_EQ(program.exec(), 0);
        EXPECT_TRUE(messages.shown().empty());
    }
}

// Escape twice parks and releases the real capture thread, with the Pause check mark.
TEST_F(GuiProgramTest, EscapeTwicePausesAndResumesCapture)
{
    testing::RecordingMessageSink messages;
    AppState app(messages, simulatedCameras());
    app.aioLibrary = platform::makeSystemAioLibrary();
    gui::GuiProgram program(app);
    startWithOk(program, options);
    MainWindow& window = *program.window();
    QMainWindow* q = window.mainWindow();
    QApplication::setActiveWindow(q);
    ASSERT_TRUE(QTest::qWaitForWindowActive(q));
    ASSERT_TRUE(pumpUntil([&] { return app.publishedSequence() > 10; }));

    QTest::keyClick(q, Qt::Key_Escape);
    // requestPause returns once the capture thread has parked.
    EXPECT_TRUE(app.pauseRequested);
    EXPECT_TRUE(app.pauseAcknowledged);
    window.initMenu();
    EXPECT_TRUE(window.menu()->isChecked(res::ID_PAUSE));
    const std::int64_t parkedAt = app.publishedSequence();
    // Lets time pass on purpose: a parked thread publishes nothing meanwhile.
    QTest::qWait(100);
    EXPECT_EQ(app.publishedSequence(), parkedAt) << "a parked capture thread published frames";

    QTest::keyClick(q, Qt::Key_Escape);
    EXPECT_FALSE(app.pauseRequested);
    window.initMenu();
    EXPECT_FALSE(window.menu()->isChecked(res::ID_PAUSE));
    EXPECT_TRUE(pumpUntil([&] { return app.publishedSequence() > parkedAt + 10; }))
        << "frames did not resume";

    // Pausing again and quitting while parked still ends cleanly.
    QTest::keyClick(q, Qt::Key_Escape);
    ASSERT_TRUE(app.pauseAcknowledged);
    window.sendCommand(res::IDM_EXIT);
    EXPECT_EQ(program.shutdownCount(), 1);
    EXPECT_FALSE(app.captureThread.joinable());
    EXPECT_EQ(program.exec(), 0);
}

// The menu commands reach the live state: view switches, the output unit under the
// lock, and Reset Calibration through the calibrator that the passive tick feeds.
TEST_F(GuiProgramTest, MenuCommandsActOnTheLiveState)
{
    testing::RecordingMessageSink messages;
    AppState app(messages, simulatedCameras());
    app.aioLibrary = platform::makeSystemAioLibrary();
    gui::GuiProgram program(app);
    startWithOk(program, options);
    MainWindow& window = *program.window();

    const bool outline = app.cameraView.IsPupilOutline;
    window.sendCommand(res::ID_PUPIL_OUTLINE);
    EXPECT_NE(app.cameraView.IsPupilOutline, outline);

    const auto live = [&app] {
        const LiveGroups groups = app.live.all();
        return std::make_pair(groups.output, groups.imgProc);
    };
    const bool autoBefore = live().first.IsAutoMode;
    window.sendCommand(res::ID_OUTPUT_AUTO);
    EXPECT_NE(live().first.IsAutoMode, autoBefore);
    window.initMenu();
    EXPECT_EQ(window.menu()->isChecked(res::ID_OUTPUT_AUTO), !autoBefore);
    if (live().first.IsAutoMode) {
        window.sendCommand(res::ID_OUTPUT_AUTO);
    }

    // The passive calibration, ticked on the GUI thread, fits the pupil-reflection
    // transform from the simulated eye's movements.
    ASSERT_TRUE(pumpUntil([&] { return live().second.pr.mode_enabled >= 1; }, 60000))
        << "the passive calibration never fitted";
    window.sendCommand(res::ID_OUTPUT_CAMERA_ANGLE);
    EXPECT_EQ(live().second.pr.mode, 1);
    // Object angles need a target calibration: nothing changes.
    window.sendCommand(res::ID_OUTPUT_OBJECT_ANGLE);
    EXPECT_EQ(live().second.pr.mode, 1);

    // Reset runs on the GUI thread, as the tick does: nothing refits in between.
    window.sendCommand(res::ID_RESET_CALIBRATION);
    EXPECT_EQ(live().second.pr.mode_enabled, 0);
    EXPECT_EQ(live().second.pc.mode_enabled, 0);
    EXPECT_EQ(live().second.pr.pcl, 0.0);

    window.sendCommand(res::IDM_EXIT);
    EXPECT_EQ(program.exec(), 0);
}

// A new user's first start: no settings file, so camera selection is followed by the
// input region, the camera parameters and the DAC settings, in this order. The region
// and frame rate chosen are what the capture then delivers and what the settings file
// keeps for the next start.
TEST_F(GuiProgramTest, FirstStartWithoutSettingsWalksEveryDialogInOrder)
{
    fs::remove(settingsFile);
    testing::RecordingMessageSink messages;
    AppState app(messages, simulatedCameras());
    app.aioLibrary = platform::makeSystemAioLibrary();
    // Without a file the groups in force stay: free ports rather than the default ones,
    // which another program may hold.
    app.nio = settings.nio;

    std::vector<std::string> order;
    std::vector<int> offered;
    const auto note = [&order](QWidget* w) { order.push_back(w->windowTitle().toStdString()); };
    whenModalIs(isCameraSelection, [&](QWidget* dialog) {
        note(dialog);
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
    });
    whenModalIs(titled("Camera input region"), [&](QWidget* dialog) {
        note(dialog);
        for (int id : {res::IDC_REGION_OFFSET_X_SPIN, res::IDC_REGION_OFFSET_Y_SPIN,
                       res::IDC_REGION_WIDTH_SPIN, res::IDC_REGION_HEIGHT_SPIN}) {
            offered.push_back(platform::upDownPosition(platform::dialogItem(dialog, id)));
        }
        // Typed numbers count when OK is pressed.
        static_cast<QLineEdit*>(platform::dialogItem(dialog, res::IDC_REGION_OFFSET_X))
            ->setText("400");
        static_cast<QLineEdit*>(platform::dialogItem(dialog, res::IDC_REGION_WIDTH))
            ->setText("320");
        static_cast<QLineEdit*>(platform::dialogItem(dialog, res::IDC_REGION_HEIGHT))
            ->setText("240");
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
    });
    whenModalIs(titled("Camera Parameters"), [&](QWidget* dialog) {
        note(dialog);
        // A drag of the frame-rate bar to 90 Hz, then Apply.
        static_cast<QSlider*>(platform::dialogItem(dialog, res::IDC_FRAME_RATE_BAR))->setValue(90);
        QTest::mouseClick(button(dialog, "Apply"), Qt::LeftButton);
    });
    whenModalIs(titled("DAC Settings"), [&](QWidget* dialog) {
        note(dialog);
        // No frame is processed before the DAC settings close.
        EXPECT_FALSE(app.captureThread.joinable());
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
    });

    gui::GuiProgram program(app);
    gui::GuiStartupDialogs dialogs;
    ASSERT_TRUE(program.start(dialogs, options));
    EXPECT_EQ(order, (std::vector<std::string>{"Camera Selection", "Camera input region",
                                               "Camera Parameters", "DAC Settings"}));
    // The simulated camera opens on its whole 1440 x 1080 sensor; a first start offers
    // 480 x 320 in its middle.
    EXPECT_EQ(offered, (std::vector<int>{480, 380, 480, 320}));
    EXPECT_EQ(app.camera.params.w, 320);
    EXPECT_EQ(app.camera.params.h, 240);
    EXPECT_EQ(app.camera.params.OffsetX, 400);
    EXPECT_DOUBLE_EQ(app.camera.params.AcquisitionFrameRate, 90.0);
    ASSERT_TRUE(pumpUntil([&] { return app.publishedSequence() > 5; }));
    {
        const std::int64_t seq = app.publishedSequence();
        EXPECT_EQ(app.slot(seq).image.width, 320);
        EXPECT_EQ(app.slot(seq).image.height, 240);
    }

    program.window()->sendCommand(res::IDM_EXIT);
    EXPECT_EQ(program.exec(), 0);
    EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;

    // The next start reads them from the settings file.
    ASSERT_TRUE(fs::exists(settingsFile));
    OcuParam saved;
    std::wifstream in(settingsFile);
    readSettingsArchive(in, saved);
    EXPECT_EQ(saved.camera.w, 320);
    EXPECT_EQ(saved.camera.h, 240);
    EXPECT_EQ(saved.camera.OffsetX, 400);
    EXPECT_DOUBLE_EQ(saved.camera.AcquisitionFrameRate, 90.0);
    EXPECT_EQ(saved.dac.name, L"AIO000");
}

// Input Region and Camera Control from the Dialog menu run with the capture thread
// parked and release it afterwards, whatever the dialog ended with.
TEST_F(GuiProgramTest, DialogMenuCameraCommandsRunWithTheCaptureParked)
{
    testing::RecordingMessageSink messages;
    AppState app(messages, simulatedCameras());
    app.aioLibrary = platform::makeSystemAioLibrary();
    gui::GuiProgram program(app);
    startWithOk(program, options);
    MainWindow& window = *program.window();
    ASSERT_TRUE(pumpUntil([&] { return app.publishedSequence() > 5; }));

    // Reads whether the capture is parked and publishes nothing while the dialog runs.
    const auto parkedDuring = [&app](bool& parked) {
        const std::int64_t at = app.publishedSequence();
        QTest::qWait(100); // on purpose: time in which a running capture would publish
        parked = app.pauseAcknowledged && app.publishedSequence() == at;
    };

    bool parkedInRegion = false;
    std::vector<int> offered;
    whenModalIs(titled("Camera input region"), [&](QWidget* dialog) {
        parkedDuring(parkedInRegion);
        for (int id : {res::IDC_REGION_OFFSET_X_SPIN, res::IDC_REGION_OFFSET_Y_SPIN,
                       res::IDC_REGION_WIDTH_SPIN, res::IDC_REGION_HEIGHT_SPIN}) {
            offered.push_back(platform::upDownPosition(platform::dialogItem(dialog, id)));
        }
        static_cast<QLineEdit*>(platform::dialogItem(dialog, res::IDC_REGION_WIDTH))
            ->setText("240");
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
    });
    window.sendCommand(res::ID_INPUT_REGION);
    EXPECT_TRUE(parkedInRegion);
    // The region in force, not capped as at a first start.
    EXPECT_EQ(offered, (std::vector<int>{640, 480, 160, 120}));
    EXPECT_FALSE(app.pauseRequested);
    EXPECT_EQ(app.camera.params.w, 240);
    {
        // The search rectangle covered the whole 160 x 120 image: it covers the new one.
        const tagRECT roi = app.live.imgProc().roi;
        EXPECT_EQ((std::vector<std::int32_t>{roi.left, roi.top, roi.right, roi.bottom}),
                  (std::vector<std::int32_t>{1, 1, 239, 119}));
    }
    std::int64_t resumedFrom = app.publishedSequence();
    ASSERT_TRUE(pumpUntil([&] { return app.publishedSequence() > resumedFrom + 5; }))
        << "frames did not resume after the input region";
    EXPECT_EQ(app.slot(app.publishedSequence()).image.width, 240);

    double gainBefore = app.camera.params.Gain;
    bool parkedInParameters = false;
    whenModalIs(titled("Camera Parameters"), [&](QWidget* dialog) {
        parkedDuring(parkedInParameters);
        static_cast<QSlider*>(platform::dialogItem(dialog, res::IDC_GAIN_BAR))->setValue(12);
        QTest::mouseClick(button(dialog, "Cancel"), Qt::LeftButton);
    });
    window.sendCommand(res::ID_CAMERA_CONTROL);
    EXPECT_TRUE(parkedInParameters);
    EXPECT_FALSE(app.pauseRequested);
    EXPECT_DOUBLE_EQ(app.camera.params.Gain, gainBefore);
    resumedFrom = app.publishedSequence();
    EXPECT_TRUE(pumpUntil([&] { return app.publishedSequence() > resumedFrom + 5; }))
        << "frames did not resume after the camera parameters";

    window.sendCommand(res::IDM_EXIT);
    EXPECT_EQ(program.exec(), 0);
    EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;
}

// createViews(): the camera view sized by the frames, the time line right of it and the
// XY graph below it; a resize re-places them, Space reaches the time line, and the views
// go with the program.
TEST_F(GuiProgramTest, ViewsFillTheMainWindowAndFollowItsSize)
{
    testing::RecordingMessageSink messages;
    AppState app(messages, simulatedCameras());
    app.aioLibrary = platform::makeSystemAioLibrary();
    {
        gui::GuiProgram program(app);
        startWithOk(program, options);
        QMainWindow* q = program.window()->mainWindow();
        QWidget* camera = q->findChild<QWidget*>("W_CameraView");
        QWidget* timeLine = q->findChild<QWidget*>("W_TimeLine");
        QWidget* xyGraph = q->findChild<QWidget*>("W_XY_Graph");
        ASSERT_NE(camera, nullptr);
        ASSERT_NE(timeLine, nullptr);
        ASSERT_NE(xyGraph, nullptr);
        EXPECT_NE(app.cameraViewWindow, nullptr);
        EXPECT_NE(app.timeLineWindow, nullptr);
        EXPECT_NE(app.xyGraphWindow, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return app.publishedSequence() > 10; }));

        // The 160 x 120 region plus a one-pixel border; a camera view this narrow puts the
        // time line at 490, and the XY graph takes its least side of 480 at the bottom.
        EXPECT_EQ(camera->geometry(), QRect(0, 0, 162, 122));
        EXPECT_TRUE(timeLine->isVisible());
        EXPECT_EQ(timeLine->x(), 490);
        const QWidget* area = q->centralWidget();
        EXPECT_EQ(timeLine->width(), area->width() - 490);
        EXPECT_EQ(timeLine->height(), area->height());
        EXPECT_TRUE(xyGraph->isVisible());
        EXPECT_EQ(xyGraph->size(), QSize(480, 480));
        EXPECT_EQ(xyGraph->y() + xyGraph->height(), area->height());

        q->resize(1700, 1100);
        EXPECT_EQ(timeLine->width(), area->width() - 490);
        EXPECT_EQ(timeLine->height(), area->height());
        EXPECT_EQ(xyGraph->y() + xyGraph->height(), area->height());

        // Space clicks the time line; with a target in the object map the click is taken.
        auto* view = dynamic_cast<TimeLineView*>(app.timeLineWindow.get());
        ASSERT_NE(view, nullptr);
        app.live.update([&](LiveGroups& g) { g.calibration.map[2] = 500.0; });
        // When the click lands on a fixation, the Calibration dialog opens and would wait
        // for the operator: close it (Cancel), the click is taken either way.
        QTimer closeCalibration;
        QObject::connect(&closeCalibration, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                w->close();
            }
        });
        closeCalibration.start(50);
        QApplication::setActiveWindow(q);
        ASSERT_TRUE(QTest::qWaitForWindowActive(q));
        QTest::keyClick(q, Qt::Key_Space);
        EXPECT_TRUE(view->clickPending());
        EXPECT_TRUE(pumpUntil([&] { return !view->clickPending(); }));
        closeCalibration.stop();

        program.window()->sendCommand(res::IDM_EXIT);
        EXPECT_EQ(program.exec(), 0);
    }
    EXPECT_EQ(app.cameraViewWindow, nullptr);
    EXPECT_EQ(app.timeLineWindow, nullptr);
    EXPECT_EQ(app.xyGraphWindow, nullptr);
    EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;
}

// The status bar's message part (the last one).
std::string statusMessage(MainWindow& window)
{
    platform::StatusBar* bar = window.statusBar();
    return bar->text(bar->partCount() - 1);
}

// Command > Validate: each object-map target's fixation is the one the operator takes on
// the time line (Space here), the status bar naming the next target and a click without
// fixation; after the last target the Validation dialog opens, OK keeps the validation in
// HHMMSSval.csv, Cancel discards it, and Validate again starts over.
TEST_F(GuiProgramTest, ValidateTakesTheOperatorsFixationsThenAsksToKeepThem)
{
    testing::RecordingMessageSink messages;
    AppState app(messages, simulatedCameras());
    app.aioLibrary = platform::makeSystemAioLibrary();
    gui::GuiProgram program(app);
    startWithOk(program, options);
    MainWindow& window = *program.window();
    QMainWindow* q = window.mainWindow();
    gui::GuiTargetSessions& sessions = *program.targetSessionsOf();
    auto* view = dynamic_cast<TimeLineView*>(app.timeLineWindow.get());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return app.publishedSequence() > 100; }));

    // Two targets: rows 1 and 3 of the object map (row 2 left empty).
    app.live.update([&](LiveGroups& g) {
        double* row1 = &g.calibration.map[0];
        double* row3 = &g.calibration.map[2 * Calibration_Parameter::kMapValues];
        row1[2] = row3[2] = 500.0;
        row1[3] = -5.0;
        row1[4] = 2.5;
        row3[3] = 7.5;
        row3[4] = -2.0;
    });
    window.sendCommand(res::ID_VALIDATE);
    ASSERT_TRUE(sessions.validating());
    EXPECT_EQ(statusMessage(window),
              "Validation 1/2: (-5.0, 2.5) deg; click its fixation or press Space");
    // A click that hit no fixation bar takes nothing and says so.
    EXPECT_TRUE(sessions.takeFixation(std::nullopt));
    EXPECT_EQ(statusMessage(window), "No fixation there. Validation 1/2: (-5.0, 2.5) deg; "
                                     "click its fixation or press Space");

    // Space until both targets have their fixation: a press that lands in a saccade finds
    // none and the operator presses again.
    QApplication::setActiveWindow(q);
    ASSERT_TRUE(QTest::qWaitForWindowActive(q));
    bool reviewed = false;
    quality::ValidationResult shown;
    std::vector<std::string> rows;
    whenModalIs(
        titled("Validation"),
        [&](QWidget* dialog) {
            reviewed = true;
            auto* summary = dialog->findChild<QLabel*>("ValidationSummary");
            rows.push_back(summary != nullptr ? summary->text().toStdString() : "");
            auto* box = dialog->findChild<QDialogButtonBox*>();
            QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        },
        QDeadlineTimer(120000));
    bool sawSecond = false;
    const QDeadlineTimer spaceDeadline(120000);
    while (sessions.validating() && !spaceDeadline.hasExpired()) {
        QTest::keyClick(q, Qt::Key_Space);
        ASSERT_TRUE(pumpUntil([&] { return !view->clickPending(); }));
        sawSecond = sawSecond || statusMessage(window).find("Validation 2/2:") != std::string::npos;
        QTest::qWait(20);
    }
    ASSERT_FALSE(sessions.validating()) << "Space never found two fixations";
    EXPECT_TRUE(sawSecond);
    ASSERT_TRUE(pumpUntil([&] { return reviewed; }, 30000));
    EXPECT_EQ(sessions.log().accepted(), 1) << "OK keeps the validation";
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("Mean error ", 0), 0u) << rows[0];
    EXPECT_EQ(statusMessage(window), "");
    ASSERT_NE(app.dataRecorder, nullptr);
    const fs::path valFile = app.dataRecorder->validationPath();
    ASSERT_TRUE(fs::exists(valFile));
    std::ifstream in(valFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << "header, two targets, summary";
    EXPECT_EQ(lines[1].rfind("1,1,-5.000000,2.500000,1,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("1,2,7.500000,-2.000000,1,", 0), 0u) << lines[2];

    // Validate again starts over: the fixation taken for target 1 is dropped. Fixations
    // given by index here; Cancel discards the result.
    const std::int64_t latest = app.publishedSequence();
    ASSERT_GT(latest, 40);
    window.sendCommand(res::ID_VALIDATE);
    EXPECT_TRUE(
        sessions.takeFixation(std::pair<std::int64_t, std::int64_t>{latest - 40, latest - 30}));
    EXPECT_NE(statusMessage(window).find("Validation 2/2:"), std::string::npos);
    window.sendCommand(res::ID_VALIDATE);
    EXPECT_NE(statusMessage(window).find("Validation 1/2:"), std::string::npos);
    bool cancelled = false;
    whenModalIs(titled("Validation"), [&](QWidget* dialog) {
        cancelled = true;
        auto* box = dialog->findChild<QDialogButtonBox*>();
        QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    EXPECT_TRUE(
        sessions.takeFixation(std::pair<std::int64_t, std::int64_t>{latest - 40, latest - 30}));
    EXPECT_TRUE(
        sessions.takeFixation(std::pair<std::int64_t, std::int64_t>{latest - 20, latest - 10}));
    EXPECT_FALSE(sessions.validating());
    ASSERT_TRUE(pumpUntil([&] { return cancelled; }, 30000));
    EXPECT_EQ(sessions.log().accepted(), 1) << "Cancel discards";
    // Without a validation under way the clicks are the calibration's again.
    EXPECT_FALSE(sessions.takeFixation(std::nullopt));

    window.sendCommand(res::IDM_EXIT);
    EXPECT_EQ(program.exec(), 0);
    EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;
}

// Eye video from the File menu: off at start; switched on, it records the running capture
// into the run's data folder and a fourth status-bar part counts its drops; switched
// off, it finishes a video whose side file lists every frame recorded.
TEST_F(GuiProgramTest, RecordEyeVideoRecordsTheRunningCaptureUntilSwitchedOff)
{
    if (!videoCodecsAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    testing::RecordingMessageSink messages;
    AppState app(messages, simulatedCameras());
    app.aioLibrary = platform::makeSystemAioLibrary();
    gui::GuiProgram program(app);
    startWithOk(program, options);
    MainWindow& window = *program.window();
    window.initMenu();
    EXPECT_FALSE(window.menu()->isChecked(res::ID_RECORD_VIDEO));
    EXPECT_FALSE(app.videoRecorder.isRecording());

    window.sendCommand(res::ID_RECORD_VIDEO);
    ASSERT_TRUE(app.videoRecorder.isRecording());
    EXPECT_EQ(window.statusBar()->partCount(), 7);
    EXPECT_EQ(window.statusBar()->text(MainWindow::kEyeVideoPart).rfind("Eye video: ", 0), 0u);
    ASSERT_TRUE(pumpUntil([&] { return app.videoRecorder.recordedFrames() >= 30; }));

    window.sendCommand(res::ID_RECORD_VIDEO);
    EXPECT_FALSE(app.videoRecorder.isRecording());
    EXPECT_EQ(window.statusBar()->partCount(), 6);
    const VideoRecordingSummary video = app.lastVideoRecording;
    EXPECT_EQ(video.error, "");
    EXPECT_GE(video.recorded, 30);
    EXPECT_EQ(video.videoFile.parent_path().parent_path().parent_path().parent_path(), store);
    EXPECT_EQ(video.videoFile.filename().string().substr(6), "eye.mkv");
    EXPECT_GT(fs::file_size(video.videoFile), 0u);
    std::ifstream side(video.sideFile);
    std::int64_t lines = 0;
    for (std::string line; std::getline(side, line);) {
        ++lines;
    }
    EXPECT_EQ(lines, video.recorded + 1);

    window.sendCommand(res::IDM_EXIT);
    EXPECT_EQ(program.exec(), 0);
    EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;
}

} // namespace
} // namespace ocu
