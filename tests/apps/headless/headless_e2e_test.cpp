// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-headless end to end on the simulated camera: status lines, the TCP stream,
// UDP events and the data files of one short run.
#include "tests/support/child_process.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/loopback_client.h"
#include "tests/support/tracker_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace ocu {
namespace {

using testing::copyProgramInto;
using testing::LoopbackClient;
using testing::readFile;
using testing::sendDatagram;
using testing::simulatedCameraSettings;
using testing::textLines;
using testing::waitUntil;
using testing::writeSettingsFile;

using namespace std::chrono_literals;

// Starts a private copy of the program for a five-second run, talks to it over TCP and UDP while
// it runs, then waits for its exit and checks what it left behind. The binary, settings, captured
// output and data store share one temporary folder. The events must reach the program before its
// time is up, so the test polls the growing store files for them before the client goes out of
// scope. Output and data files are judged only after the exit, when the program no longer writes
// to them.
TEST(HeadlessRunner, RunsStreamsLogsAndWritesItsFiles)
{
    const fs::path dir = fs::temp_directory_path() / ("ocu_headless_" + std::to_string(::getpid()));
    const fs::path binary = copyProgramInto(dir, OCU_HEADLESS_BINARY);
    fs::create_directories(dir / "store");

    // A settings file for the simulated camera: a small fast region and free ports.
    const OcuParam settings = simulatedCameraSettings(200.0);
    const int tcpPort = settings.nio.tcp_port;
    const int udpIntPort = settings.nio.udp_int_port;
    const int udpStrPort = settings.nio.udp_str_port;
    writeSettingsFile(dir, settings);

    const fs::path stdoutFile = dir / "stdout.txt";
    testing::ChildProcess runner;
    ASSERT_TRUE(
        runner.start(testing::ChildOptions({binary.string(), "--camera", "0", "--seconds", "5"})
                         .env("OCUMETRA_STORE", (dir / "store").string())
                         .out(testing::ChildStream::toFile(stdoutFile))));

    // The text of the store's files (finished or still being written) whose names hold
    // `part`.
    const auto stored = [&](const std::string& part) {
        std::string text;
        std::error_code ec;
        // The program adds files during this walk, so an error ends the loop instead of throwing;
        // a polling caller simply gets less text and tries again.
        for (auto it = fs::recursive_directory_iterator(dir / "store", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Compares only the characters from position 6 on, so a longer name that merely begins
            // with the part there also counts. The size check comes first because compare throws
            // when its start lies past the end.
            if (name.size() > 6 && name.compare(6, part.size(), part) == 0) {
                text += readFile(it->path());
            }
        }
        return text;
    };

    std::vector<std::string> streamed;
    {
        LoopbackClient client;
        ASSERT_EQ(client.connectWithin(tcpPort, 20s), 0);
        ASSERT_TRUE(client.send("hello\n"));
        EXPECT_EQ(client.read(5), "world");
        ASSERT_TRUE(client.send("start\n"));
        // A line at minimum width takes 8 + 4 * 7 + 1 = 37 bytes, so these 1400 bytes hold 37
        // whole lines and a piece of another, above the 30 required below.
        const std::string stream = client.read(40 * 35);
        streamed = textLines(stream);
        client.send("calibration 1.5, 2, 3, 4\n");
        // The explicit length keeps the leading zero bytes, which would otherwise end the string
        // at once. Read high byte first, the value is 1 * 256 + 2 = 258, the number searched for
        // in the ui.csv file.
        sendDatagram(udpIntPort, std::string("\x00\x00\x01\x02", 4));
        sendDatagram(udpStrPort, "trial,1\nstart");
        client.send("stop\n");
        // The server has taken the three events once its files hold them.
        EXPECT_TRUE(waitUntil(
            [&] {
                return stored("ui.csv").find(",258,") != std::string::npos &&
                       stored("us.csv").find("trial,1") != std::string::npos &&
                       textLines(stored("cal.csv")).size() >= 2;
            },
            20s));
    }

    const int status = runner.waitOrKill(30s);
    ASSERT_NE(status, testing::ChildProcess::kKilledAtDeadline)
        << "ocumetra-headless did not stop after --seconds 5";
    EXPECT_EQ(status, 0);

    // The stream: "%8.3f,%6.2f,%6.2f,%6.2f,%6.2f\n" lines.
    ASSERT_GE(streamed.size(), 30u);
    const std::regex lineFormat(R"( *-?\d+\.\d{3},( *-?\d+\.\d{2},){3} *-?\d+\.\d{2})");
    // The last line is skipped because the read ends at a byte count and may cut it short.
    for (std::size_t i = 0; i + 1 < streamed.size(); ++i) {
        EXPECT_TRUE(std::regex_match(streamed[i], lineFormat)) << streamed[i];
    }

    // Status lines once per second.
    const std::vector<std::string> out = textLines(readFile(stdoutFile));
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
            // The exact length keeps the suffixes apart: ".csv" needs a 10-character name, so a
            // 12-character one ending in "ui.csv" is not taken for the gaze file.
            if (name.size() == 6 + suffix.size() && name.compare(6, suffix.size(), suffix) == 0) {
                return f;
            }
        }
        return {};
    };
    const fs::path gaze = find(".csv");
    ASSERT_FALSE(gaze.empty());
    const std::vector<std::string> gazeRows = textLines(readFile(gaze));
    ASSERT_GT(gazeRows.size(), 100u);
    EXPECT_EQ(gazeRows[0], "time,x,y,pupil,openratio,method,mode,Frame,Counter");
    EXPECT_EQ(gazeRows[1].rfind("0.000000,", 0), 0u) << gazeRows[1];

    const fs::path ui = find("ui.csv");
    ASSERT_FALSE(ui.empty());
    EXPECT_NE(readFile(ui).find(",258,"), std::string::npos) << readFile(ui);

    const fs::path us = find("us.csv");
    ASSERT_FALSE(us.empty());
    // The comma and line break inside the message must stay in one quoted field, not split it into
    // columns or rows.
    EXPECT_NE(readFile(us).find("\"trial,1\nstart\""), std::string::npos) << readFile(us);

    const fs::path cal = find("cal.csv");
    ASSERT_FALSE(cal.empty());
    EXPECT_EQ(textLines(readFile(cal)).size(), 2u);

    EXPECT_TRUE(find("dev.csv").empty()) << "development data is off by default";
    EXPECT_TRUE(fs::exists(dir / "setting.xml"));
    // A failed run leaves its folder in place for inspection, and so does a failed ASSERT, which
    // returns before this point.
    if (!HasFailure()) {
        fs::remove_all(dir);
    }
}

} // namespace
} // namespace ocu
