// SPDX-License-Identifier: GPL-3.0-or-later
// Eye-video recording: lossless round trip through the file and its side file, frames
// the ring overwrote or the queue could not take counted as dropped (never recorded
// wrong), a copy the ring overtakes, size changes, unwritable folders, and a hand-over
// that allocates nothing. The
// allocation counter replaces operator new for this whole executable.
#include "output/recording/video_recorder.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/replay/replay_source.h"
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace ocu {
namespace {

using namespace std::chrono_literals;

// The pixels of frame `sequence`: a gradient that moves with the sequence and a dark
// disc, so that every frame differs from every other one in many pixels.
std::uint8_t patternPixel(std::int64_t sequence, int x, int y, int width, int height)
{
    const double dx = x - width / 2.0 - static_cast<double>(sequence % 9);
    const double dy = y - height / 2.0;
    if (dx * dx + dy * dy < (height / 5.0) * (height / 5.0)) {
        return static_cast<std::uint8_t>(20 + sequence % 7);
    }
    return static_cast<std::uint8_t>((x * 3 + y * 5 + sequence * 11) & 0xFF);
}

// A ring of frame images that the test writes as the capture thread would.
class TestRing
{
public:
    TestRing(std::int64_t slotCount, int w, int h) : slots(static_cast<std::size_t>(slotCount))
    {
        for (auto& s : slots) {
            resize(s, w, h);
        }
    }

    // Writes frame `sequence` into its slot with stamps derived from the sequence.
    void capture(std::int64_t sequence)
    {
        FrameImage& f = slot(sequence);
        if (!f.pixels) {
            resize(f, f.width, f.height); // the recorder took the buffer, as a grab would
        }
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                f.pixels[static_cast<std::size_t>(y * f.width + x)] =
                    patternPixel(sequence, x, y, f.width, f.height);
            }
        }
        f.sequence = sequence;
        f.cameraFrameId = 1000 + 2 * sequence; // every other sensor frame
        f.cameraTime = 5'000'000'000 + sequence * 2'000'000;
        f.hostTicks = 77 + sequence * 1'999'000;
    }

    FrameImage& slot(std::int64_t sequence)
    {
        return slots[static_cast<std::size_t>(sequence % static_cast<std::int64_t>(slots.size()))];
    }
    std::int64_t count() const { return static_cast<std::int64_t>(slots.size()); }

    // Frame `sequence` as the capture loop makes it: withdrawn from the recorder, written,
    // handed over.
    void feed(VideoRecorder& recorder, std::int64_t sequence)
    {
        recorder.beforeRewrite(sequence, slot(sequence));
        capture(sequence);
        recorder.handOver(sequence);
    }

    static void resize(FrameImage& f, int w, int h)
    {
        f.width = w;
        f.height = h;
        f.bitsPerPixel = 8;
        f.pixels = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(w * h));
    }

private:
    std::vector<FrameImage> slots;
};

class VideoRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!videoCodecsAvailable()) {
            GTEST_SKIP() << "built without FFmpeg";
        }
        dir = fs::temp_directory_path() /
              ("ocu_video_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    VideoRecordingOptions options(VideoCodec codec = VideoCodec::Ffv1, int threads = 2)
    {
        VideoRecordingOptions o;
        o.videoFile = dir / "120000eye.mkv";
        o.sideFile = dir / "120000eye.csv";
        o.codec = codec;
        o.encoderThreads = threads;
        return o;
    }

    static VideoRecorder::SlotImage slotsOf(TestRing& ring)
    {
        return [&ring](std::int64_t s) -> const FrameImage& { return ring.slot(s); };
    }

    // Every frame of the recording, decoded, with its stamps.
    struct Played
    {
        std::vector<std::vector<std::uint8_t>> pixels;
        std::vector<platform::ReplayStamp> stamps;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    Played play(const fs::path& video)
    {
        Played out;
        auto source = platform::ReplaySource::open(video);
        out.width = source->width();
        out.height = source->height();
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(out.width * out.height));
        platform::ReplayStamp stamp;
        while (source->next(buffer.data(), stamp)) {
            out.pixels.push_back(buffer);
            out.stamps.push_back(stamp);
        }
        return out;
    }

    static std::vector<std::uint8_t> expectedPixels(std::int64_t sequence, int w, int h)
    {
        std::vector<std::uint8_t> v(static_cast<std::size_t>(w * h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                v[static_cast<std::size_t>(y * w + x)] = patternPixel(sequence, x, y, w, h);
            }
        }
        return v;
    }

    // Waits until the recorder has dealt with `count` frames (recorded or dropped).
    static bool settled(const VideoRecorder& recorder, std::int64_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (recorder.recordedFrames() + recorder.droppedFrames() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    fs::path dir;
};

struct CodecCase
{
    VideoCodec codec;
    int threads;
    const char* why;
};

class VideoRoundTrip : public VideoRecorderTest, public ::testing::WithParamInterface<CodecCase>
{
};

TEST_P(VideoRoundTrip, EveryFrameComesBackBitForBitWithItsStamps)
{
    const CodecCase& c = GetParam();
    SCOPED_TRACE(c.why);
    // 90 x 64: a width that is no multiple of 16 or 32 catches row-stride mistakes.
    TestRing ring(64, 90, 64);
    VideoRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(options(c.codec, c.threads), slotsOf(ring), ring.count(), error))
        << error;
    constexpr std::int64_t kFrames = 40;
    for (std::int64_t k = 0; k < kFrames; ++k) {
        ring.feed(recorder, k);
    }
    const VideoRecordingSummary summary = recorder.stop();
    EXPECT_EQ(summary.error, "");
    EXPECT_EQ(summary.recorded, kFrames);
    EXPECT_EQ(summary.dropped, 0);

    const Played played = play(summary.videoFile);
    ASSERT_EQ(played.width, 90);
    ASSERT_EQ(played.height, 64);
    ASSERT_EQ(played.pixels.size(), static_cast<std::size_t>(kFrames));
    const auto rows = platform::readVideoSideFile(summary.sideFile);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFrames));
    for (std::int64_t k = 0; k < kFrames; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(played.pixels[static_cast<std::size_t>(k)], expectedPixels(k, 90, 64));
        const auto& row = rows[static_cast<std::size_t>(k)];
        EXPECT_EQ(row.sequence, k);
        EXPECT_EQ(row.frame, 1000 + 2 * k);
        EXPECT_EQ(row.cameraTime, 5'000'000'000 + k * 2'000'000);
        EXPECT_EQ(row.hostTime, 77 + k * 1'999'000);
        EXPECT_EQ(played.stamps[static_cast<std::size_t>(k)].frameId, row.frame);
        EXPECT_EQ(played.stamps[static_cast<std::size_t>(k)].cameraTime, row.cameraTime);
    }
    // 2 ms apart: the replay's rate comes from the recorded camera times.
    EXPECT_NEAR(platform::ReplaySource::open(summary.videoFile)->frameRate(), 500.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    VideoRecorder, VideoRoundTrip,
    ::testing::Values(CodecCase{VideoCodec::Ffv1, 1, "FFV1, one worker"},
                      CodecCase{VideoCodec::Ffv1, 3, "FFV1, workers finishing out of order"},
                      CodecCase{VideoCodec::Raw, 2, "uncompressed grey in the same container"}));

// A worker held in the middle of copying frame 0 while the capture side runs two rings
// ahead: frame 0's slot is rewritten twice under the copy, frames 1 to 6 wait in the
// queue (as long as the ring) and have their slots rewritten before any worker reaches
// them, 7 to 12 find the queue full. Frame 0 must come out whole (the capture side left
// the copier its buffer), every other frame missing and counted, none recorded wrong.
TEST_F(VideoRecorderTest, ACopyTheRingOvertakesStaysWholeAndOverwrittenFramesAreDropped)
{
    TestRing ring(6, 48, 32);
    std::mutex lock;
    std::condition_variable changed;
    bool workerInside = false;
    bool release = false;
    VideoRecordingOptions o = options(VideoCodec::Ffv1, 1);
    o.copyHook = [&](std::int64_t s) {
        if (s == 0) {
            std::unique_lock guard(lock);
            workerInside = true;
            changed.notify_all();
            changed.wait_for(guard, 20s, [&] { return release; });
        }
    };
    VideoRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(o, slotsOf(ring), ring.count(), error));
    ring.feed(recorder, 0);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return workerInside; }));
    }
    for (std::int64_t k = 1; k < 13; ++k) {
        ring.feed(recorder, k);
    }
    EXPECT_EQ(recorder.droppedFrames(), 6) << "frames 7 to 12 find the queue full";
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(settled(recorder, 13));
    const VideoRecordingSummary summary = recorder.stop();

    EXPECT_EQ(summary.recorded, 1);
    EXPECT_EQ(summary.dropped, 12);
    EXPECT_EQ(summary.error, "");
    const auto rows = platform::readVideoSideFile(summary.sideFile);
    const Played played = play(summary.videoFile);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(played.pixels.size(), 1u);
    EXPECT_EQ(rows[0].sequence, 0);
    EXPECT_EQ(rows[0].cameraTime, 5'000'000'000);
    EXPECT_EQ(played.pixels[0], expectedPixels(0, 48, 32));
    // The slot itself holds the newest frame, in the buffer the capture side took anew.
    EXPECT_EQ(
        std::vector<std::uint8_t>(ring.slot(12).pixels.get(), ring.slot(12).pixels.get() + 48 * 32),
        expectedPixels(12, 48, 32));
}

TEST_F(VideoRecorderTest, AFullQueueDropsAtTheHandOverAndLeavesAGapInTheSideFile)
{
    TestRing ring(64, 32, 32);
    std::mutex lock;
    std::condition_variable changed;
    bool workerInside = false;
    bool release = false;
    VideoRecordingOptions o = options(VideoCodec::Ffv1, 1);
    o.queueCapacity = 3;
    o.copyHook = [&](std::int64_t s) {
        if (s == 0) {
            std::unique_lock guard(lock);
            workerInside = true;
            changed.notify_all();
            changed.wait_for(guard, 20s, [&] { return release; });
        }
    };
    VideoRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(o, slotsOf(ring), ring.count(), error));
    ring.feed(recorder, 0);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return workerInside; }));
    }
    // The worker holds frame 0; 1, 2 and 3 fill the queue, 4 and 5 find it full.
    for (std::int64_t k = 1; k < 6; ++k) {
        ring.feed(recorder, k);
    }
    EXPECT_EQ(recorder.droppedFrames(), 2);
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    // Once there is room again, frames are taken again.
    ASSERT_TRUE(settled(recorder, 6));
    ring.feed(recorder, 6);
    const VideoRecordingSummary summary = recorder.stop();
    EXPECT_EQ(summary.recorded, 5);
    EXPECT_EQ(summary.dropped, 2);
    std::vector<std::int64_t> sequences;
    for (const auto& row : platform::readVideoSideFile(summary.sideFile)) {
        sequences.push_back(row.sequence);
    }
    EXPECT_EQ(sequences, (std::vector<std::int64_t>{0, 1, 2, 3, 6}));
}

TEST_F(VideoRecorderTest, FramesOfAnotherSizeAreDroppedFromTheVideo)
{
    TestRing ring(16, 40, 30);
    VideoRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(options(), slotsOf(ring), ring.count(), error));
    for (std::int64_t k = 0; k < 6; ++k) {
        if (k == 3) {
            // The input region changed: frames 3 and after are 20 x 30.
            for (std::int64_t s = 3; s < 6; ++s) {
                TestRing::resize(ring.slot(s), 20, 30);
            }
        }
        ring.feed(recorder, k);
    }
    const VideoRecordingSummary summary = recorder.stop();
    EXPECT_EQ(summary.recorded, 3);
    EXPECT_EQ(summary.dropped, 3);
    const Played played = play(summary.videoFile);
    EXPECT_EQ(played.width, 40);
    EXPECT_EQ(played.pixels.size(), 3u);
}

TEST_F(VideoRecorderTest, AFolderThatCannotBeWrittenFailsWithAReasonAndCountsTheFrames)
{
    TestRing ring(8, 16, 16);
    VideoRecordingOptions o = options();
    o.videoFile = dir / "missing" / "folder" / "eye.mkv";
    o.sideFile = dir / "missing" / "folder" / "eye.csv";
    VideoRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(o, slotsOf(ring), ring.count(), error));
    for (std::int64_t k = 0; k < 4; ++k) {
        ring.feed(recorder, k);
    }
    const VideoRecordingSummary summary = recorder.stop();
    EXPECT_EQ(summary.recorded, 0);
    EXPECT_EQ(summary.dropped, 4);
    EXPECT_NE(summary.error.find("eye.mkv"), std::string::npos) << summary.error;
}

TEST_F(VideoRecorderTest, StartsAgainAfterAStopAndRefusesASecondStart)
{
    TestRing ring(16, 16, 16);
    VideoRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(options(), slotsOf(ring), ring.count(), error));
    EXPECT_FALSE(recorder.start(options(), slotsOf(ring), ring.count(), error));
    EXPECT_NE(error, "");
    ring.feed(recorder, 0);
    EXPECT_EQ(recorder.stop().recorded, 1);

    // Frames handed over while stopped are not recorded by the next recording.
    ring.feed(recorder, 1);
    VideoRecordingOptions second = options();
    second.videoFile = dir / "second.mkv";
    second.sideFile = dir / "second.csv";
    ASSERT_TRUE(recorder.start(second, slotsOf(ring), ring.count(), error));
    ring.feed(recorder, 2);
    const VideoRecordingSummary summary = recorder.stop();
    EXPECT_EQ(summary.recorded, 1);
    EXPECT_EQ(platform::readVideoSideFile(second.sideFile).at(0).sequence, 2);
    // A stop without a recording reports nothing.
    EXPECT_EQ(recorder.stop().recorded, 0);
}

TEST_F(VideoRecorderTest, TheHandOverAllocatesNothing)
{
    TestRing ring(1000, 64, 48);
    VideoRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.start(options(), slotsOf(ring), ring.count(), error));
    // 1200 frames: the last 200 rewrite slots whose frames were handed over.
    for (std::int64_t k = 0; k < 1000; ++k) {
        ring.feed(recorder, k);
    }
    // Only the recorder's two calls are watched: when a worker still holds the frame a
    // slot is about to lose, the recorder leaves it the old buffer and the grab (here the
    // ring's capture) takes a new one, which is the grab's allocation, not the recorder's.
    long allocations = 0;
    for (std::int64_t k = 1000; k < 1200; ++k) {
        testing::watchAllocations(std::this_thread::get_id());
        recorder.beforeRewrite(k, ring.slot(k));
        allocations += testing::watchedAllocations();
        testing::watchAllocations(std::thread::id());
        ring.capture(k);
        testing::watchAllocations(std::this_thread::get_id());
        recorder.handOver(k);
        allocations += testing::watchedAllocations();
        testing::watchAllocations(std::thread::id());
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(recorder.stop().recorded + recorder.droppedFrames(), 1200);
}

} // namespace
} // namespace ocu
