// SPDX-License-Identifier: GPL-3.0-or-later
// The data files of ocumetra-headless end to end on the simulated camera: a run killed
// with SIGKILL and recovered by the next start, and stores that cannot be written.
#include "output/recording/run_description.h"
#include "settings/settings_archive.h"
#include "settings/settings_groups.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/loopback_client.h"
#include "tests/support/tracker_folder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace ocu {
namespace {

using testing::LoopbackClient;
using testing::readFile;
using testing::sendDatagram;

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) {
        out.push_back(item);
    }
    return out;
}

// One ocumetra-headless process in a folder of its own, on the simulated camera.
class HeadlessRun
{
public:
    explicit HeadlessRun(const std::string& name)
    {
        dir =
            fs::temp_directory_path() / ("ocu_rec_e2e_" + name + "_" + std::to_string(::getpid()));
        binary = testing::copyProgramInto(dir, OCU_HEADLESS_BINARY);
        ::chmod(dir.c_str(), 0755);
        settings = testing::simulatedCameraSettings(200.0);
        store = dir / "store";
    }

    // Starts the tracker; `childSetup` runs in the child just before exec.
    void start(const std::vector<std::string>& args, const std::function<void()>& childSetup = {})
    {
        testing::writeSettingsFile(dir, settings);
        ::chmod((dir / "setting.xml").c_str(), 0644);
        ++runs;
        outFile = dir / ("stdout" + std::to_string(runs) + ".txt");
        errFile = dir / ("stderr" + std::to_string(runs) + ".txt");
        std::vector<std::string> argv{binary.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(process.start(testing::ChildOptions(std::move(argv))
                                      .env("OCUMETRA_STORE", store.string())
                                      .out(testing::ChildStream::toFile(outFile))
                                      .err(testing::ChildStream::toFile(errFile))
                                      .beforeExec(childSetup)));
    }

    // The exit status, or -1 after 30 s (the process is then killed).
    int wait() { return process.waitOrKill(30s); }

    void kill9() { process.kill(); }

    std::vector<fs::path> storeFiles() const
    {
        std::vector<fs::path> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(store, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) {
                files.push_back(it->path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    fs::path storeFileEndingIn(const std::string& end) const
    {
        for (const fs::path& f : storeFiles()) {
            if (f.filename().string().ends_with(end)) {
                return f;
            }
        }
        return {};
    }

    int statusLines() const
    {
        int count = 0;
        for (const std::string& line : split(readFile(outFile), '\n')) {
            count += line.rfind("t=", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    fs::path dir;
    fs::path binary;
    fs::path store;
    fs::path outFile;
    fs::path errFile;
    OcuParam settings;
    testing::ChildProcess process;
    int runs = 0;
};

// Whether a user other than the owner can reach `folder` (every folder above it lets
// others pass).
bool othersCanEnter(fs::path folder)
{
    for (; !folder.empty(); folder = folder.parent_path()) {
        struct stat info
        {
        };
        if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (folder == folder.root_path()) {
            break;
        }
    }
    return true;
}

struct GazeRow
{
    double time;
    double x, y, pupil, openRatio;
    long long counter;
};

std::vector<GazeRow> gazeRows(const std::string& text)
{
    std::vector<GazeRow> rows;
    const auto lines = split(text, '\n');
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = split(lines[i], ',');
        if (f.size() != 9) {
            ADD_FAILURE() << "row " << i << ": " << lines[i];
            continue;
        }
        rows.push_back({std::stod(f[0]), std::stod(f[1]), std::stod(f[2]), std::stod(f[3]),
                        std::stod(f[4]), std::stoll(f[8])});
    }
    return rows;
}

// The kill test: every row streamed a second before the kill, and every event sent by
// then, must be in the files the next start recovers.
TEST(RecordingEndToEnd, SigkillLosesAtMostTheLastSecond)
{
    HeadlessRun run("kill");
    run.settings.output.IsSaveDev = true;
    fs::create_directories(run.store);
    run.start({"--camera", "0"});

    struct Streamed
    {
        SteadyTime at;
        std::string line;
    };
    std::vector<Streamed> streamed;
    std::vector<std::pair<SteadyTime, int>> intsSent;
    std::vector<std::pair<SteadyTime, std::string>> stringsSent;
    std::vector<std::pair<SteadyTime, int>> calibrationsSent;
    SteadyTime killAt;
    {
        LoopbackClient client;
        ASSERT_EQ(client.connectWithin(run.settings.nio.tcp_port, 20s), 0);
        client.setReadTimeout(20ms);
        client.send("start\n");
        const SteadyTime begin = std::chrono::steady_clock::now();
        SteadyTime nextEvent = begin;
        int n = 0;
        while (std::chrono::steady_clock::now() - begin < 4s) {
            for (std::string& line : client.pollLines()) {
                streamed.push_back({std::chrono::steady_clock::now(), std::move(line)});
            }
            const SteadyTime now = std::chrono::steady_clock::now();
            if (now >= nextEvent) {
                nextEvent += 150ms;
                ++n;
                sendDatagram(run.settings.nio.udp_int_port,
                             std::string{0, 0, 0, static_cast<char>(n)});
                intsSent.push_back({now, n});
                const std::string text = "event " + std::to_string(n) + ", \"quoted\"\nnext";
                sendDatagram(run.settings.nio.udp_str_port, text);
                stringsSent.push_back({now, text});
                if (n % 4 == 0) {
                    client.send("calibration " + std::to_string(n) + " 2 3 4\n");
                    calibrationsSent.push_back({now, n});
                }
            }
        }
        killAt = std::chrono::steady_clock::now();
        run.kill9();
    }
    ASSERT_GT(streamed.size(), 200u);
    // Only ".part" files after the kill, and the run description, complete and holding
    // what was known at the start.
    const auto left = run.storeFiles();
    ASSERT_FALSE(left.empty());
    fs::path infoFile;
    for (const fs::path& f : left) {
        if (f.filename().string().ends_with("info.json")) {
            infoFile = f;
            continue;
        }
        if (f.filename().string().ends_with("info.json.tmp")) {
            continue; // killed while the description was being rewritten
        }
        EXPECT_TRUE(f.filename().string().ends_with(".csv.part")) << f;
    }
    ASSERT_FALSE(infoFile.empty());
    std::string error;
    const auto info = readRunDescription(infoFile, error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->state, "recording");
    EXPECT_TRUE(info->ended.empty());
    EXPECT_EQ(info->camera.serial, "SIM-0001");
    EXPECT_EQ(info->camera.backend, "simulated");
    EXPECT_EQ(info->camera.width, 320);
    EXPECT_EQ(info->camera.offsetX, 560);
    EXPECT_EQ(info->camera.frameRate, 200.0);
    EXPECT_TRUE(info->firstFrameHostTicks);
    EXPECT_FALSE(info->outputs.empty());
    EXPECT_GT(info->frames, 200);
    EXPECT_EQ(info->started.size(), std::string("2026-12-15T11:17:41.250+01:00").size())
        << info->started;

    // The next start recovers them and says so on standard error.
    run.start({"--camera", "0", "--seconds", "1"});
    EXPECT_EQ(run.wait(), 0);
    const std::string err = readFile(run.errFile);
    EXPECT_NE(err.find("were recovered"), std::string::npos) << err;
    for (const fs::path& f : run.storeFiles()) {
        EXPECT_FALSE(f.filename().string().ends_with(".part")) << f;
    }
    const fs::path gaze = run.storeFileEndingIn("_recovered.csv");
    ASSERT_FALSE(gaze.empty());
    EXPECT_NE(err.find(gaze.filename().string()), std::string::npos) << err;
    const std::string stem = gaze.filename().string().substr(0, 6);

    // Gaze rows: whole, in sequence, and every frame streamed a second before the kill is
    // there with the values the stream showed.
    const std::vector<GazeRow> rows = gazeRows(readFile(gaze));
    ASSERT_FALSE(rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].counter, static_cast<long long>(i));
    }
    std::size_t checked = 0;
    for (const Streamed& s : streamed) {
        if (s.at > killAt - 1s) {
            break;
        }
        const auto f = split(s.line, ',');
        ASSERT_EQ(f.size(), 5u) << s.line;
        const double t = std::stod(f[0]);
        // Several rows may share a camera time (a repeated grab keeps the previous image):
        // one of them is the streamed sample.
        const auto near = [](double a, const std::string& b) {
            return std::abs(a - std::stod(b)) <= 0.005 + 1e-9;
        };
        const bool found = std::any_of(rows.begin(), rows.end(), [&](const GazeRow& r) {
            return std::abs(r.time - t) <= 0.0005 + 1e-9 && near(r.x, f[1]) && near(r.y, f[2]) &&
                   near(r.pupil, f[3]) && near(r.openRatio, f[4]);
        });
        ASSERT_TRUE(found) << "streamed frame missing from the recovered file: " << s.line;
        ++checked;
    }
    EXPECT_GT(checked, 100u);

    // The development file has the same frames, 30 columns each (pupil_size and
    // pupil_agreement last).
    const auto devLines = split(readFile(run.storeFileEndingIn("dev_recovered.csv")), '\n');
    ASSERT_GE(devLines.size(), rows.size() / 2);
    for (const std::string& line : devLines) {
        ASSERT_EQ(std::count(line.begin(), line.end(), ','), 29) << line;
    }

    // Every event sent a second before the kill.
    const std::string ui = readFile(run.storeFileEndingIn("ui_recovered.csv"));
    const std::string us = readFile(run.storeFileEndingIn("us_recovered.csv"));
    const std::string cal = readFile(run.storeFileEndingIn("cal_recovered.csv"));
    std::size_t events = 0;
    for (const auto& [at, value] : intsSent) {
        if (at <= killAt - 1s) {
            EXPECT_NE(ui.find("," + std::to_string(value) + ",127.0.0.1,"), std::string::npos)
                << "integer event " << value;
            ++events;
        }
    }
    for (const auto& [at, text] : stringsSent) {
        if (at <= killAt - 1s) {
            std::string quoted = "\"";
            for (char c : text) {
                quoted += c;
                if (c == '"') {
                    quoted += '"';
                }
            }
            quoted += "\",127.0.0.1,";
            EXPECT_NE(us.find(quoted), std::string::npos) << text;
        }
    }
    for (const auto& [at, value] : calibrationsSent) {
        if (at <= killAt - 1s) {
            EXPECT_NE(cal.find("," + std::to_string(value) + ".000000,2.000000,3.000000,"),
                      std::string::npos)
                << "calibration " << value;
        }
    }
    EXPECT_GT(events, 10u);

    // The second run's own files carry their plain names.
    bool plain = false;
    for (const fs::path& f : run.storeFiles()) {
        const std::string name = f.filename().string();
        plain = plain || (name.size() == 10 && name.ends_with(".csv") && name.substr(0, 6) != stem);
    }
    EXPECT_TRUE(plain) << "the second run's gaze file";
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(run.dir);
    }
}

// A store that cannot be written is told at start-up (or at the failure), the tracker
// runs on, and the exit status says that data files are missing.
TEST(RecordingEndToEnd, StoreThatCannotBeWrittenIsToldAndFailsTheExitStatus)
{
    struct Case
    {
        const char* name;
        const char* told;
        bool partLeft;
        const char* why;
    };
    const Case cases[] = {
        {"file", "is not a folder", false, "OCUMETRA_STORE names a regular file"},
        {"readonly", "cannot be written", false, "a read-only folder"},
        {"full", "File too large", true, "a disk that fills up during the run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HeadlessRun run(c.name);
        std::function<void()> childSetup;
        if (std::string(c.name) == "file") {
            std::ofstream(run.store) << "not a folder";
        } else if (std::string(c.name) == "readonly") {
            if (::geteuid() == 0 && !othersCanEnter(run.dir)) {
                std::printf("skipped: the temporary folder is closed to other users\n");
                continue;
            }
            fs::create_directories(run.store);
            ::chmod(run.store.c_str(), 0555);
            // Root may write anywhere: run the tracker as nobody, for whom the mode holds.
            childSetup = [] {
                if (::geteuid() == 0) {
                    ::setgroups(0, nullptr);
                    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                        std::_Exit(126);
                    }
                }
            };
        } else {
            fs::create_directories(run.store);
            // The kernel's file-size limit stands in for a small disk: a write past 6 kB
            // fails with EFBIG, as a full disk fails with ENOSPC.
            childSetup = [] {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{6'000, 6'000};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            };
        }
        run.start({"--camera", "0", "--seconds", "4"}, childSetup);
        {
            // The tracker answers over the network while the files fail.
            LoopbackClient client;
            ASSERT_EQ(client.connectWithin(run.settings.nio.tcp_port, 20s), 0);
            client.setReadTimeout(20ms);
            client.send("hello\n");
            for (int i = 0; i < 250 && client.unread().find("world") == std::string::npos; ++i) {
                client.pollLines();
            }
            EXPECT_NE(client.unread().find("world"), std::string::npos);
        }
        const int status = run.wait();
        ASSERT_NE(status, 126) << "could not switch to an unprivileged user";
        EXPECT_EQ(status, 3);
        const std::string err = readFile(run.errFile);
        EXPECT_NE(err.find(c.told), std::string::npos) << err;
        EXPECT_NE(err.find("keeps running"), std::string::npos) << err;
        EXPECT_NE(err.find("could not be written completely"), std::string::npos) << err;
        // Told once, however many rounds failed.
        EXPECT_EQ(err.find("keeps running"), err.rfind("keeps running")) << err;
        EXPECT_GE(run.statusLines(), 3) << "the tracker ran on";
        if (c.partLeft) {
            const fs::path part = run.storeFileEndingIn(".csv.part");
            ASSERT_FALSE(part.empty()) << "a file cut short keeps its .part name";
            const std::string text = readFile(part);
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            EXPECT_TRUE(run.storeFileEndingIn("0.csv").empty() &&
                        run.storeFileEndingIn("1.csv").empty())
                << "no complete-looking gaze file";
        } else {
            EXPECT_TRUE(run.storeFiles().empty());
        }
        ::chmod(run.store.c_str(), 0755);
        if (!::testing::Test::HasFailure()) {
            fs::remove_all(run.dir);
        }
    }
}

} // namespace
} // namespace ocu
