// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-headless end to end on the simulated camera: status lines, the TCP stream,
// UDP events and the data files of one short run.
#include "settings/settings_archive.h"
#include "settings/settings_groups.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/loopback_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace ocu {
namespace {

using testing::freePort;
using testing::LoopbackClient;
using testing::readFile;
using testing::sendDatagram;

using namespace std::chrono_literals;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(HeadlessRunner, RunsStreamsLogsAndWritesItsFiles)
{
    const fs::path dir = fs::temp_directory_path() / ("ocu_headless_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "store");
    const fs::path binary = dir / "ocumetra-headless";
    fs::copy_file(OCU_HEADLESS_BINARY, binary);

    // A settings file for the simulated camera: a small fast region and free ports.
    OcuParam settings;
    settings.camera.SerialNumber = "SIM-0001";
    settings.camera.DeviceModelName = "Ocumetra Simulated Eye Camera 1440x1080";
    settings.camera.w = 320;
    settings.camera.h = 240;
    settings.camera.OffsetX = 560;
    settings.camera.OffsetY = 420;
    settings.camera.AcquisitionFrameRate = 200.0;
    settings.dac.failuremode = L"ZERO";
    const int tcpPort = freePort(SOCK_STREAM);
    const int udpIntPort = freePort(SOCK_DGRAM);
    const int udpStrPort = freePort(SOCK_DGRAM);
    settings.nio = {tcpPort, udpIntPort, udpStrPort};
    {
        std::wofstream out(dir / "setting.xml");
        writeSettingsArchive(out, settings);
    }

    const fs::path stdoutFile = dir / "stdout.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::setenv("OCUMETRA_STORE", (dir / "store").c_str(), 1);
        ::execl(binary.c_str(), binary.c_str(), "--camera", "0", "--seconds", "5", nullptr);
        std::_Exit(127);
    }

    std::vector<std::string> streamed;
    {
        LoopbackClient client;
        ASSERT_EQ(client.connectWithin(tcpPort, 20s), 0);
        ASSERT_TRUE(client.send("hello\n"));
        EXPECT_EQ(client.read(5), "world");
        ASSERT_TRUE(client.send("start\n"));
        const std::string stream = client.read(40 * 35);
        streamed = lines(stream);
        client.send("calibration 1.5, 2, 3, 4\n");
        sendDatagram(udpIntPort, std::string("\x00\x00\x01\x02", 4));
        sendDatagram(udpStrPort, "trial,1\nstart");
        client.send("stop\n");
        std::this_thread::sleep_for(300ms); // let the server log before the run ends
    }

    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 300 && done == 0; ++i) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) {
            std::this_thread::sleep_for(100ms);
        }
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "ocumetra-headless did not stop after --seconds 5";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The stream: "%8.3f,%6.2f,%6.2f,%6.2f,%6.2f\n" lines.
    ASSERT_GE(streamed.size(), 30u);
    const std::regex lineFormat(R"( *-?\d+\.\d{3},( *-?\d+\.\d{2},){3} *-?\d+\.\d{2})");
    for (std::size_t i = 0; i + 1 < streamed.size(); ++i) {
        EXPECT_TRUE(std::regex_match(streamed[i], lineFormat)) << streamed[i];
    }

    // Status lines once per second.
    const std::vector<std::string> out = lines(readFile(stdoutFile));
    const std::regex statusFormat(
        R"(t=\d+\.\d frames=\d+ fps=\d+ dropped=\d+ pupil=[01] x=-?\d+\.\d+ y=-?\d+\.\d+ )"
        R"(unit=\d calib=\d/\d/\d tcp=(waiting|connected|streaming) )"
        R"(dac=-?\d+\.\d+,-?\d+\.\d+,-?\d+\.\d+,-?\d+\.\d+)"
        R"(( priority=(SCHED_FIFO:\d+|nice:-?\d+|normal))?)");
    int statusLines = 0;
    for (const std::string& line : out) {
        if (line.rfind("t=", 0) == 0) {
            ++statusLines;
            EXPECT_TRUE(std::regex_match(line, statusFormat)) << line;
        }
    }
    EXPECT_GE(statusLines, 3);

    // The data files of this run.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "store")) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    auto find = [&](const std::string& suffix) -> fs::path {
        for (const fs::path& f : files) {
            const std::string name = f.filename().string();
            if (name.size() == 6 + suffix.size() && name.compare(6, suffix.size(), suffix) == 0) {
                return f;
            }
        }
        return {};
    };
    const fs::path gaze = find(".csv");
    ASSERT_FALSE(gaze.empty());
    const std::vector<std::string> gazeRows = lines(readFile(gaze));
    ASSERT_GT(gazeRows.size(), 100u);
    EXPECT_EQ(gazeRows[0], "time,x,y,pupil,openratio,method,mode,Frame,Counter");
    EXPECT_EQ(gazeRows[1].rfind("0.000000,", 0), 0u) << gazeRows[1];

    const fs::path ui = find("ui.csv");
    ASSERT_FALSE(ui.empty());
    EXPECT_NE(readFile(ui).find(",258,"), std::string::npos) << readFile(ui);

    const fs::path us = find("us.csv");
    ASSERT_FALSE(us.empty());
    EXPECT_NE(readFile(us).find("\"trial,1\nstart\""), std::string::npos) << readFile(us);

    const fs::path cal = find("cal.csv");
    ASSERT_FALSE(cal.empty());
    EXPECT_EQ(lines(readFile(cal)).size(), 2u);

    EXPECT_TRUE(find("dev.csv").empty()) << "development data is off by default";
    EXPECT_TRUE(fs::exists(dir / "setting.xml"));
    if (!HasFailure()) {
        fs::remove_all(dir);
    }
}

} // namespace
} // namespace ocu
