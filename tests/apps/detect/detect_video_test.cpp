// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-detect on recorded eye videos: one row per frame named FILE#INDEX, detected
// as the same frames given as a PGM sequence; truncated, damaged and foreign files end
// in status 2 with the reason, keeping the rows before the damage.
#include "apps/detect/detect_tool.h"
#include "apps/detect/pgm_image.h"
#include "output/recording/video_recorder.h"
#include "platform/camera_sdk/replay/video_reader.h"

#include "tests/support/synthetic_images.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ocu {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 120;
constexpr int kH = 90;
constexpr int kFrames = 12;

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// A row without its first (file) and last (micros) columns.
std::string detectionColumns(const std::string& row)
{
    const std::size_t first = row.find(',');
    const std::size_t last = row.rfind(',');
    return row.substr(first, last - first);
}

class DetectVideo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!platform::videoReadingAvailable()) {
            GTEST_SKIP() << "built without FFmpeg";
        }
        dir = fs::temp_directory_path() /
              ("ocu_detect_video_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        makeClip();
    }
    void TearDown() override { fs::remove_all(dir); }

    // kFrames frames of a pupil drifting right (one frame closed, for a full search in
    // the middle of the run), recorded as a video and also written as PGM files.
    void makeClip()
    {
        std::vector<FrameImage> ring(kFrames + 1);
        VideoRecorder recorder;
        VideoRecordingOptions options;
        options.videoFile = dir / "clipeye.mkv";
        options.sideFile = dir / "clipeye.csv";
        std::string error;
        ASSERT_TRUE(recorder.start(
            options, [&ring](std::int64_t s) -> const FrameImage& { return ring[std::size_t(s)]; },
            kFrames + 1, error))
            << error;
        for (int k = 0; k < kFrames; ++k) {
            FrameRecord rec;
            const bool open = k != 6;
            testing::makeImage(rec, kW, kH, open ? 60 : 150);
            if (open) {
                testing::fillDisc(rec, 50.0 + 1.5 * k, 44.0, 18.0, 20);
                testing::fillRect(rec, 55 + k, 42, 60 + k, 47, 255);
            }
            char name[32];
            std::snprintf(name, sizeof name, "f%02d.pgm", k);
            pgms.push_back((dir / name).string());
            ASSERT_TRUE(writePgm(pgms.back(), kW, kH, rec.image.pixels.get()));
            FrameImage& f = ring[static_cast<std::size_t>(k)];
            f = std::move(rec.image);
            f.sequence = k;
            f.cameraFrameId = k; // as the PGM sequence numbers its files
            f.cameraTime = k * 5'000'000LL;
            recorder.handOver(k);
        }
        ASSERT_EQ(recorder.stop().recorded, kFrames);
        video = options.videoFile.string();
    }

    int detect(std::vector<std::string> args, std::string& out, std::string& err)
    {
        args.insert(args.begin(), "ocumetra-detect");
        std::vector<const char*> argv;
        for (const auto& a : args) {
            argv.push_back(a.c_str());
        }
        std::ostringstream o;
        std::ostringstream e;
        const int status = detectMain(static_cast<int>(argv.size()), argv.data(), o, e);
        out = o.str();
        err = e.str();
        return status;
    }

    fs::path dir;
    std::string video;
    std::vector<std::string> pgms;
};

TEST_F(DetectVideo, EveryFrameIsARowDetectedAsThePgmSequence)
{
    std::string out, err;
    ASSERT_EQ(detect({video}, out, err), 0) << err;
    const auto rows = splitLines(out);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFrames + 1));

    std::vector<std::string> args{"--sequence"};
    args.insert(args.end(), pgms.begin(), pgms.end());
    std::string pgmOut, pgmErr;
    ASSERT_EQ(detect(args, pgmOut, pgmErr), 0) << pgmErr;
    const auto pgmRows = splitLines(pgmOut);
    ASSERT_EQ(pgmRows.size(), rows.size());
    EXPECT_EQ(rows[0], pgmRows[0]);
    int found = 0;
    for (int k = 0; k < kFrames; ++k) {
        const std::string& row = rows[static_cast<std::size_t>(k + 1)];
        EXPECT_EQ(row.substr(0, row.find(',')), video + "#" + std::to_string(k));
        EXPECT_EQ(detectionColumns(row), detectionColumns(pgmRows[static_cast<std::size_t>(k + 1)]))
            << "frame " << k;
        found += row.find(",1,", row.find(',')) == row.find(',') ? 1 : 0;
    }
    EXPECT_EQ(found, kFrames - 1) << "the closed frame has no pupil, every other one has";
}

TEST_F(DetectVideo, BadVideosEndInStatusTwoWithTheReasonAndKeepTheOtherRows)
{
    struct Case
    {
        const char* why;
        std::string file;
        std::size_t maxRows; // rows the file may still give before its damage
        const char* reasonPart;
    };
    const std::string text = (dir / "notes.mkv").string();
    std::ofstream(text) << "not a video";
    // Cut in the middle, with the side file moved away so that only the video itself
    // can tell.
    const std::string cut = (dir / "cut.mkv").string();
    fs::copy_file(video, cut);
    fs::resize_file(cut, fs::file_size(cut) * 6 / 10);
    // Cut, beside a side file that lists every frame.
    const std::string cutWithSide = (dir / "cutside.mkv").string();
    fs::copy_file(video, cutWithSide);
    fs::resize_file(cutWithSide, fs::file_size(cutWithSide) - 3000);
    fs::copy_file(dir / "clipeye.csv", dir / "cutside.csv");

    for (const Case& c : {Case{"no video at all", text, 0, "Matroska"},
                          Case{"truncated video", cut, kFrames - 1, "cut.mkv"},
                          Case{"truncated beside its side file", cutWithSide, 0, "cutside.mkv"}}) {
        SCOPED_TRACE(c.why);
        std::string out, err;
        EXPECT_EQ(detect({pgms[0], c.file, pgms[1]}, out, err), 2);
        EXPECT_NE(err.find(c.reasonPart), std::string::npos) << err;
        const auto rows = splitLines(out);
        int videoRows = 0;
        for (const auto& row : rows) {
            videoRows += row.rfind(c.file + "#", 0) == 0 ? 1 : 0;
        }
        EXPECT_LE(videoRows, static_cast<int>(c.maxRows));
        // The two PGM files before and after still have their rows.
        EXPECT_EQ(rows.at(1).rfind(pgms[0], 0), 0u);
        EXPECT_EQ(rows.back().rfind(pgms[1], 0), 0u);
    }
}

} // namespace
} // namespace ocu
