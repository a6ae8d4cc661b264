// SPDX-License-Identifier: GPL-3.0-or-later
// The replay camera and its sources: recorded frames, ids and times come back as they
// were recorded; the end of a recording ends the stream; read-only nodes; PGM folders in
// name order; truncated, damaged and foreign files refused with a reason, never a crash
// and never a wrong frame.
#include "output/recording/video_recorder.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/replay/replay_camera.h"
#include "platform/camera_sdk/replay/replay_source.h"
#include "platform/camera_sdk/replay/video_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ocu::platform {
namespace {

constexpr int kW = 40;
constexpr int kH = 30;

std::uint8_t pixelOf(std::int64_t frame, int x, int y)
{
    return static_cast<std::uint8_t>((x * 7 + y * 13 + frame * 29) & 0xFF);
}

std::vector<std::uint8_t> imageOf(std::int64_t frame)
{
    std::vector<std::uint8_t> v(static_cast<std::size_t>(kW * kH));
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            v[static_cast<std::size_t>(y * kW + x)] = pixelOf(frame, x, y);
        }
    }
    return v;
}

class ReplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("ocu_replay_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A recording of `count` frames through the recorder: frame ids from 500 in steps of
    // 3 (a camera that skipped frames), camera times `periodNs` apart.
    fs::path record(int count, std::int64_t periodNs = 2'000'000, const char* name = "eye")
    {
        // One slot more than frames: the slot after the last frame handed over is the one
        // the recorder must assume is being rewritten.
        std::vector<FrameImage> ring(static_cast<std::size_t>(count) + 1);
        VideoRecorder recorder;
        VideoRecordingOptions options;
        options.videoFile = dir / (std::string(name) + ".mkv");
        options.sideFile = dir / (std::string(name) + ".csv");
        std::string error;
        EXPECT_TRUE(recorder.start(
            options, [&ring](std::int64_t s) -> const FrameImage& { return ring[std::size_t(s)]; },
            count + 1, error))
            << error;
        for (int k = 0; k < count; ++k) {
            FrameImage& f = ring[static_cast<std::size_t>(k)];
            f.width = kW;
            f.height = kH;
            f.bitsPerPixel = 8;
            f.pixels = std::make_unique<std::uint8_t[]>(kW * kH);
            const auto pixels = imageOf(k);
            std::copy(pixels.begin(), pixels.end(), f.pixels.get());
            f.sequence = k;
            f.cameraFrameId = 500 + 3 * k;
            f.cameraTime = 9'000'000'000 + k * periodNs;
            recorder.handOver(k);
        }
        EXPECT_EQ(recorder.stop().recorded, count);
        return options.videoFile;
    }

    void writeText(const fs::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // The lines of a side file, header first.
    static std::vector<std::string> sideRows(const fs::path& side)
    {
        std::ifstream in(side);
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);) {
            rows.push_back(line);
        }
        return rows;
    }
    void writeSideRows(const fs::path& side, const std::vector<std::string>& rows)
    {
        std::string text;
        for (const auto& r : rows) {
            text += r + "\n";
        }
        writeText(side, text);
    }

    // Plays the camera to its end: the frame ids delivered, and the reason of an early
    // stop (empty when it played out).
    static std::vector<std::int64_t> playOut(ReplayCamera& camera, std::string& failure)
    {
        std::vector<std::int64_t> ids;
        camera.init();
        camera.beginAcquisition();
        for (;;) {
            try {
                CameraImage& image = camera.nextImage(5000);
                ids.push_back(image.chunkData().frameId);
                image.release();
            } catch (const CameraSdkError& e) {
                if (e.kind() != CameraErrorKind::EndOfStream) {
                    failure = e.what();
                }
                break;
            }
        }
        camera.deInit();
        return ids;
    }

    static std::shared_ptr<ReplayCamera> cameraFor(const fs::path& path, bool paced)
    {
        ReplayCameraBackend backend({path, paced});
        auto listed = backend.enumerate();
        EXPECT_EQ(listed.size(), 1u);
        return std::dynamic_pointer_cast<ReplayCamera>(listed.at(0));
    }

    fs::path dir;
};

TEST_F(ReplayTest, PlaysTheRecordedFramesWithTheirIdsAndTimesThenEnds)
{
    if (!videoReadingAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    const fs::path video = record(12);
    auto camera = cameraFor(video, false);
    camera->init();
    camera->beginAcquisition();
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        CameraImage& image = camera->nextImage(5000);
        EXPECT_EQ(image.chunkData().frameId, 500 + 3 * k);
        EXPECT_EQ(image.chunkData().timestamp, 9'000'000'000 + k * 2'000'000);
        ASSERT_EQ(image.width(), kW);
        ASSERT_EQ(image.height(), kH);
        EXPECT_EQ(image.bitsPerPixel(), 8);
        EXPECT_TRUE(std::equal(image.data(), image.data() + kW * kH, imageOf(k).begin()));
        image.release();
    }
    // The end of the recording is the end of the stream, every time it is asked.
    for (int i = 0; i < 2; ++i) {
        try {
            camera->nextImage(5000);
            FAIL() << "a frame after the end";
        } catch (const CameraSdkError& e) {
            EXPECT_EQ(e.kind(), CameraErrorKind::EndOfStream) << e.what();
        }
    }
    // A new init plays the recording again from its first frame.
    camera->deInit();
    camera->init();
    camera->beginAcquisition();
    CameraImage& again = camera->nextImage(5000);
    EXPECT_EQ(again.chunkData().frameId, 500);
    again.release();
    camera->deInit();
}

TEST_F(ReplayTest, NodesReadTheRecordingAndRefuseWrites)
{
    if (!videoReadingAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    auto camera = cameraFor(record(5, 4'000'000), true);
    camera->init();
    NodeMap& nodes = camera->nodeMap();
    struct IntCase
    {
        const char* node;
        std::int64_t value;
    };
    for (const IntCase c : {IntCase{"Width", kW}, IntCase{"Height", kH}, IntCase{"WidthMax", kW},
                            IntCase{"HeightMax", kH}, IntCase{"OffsetX", 0}}) {
        SCOPED_TRACE(c.node);
        auto* node = nodeAs<IntegerNode>(nodes, c.node);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->value(), c.value);
        EXPECT_EQ(node->accessMode(), AccessMode::ReadOnly);
        EXPECT_THROW(node->setValue(c.value, true), CameraSdkError);
    }
    auto* rate = nodeAs<FloatNode>(nodes, "AcquisitionFrameRate");
    ASSERT_NE(rate, nullptr);
    EXPECT_NEAR(rate->value(), 250.0, 1e-9); // 4 ms apart
    try {
        rate->setValue(100.0);
        FAIL() << "a replay took a frame rate";
    } catch (const CameraSdkError& e) {
        EXPECT_NE(std::string(e.what()).find("AcquisitionFrameRate"), std::string::npos);
    }
    EXPECT_EQ(nodeAs<EnumerationNode>(nodes, "PixelFormat")->currentEntry().symbolic, "Mono8");
    camera->deInit();
}

TEST_F(ReplayTest, PacedReplayHoldsAFrameUntilItsRecordedTimeUnpacedDoesNot)
{
    if (!videoReadingAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    // Frames 0.8 s apart: a paced replay cannot deliver the second within 100 ms.
    const fs::path video = record(3, 800'000'000);
    for (const bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        auto camera = cameraFor(video, paced);
        camera->init();
        camera->beginAcquisition();
        camera->nextImage(5000).release();
        CameraImage* second = camera->tryNextImage(paced ? 100 : 5000);
        EXPECT_EQ(second != nullptr, !paced);
        if (second != nullptr) {
            second->release();
        }
        camera->deInit();
    }
}

TEST_F(ReplayTest, AFolderOfPgmImagesPlaysInNameOrder)
{
    const fs::path folder = dir / "frames";
    fs::create_directories(folder);
    auto writePgm = [&](const std::string& name, std::int64_t frame) {
        const auto pixels = imageOf(frame);
        writeText(folder / name, "P5\n# a comment\n" + std::to_string(kW) + " " +
                                     std::to_string(kH) + "\n255\n" +
                                     std::string(pixels.begin(), pixels.end()));
    };
    // Written out of order; "b" sorts after "a10" by name.
    writePgm("b.pgm", 2);
    writePgm("a10.PGM", 1);
    writePgm("a0.pgm", 0);
    writeText(folder / "notes.txt", "not an image");
    auto camera = cameraFor(folder, false);
    EXPECT_EQ(camera->frameCount(), 3);
    camera->init();
    camera->beginAcquisition();
    for (int k = 0; k < 3; ++k) {
        CameraImage& image = camera->nextImage(5000);
        EXPECT_EQ(image.chunkData().frameId, k);
        EXPECT_TRUE(std::equal(image.data(), image.data() + kW * kH, imageOf(k).begin()))
            << "frame " << k;
        image.release();
    }
    try {
        camera->nextImage(5000);
        FAIL();
    } catch (const CameraSdkError& e) {
        EXPECT_EQ(e.kind(), CameraErrorKind::EndOfStream);
    }
    camera->deInit();
}

TEST_F(ReplayTest, ADamagedImageLaterInTheFolderStopsTheReplayWithItsReason)
{
    const fs::path folder = dir / "frames";
    fs::create_directories(folder);
    const auto pixels = imageOf(0);
    writeText(folder / "0.pgm", "P5 40 30 255\n" + std::string(pixels.begin(), pixels.end()));
    writeText(folder / "1.pgm", "P5 40 30 255\n" + std::string(100, 'x')); // cut short
    auto camera = cameraFor(folder, false);
    camera->init();
    camera->beginAcquisition();
    camera->nextImage(5000).release();
    try {
        camera->nextImage(5000);
        FAIL() << "the damaged image was delivered";
    } catch (const CameraSdkError& e) {
        EXPECT_EQ(e.kind(), CameraErrorKind::Device);
        EXPECT_NE(std::string(e.what()).find("1.pgm"), std::string::npos) << e.what();
    }
    EXPECT_THROW(camera->nextImage(5000), CameraSdkError);
    camera->deInit();
}

struct BadInput
{
    const char* name;
    const char* reasonPart; // a piece of the reason the refusal must name
};

class ReplayRefusal : public ReplayTest, public ::testing::WithParamInterface<BadInput>
{
};

TEST_P(ReplayRefusal, RefusesWithAReasonAndListsNothingQuietly)
{
    const BadInput& c = GetParam();
    const std::string name = c.name;
    if (!videoReadingAvailable() &&
        (name.rfind("video", 0) == 0 || std::string(c.reasonPart) == "Matroska")) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    fs::path path = dir / "input";
    if (name == "missing") {
        path = dir / "nothing-here.mkv";
    } else if (name == "empty file") {
        writeText(path, "");
    } else if (name == "text file") {
        writeText(path, "frame,camera_time\n1,2\n");
    } else if (name == "device") {
        path = "/dev/zero";
    } else if (name == "empty folder") {
        fs::create_directories(path);
    } else if (name == "folder named like a video") {
        path = dir / "x.mkv";
        fs::create_directories(path);
    } else if (name == "folder of 16-bit images") {
        fs::create_directories(path);
        writeText(path / "0.pgm", "P5 2 2 65535\n" + std::string(8, '\0'));
    } else if (name == "folder with a plain-text PGM") {
        fs::create_directories(path);
        writeText(path / "0.pgm", "P2 2 2 255\n1 2 3 4\n");
    } else {
        path = record(30);
        const fs::path side = sideFileOf(path);
        if (name == "video cut in half") {
            fs::resize_file(path, fs::file_size(path) / 2);
        } else if (name == "video with a side file one row long") {
            std::ofstream(side, std::ios::app) << "9999,1,2,3\n";
        } else if (name == "video whose side file repeats a frame id") {
            // The last row's id becomes the one before it.
            auto rows = sideRows(side);
            rows.back().replace(0, rows.back().find(','),
                                rows[rows.size() - 2].substr(0, rows[rows.size() - 2].find(',')));
            writeSideRows(side, rows);
        } else if (name == "video with a garbled side file") {
            writeText(side, "frame,camera_time,host_time,sequence\n1,2,3\n");
        } else if (name == "video whose header is overwritten") {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.write("garbage!", 8);
        }
    }
    SCOPED_TRACE(c.name);
    try {
        ReplaySource::open(path);
        FAIL() << "opened";
    } catch (const CameraSdkError& e) {
        EXPECT_NE(std::string(e.what()).find(c.reasonPart), std::string::npos) << e.what();
    }
    ReplayCameraBackend loud({path, true});
    EXPECT_THROW(loud.enumerate(), CameraSdkError);
    ReplayCameraBackend quiet({path, true}, true);
    EXPECT_TRUE(quiet.enumerate().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Replay, ReplayRefusal,
    ::testing::Values(
        BadInput{"missing", "does not exist"}, BadInput{"empty file", "Matroska"},
        BadInput{"text file", "Matroska"}, BadInput{"device", "neither a video file nor a folder"},
        BadInput{"empty folder", "no .pgm"}, BadInput{"folder of 16-bit images", "8-bit"},
        BadInput{"folder with a plain-text PGM", "P5"}, BadInput{"video cut in half", "eye.mkv"},
        BadInput{"video with a side file one row long", "lists 31"},
        BadInput{"video whose side file repeats a frame id", "ids go backwards or repeat"},
        BadInput{"folder named like a video", "is a folder, not a video file"},
        BadInput{"video with a garbled side file", "line 2"},
        BadInput{"video whose header is overwritten", "Matroska"}),
    [](const ::testing::TestParamInfo<BadInput>& param) {
        std::string n;
        for (const char* p = param.param.name; *p != '\0'; ++p) {
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return n;
    });

// The side file is the list of the recording: a video holding frames it does not list
// (a side file cut short, junk after the video's end) plays the listed frames only.
TEST_F(ReplayTest, FramesTheSideFileDoesNotListAreNotPlayed)
{
    if (!videoReadingAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    const fs::path video = record(30);
    auto rows = sideRows(sideFileOf(video));
    rows.resize(rows.size() - 2);
    writeSideRows(sideFileOf(video), rows);
    const auto source = ReplaySource::open(video);
    EXPECT_EQ(source->frameCount(), 28);
    EXPECT_NE(source->notes().find("lists 28"), std::string::npos) << source->notes();
    std::string failure;
    const auto ids = playOut(*cameraFor(video, false), failure);
    EXPECT_EQ(failure, "");
    ASSERT_EQ(ids.size(), 28u);
    EXPECT_EQ(ids.back(), 500 + 3 * 27);
}

// Fault: a recording with a copy of its own second half appended replayed more frames
// than were recorded, and the run ended as if nothing was wrong. With its side file the
// recorded frames play and no more; without it, the replay never delivers a frame out of
// order silently: it stops with a reason.
TEST_F(ReplayTest, ARecordingWithItsSecondHalfAppendedPlaysNoFrameTwice)
{
    if (!videoReadingAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    for (const bool withSide : {true, false}) {
        SCOPED_TRACE(withSide ? "with its side file" : "without a side file");
        const fs::path video = record(30);
        {
            std::ifstream in(video, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            std::ofstream(video, std::ios::binary | std::ios::app)
                << bytes.substr(bytes.size() / 2);
        }
        if (!withSide) {
            fs::remove(sideFileOf(video));
        }
        std::shared_ptr<ReplayCamera> camera;
        try {
            camera = std::make_shared<ReplayCamera>(ReplayCameraOptions{video, false},
                                                    ReplaySource::open(video));
        } catch (const CameraSdkError& e) {
            SUCCEED() << "refused at open: " << e.what();
            continue;
        }
        std::string failure;
        const auto ids = playOut(*camera, failure);
        for (std::size_t i = 1; i < ids.size(); ++i) {
            ASSERT_GT(ids[i], ids[i - 1]) << "frame " << i;
        }
        // The demuxer reads on past the end of the recording's segment.
        EXPECT_EQ(ids.size(), 30u);
        if (!withSide) {
            EXPECT_NE(failure.find("frame 30 goes back in time"), std::string::npos)
                << "played without a word: " << failure;
        } else {
            EXPECT_EQ(failure, "");
        }
        EXPECT_EQ(camera->stoppedEarly().empty(), failure.empty());
        fs::remove(video);
        fs::remove(sideFileOf(video));
    }
}

// Fault: the video library's own log lines went to standard error in its own form,
// interleaved with ours. They now come as whole lines with our prefix, and nothing below
// warnings.
TEST_F(ReplayTest, TheVideoLibrarysLogComesAsWholePrefixedLines)
{
    if (!videoReadingAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    const fs::path video = record(10);
    {
        // Junk after the recording's end makes the demuxer warn.
        std::ifstream in(video, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::ofstream(video, std::ios::binary | std::ios::app) << bytes.substr(bytes.size() / 2);
    }
    const fs::path errFile = dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);
    try {
        ReplaySource::open(video);
    } catch (const CameraSdkError&) {
        // Refused or not: the log is what is looked at here.
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::ifstream err(errFile);
    int lines = 0;
    for (std::string line; std::getline(err, line);) {
        ++lines;
        EXPECT_EQ(line.rfind("video library: ", 0), 0u) << line;
    }
    EXPECT_GT(lines, 0) << "the warning about the junk is shown";
}

// Damage inside a frame (not the container) must stop the replay at that frame with a
// reason; every frame delivered before it is the recorded one.
TEST_F(ReplayTest, AFrameDamagedInsideTheFileIsNeverDeliveredAsAGoodOne)
{
    if (!videoReadingAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    const fs::path video = record(20);
    {
        std::fstream f(video, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(video) * 3 / 4));
        const std::string noise(64, '\x5a');
        f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    std::unique_ptr<ReplaySource> source;
    try {
        source = ReplaySource::open(video);
    } catch (const CameraSdkError& e) {
        SUCCEED() << "refused at open: " << e.what();
        return;
    }
    std::vector<std::uint8_t> pixels(kW * kH);
    ReplayStamp stamp;
    std::int64_t good = 0;
    try {
        while (source->next(pixels.data(), stamp)) {
            EXPECT_EQ(pixels, imageOf(good)) << "frame " << good << " came back wrong";
            ++good;
        }
        FAIL() << "the damage went unnoticed after " << good << " frames";
    } catch (const CameraSdkError& e) {
        EXPECT_LT(good, 20);
        EXPECT_NE(std::string(e.what()).find("frame"), std::string::npos) << e.what();
    }
}

TEST_F(ReplayTest, TheReplayNamedInTheEnvironmentIsListedFirst)
{
    if (!videoReadingAvailable()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    const fs::path video = record(3);
    ::setenv("OCUMETRA_REPLAY", video.c_str(), 1);
    CameraSystem system(compiledInBackends());
    ::unsetenv("OCUMETRA_REPLAY");
    const CameraList list = system.cameras();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.at(0)->serialNumber(), "REPLAY-eye.mkv");
    EXPECT_EQ(list.at(0)->linkSpeed(), "File");
}

} // namespace
} // namespace ocu::platform
