// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-headless with a camera that stops delivering frames, and with a stream buffer
// count of 0 in its settings: it still stops on SIGINT and writes its settings and data
// files. The capture thread used to wait for a frame without time-out and shutdown
// joined it first, so the runner never exited and the session was lost.
#include "settings/settings_archive.h"
#include "settings/settings_groups.h"
#include "tests/support/loopback_and_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
using testing::readFile;

using namespace std::chrono_literals;

// The status lines ("t=...") written so far.
std::vector<std::string> statusLines(const fs::path& stdoutFile)
{
    std::vector<std::string> out;
    std::istringstream in(readFile(stdoutFile));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("t=", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

long framesOf(const std::string& statusLine)
{
    std::smatch m;
    if (!std::regex_search(statusLine, m, std::regex(R"( frames=(\d+) )"))) {
        return -1;
    }
    return std::stol(m[1].str());
}

struct StallCase
{
    const char* name;
    const char* stallAfter; // OCUMETRA_SIM_STALL_AFTER; null: the camera never stalls
    std::int64_t bufferCount;
    bool framesExpected; // some frames before the stall
};

class HeadlessStall : public ::testing::TestWithParam<StallCase>
{
};

TEST_P(HeadlessStall, StopsOnSigintAndWritesItsFiles)
{
    const StallCase& c = GetParam();
    const fs::path dir = fs::temp_directory_path() /
                         ("ocu_headless_stall_" + std::to_string(::getpid()) + "_" + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir / "store");
    const fs::path binary = dir / "ocumetra-headless";
    fs::copy_file(OCU_HEADLESS_BINARY, binary);

    OcuParam settings;
    settings.camera.SerialNumber = "SIM-0001";
    settings.camera.DeviceModelName = "Ocumetra Simulated Eye Camera 1440x1080";
    settings.camera.w = 320;
    settings.camera.h = 240;
    settings.camera.OffsetX = 560;
    settings.camera.OffsetY = 420;
    settings.camera.AcquisitionFrameRate = 200.0;
    settings.camera.StreamBufferCount = c.bufferCount;
    settings.dac.failuremode = L"ZERO";
    settings.nio = {freePort(SOCK_STREAM), freePort(SOCK_DGRAM), freePort(SOCK_DGRAM)};
    {
        std::wofstream out(dir / "setting.xml");
        writeSettingsArchive(out, settings);
    }
    const auto writtenBefore = fs::last_write_time(dir / "setting.xml");

    const fs::path stdoutFile = dir / "stdout.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::setenv("OCUMETRA_STORE", (dir / "store").c_str(), 1);
        if (c.stallAfter != nullptr) {
            ::setenv("OCUMETRA_SIM_STALL_AFTER", c.stallAfter, 1);
        } else {
            ::unsetenv("OCUMETRA_SIM_STALL_AFTER");
        }
        ::execl(binary.c_str(), binary.c_str(), "--camera", "0", nullptr);
        std::_Exit(127);
    }

    // Running, and with a stalling camera stalled: two status lines with the same frame
    // count, so the capture thread waits for a frame when the signal comes.
    const auto settled = [&] {
        const std::vector<std::string> lines = statusLines(stdoutFile);
        if (lines.size() < 2) {
            return false;
        }
        const long last = framesOf(lines.back());
        const long before = framesOf(lines[lines.size() - 2]);
        return c.stallAfter != nullptr ? last == before : last > 0;
    };
    bool running = false;
    for (int i = 0; i < 300 && !running; ++i) {
        running = settled();
        if (!running) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ::kill(pid, SIGINT);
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
        FAIL() << "ocumetra-headless did not stop on SIGINT within 30 s";
    }
    ASSERT_TRUE(running) << "no status lines:\n" << readFile(stdoutFile);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::vector<std::string> shown = statusLines(stdoutFile);
    const long frames = framesOf(shown.back());
    if (c.framesExpected) {
        EXPECT_GT(frames, 0) << shown.back();
    } else {
        EXPECT_EQ(frames, 0) << shown.back();
    }

    // The settings were saved and the data files written, each named on standard output.
    EXPECT_GE(fs::last_write_time(dir / "setting.xml"), writtenBefore);
    OcuParam saved;
    {
        std::wifstream in(dir / "setting.xml");
        readSettingsArchive(in, saved);
    }
    EXPECT_GE(saved.camera.StreamBufferCount, 1) << "a count that cannot work is not kept";
    const std::string out = readFile(stdoutFile);
    std::size_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "store")) {
        if (entry.is_regular_file()) {
            ++written;
            EXPECT_NE(out.find("wrote " + entry.path().string()), std::string::npos)
                << entry.path();
        }
    }
    EXPECT_GT(written, 0u) << out;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Camera, HeadlessStall,
                         ::testing::Values(StallCase{"NoFirstFrame", "0", 10, false},
                                           StallCase{"StallMidRun", "300", 10, true},
                                           StallCase{"StreamBufferCountZero", nullptr, 0, true}),
                         [](const ::testing::TestParamInfo<StallCase>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace ocu
