// SPDX-License-Identifier: GPL-3.0-or-later
// The eye-video recorder: hand-over queue, seqlock copy out of the ring, parallel
// coding, in-order writing of packets and side-file rows.
#include "output/recording/video_recorder.h"

#include "output/recording/data_recording.h"
#include "platform/kernel/kernel.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace ocu {

struct VideoRecorder::Worker
{
    std::unique_ptr<FrameEncoder> encoder;
    std::int32_t encoderWidth = 0;
    std::int32_t encoderHeight = 0;
    FrameImage frame; // the copy of the slot: stamps, and pixels in `pixels`
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> packet;
    std::string error;
    std::thread thread;
};

std::optional<VideoRecordingOptions> videoRecordingFilesNow()
{
    const DateTimeTexts when = dateTimeTexts(platform::localTime());
    const auto folder = dataFolder(dataBaseFolder(), when.date);
    if (!folder) {
        return std::nullopt;
    }
    VideoRecordingOptions options;
    options.videoFile = *folder / (when.time + "eye.mkv");
    options.sideFile = *folder / (when.time + "eye.csv");
    return options;
}

VideoRecorder::VideoRecorder() = default;

VideoRecorder::~VideoRecorder()
{
    stop();
}

bool VideoRecorder::start(const VideoRecordingOptions& options, SlotImage slotImage,
                          std::int64_t ringCount, std::string& error)
{
    if (recording) {
        error = "a video recording is already running";
        return false;
    }
    if (!videoCodecsAvailable()) {
        error = "this build has no eye-video support (built without FFmpeg)";
        return false;
    }
    if (ringCount <= 0 || !slotImage) {
        error = "no frame ring to record from";
        return false;
    }
    current = options;
    slotOf = std::move(slotImage);
    slotCount = ringCount;
    const int capacity = std::clamp<std::int64_t>(options.queueCapacity, 1, ringCount);
    queue.assign(static_cast<std::size_t>(capacity), 0);
    queueHead.store(0);
    queueTail.store(0);
    queueDrops.store(0);
    nextOrdinal = 0;
    stopping.store(false);
    {
        std::lock_guard lock(commitMutex);
        nextCommit = 0;
        writer.reset();
        side.reset();
        streamHeader.clear();
        streamWidth = 0;
        streamHeight = 0;
        firstCameraTime = 0;
        lastTimeMs = 0;
        firstFailure.clear();
    }
    workerDrops.store(0);
    recordedCount.store(0);

    int threads = options.encoderThreads;
    if (threads <= 0) {
        threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    }
    workers.clear();
    for (int i = 0; i < threads; ++i) {
        workers.push_back(std::make_unique<Worker>());
    }
    for (auto& w : workers) {
        Worker* worker = w.get();
        w->thread = std::thread([this, worker] { workerLoop(*worker); });
    }
    recording = true;
    accepting.store(true);
    return true;
}

void VideoRecorder::handOver(std::int64_t sequence) noexcept
{
    handedOver.store(sequence);
    // Dekker-style pair with stop(): either this sees accepting cleared, or stop() sees
    // handingOver set and waits for the push to end.
    handingOver.store(true);
    if (accepting.load()) {
        const std::uint64_t tail = queueTail.load(std::memory_order_relaxed);
        const std::uint64_t capacity = queue.size();
        if (tail - queueHead.load(std::memory_order_acquire) >= capacity) {
            queueDrops.fetch_add(1, std::memory_order_relaxed);
        } else {
            queue[tail % capacity] = sequence;
            queueTail.store(tail + 1, std::memory_order_release);
            wakeCount.fetch_add(1, std::memory_order_release);
            wakeCount.notify_one();
        }
    }
    handingOver.store(false);
}

bool VideoRecorder::takeJob(Job& job)
{
    std::lock_guard lock(takeMutex);
    const std::uint64_t head = queueHead.load(std::memory_order_relaxed);
    if (head == queueTail.load(std::memory_order_acquire)) {
        return false;
    }
    job.sequence = queue[head % queue.size()];
    job.ordinal = nextOrdinal++;
    queueHead.store(head + 1, std::memory_order_release);
    return true;
}

void VideoRecorder::workerLoop(Worker& worker)
{
    // Coding yields to the capture thread: on a busy machine frames go missing from the
    // video (counted), not from the capture.
    platform::lowerCurrentThreadPriority();
    for (;;) {
        // Read the wake count before looking at the queue: a push after the look bumps
        // it, so the wait below returns at once instead of missing that frame.
        const std::uint32_t seen = wakeCount.load(std::memory_order_acquire);
        Job job;
        if (!takeJob(job)) {
            if (stopping.load(std::memory_order_acquire)) {
                // No push can follow a stop (stop() waited for the last one), so an empty
                // queue now stays empty.
                if (!takeJob(job)) {
                    return;
                }
            } else {
                wakeCount.wait(seen, std::memory_order_acquire);
                continue;
            }
        }
        worker.error.clear();
        bool coded = copyFrame(job.sequence, worker);
        if (coded) {
            const FrameImage& f = worker.frame;
            if (!worker.encoder || worker.encoderWidth != f.width ||
                worker.encoderHeight != f.height) {
                worker.encoder.reset();
                worker.encoder =
                    FrameEncoder::create(current.codec, f.width, f.height, worker.error);
                worker.encoderWidth = f.width;
                worker.encoderHeight = f.height;
            }
            coded = worker.encoder &&
                    worker.encoder->encode(worker.pixels.data(), worker.packet, worker.error);
        }
        commit(job, worker, coded);
    }
}

bool VideoRecorder::copyFrame(std::int64_t sequence, Worker& worker)
{
    // Seqlock read: the capture thread starts rewriting this slot only after it handed
    // over sequence + slotCount - 1. Checked before the copy, and again after it, so that a
    // copy the capture thread may have overwritten half-way is thrown away, never coded.
    auto stillHeld = [&] { return handedOver.load() + 1 < sequence + slotCount; };
    if (!stillHeld()) {
        return false;
    }
    const FrameImage& slot = slotOf(sequence);
    FrameImage& copy = worker.frame;
    copy.width = slot.width;
    copy.height = slot.height;
    copy.bitsPerPixel = slot.bitsPerPixel;
    copy.cameraTime = slot.cameraTime;
    copy.cameraFrameId = slot.cameraFrameId;
    copy.sequence = slot.sequence;
    copy.hostTicks = slot.hostTicks;
    const std::uint8_t* pixels = slot.pixels.get();
    const bool usable =
        copy.bitsPerPixel == 8 && copy.width > 0 && copy.height > 0 && pixels != nullptr;
    if (usable) {
        const std::size_t bytes =
            static_cast<std::size_t>(copy.width) * static_cast<std::size_t>(copy.height);
        if (worker.pixels.size() != bytes) {
            worker.pixels.resize(bytes);
        }
        std::memcpy(worker.pixels.data(), pixels, bytes);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!stillHeld()) {
        return false;
    }
    // A slot that holds another frame, or an image that is not 8-bit grey, is a missing
    // frame, not a failure of the recording.
    return copy.sequence == sequence && usable;
}

void VideoRecorder::fail(const std::string& message)
{
    if (firstFailure.empty()) {
        firstFailure = message;
    }
}

void VideoRecorder::commit(const Job& job, Worker& worker, bool coded)
{
    std::unique_lock lock(commitMutex);
    commitTurn.wait(lock, [&] { return nextCommit == job.ordinal; });
    const FrameImage& f = worker.frame;
    bool written = false;
    if (coded && !writer && firstFailure.empty()) {
        // The first frame fixes the video's size and opens both files.
        std::string error;
        writer = VideoFileWriter::create(current.videoFile, current.codec, f.width, f.height,
                                         worker.encoder->header(), error);
        if (!writer) {
            fail(error);
        } else {
            side.reset(std::fopen(current.sideFile.c_str(), "w"));
            if (!side) {
                fail("cannot create " + current.sideFile.string());
                writer.reset();
            } else {
                std::fprintf(side.get(), "%s\n", kVideoSideHeader);
                streamHeader = worker.encoder->header();
                streamWidth = f.width;
                streamHeight = f.height;
                firstCameraTime = f.cameraTime;
            }
        }
    }
    if (coded && writer) {
        if (f.width != streamWidth || f.height != streamHeight ||
            worker.encoder->header() != streamHeader) {
            // One video has one size; frames of another size (the region changed while
            // recording) are missing from it, not squeezed in.
            coded = false;
        }
    }
    if (coded && writer) {
        // Matroska counts milliseconds; the exact camera time is in the side file. The
        // stamp never goes back, even when a camera clock does.
        const std::int64_t ms = (f.cameraTime - firstCameraTime + 500'000) / 1'000'000;
        lastTimeMs = std::max(lastTimeMs, ms);
        std::string error;
        if (writer->write(worker.packet, lastTimeMs, error)) {
            std::fprintf(side.get(), "%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 "\n",
                         f.cameraFrameId, f.cameraTime, f.hostTicks, f.sequence);
            written = true;
        } else {
            fail(error);
        }
    } else if (!worker.error.empty()) {
        fail(worker.error); // the encoder could not be opened or refused the frame
    }
    if (written) {
        recordedCount.fetch_add(1, std::memory_order_relaxed);
    } else {
        workerDrops.fetch_add(1, std::memory_order_relaxed);
    }
    ++nextCommit;
    lock.unlock();
    commitTurn.notify_all();
}

VideoRecordingSummary VideoRecorder::stop()
{
    VideoRecordingSummary summary;
    if (!recording) {
        return summary;
    }
    accepting.store(false);
    while (handingOver.load()) {
        // At most one push in flight, a few instructions long.
        std::this_thread::yield();
    }
    stopping.store(true, std::memory_order_release);
    wakeCount.fetch_add(1, std::memory_order_release);
    wakeCount.notify_all();
    for (auto& w : workers) {
        if (w->thread.joinable()) {
            w->thread.join();
        }
    }
    workers.clear();
    // Stored again after the join: the capture thread's next look at it then orders the
    // workers' last reads of ring slots before its later writes into them.
    accepting.store(false);
    recording = false;

    std::lock_guard lock(commitMutex);
    if (writer) {
        std::string error;
        if (!writer->finish(error)) {
            fail(error);
        }
        writer.reset();
    }
    if (side) {
        if (std::fflush(side.get()) != 0 || std::ferror(side.get()) != 0) {
            fail("cannot write " + current.sideFile.string());
        }
        side.reset();
    }
    summary.videoFile = current.videoFile;
    summary.sideFile = current.sideFile;
    summary.recorded = recordedCount.load();
    summary.dropped = queueDrops.load() + workerDrops.load();
    summary.error = firstFailure;
    slotOf = nullptr;
    return summary;
}

std::int64_t VideoRecorder::droppedFrames() const
{
    return queueDrops.load(std::memory_order_relaxed) + workerDrops.load(std::memory_order_relaxed);
}

std::string VideoRecorder::failure() const
{
    std::lock_guard lock(commitMutex);
    return firstFailure;
}

} // namespace ocu
