// SPDX-License-Identifier: GPL-3.0-or-later
// Eye-video recording: every captured frame, losslessly, into HHMMSSeye.mkv with its
// stamps in HHMMSSeye.csv, coded on worker threads fed from the frame ring.
#pragma once

#include "frame/frame_image.h"
#include "output/recording/video_codec.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ocu {

// The title of the boxes that tell a recording could not start or finish.
inline constexpr const char* kVideoRecordingTitle = "Eye Video";

// The header of the side file; one row per frame of the video, in video order.
inline constexpr const char* kVideoSideHeader = "frame,camera_time,host_time,sequence";

struct VideoRecordingOptions
{
    std::filesystem::path videoFile; // replaced when it exists
    std::filesystem::path sideFile;
    VideoCodec codec = VideoCodec::Ffv1;
    int encoderThreads = 0; // 0: one per processor core, at most 4
    // Frames handed over but not yet taken by a worker. Kept well below the ring's 1000
    // slots, so that a frame waiting in the queue is rarely overwritten before a worker
    // copies it.
    int queueCapacity = 256;
    // Free space the disk of the video must keep, in bytes (0: not watched). The gaze,
    // event and calibration rows matter more than the video: when the free space falls
    // below this the video stops, its part finished and kept, so that the rows can go
    // on being written. Checked every kFreeSpaceCheckPeriod (and after every quarter of
    // the margin written), not per frame.
    std::uint64_t minFreeBytes = 0;
    // Called on a worker while it holds frame `sequence`'s slot, just before it copies the
    // pixels; lets a test stall a copy while the capture side runs on. Empty in the program.
    std::function<void(std::int64_t sequence)> copyHook;
};

// How often a recording looks at the free space of its disk.
inline constexpr std::chrono::milliseconds kFreeSpaceCheckPeriod{250};

// What one recording wrote.
struct VideoRecordingSummary
{
    std::filesystem::path videoFile;
    std::filesystem::path sideFile;
    std::int64_t recorded = 0; // frames in the video (rows of the side file)
    std::int64_t dropped = 0;  // frames handed over but missing from the video
    std::string error;         // why the files are incomplete; empty when they are not
};

// Owned by AppState, for the whole run; records between start() and stop(), any number
// of times. The capture thread calls handOver() for every frame; the workers copy the
// frame out of its ring slot, code it, and write packets and side-file rows in frame
// order. Control (start, stop) from one thread at a time, the GUI thread in the program.
//
// Frames are never wrong, only missing: a frame is counted as dropped (and shows as a
// gap in the side file's sequence column) when the queue was full at the hand-over, when
// the ring overwrote its slot before a worker had begun to copy it, when its size differs
// from the video's, or when coding or writing failed.
//
// The copy out of the ring is race-free without the capture thread ever waiting: each
// slot has a guard that a worker holds while it copies. The capture thread withdraws a
// slot's frame before rewriting it (beforeRewrite); when a worker holds that very frame,
// the capture thread leaves it the old pixel buffer (the worker frees it) and the grab
// fills a new one.
class VideoRecorder
{
public:
    // The slot that holds frame `sequence`; called on the capture thread only, at the
    // hand-over of that frame.
    using SlotImage = std::function<const FrameImage&(std::int64_t sequence)>;

    VideoRecorder();
    ~VideoRecorder(); // stops a running recording
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // Starts recording the frames handed over from now on. `ringCount` is the number of
    // ring slots. The files are created with the first frame, whose size becomes the
    // video's. False with a message when already recording or this build cannot.
    bool start(const VideoRecordingOptions& options, SlotImage slotImage, std::int64_t ringCount,
               std::string& error);
    // Codes every frame handed over so far, finishes both files and joins the workers.
    // Call before the ring is freed. An empty summary when not recording.
    VideoRecordingSummary stop();
    bool isRecording() const { return recording; }

    // Capture thread only: frame `sequence` is complete in its slot. Never blocks and
    // never allocates.
    void handOver(std::int64_t sequence) noexcept;
    // Capture thread only, before it writes frame `sequence` into `slot` (the ring slot
    // that held frame sequence - ringCount): withdraws the old frame from the workers.
    // When a worker is copying it, `slot` loses its pixel buffer to that worker, so the
    // grab allocates a new one; otherwise never blocks and never allocates.
    void beforeRewrite(std::int64_t sequence, FrameImage& slot) noexcept;

    // Any thread; counts of the current (or last) recording.
    std::int64_t droppedFrames() const;
    std::int64_t recordedFrames() const { return recordedCount.load(std::memory_order_relaxed); }
    // The first failure of the current recording; empty while there is none.
    std::string failure() const;

private:
    struct Worker;
    // A frame as the capture thread handed it over: its stamps and where its pixels are.
    struct Handed
    {
        std::int64_t sequence = 0;
        const std::uint8_t* pixels = nullptr;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t bitsPerPixel = 0;
        std::int64_t cameraTime = 0;
        std::int64_t cameraFrameId = 0;
        std::int64_t hostTicks = 0;
    };
    struct Job
    {
        Handed frame;
        std::int64_t ordinal = 0; // position among the frames taken from the queue
    };
    // One per ring slot. `sequence`: the frame the slot holds, -1 while it is rewritten.
    // `copying`: the frame a worker is copying out of it, -1 when none; workers take it
    // one at a time. `orphan`: the pixel buffer the capture thread left to that worker.
    struct SlotGuard
    {
        std::atomic<std::int64_t> sequence{-1};
        std::atomic<std::int64_t> copying{-1};
        std::atomic<std::uint8_t*> orphan{nullptr};
    };

    bool takeJob(Job& job);
    void workerLoop(Worker& worker);
    bool copyFrame(const Handed& frame, Worker& worker);
    SlotGuard& guardOf(std::int64_t sequence) const
    {
        return guards[static_cast<std::size_t>(sequence % slotCount)];
    }
    void freeOrphans();
    void commit(const Job& job, Worker& worker, bool coded);
    // Under commitMutex: true (and the video finished and stopped) when the disk has
    // fallen below minFreeBytes.
    bool stopWhenDiskLow();
    void fail(const std::string& message); // under commitMutex

    VideoRecordingOptions current;
    SlotImage slotOf;
    std::int64_t slotCount = 0; // not "slots": Qt defines that word as a macro
    bool recording = false;     // control thread only

    // Capture-thread side.
    std::unique_ptr<SlotGuard[]> guards; // slotCount of them, made by start()
    std::atomic<bool> accepting{false};
    std::atomic<bool> handingOver{false};
    std::vector<Handed> queue;               // sized by start(), read by the workers
    std::atomic<std::uint64_t> queueHead{0}; // next to take; workers, under takeMutex
    std::atomic<std::uint64_t> queueTail{0}; // next to fill; capture thread
    std::atomic<std::uint32_t> wakeCount{0}; // bumped and notified on every push
    std::atomic<std::int64_t> queueDrops{0};

    std::mutex takeMutex; // guards nextOrdinal and the taking end of the queue
    std::int64_t nextOrdinal = 0;
    std::atomic<bool> stopping{false};

    // Frame order: packets and rows are written by the worker whose turn it is.
    mutable std::mutex commitMutex; // guards everything below
    std::condition_variable commitTurn;
    std::int64_t nextCommit = 0;
    std::unique_ptr<VideoFileWriter> writer;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> side{nullptr, &std::fclose};
    std::vector<std::uint8_t> streamHeader;
    std::int32_t streamWidth = 0;
    std::int32_t streamHeight = 0;
    std::int64_t firstCameraTime = 0;
    std::int64_t lastTimeMs = 0;
    std::string firstFailure;
    std::atomic<std::int64_t> workerDrops{0};
    std::atomic<std::int64_t> recordedCount{0};
    // Disk watch (minFreeBytes): when the next look is due; set once the video stopped
    // for want of space, after which the workers let the frames pass uncoded.
    std::chrono::steady_clock::time_point nextSpaceCheck{};
    std::uint64_t bytesSinceSpaceCheck = 0; // video bytes written since the last look
    std::atomic<bool> stoppedForSpace{false};

    std::vector<std::unique_ptr<Worker>> workers;
};

} // namespace ocu
