// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder in the shared start-up and shutdown that both programs run: the recovery
// box at start, the files written during the run and renamed at shutdown, and the boxes
// for a store that cannot be written.
#include "tests/core/core_fixture.h"

#include "core/startup.h"
#include "output/recording/data_recorder.h"
#include "settings/settings_archive.h"
#include "tests/support/loopback_and_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ocu {
namespace {

using testing::readFile;

namespace fs = std::filesystem;
using testing::waitFor;

// Start-up decisions without dialogs: the first camera, nothing else.
class QuietDialogs final : public StartupDialogs
{
public:
    bool selectCamera(AppState& app, const std::vector<CameraListEntry>&) override
    {
        app.camera.open(0);
        return true;
    }
    void setUpCamera(AppState&) override {}
    void dacSettings(AppState&, DacOutput&) override {}
};

class RecordingStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("ocu_rec_startup_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The simulated camera on a small region; every port chosen by the system.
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
        settings.nio = {0, 0, 0};
        std::wofstream out(dir / "setting.xml");
        writeSettingsArchive(out, settings);
        options.settingsFile = dir / "setting.xml";
        options.network.bindAddress = "127.0.0.1";
    }
    void TearDown() override
    {
        ::unsetenv("OCUMETRA_STORE");
        if (!HasFailure()) {
            fs::remove_all(dir);
        }
    }

    std::vector<std::string> boxes(const testing::RecordingMessageSink& sink) const
    {
        std::vector<std::string> texts;
        for (const auto& shown : sink.shown()) {
            texts.push_back(shown.title + ": " + shown.text);
        }
        return texts;
    }

    fs::path dir;
    StartupOptions options;
    QuietDialogs dialogs;
};

TEST_F(RecordingStartupTest, RecoversAtStartRecordsDuringTheRunAndFinishesAtShutdown)
{
    const fs::path store = dir / "store";
    const fs::path earlier = store / "Ocumet" / "DATA" / "20250101";
    fs::create_directories(earlier);
    std::ofstream(earlier / "101010.csv.part", std::ios::binary)
        << "time,x,y,pupil,openratio,method,mode,Frame,Counter\n0.000000,1,2,3,4,1,0,0,0\n0.0";
    ::setenv("OCUMETRA_STORE", store.c_str(), 1);

    testing::RecordingMessageSink messages;
    AppState app(messages, testing::simulatedCameraSystem());
    ASSERT_EQ(startUp(app, dialogs, options), StartupResult::Capturing);

    // One box, before the run, naming the recovered file.
    auto shown = boxes(messages);
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    EXPECT_NE(shown[0].find("Data Recording: "), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("101010_recovered.csv"), std::string::npos) << shown[0];
    EXPECT_EQ(readFile(earlier / "101010_recovered.csv"),
              "time,x,y,pupil,openratio,method,mode,Frame,Counter\n0.000000,1,2,3,4,1,0,0,0\n");

    // During the run: rows and an event under the ".part" names.
    ASSERT_NE(app.dataRecorder, nullptr);
    const fs::path gazePart = app.dataRecorder->partPath(DataFileKind::Gaze);
    ASSERT_TRUE(waitFor([&] { return readFile(gazePart).size() > 2000; }));
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(app.netServer->udpIntPort());
        const char bytes[4] = {0, 0, 1, 2};
        ::sendto(s, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(s);
    }
    const fs::path eventPart = app.dataRecorder->partPath(DataFileKind::UdpInt);
    ASSERT_TRUE(waitFor([&] { return readFile(eventPart).find(",258,") != std::string::npos; }));

    const ShutdownReport report = shutDown(app);
    EXPECT_TRUE(report.incompleteDataFiles.empty());
    ASSERT_EQ(report.dataFiles.size(), 3u);
    EXPECT_TRUE(report.dataFiles[2].string().ends_with("info.json")) << report.dataFiles[2];
    EXPECT_FALSE(fs::exists(gazePart));
    EXPECT_FALSE(fs::exists(eventPart));
    // The whole history, one row per frame, under the final name.
    const std::string gaze = readFile(report.dataFiles[0]);
    EXPECT_EQ(static_cast<std::int64_t>(std::count(gaze.begin(), gaze.end(), '\n')),
              app.gaze.history.size() + 1);
    EXPECT_NE(readFile(report.dataFiles[1]).find(",258,127.0.0.1,"), std::string::npos);
    EXPECT_EQ(messages.shown().size(), 1u);
}

TEST_F(RecordingStartupTest, StoreThatCannotBeWrittenIsToldAtStartAndAtShutdown)
{
    const fs::path store = dir / "plain-file";
    std::ofstream(store) << "not a folder";
    ::setenv("OCUMETRA_STORE", store.c_str(), 1);

    testing::RecordingMessageSink messages;
    AppState app(messages, testing::simulatedCameraSystem());
    ASSERT_EQ(startUp(app, dialogs, options), StartupResult::Capturing);
    // Told during start-up itself, not some time later.
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_NE(boxes(messages)[0].find("is not a folder"), std::string::npos) << boxes(messages)[0];
    // The tracker runs on.
    const std::int64_t before = app.publishedSequence();
    ASSERT_TRUE(waitFor([&] { return app.publishedSequence() > before + 30; }));

    const ShutdownReport report = shutDown(app);
    ASSERT_EQ(report.incompleteDataFiles.size(), 1u);
    EXPECT_TRUE(report.dataFiles.empty());
    const auto shown = boxes(messages);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1].find("could not be written completely"), std::string::npos) << shown[1];
    EXPECT_EQ(readFile(store), "not a folder");
}

} // namespace
} // namespace ocu
