// SPDX-License-Identifier: GPL-3.0-or-later
// Quit in the window program while the camera delivers nothing (an unplugged camera):
// the capture thread used to wait for a frame without time-out and the shutdown joined
// it first, so Quit froze the window for good and the session was lost.
#include "apps/gui/gui_program.h"

#include "core/app_state.h"
#include "core/startup.h"
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/aio_backends.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/recording_message_sink.h"
#include "resources/resource_ids.h"
#include "settings/settings_archive.h"
#include "tests/support/loopback_and_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

namespace fs = std::filesystem;

namespace ocu {
namespace {

using testing::freePort;

// Start-up without dialogs: the first camera, the settings in force, the start-up board.
class DirectStartup final : public StartupDialogs
{
public:
    bool selectCamera(AppState& app, const std::vector<CameraListEntry>&) override
    {
        app.camera.open(0);
        return true;
    }
    void setUpCamera(AppState&) override {}
    void dacSettings(AppState& app, DacOutput& dac) override { openStartupBoard(dac, app.dac); }
};

QAction* quitAction(QMainWindow* window)
{
    for (QAction* a : window->menuBar()->findChildren<QAction*>()) {
        if (a->text() == "Quit(&X)") {
            return a;
        }
    }
    return nullptr;
}

// Ends the process with a failure when the test body hangs: a hung Quit is on the test's
// own thread and can never return to report.
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              std::unique_lock lock(mutex);
              if (!done.wait_for(lock, limit, [this] { return finished; })) {
                  std::fprintf(stderr, "Quit with a stalled camera did not return within %lld s\n",
                               static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

struct QuitCase
{
    const char* name;
    bool pausedFirst; // Pause (Escape) on the stalled camera before Quit
};

class GuiQuitStall : public ::testing::TestWithParam<QuitCase>
{
};

TEST_P(GuiQuitStall, QuitEndsTheProgramAndSavesTheSession)
{
    const QuitCase& c = GetParam();
    const fs::path dir = fs::temp_directory_path() /
                         ("ocu_gui_quit_stall_" + std::to_string(::getpid()) + "_" + c.name);
    fs::remove_all(dir);
    const fs::path store = dir / "store";
    fs::create_directories(store);
    ::setenv("OCUMETRA_STORE", store.c_str(), 1);
    OcuParam settings;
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
    {
        std::wofstream out(dir / "setting.xml");
        writeSettingsArchive(out, settings);
    }
    StartupOptions options;
    options.settingsFile = dir / "setting.xml";
    options.network.bindAddress = "127.0.0.1";

    platform::SimulatedCameraOptions cameraOptions;
    cameraOptions.paced = false;
    std::vector<std::unique_ptr<platform::CameraBackend>> backends;
    backends.push_back(std::make_unique<platform::SimulatedCameraBackend>(cameraOptions));
    testing::RecordingMessageSink messages;
    AppState app(messages, std::make_shared<platform::CameraSystem>(std::move(backends)));
    app.aioLibrary = platform::makeSystemAioLibrary();
    gui::GuiProgram program(app);
    DirectStartup dialogs;
    ASSERT_TRUE(program.start(dialogs, options));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.publishedSequence() > 10; }, 20000));

    // The camera stops; the capture thread takes what was under way and then waits.
    auto& sim = dynamic_cast<platform::SimulatedEyeCamera&>(*app.camera.device());
    sim.stallAfter(sim.framesProduced());
    std::int64_t seen = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::int64_t now = app.publishedSequence();
            const bool still = now == seen;
            seen = now;
            QTest::qWait(200); // stillness is seen only over time
            return still;
        },
        20000));

    Watchdog watchdog(std::chrono::seconds(30));
    if (c.pausedFirst) {
        program.window()->sendCommand(res::ID_PAUSE);
        EXPECT_TRUE(app.pauseAcknowledged.load());
    }
    QAction* quit = quitAction(program.window()->mainWindow());
    ASSERT_NE(quit, nullptr);
    quit->trigger();

    EXPECT_EQ(program.shutdownCount(), 1);
    EXPECT_FALSE(app.captureThread.joinable());
    EXPECT_TRUE(program.shutdownReport().settingsSaved);
    EXPECT_FALSE(program.shutdownReport().dataFiles.empty());
    for (const fs::path& file : program.shutdownReport().dataFiles) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    EXPECT_EQ(program.exec(), 0);
    EXPECT_TRUE(messages.shown().empty()) << messages.shown().front().text;
    ::unsetenv("OCUMETRA_STORE");
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(StalledCamera, GuiQuitStall,
                         ::testing::Values(QuitCase{"Running", false}, QuitCase{"Paused", true}),
                         [](const ::testing::TestParamInfo<QuitCase>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace ocu
