// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-headless with an unlucky console and a busy port: a standard output that
// nobody reads, and a TCP port held by another program at start-up.
#include "settings/settings_archive.h"
#include "settings/settings_groups.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/loopback_client.h"
#include "tests/support/tracker_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace ocu {
namespace {

using testing::loopback;
using testing::LoopbackClient;
using testing::readFile;
using testing::sendDatagram;
using testing::waitUntil;

using namespace std::chrono_literals;

// A socket bound to a free loopback port (listening when TCP), held until closed.
struct HeldPort
{
    explicit HeldPort(int type)
    {
        // Close-on-exec: the runner started from this process must not inherit the port.
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (type == SOCK_STREAM) {
            ::listen(fd, 1);
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~HeldPort() { release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    void release()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    int fd = -1;
    int port = 0;
};

int freePort(int type)
{
    HeldPort held(type);
    return held.port;
}

// Connects (trying for up to 20 s), sends "hello" and returns what came back within
// 5 s: "world" when the server's thread is alive.
std::string hello(int port)
{
    LoopbackClient client;
    if (client.connectWithin(port, 20s) != 0) {
        return "(no connection)";
    }
    client.send("hello\n");
    return client.read(5);
}

class HeadlessConsole : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("ocu_headless_console_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        binary = testing::copyProgramInto(dir, OCU_HEADLESS_BINARY);
        fs::create_directories(dir / "store");
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            fs::remove_all(dir);
        }
    }

    // A settings file for the simulated camera with the given ports.
    void writeSettings(int tcpPort, int udpIntPort, int udpStrPort)
    {
        OcuParam settings = testing::simulatedCameraSettings(100.0);
        settings.camera.w = 160;
        settings.camera.h = 120;
        settings.camera.OffsetX = 640;
        settings.camera.OffsetY = 480;
        settings.dac = OcuParam{}.dac;
        settings.nio = {tcpPort, udpIntPort, udpStrPort};
        testing::writeSettingsFile(dir, settings);
    }

    // Starts the runner with standard output on `out` and standard error on a file.
    testing::ChildProcess start(testing::ChildStream out, const char* seconds)
    {
        testing::ChildOptions options({binary.string()});
        if (seconds != nullptr) {
            options.argv.insert(options.argv.end(), {"--seconds", seconds});
        }
        return testing::ChildProcess(options.env("OCUMETRA_STORE", (dir / "store").string())
                                         .out(std::move(out))
                                         .err(testing::ChildStream::toFile(dir / "stderr.txt")));
    }

    fs::path dir;
    fs::path binary;
};

// Fault: with standard output a pipe that nobody reads, the status prints blocked the
// network thread (TCP and UDP stalled) and the main loop, so Ctrl-C was ignored and the
// session was lost.
TEST_F(HeadlessConsole, StandardOutputNobodyReadsDoesNotStopTheNetworkOrCtrlC)
{
    const int tcpPort = freePort(SOCK_STREAM);
    const int udpStrPort = freePort(SOCK_DGRAM);
    writeSettings(tcpPort, freePort(SOCK_DGRAM), udpStrPort);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    testing::ChildProcess runner = start(testing::ChildStream::toDescriptor(fds[1]), nullptr);
    ASSERT_TRUE(runner.running());
    ::close(fds[1]); // the read end stays open and unread until the end

    ASSERT_EQ(hello(tcpPort), "world") << "the runner did not come up";
    // Each datagram prints a distinct status line of about 150 bytes: 1500 of them are
    // more than three times what the pipe holds.
    const std::string body(120, 'u');
    for (int i = 0; i < 1500; ++i) {
        sendDatagram(udpStrPort, std::to_string(i) + body);
        if (i % 100 == 99) {
            // Paces the sender: the kernel's buffer would drop a burst.
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(hello(tcpPort), "world") << "the network thread is stuck on the console";

    runner.signal(SIGINT);
    const int status = runner.waitOrKill(30s);
    ::close(fds[0]);
    EXPECT_EQ(status, 0) << "Ctrl-C must end the run (-1: it had to be killed)";
    bool wroteStrings = false;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "store")) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 6 && name.substr(6) == "us.csv") {
            wroteStrings = readFile(entry.path()).find("1499" + body) != std::string::npos;
        }
    }
    EXPECT_TRUE(wroteStrings) << "the last datagram reached the string events file";
}

// Fault: a TCP port held by another program at start-up was never tried again, and the
// status line said tcp=waiting.
TEST_F(HeadlessConsole, BusyTcpPortShowsOffAndIsTakenOnceFree)
{
    HeldPort taken(SOCK_STREAM);
    writeSettings(taken.port, freePort(SOCK_DGRAM), freePort(SOCK_DGRAM));
    const fs::path stdoutFile = dir / "stdout.txt";
    testing::ChildProcess runner = start(testing::ChildStream::toFile(stdoutFile), "8");
    ASSERT_TRUE(runner.running());
    const auto shown = [&](const std::string& part) {
        return [&stdoutFile, part] { return readFile(stdoutFile).find(part) != std::string::npos; };
    };

    // Until a status line says tcp=off (the runner is up, the port still held).
    EXPECT_TRUE(waitUntil(shown("tcp=off"), 20s)) << readFile(stdoutFile);
    taken.release();
    // Connect only once the runner says it listens: connecting to a free port of the
    // ephemeral range in a loop can connect the socket to itself and take the port.
    const std::string waiting =
        "network tcp: Waiting for client (" + std::to_string(taken.port) + ")";
    ASSERT_TRUE(waitUntil(shown(waiting), 20s)) << "the port was not taken once free\n"
                                                << readFile(stdoutFile);
    EXPECT_EQ(hello(taken.port), "world");
    EXPECT_EQ(runner.waitOrKill(30s), 0);
}

} // namespace
} // namespace ocu
