// SPDX-License-Identifier: GPL-3.0-or-later
// The eye-video recorder: hand-over queue, guarded copy out of the ring, parallel
// coding, in-order writing of packets and side-file rows.
#include "output/recording/video_recorder.h"

#include "output/recording/data_file_layout.h"
#include "platform/kernel/kernel.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <system_error>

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
    queue.assign(static_cast<std::size_t>(capacity), Handed{});
    // Fresh guards: no slot holds a recordable frame until it is handed over.
    guards = std::make_unique<SlotGuard[]>(static_cast<std::size_t>(ringCount));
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
    stoppedForSpace.store(false);
    nextSpaceCheck = {};
    bytesSinceSpaceCheck = 0;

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
    // Dekker-style pair with stop(): either this sees accepting cleared, or stop() sees
    // handingOver set and waits for the push to end.
    handingOver.store(true);
    if (accepting.load()) {
        const FrameImage& slot = slotOf(sequence);
        Handed frame;
        frame.sequence = sequence;
        frame.pixels = slot.pixels.get();
        frame.width = slot.width;
        frame.height = slot.height;
        frame.bitsPerPixel = slot.bitsPerPixel;
        frame.cameraTime = slot.cameraTime;
        frame.cameraFrameId = slot.cameraFrameId;
        frame.hostTicks = slot.hostTicks;
        // Releases the slot's pixels to a worker that finds this sequence in the guard.
        guardOf(sequence).sequence.store(sequence);
        const std::uint64_t tail = queueTail.load(std::memory_order_relaxed);
        const std::uint64_t capacity = queue.size();
        if (tail - queueHead.load(std::memory_order_acquire) >= capacity) {
            queueDrops.fetch_add(1, std::memory_order_relaxed);
        } else {
            queue[tail % capacity] = frame;
            queueTail.store(tail + 1, std::memory_order_release);
            wakeCount.fetch_add(1, std::memory_order_release);
            wakeCount.notify_one();
        }
    }
    handingOver.store(false);
}

void VideoRecorder::beforeRewrite(std::int64_t sequence, FrameImage& slot) noexcept
{
    handingOver.store(true);
    if (accepting.load() && sequence >= 0) {
        SlotGuard& guard = guardOf(sequence);
        // Withdrawn first, then the copier looked at (both sequentially consistent, as
        // in copyFrame the other way round): a worker that has not yet found the old
        // frame in the guard will not find it, and one that has is seen here.
        const std::int64_t held = guard.sequence.exchange(-1);
        if (held >= 0 && guard.copying.load() == held) {
            std::uint8_t* old = slot.pixels.release();
            // A buffer still here was left to a copier that has let go of the slot since
            // (copiers take a slot one at a time and never touch it after letting go), so
            // nobody reads it any more.
            delete[] guard.orphan.exchange(old);
            // The copier may have looked for a buffer before it was left here: once it has
            // let go, nobody else frees it.
            if (guard.copying.load() != held) {
                std::uint8_t* expected = old;
                if (guard.orphan.compare_exchange_strong(expected, nullptr)) {
                    delete[] old;
                }
            }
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
    job.frame = queue[head % queue.size()];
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
        // After a stop for want of disk space the frames still queued pass uncoded.
        bool coded =
            !stoppedForSpace.load(std::memory_order_relaxed) && copyFrame(job.frame, worker);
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

bool VideoRecorder::copyFrame(const Handed& frame, Worker& worker)
{
    SlotGuard& guard = guardOf(frame.sequence);
    // Workers take a slot one at a time; two of them meet on one slot only when the queue
    // spans a whole ring, and then for the length of a copy. The capture thread never
    // takes it.
    for (std::int64_t idle = -1; !guard.copying.compare_exchange_weak(idle, frame.sequence);
         idle = -1) {
        std::this_thread::yield();
    }
    FrameImage& copy = worker.frame;
    copy.width = frame.width;
    copy.height = frame.height;
    copy.bitsPerPixel = frame.bitsPerPixel;
    copy.cameraTime = frame.cameraTime;
    copy.cameraFrameId = frame.cameraFrameId;
    copy.sequence = frame.sequence;
    copy.hostTicks = frame.hostTicks;
    // Still in its slot: the capture thread has not begun to rewrite it, and from now on
    // leaves this worker the buffer if it does. A frame already withdrawn is missing.
    const bool held = guard.sequence.load() == frame.sequence;
    const bool usable = held && frame.bitsPerPixel == 8 && frame.width > 0 && frame.height > 0 &&
                        frame.pixels != nullptr;
    if (current.copyHook) {
        current.copyHook(frame.sequence);
    }
    if (usable) {
        const std::size_t bytes =
            static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
        if (worker.pixels.size() != bytes) {
            worker.pixels.resize(bytes);
        }
        std::memcpy(worker.pixels.data(), frame.pixels, bytes);
    }
    // The buffer the capture thread left here, if it is this frame's, is freed before the
    // slot is let go: once a copier lets go, it touches the guard no more.
    std::uint8_t* mine = const_cast<std::uint8_t*>(frame.pixels);
    if (mine != nullptr && guard.orphan.compare_exchange_strong(mine, nullptr)) {
        delete[] frame.pixels;
    }
    guard.copying.store(-1);
    // A slot that holds another frame, or an image that is not 8-bit grey, is a missing
    // frame, not a failure of the recording.
    return usable;
}

void VideoRecorder::freeOrphans()
{
    if (!guards) {
        return;
    }
    for (std::int64_t i = 0; i < slotCount; ++i) {
        delete[] guards[static_cast<std::size_t>(i)].orphan.exchange(nullptr);
    }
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
    if (stoppedForSpace.load(std::memory_order_relaxed) || (coded && stopWhenDiskLow())) {
        // Not a drop: the video has ended on purpose.
        ++nextCommit;
        lock.unlock();
        commitTurn.notify_all();
        return;
    }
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
        bytesSinceSpaceCheck += worker.packet.size();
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
    freeOrphans();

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

bool VideoRecorder::stopWhenDiskLow()
{
    if (current.minFreeBytes == 0) {
        return false;
    }
    // Looked at every kFreeSpaceCheckPeriod, and sooner when the video has written a
    // quarter of the margin since the last look: a fast video on a small margin must not
    // fill the disk between two looks.
    const auto now = std::chrono::steady_clock::now();
    if (now < nextSpaceCheck && bytesSinceSpaceCheck < current.minFreeBytes / 4) {
        return false;
    }
    nextSpaceCheck = now + kFreeSpaceCheckPeriod;
    bytesSinceSpaceCheck = 0;
    std::error_code ec;
    const std::filesystem::path folder = current.videoFile.parent_path();
    const std::filesystem::space_info space =
        std::filesystem::space(folder.empty() ? std::filesystem::path(".") : folder, ec);
    if (ec || space.available >= current.minFreeBytes) {
        return false;
    }
    stoppedForSpace.store(true, std::memory_order_relaxed);
    // Finished now, while there is still room for the end of the files, not at stop().
    std::string error;
    if (writer && !writer->finish(error)) {
        fail(error);
    }
    writer.reset();
    if (side && (std::fflush(side.get()) != 0 || std::ferror(side.get()) != 0)) {
        fail("cannot write " + current.sideFile.string());
    }
    side.reset();
    const std::uint64_t mib = 1024 * 1024;
    fail("only " + std::to_string(space.available / mib) + " MB free on the disk of " +
         folder.string() + " (the margin is " +
         std::to_string((current.minFreeBytes + mib - 1) / mib) +
         " MB): the eye video stopped after " + std::to_string(recordedCount.load()) +
         " frames, kept as far as it got, so that the gaze data can still be written");
    return true;
}

} // namespace ocu
