// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-headless on bad ground: a damaged settings file, a data disk that fills up
// while eye video is recorded, a recording that is damaged or has junk after its end.
// Each run is a copy of the program in a folder of its own.
#include "output/recording/video_codec.h"
#include "settings/settings_archive.h"
#include "settings/settings_groups.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/tracker_folder.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace ocu {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::textLines;

// The exit status of a child that could not enter a network namespace of its own.
constexpr int kNoPrivateNetwork = 125;

struct RunResult
{
    int status = -1; // exit status; -1 when it did not end in time
    std::string out; // standard output and error
};

// Runs `binary` with OCUMETRA_STORE=store and `args`, waiting at most `limit`. With
// `privateNetwork` the program runs in a network namespace of its own, where the
// default ports it falls back to (a settings file that cannot be read gives them) reach
// nobody; status kNoPrivateNetwork when the system refuses one.
RunResult runHeadless(const fs::path& binary, const fs::path& store, std::vector<std::string> args,
                      bool privateNetwork = false, std::chrono::seconds limit = 60s)
{
    const fs::path outFile = binary.parent_path() / "run.out";
    std::vector<std::string> argv{binary.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ChildOptions options(std::move(argv));
    options.env("OCUMETRA_STORE", store.string())
        .out(testing::ChildStream::toFile(outFile))
        .err(testing::ChildStream::toStandardOutput());
    if (privateNetwork) {
        options.beforeExec([] {
            if (::unshare(CLONE_NEWNET) != 0) {
                std::_Exit(kNoPrivateNetwork);
            }
        });
    }
    testing::ChildProcess runner(options);
    RunResult run;
    run.status = runner.waitOrKill(limit);
    run.out = readFile(outFile);
    return run;
}

// The one file under `folder` whose name is six digits and `suffix`.
fs::path dataFile(const fs::path& folder, const std::string& suffix)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.size() == 6 + suffix.size() &&
            name.compare(6, suffix.size(), suffix) == 0) {
            return it->path();
        }
    }
    return {};
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class HeadlessFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("ocu_headless_faults_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        binary = testing::copyProgramInto(dir, OCU_HEADLESS_BINARY);
        fs::create_directories(dir / "store");
    }
    void TearDown() override
    {
        if (mounted) {
            ::umount2((dir / "store").c_str(), MNT_DETACH);
        }
        if (!HasFailure()) {
            fs::remove_all(dir);
        }
    }

    // Settings of the simulated camera's own identity on free loopback ports.
    static OcuParam settings()
    {
        OcuParam s = testing::simulatedCameraSettings(60.0);
        s.output.IsSave = true;
        return s;
    }
    void writeSettings(const OcuParam& s) { testing::writeSettingsFile(dir, s); }
    std::string settingsText() const { return readFile(dir / "setting.xml"); }

    fs::path dir;
    fs::path binary;
    bool mounted = false;
};

// The frame rate element of a settings text ("" when there is none).
std::string frameRateElement(const std::string& xml)
{
    const auto at = xml.find("<AcquisitionFrameRate>");
    if (at == std::string::npos) {
        return "";
    }
    return xml.substr(at, xml.find('<', at + 1) - at);
}

// Fault: any settings file the tracker could not read (and a frame rate of 0 or below
// in one it could) ran the simulated camera at 1 frame per second instead of its 60, and
// the shutdown saved that over the user's file, so every later start ran at 1 fps with
// no message at all. Now the camera keeps its own rate, the damaged file is kept beside a
// fresh one, the message names the cause, and a second start runs at 60 without a word.
TEST_F(HeadlessFaults, ADamagedSettingsFileLeavesTheCameraAtItsOwnFrameRate)
{
    struct Case
    {
        const char* why;
        std::function<std::string(const std::string&)> damage;
        const char* cause; // a piece of standard error
        bool unreadable;   // kept aside; the defaults (ports too) stand in
    };
    auto replaced = [](std::string from, std::string to) {
        return [=](const std::string& good) {
            std::string bad = good;
            const auto at = bad.find(from);
            if (at != std::string::npos) {
                bad.replace(at, from.size(), to);
            }
            return bad;
        };
    };
    const Case cases[] = {
        {"truncated", [](const std::string& good) { return good.substr(0, good.size() / 2); },
         "could not be read (element ", true},
        {"not XML", [](const std::string&) { return std::string("rate=60\n"); },
         "could not be read (the archive header", true},
        {"nan", replaced("<ExposureTime>1.00000000000000000e+03<", "<ExposureTime>nan<"),
         "could not be read (element SPINNAKER_CAMERA_PARAM/ExposureTime", true},
        {"inf",
         replaced("<AcquisitionFrameRate>6.00000000000000000e+01<", "<AcquisitionFrameRate>inf<"),
         "could not be read (element SPINNAKER_CAMERA_PARAM/AcquisitionFrameRate", true},
        {"frame rate 0",
         replaced("<AcquisitionFrameRate>6.00000000000000000e+01<", "<AcquisitionFrameRate>0<"),
         "AcquisitionFrameRate: 0 is not above 0; the camera's own value 60 is used", false},
        {"frame rate -60",
         replaced("<AcquisitionFrameRate>6.00000000000000000e+01<", "<AcquisitionFrameRate>-60<"),
         "AcquisitionFrameRate: -60 is not above 0; the camera's own value 60 is used", false},
    };
    const std::string sixty = "<AcquisitionFrameRate>6.00000000000000000e+01";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind("setting.xml", 0) == 0) {
                fs::remove(entry.path());
            }
        }
        writeSettings(settings());
        const std::string bad = c.damage(settingsText());
        ASSERT_NE(bad, settingsText());
        std::ofstream(dir / "setting.xml", std::ios::binary | std::ios::trunc) << bad;

        const RunResult first =
            runHeadless(binary, dir / "store", {"--seconds", "1.5"}, c.unreadable);
        if (first.status == kNoPrivateNetwork) {
            GTEST_SKIP() << "no network namespace of its own for a run on the default ports "
                            "(needs root); the settings store's own test covers these files";
        }
        ASSERT_EQ(first.status, 0) << first.out;
        EXPECT_TRUE(contains(first.out, c.cause)) << first.out;
        // The camera parameter dump at start and the file saved at the end both hold the
        // camera's own 60 frames per second.
        EXPECT_TRUE(contains(first.out, "AcquisitionFrameRate        : 60\n")) << first.out;
        EXPECT_EQ(frameRateElement(settingsText()), sixty);
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind("setting.xml.bad-", 0) == 0) {
                aside.push_back(entry.path());
            }
        }
        if (c.unreadable) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(readFile(aside[0]), bad) << "the user's file, byte for byte";
            EXPECT_TRUE(contains(first.out, "kept as " + aside[0].string())) << first.out;
            EXPECT_FALSE(contains(first.out, "another camera")) << first.out;
        } else {
            EXPECT_TRUE(aside.empty()) << "a readable file is not moved";
        }

        const RunResult second =
            runHeadless(binary, dir / "store", {"--seconds", "1"}, c.unreadable);
        ASSERT_EQ(second.status, 0) << second.out;
        EXPECT_TRUE(contains(second.out, "AcquisitionFrameRate        : 60\n")) << second.out;
        EXPECT_FALSE(contains(second.out, "Ocumetra Error Message")) << second.out;
        EXPECT_FALSE(contains(second.out, "camera set-up")) << second.out;
        EXPECT_EQ(frameRateElement(settingsText()), sixty);
    }
}

// Fault: on a 2 MB data disk the eye video took all the space, the gaze file kept 125 of
// 483 rows and an empty eye.csv was reported as written. The video now stops first, with
// a message and its part kept, and every gaze row is written.
TEST_F(HeadlessFaults, EyeVideoStopsBeforeTheDiskFillsAndTheGazeRowsGoOn)
{
    if (!videoCodecsAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    const fs::path store = dir / "store";
    if (::mount("tmpfs", store.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0) {
        GTEST_SKIP() << "cannot mount a 2 MB tmpfs for the data disk (needs root): "
                     << std::strerror(errno);
    }
    mounted = true;
    OcuParam s = settings();
    s.output.VideoMinFreeMB = 1; // of the 2 MB
    writeSettings(s);

    const RunResult run = runHeadless(binary, store, {"--record-video", "--seconds", "4"});
    // The video is incomplete, so the run says so in its status.
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_TRUE(contains(run.out, "Eye video stopped: only 0 MB free on the disk of " +
                                      (store / "Ocumet").string()))
        << run.out;
    EXPECT_TRUE(contains(run.out, "kept as far as it got")) << run.out;

    // Every frame the run processed has its gaze row: the rows count from 0 without a
    // gap and reach the frames of the last status line.
    const fs::path gaze = dataFile(store, ".csv");
    ASSERT_FALSE(gaze.empty()) << run.out;
    const auto rows = textLines(readFile(gaze));
    ASSERT_GT(rows.size(), 1u);
    EXPECT_EQ(rows[0], "time,x,y,pupil,openratio,method,mode,Frame,Counter");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::string counter = rows[i].substr(rows[i].rfind(',') + 1);
        ASSERT_EQ(counter, std::to_string(i - 1)) << "row " << i;
    }
    long long lastStatusFrames = 0;
    for (const std::string& line : textLines(run.out)) {
        const auto at = line.find(" frames=");
        if (line.rfind("t=", 0) == 0 && at != std::string::npos) {
            lastStatusFrames = std::stoll(line.substr(at + 8));
        }
    }
    EXPECT_GT(lastStatusFrames, 100) << "the run went on after the video stopped";
    EXPECT_GE(static_cast<long long>(rows.size()) - 1, lastStatusFrames);
    EXPECT_TRUE(contains(run.out, "wrote " + gaze.string())) << run.out;

    // The part of the video is kept and named as a part; nothing empty is named written.
    const fs::path video = dataFile(store, "eye.mkv");
    const fs::path side = dataFile(store, "eye.csv");
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(side.empty());
    EXPECT_GT(fs::file_size(video), 0u);
    const auto sideRows = textLines(readFile(side));
    ASSERT_GT(sideRows.size(), 1u) << "the part holds frames";
    EXPECT_LT(sideRows.size(), rows.size()) << "the video stopped before the run did";
    EXPECT_TRUE(contains(run.out, "wrote part of " + video.string())) << run.out;
    EXPECT_TRUE(contains(run.out, "wrote part of " + side.string())) << run.out;
}

// Replay exit statuses: 0 when the whole recording played, 4 when the replay stopped
// early on a damaged frame or on frames out of order, 2 when it cannot be played at all.
TEST_F(HeadlessFaults, AReplayThatStopsEarlyExitsWithFour)
{
    if (!videoCodecsAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    writeSettings(settings());
    const RunResult record =
        runHeadless(binary, dir / "store", {"--record-video", "--seconds", "2"});
    ASSERT_EQ(record.status, 0) << record.out;
    const fs::path video = dataFile(dir / "store", "eye.mkv");
    ASSERT_FALSE(video.empty()) << record.out;
    const std::string bytes = readFile(video);
    const std::string sideText = readFile(fs::path(video).replace_extension(".csv"));

    struct Case
    {
        const char* name;
        std::function<std::string()> videoBytes;
        bool withSide;
        int status;
        const char* said; // a piece of the output
    };
    const Case cases[] = {
        {"whole", [&] { return bytes; }, true, 0, "capture ended"},
        {"damaged inside a frame",
         [&] {
             std::string b = bytes;
             for (std::size_t i = b.size() * 3 / 4; i < b.size() * 3 / 4 + 64; ++i) {
                 b[i] = '\x5a';
             }
             return b;
         },
         true, 4, "replay stopped early: "},
        {"its second half appended, no side file",
         [&] { return bytes + bytes.substr(bytes.size() / 2); }, false, 4, "goes back in time"},
        {"not a video", [] { return std::string("junk"); }, true, 2, "Matroska"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = dir / "copy" / "eye.mkv";
        fs::remove_all(copy.parent_path());
        fs::create_directories(copy.parent_path());
        std::ofstream(copy, std::ios::binary) << c.videoBytes();
        if (c.withSide) {
            std::ofstream(fs::path(copy).replace_extension(".csv"), std::ios::binary) << sideText;
        }
        const fs::path store = dir / ("replay-" + std::to_string(&c - cases));
        fs::create_directories(store);
        const RunResult run = runHeadless(binary, store, {"--replay", copy.string(), "--unpaced"});
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_TRUE(contains(run.out, c.said)) << run.out;
    }
}

} // namespace
} // namespace ocu
