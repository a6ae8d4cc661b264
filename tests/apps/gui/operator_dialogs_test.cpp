// SPDX-License-Identifier: GPL-3.0-or-later
// The Options and Object map dialogs reached through the Dialog menu of the running
// program on the simulated camera, and the settings file they lead to: junk and extreme
// numbers typed into every box and every track bar moved to its ends are saved as a file
// that reads back.
#include "apps/gui/gui_program.h"

#include "core/app_state.h"
#include "platform/aio/aio_backends.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/recording_message_sink.h"
#include "platform/ui/dialog.h"
#include "resources/operator_dialogs.h"
#include "resources/resource_ids.h"
#include "settings/settings_archive.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

namespace fs = std::filesystem;

namespace ocu {
namespace {

using testing::freePort;

using namespace res;

std::shared_ptr<platform::CameraSystem> simulatedCameras()
{
    // Paced: the time line and its fixations run on camera time, as in a real run.
    platform::SimulatedCameraOptions options;
    std::vector<std::unique_ptr<platform::CameraBackend>> backends;
    backends.push_back(std::make_unique<platform::SimulatedCameraBackend>(options));
    return std::make_shared<platform::CameraSystem>(std::move(backends));
}

// Acts on the first visible modal widget with this title, from inside its event loop;
// bounded. A dialog that does not appear in time is a failure when `required`.
void whenShown(const QString& title, std::function<void(QWidget*)> act,
               QDeadlineTimer deadline = QDeadlineTimer(10000), bool required = true)
{
    QTimer::singleShot(5, [title, act = std::move(act), deadline, required]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible() && modal->windowTitle() == title) {
            modal->activateWindow();
            if (!QTest::qWaitForWindowActive(modal)) {
                ADD_FAILURE() << "the dialog never became active";
            }
            act(modal);
            return;
        }
        if (deadline.hasExpired()) {
            if (required) {
                ADD_FAILURE() << title.toStdString() << " did not appear";
            }
            return;
        }
        whenShown(title, std::move(act), deadline, required);
    });
}

// The start-up dialogs: Camera Selection OK (the first row, the simulated camera) and
// DAC Settings OK, whichever comes.
void acceptStartupDialogs()
{
    whenShown("Camera Selection", [](QWidget* w) {
        QTest::mouseClick(static_cast<QWidget*>(platform::dialogItem(w, IDOK)), Qt::LeftButton);
        whenShown("DAC Settings", [](QWidget* dac) {
            QTest::mouseClick(static_cast<QWidget*>(platform::dialogItem(dac, IDOK)),
                              Qt::LeftButton);
        });
    });
}

QAction* menuAction(QMainWindow* window, const QString& text)
{
    for (QAction* a : window->menuBar()->findChildren<QAction*>()) {
        if (a->text() == text) {
            return a;
        }
    }
    return nullptr;
}

QWidget* control(QWidget* dialog, int id)
{
    return static_cast<QWidget*>(platform::dialogItem(dialog, id));
}

void click(QWidget* dialog, int id)
{
    QTest::mouseClick(control(dialog, id), Qt::LeftButton);
}

void typeInto(QWidget* dialog, int id, const char* text)
{
    auto* e = static_cast<QLineEdit*>(control(dialog, id));
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Tab);
}

class OperatorDialogsTest : public ::testing::Test
{
protected:
    fs::path dir;
    fs::path settingsFile;
    StartupOptions options;
    testing::RecordingMessageSink messages;
    std::unique_ptr<AppState> app;
    std::unique_ptr<gui::GuiProgram> program;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("ocu_operator_dialogs_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "store");
        settingsFile = dir / "setting.xml";
        ::setenv("OCUMETRA_STORE", (dir / "store").c_str(), 1);
        OcuParam settings;
        settings.camera.SerialNumber = "SIM-0001";
        settings.camera.DeviceModelName = "Ocumetra Simulated Eye Camera 1440x1080";
        // The whole eye, so that every fixation of the simulated scenario is seen.
        settings.camera.w = 640;
        settings.camera.h = 480;
        settings.camera.OffsetX = 400;
        settings.camera.OffsetY = 300;
        settings.camera.AcquisitionFrameRate = 60.0;
        settings.dac.failuremode = L"ZERO";
        settings.nio = {freePort(SOCK_STREAM), freePort(SOCK_DGRAM), freePort(SOCK_DGRAM)};
        // One target straight ahead, so that a click on the time line calibrates.
        settings.calibration.map[2] = 57.0;
        {
            std::wofstream out(settingsFile);
            writeSettingsArchive(out, settings);
        }
        options.settingsFile = settingsFile;
        options.network.bindAddress = "127.0.0.1";

        app = std::make_unique<AppState>(messages, simulatedCameras());
        app->aioLibrary = platform::makeSystemAioLibrary();
        program = std::make_unique<gui::GuiProgram>(*app);
        acceptStartupDialogs();
        gui::GuiStartupDialogs dialogs;
        ASSERT_TRUE(program->start(dialogs, options));
    }

    void TearDown() override
    {
        program.reset();
        app.reset();
        ::unsetenv("OCUMETRA_STORE");
        fs::remove_all(dir);
    }

    // Chooses a Dialog menu item; `act` gets the dialog it opens and must end it.
    void openFromMenu(const QString& item, const QString& title, std::function<void(QWidget*)> act)
    {
        QAction* action = menuAction(program->window()->mainWindow(), item);
        ASSERT_NE(action, nullptr) << item.toStdString();
        bool shown = false;
        whenShown(title, [&shown, act = std::move(act)](QWidget* w) {
            shown = true;
            act(w);
        });
        action->trigger();
        EXPECT_TRUE(shown) << title.toStdString();
    }
};

TEST_F(OperatorDialogsTest, DialogMenuOpensOptionsAndObjectMapOnTheLiveSettings)
{
    openFromMenu("Options", "Options", [](QWidget* w) {
        QTest::keyClick(control(w, IDC_OPTIONS_THRESHOLD), Qt::Key_End);
        click(w, IDCANCEL);
    });
    EXPECT_EQ(app->live.imgProc().PupilThreshold, 255) << "written live and kept by Cancel";
    // The capture thread runs on while the dialog is open and takes the new value.
    const std::int64_t before = app->publishedSequence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->publishedSequence() > before + 2; }, 20000));
    const std::int64_t k = app->publishedSequence();
    EXPECT_EQ(app->ring[static_cast<std::size_t>(k % app->ringCount)].imgProc.PupilThreshold, 255);

    openFromMenu("Object Map", "Object map", [](QWidget* w) {
        typeInto(w, IDC_OBJMAP_FIRST_EDIT + 2, "57.29");
        typeInto(w, IDC_OBJMAP_FIRST_EDIT + 0, "10");
        click(w, IDOK);
    });
    const auto map = app->live.calibration().map;
    EXPECT_EQ(map[0], 10.0);
    EXPECT_EQ(map[2], static_cast<double>(57.29F));
    EXPECT_EQ(map[3], static_cast<double>(9.9F));

    program->window()->sendCommand(IDM_EXIT);
    EXPECT_EQ(program->exec(), 0);
}

// Space clicks the time line 0.3 s back; on a fixation that opens the Calibration
// dialog with the capture parked, and OK stores the fixation as the offered target row.
TEST_F(OperatorDialogsTest, ClickedFixationOpensTheCalibrationDialog)
{
    bool shown = false;
    bool parked = false;
    std::string selectionText;
    const auto watch = [&](QWidget* w) {
        shown = true;
        parked = app->pauseRequested.load();
        selectionText = platform::controlText(control(w, IDC_CALIB_SELECTION_TEXT));
        click(w, IDOK);
    };
    // The simulated eye fixates most of the time; a Space that lands in a saccade or a
    // blink opens nothing, so try again for a while.
    const QDeadlineTimer deadline(60000);
    while (!shown && !deadline.hasExpired()) {
        QTest::qWait(700);
        whenShown("Calibration", watch, QDeadlineTimer(1500), false);
        program->window()->sendCommand(ID_SPACE);
        (void)QTest::qWaitFor([&] { return shown; }, 1600); // shown is asserted below
    }
    ASSERT_TRUE(shown) << "no fixation was ever clicked";
    EXPECT_TRUE(parked) << "the capture thread is parked while the dialog is open";
    EXPECT_NE(selectionText.find("pupil center mean"), std::string::npos) << selectionText;
    EXPECT_FALSE(app->pauseRequested.load()) << "capture resumes after the dialog";
    EXPECT_FALSE(app->calibrator->pointStats[0].empty());
    EXPECT_GT(app->live.calibration().pd[0].num, 0);
    EXPECT_EQ(app->calibrator->currentPoint, 1) << "the next proposal is the next empty row";

    program->window()->sendCommand(IDM_EXIT);
    EXPECT_EQ(program->exec(), 0);
}

// Junk and extreme numbers in all 45 boxes, in both forms, and every track bar at both
// ends: the settings file written at shutdown reads back, and every value in it is a
// finite number in its range.
TEST_F(OperatorDialogsTest, BadValuesNeverReachTheSettingsFile)
{
    const char* junk[] = {"junk", "1e39", "-3.4e38", "3.4e38", "nan",  "inf", "1e-50",
                          "",     "--5",  "9e999",   "-0",     "1e38", "0x10"};
    std::size_t n = 0;
    const auto next = [&] { return junk[n++ % std::size(junk)]; };
    openFromMenu("Object Map", "Object map", [&](QWidget* w) {
        click(w, IDC_OBJMAP_POSITION);
        for (int row = 0; row < 9; ++row) {
            for (int column = 0; column < 3; ++column) {
                typeInto(w, IDC_OBJMAP_FIRST_EDIT + 5 * row + column, next());
            }
        }
        // Row 8 gets a huge z, then angles near 90 degrees: the positions derived from
        // them lie beyond single precision.
        typeInto(w, IDC_OBJMAP_FIRST_EDIT + 5 * 8 + 2, "3.4e38");
        click(w, IDC_OBJMAP_ANGLE);
        for (int row = 0; row < 9; ++row) {
            for (int column = 3; column < 5; ++column) {
                typeInto(w, IDC_OBJMAP_FIRST_EDIT + 5 * row + column, next());
            }
        }
        typeInto(w, IDC_OBJMAP_FIRST_EDIT + 5 * 8 + 3, "89.9999");
        typeInto(w, IDC_OBJMAP_FIRST_EDIT + 5 * 8 + 4, "-89.9999");
        click(w, IDOK);
    });

    const int bars[] = {IDC_OPTIONS_THRESHOLD,
                        IDC_OPTIONS_REFLECTION_THRESHOLD,
                        IDC_OPTIONS_PERMISSIVE_ANGLE,
                        IDC_OPTIONS_PERMISSIVE_LENGTH,
                        IDC_OPTIONS_SEARCH_EDGE,
                        IDC_OPTIONS_BLINK_THRESHOLD,
                        IDC_OPTIONS_MEDIAN,
                        IDC_OPTIONS_MOVING_AVERAGE,
                        IDC_OPTIONS_FIXATION_PIXEL,
                        IDC_OPTIONS_FIXATION_ANGLE,
                        IDC_OPTIONS_FIXATION_DURATION,
                        IDC_OPTIONS_PASSIVE_SD};
    for (Qt::Key end : {Qt::Key_End, Qt::Key_Home}) {
        openFromMenu("Options", "Options", [&](QWidget* w) {
            for (int id : bars) {
                auto* s = static_cast<QSlider*>(control(w, id));
                QTest::keyClick(s, end);
                QTest::keyClick(s, end == Qt::Key_End ? Qt::Key_PageUp : Qt::Key_PageDown);
                // Beyond the range by program: the track bar clamps.
                s->setValue(end == Qt::Key_End ? 100000 : -100000);
            }
            click(w, IDOK);
        });
    }

    program->window()->sendCommand(IDM_EXIT);
    EXPECT_EQ(program->exec(), 0);
    ASSERT_TRUE(program->shutdownReport().settingsSaved);

    OcuParam read;
    std::wifstream in(settingsFile);
    ASSERT_NO_THROW(readSettingsArchive(in, read));
    for (double v : read.calibration.map) {
        EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= FLT_MAX) << v;
    }
    const ImgProc_Parameter& img = read.imgProc;
    EXPECT_EQ(img.PupilThreshold, 0);
    EXPECT_EQ(img.RefThreshold, 0);
    EXPECT_EQ(img.PermissiveAngle, 1);
    EXPECT_EQ(img.PermissiveLength, 1);
    EXPECT_EQ(img.SearchEdgeLength, 5);
    EXPECT_EQ(img.BlinkThreshold, 0);
    EXPECT_EQ(read.output.me_num, 1);
    EXPECT_EQ(read.output.mv_num, 1);
    EXPECT_EQ(read.calibration.FixationRangePixel, 1.0);
    EXPECT_EQ(read.calibration.FixationRangeAngle, 1.0);
    EXPECT_EQ(read.calibration.FixationDuration, 0.1);
    EXPECT_EQ(read.calibration.PassiveCalibSd, 1.0);
    EXPECT_FALSE(read.calibration.mapPosition);
}

} // namespace
} // namespace ocu
