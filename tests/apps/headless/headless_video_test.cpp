// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-headless with eye video: a run on the simulated camera recorded with
// --record-video, then replayed with --replay --unpaced, must detect exactly what the
// live run detected, frame for frame; the side file's frames are the gaze file's; the
// replay ends by itself at the end of the recording; a bad recording is refused.
#include "output/recording/video_codec.h"
#include "settings/settings_archive.h"
#include "settings/settings_groups.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/tracker_folder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace ocu {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> fileLines(const fs::path& path)
{
    return testing::textLines(testing::readFile(path));
}

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');) {
        out.push_back(f);
    }
    return out;
}

struct RunResult
{
    int status = -1; // exit status, -1 when it did not end in time
    std::vector<std::string> out;
};

// Runs the copied binary with OCUMETRA_STORE=store (made first unless `makeStore` is
// false) and the arguments, standard output and error into one file beside the binary;
// waits at most `limit`.
RunResult runHeadless(const fs::path& binary, const fs::path& store, std::vector<std::string> args,
                      std::chrono::seconds limit, bool makeStore = true)
{
    if (makeStore) {
        fs::create_directories(store);
    }
    const fs::path outFile = binary.parent_path() / (store.filename().string() + ".out");
    std::vector<std::string> argv{binary.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ChildProcess runner(testing::ChildOptions(std::move(argv))
                                     .env("OCUMETRA_STORE", store.string())
                                     .out(testing::ChildStream::toFile(outFile))
                                     .err(testing::ChildStream::toStandardOutput()));
    RunResult run;
    run.status = runner.waitOrKill(limit);
    run.out = fileLines(outFile);
    return run;
}

// The one file in the store's data folder whose name is six digits and `suffix`.
fs::path dataFile(const fs::path& store, const std::string& suffix)
{
    if (!fs::exists(store)) {
        return {};
    }
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() == 6 + suffix.size() &&
            name.compare(6, suffix.size(), suffix) == 0) {
            return entry.path();
        }
    }
    return {};
}

class HeadlessVideo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!videoCodecsAvailable()) {
            GTEST_SKIP() << "built without FFmpeg";
        }
        dir = fs::temp_directory_path() / ("ocu_headless_video_" + std::to_string(::getpid()));
        binary = testing::copyProgramInto(dir, OCU_HEADLESS_BINARY);

        // A small region, and the development data file on. 3 s at 50 fps hand the
        // recorder fewer frames than its queue holds, so that none can be dropped even
        // when a busy machine leaves its below-normal coding threads no time until the
        // end (a stop codes every frame handed over).
        OcuParam settings = testing::simulatedCameraSettings(50.0);
        settings.output.IsSave = true;
        settings.output.IsSaveDev = true;
        testing::writeSettingsFile(dir, settings);
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            fs::remove_all(dir);
        }
    }

    fs::path dir;
    fs::path binary;
};

// The parameter is the recording switch: FFV1, or the uncompressed option.
class HeadlessVideoCodec : public HeadlessVideo, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(HeadlessVideoCodec, AReplayOfTheRecordingDetectsWhatTheLiveRunDetected)
{
    const RunResult live = runHeadless(binary, dir / "live", {GetParam(), "--seconds", "3"}, 60s);
    ASSERT_EQ(live.status, 0);
    const fs::path video = dataFile(dir / "live", "eye.mkv");
    const fs::path side = dataFile(dir / "live", "eye.csv");
    const fs::path liveDev = dataFile(dir / "live", "dev.csv");
    const fs::path liveGaze = dataFile(dir / "live", ".csv");
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(side.empty());
    ASSERT_FALSE(liveDev.empty());
    ASSERT_FALSE(liveGaze.empty());
    bool sawRecDropped = false;
    for (const std::string& line : live.out) {
        if (line.rfind("t=", 0) == 0) {
            sawRecDropped = sawRecDropped || line.find(" rec_dropped=") != std::string::npos;
        }
    }
    EXPECT_TRUE(sawRecDropped) << "the status line shows the recorder's drops";

    // The side file lists the frames of the gaze file: its frame ids, counted from the
    // first, are the Frame column, and its sequence numbers the Counter column.
    const auto sideRows = fileLines(side);
    const auto gazeRows = fileLines(liveGaze);
    ASSERT_EQ(sideRows.at(0), "frame,camera_time,host_time,sequence");
    ASSERT_EQ(gazeRows.at(0), "time,x,y,pupil,openratio,method,mode,Frame,Counter");
    // Enough frames to compare; a sanitizer build renders far fewer than the 150 of 3 s.
    ASSERT_GT(gazeRows.size(), 20u);
    // A recording without drops holds every processed frame.
    ASSERT_EQ(sideRows.size(), gazeRows.size());
    const long long firstId = std::stoll(fields(sideRows[1])[0]);
    for (std::size_t i = 1; i < sideRows.size(); ++i) {
        const auto s = fields(sideRows[i]);
        const auto g = fields(gazeRows[i]);
        ASSERT_EQ(s.size(), 4u) << sideRows[i];
        ASSERT_EQ(g.size(), 9u) << gazeRows[i];
        EXPECT_EQ(std::stoll(s[0]) - firstId, std::stoll(g[7])) << "row " << i;
        EXPECT_EQ(s[3], g[8]) << "row " << i;
    }

    // The replay plays to the end of the recording and stops by itself.
    const RunResult replay =
        runHeadless(binary, dir / "replay", {"--replay", video.string(), "--unpaced"}, 120s);
    ASSERT_EQ(replay.status, 0);
    bool ended = false;
    for (const std::string& line : replay.out) {
        ended = ended || line == "capture ended";
    }
    EXPECT_TRUE(ended);

    // Detection columns (PupilCenterX to e) and Frame equal row for row. The gaze
    // columns may differ: the passive calibration advances on wall-clock ticks, so the
    // two runs update their eye model at different frames.
    const fs::path replayDev = dataFile(dir / "replay", "dev.csv");
    ASSERT_FALSE(replayDev.empty());
    const auto liveRows = fileLines(liveDev);
    const auto replayRows = fileLines(replayDev);
    ASSERT_EQ(replayRows.size(), liveRows.size());
    ASSERT_EQ(replayRows.at(0), liveRows.at(0));
    const auto header = fields(liveRows[0]);
    ASSERT_EQ(header.size(), 30u);
    ASSERT_EQ(header[2], "PupilCenterX");
    ASSERT_EQ(header[13], "e");
    ASSERT_EQ(header[26], "Frame");
    int pupils = 0;
    for (std::size_t i = 1; i < liveRows.size(); ++i) {
        const auto a = fields(liveRows[i]);
        const auto b = fields(replayRows[i]);
        ASSERT_EQ(a.size(), 30u);
        ASSERT_EQ(b.size(), 30u);
        for (std::size_t c = 2; c <= 13; ++c) {
            EXPECT_EQ(a[c], b[c]) << header[c] << " of row " << i;
        }
        EXPECT_EQ(a[26], b[26]) << "Frame of row " << i;
        pupils += a[2] != "0.000000" ? 1 : 0;
    }
    // The comparison means something only when the live run found pupils.
    EXPECT_GT(pupils, static_cast<int>(liveRows.size()) / 2);
}

INSTANTIATE_TEST_SUITE_P(Headless, HeadlessVideoCodec,
                         ::testing::Values("--record-video", "--record-video-raw"));

TEST_F(HeadlessVideo, ABadRecordingIsRefusedWithItsReason)
{
    const fs::path bad = dir / "broken.mkv";
    std::ofstream(bad) << "this is not a video";
    const RunResult run = runHeadless(binary, dir / "store", {"--replay", bad.string()}, 30s);
    EXPECT_EQ(run.status, 2);
    bool named = false;
    for (const std::string& line : run.out) {
        named = named || (line.find("broken.mkv") != std::string::npos &&
                          line.find("Matroska") != std::string::npos);
    }
    EXPECT_TRUE(named) << "the refusal names the file and why";
    EXPECT_TRUE(dataFile(dir / "store", ".csv").empty()) << "no run, no data files";
}

// A store that does not exist (a mistyped OCUMETRA_STORE, a disk not mounted) is reported,
// never created, also when the eye video is recorded: the video recorder used to create
// the whole path for its file.
TEST_F(HeadlessVideo, RecordingNeverCreatesAMissingStore)
{
    const fs::path store = dir / "missing" / "store";
    const RunResult run =
        runHeadless(binary, store, {"--seconds", "2", "--record-video"}, 60s, false);
    EXPECT_EQ(run.status, 3) << "a data file that could not be written sets status 3";
    EXPECT_FALSE(fs::exists(dir / "missing"));
    bool videoReported = false;
    for (const std::string& line : run.out) {
        videoReported = videoReported || line.find("Eye video") != std::string::npos;
    }
    EXPECT_TRUE(videoReported) << "the eye video's failure is named";
}

} // namespace
} // namespace ocu
