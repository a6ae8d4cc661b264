// SPDX-License-Identifier: GPL-3.0-or-later
// The replay camera: a producer thread decodes ahead into a small pool of frames; the
// grabbing thread takes them in order, paced by the recorded camera times.
#include "platform/camera_sdk/replay/replay_camera.h"

#include "platform/kernel/kernel.h"

#include <algorithm>
#include <utility>

namespace ocu::platform {
namespace {

// Frames each producer decodes ahead: enough to ride over a slow decode, few enough to
// stay small.
constexpr std::size_t kPoolFrames = 4;
// Upper bound on decoding threads. The constructor lowers it to the frame count but not below one,
// so the modulo that picks a producer in waitForImage() always has a divisor.
constexpr std::int64_t kProducers = 2;
// A recorded gap longer than this (the recording was paused, or the clock jumped) is not
// waited out: pacing restarts at the frame after it.
constexpr std::int64_t kLongestPauseNs = 1'000'000'000;
// A frame taken later than this after its due time moves the schedule to the moment it was taken;
// a smaller delay leaves the schedule alone, so small delays do not add up.
constexpr std::chrono::milliseconds kLateRestart{20};

} // namespace

// One reusable buffer. It moves from a producer's freeFrames through produce() to decoded, out
// through waitForImage(), and back through recycleImage(). The pool's unique_ptr owns it
// throughout; the lists hold plain pointers.
class ReplayCamera::Frame final : public CameraImage
{
public:
    Frame(std::int32_t w, std::int32_t h)
        : frameWidth(w), frameHeight(h),
          pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    {
    }
    ChunkData chunkData() const override { return {stamp.frameId, stamp.cameraTime}; }
    std::int32_t width() const override { return frameWidth; }
    std::int32_t height() const override { return frameHeight; }
    std::int32_t bitsPerPixel() const override { return 8; }
    const std::uint8_t* data() const override { return pixels.data(); }

    std::int32_t frameWidth;
    std::int32_t frameHeight;
    std::vector<std::uint8_t> pixels;
    // Filled together with the pixels while the producer works without the lock. That works
    // because a frame being decoded is in neither list, so no other thread reaches it.
    ReplayStamp stamp;
    std::size_t owner = 0; // index of the producer whose pool holds it
};

std::optional<ReplayCameraOptions> replayCameraOptionsFromEnvironment()
{
    const auto path = environmentVariable("OCUMETRA_REPLAY");
    if (!path || path->empty()) {
        return std::nullopt;
    }
    ReplayCameraOptions options;
    options.path = *path;
    const auto unpaced = environmentVariable("OCUMETRA_REPLAY_UNPACED");
    // Only the exact value "1" turns pacing off; an unset variable, "0" or "true" leaves the
    // replay paced.
    options.paced = !(unpaced && *unpaced == "1");
    return options;
}

// `opened` supplies only the size, the frame count and the rate; openDevice() opens fresh sources
// for playing. The producer count reads `frames`, which works because `frames` is declared before
// `producers`. With 500 frames there are two producers, with one or zero frames there is one.
ReplayCamera::ReplayCamera(ReplayCameraOptions cameraOptions, std::unique_ptr<ReplaySource> opened)
    : options(std::move(cameraOptions)), width(opened->width()), height(opened->height()),
      frames(opened->frameCount()),
      producers(static_cast<std::size_t>(std::clamp<std::int64_t>(frames, 1, kProducers)))
{
    const AccessMode ro = AccessMode::ReadOnly;
    device.addInteger("Width", width, width, width, 1, ro);
    device.addInteger("Height", height, height, height, 1, ro);
    device.addInteger("WidthMax", width, width, width, 1, ro);
    device.addInteger("HeightMax", height, height, height, 1, ro);
    device.addInteger("SensorWidth", width, width, width, 1, ro);
    device.addInteger("SensorHeight", height, height, height, 1, ro);
    device.addInteger("OffsetX", 0, 0, 0, 1, ro);
    device.addInteger("OffsetY", 0, 0, 0, 1, ro);
    device.addEnumeration("PixelFormat", {{"Mono8", 0, ro}}, 0, ro);
    device.addEnumeration("AcquisitionMode", {{"Continuous", 0, ro}}, 0, ro);
    device.addBoolean("AcquisitionFrameRateEnable", true, ro);
    const double rate = opened->frameRate();
    device.addFloat("AcquisitionFrameRate", rate, rate, rate, ro);
    // The buffers are allocated once and reused by each openDevice(). `producers` must not be
    // resized later, because the threads keep references to its elements.
    for (std::size_t p = 0; p < producers.size(); ++p) {
        for (std::size_t i = 0; i < kPoolFrames; ++i) {
            producers[p].pool.push_back(std::make_unique<Frame>(width, height));
            producers[p].pool.back()->owner = p;
        }
    }
}

ReplayCamera::~ReplayCamera()
{
    stopProducers();
}

std::string ReplayCamera::serialNumber() const
{
    return "REPLAY-" + options.path.filename().string();
}

std::string ReplayCamera::modelName() const
{
    return "Ocumetra Replay " + std::to_string(width) + "x" + std::to_string(height);
}

void ReplayCamera::openDevice()
{
    // Every init plays the recording from its start, each producer its share of it.
    std::vector<std::shared_ptr<ReplaySource>> sources;
    const int count = static_cast<int>(producers.size());
    for (int p = 0; p < count; ++p) {
        // The producer count is the stride and p the offset: with two producers, the first plays
        // frames 0, 2, 4 and the second 1, 3, 5. waitForImage() relies on this same split. Opening
        // happens before any state changes, so a recording that is refused here leaves the members
        // as they were.
        sources.push_back(ReplaySource::open(options.path, count, p));
        // The pool buffers were sized when the camera was created, so a source with another image
        // size must not decode into them.
        if (sources.back()->width() != width || sources.back()->height() != height) {
            throw CameraSdkError(options.path.string() +
                                 ": changed its image size since it was listed");
        }
    }
    // Held until all threads are started, so a new producer blocks at its first lock until the
    // state is complete. Threads of an earlier run must have been joined by now: assigning to a
    // std::thread that is still joinable ends the program.
    std::lock_guard lock(mutex);
    stopRequested = false;
    ended = false;
    earlyStop.clear();
    lastFrameId.reset();
    nextIndex = 0;
    reanchor = true;
    for (std::size_t p = 0; p < producers.size(); ++p) {
        Producer& producer = producers[p];
        producer.freeFrames.clear();
        // Rebuilding the free list from the pool also takes back frames that an earlier run left
        // queued in `decoded`.
        for (auto& frame : producer.pool) {
            producer.freeFrames.push_back(frame.get());
        }
        producer.decoded.clear();
        producer.finished = false;
        producer.failure.clear();
        // The lambda's copy of the shared pointer keeps the source alive until the thread ends.
        producer.thread =
            std::thread([this, &producer, src = sources[p]] { produce(producer, *src); });
    }
}

void ReplayCamera::closeDevice()
{
    stopProducers();
}

void ReplayCamera::startStream()
{
    // The producers have been decoding since openDevice(); only the pacing restarts here. Without
    // it, the first frame would be timed against an anchor from before the pause.
    std::lock_guard lock(mutex);
    reanchor = true;
}

void ReplayCamera::stopStream()
{
    // The decoded frames stay queued: a stop and restart (a dialog writing nodes)
    // continues the replay where it was instead of skipping frames.
    std::lock_guard lock(mutex);
    reanchor = true;
}

// The flag is set under the lock so that a producer about to sleep cannot miss it. The join
// happens without the lock, since the threads need it to see the flag. A producer that is decoding
// finishes that frame first. A second call finds no joinable thread and does nothing more.
void ReplayCamera::stopProducers()
{
    {
        std::lock_guard lock(mutex);
        stopRequested = true;
    }
    changed.notify_all();
    for (Producer& producer : producers) {
        if (producer.thread.joinable()) {
            producer.thread.join();
        }
    }
}

void ReplayCamera::produce(Producer& producer, ReplaySource& playing)
{
    for (;;) {
        Frame* frame = nullptr;
        {
            std::unique_lock lock(mutex);
            // This is what holds a producer back: once all its frames are queued or lent out, it
            // sleeps until recycleImage() returns one.
            changed.wait(lock, [&] { return stopRequested || !producer.freeFrames.empty(); });
            if (stopRequested) {
                return;
            }
            frame = producer.freeFrames.back();
            producer.freeFrames.pop_back();
        }
        bool got = false;
        std::string error;
        try {
            // Decoding runs without the lock, so the producers can decode at the same time and the
            // grabbing thread can take frames meanwhile.
            got = playing.next(frame->pixels.data(), frame->stamp);
        } catch (const CameraSdkError& e) {
            error = e.what();
        }
        {
            std::lock_guard lock(mutex);
            if (got) {
                producer.decoded.push_back(frame);
            } else {
                // The unused buffer goes back and the producer is marked finished. `error` is
                // empty at a normal end, and that is how waitForImage() tells an end from a
                // failure. Frames decoded before a failure are still delivered, because the queue
                // is looked at before `finished`.
                producer.freeFrames.push_back(frame);
                producer.finished = true;
                producer.failure = error;
            }
        }
        // Producers and the grabbing thread wait on the same condition variable, so waking just
        // one could wake the wrong one.
        changed.notify_all();
        if (!got) {
            return;
        }
    }
}

// Returns null on a timeout or after wakeWaiter(), and throws when the replay is over. A returned
// frame is lent: its producer cannot reuse it until recycleImage() gets it back.
CameraImage* ReplayCamera::waitForImage(std::int64_t timeoutUs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(timeoutUs);
    std::unique_lock lock(mutex);
    for (;;) {
        // The flag stays set until a wait consumes it, so a wake that arrives between two waits
        // ends the next one at once.
        if (woken) {
            woken = false;
            return nullptr;
        }
        Clock::time_point wakeAt = deadline;
        // A failure is thrown once with its reason, further down; calls after that arrive here and
        // get EndOfStream.
        if (ended) {
            throw CameraSdkError("The replay of " + options.path.string() + " has ended",
                                 CameraErrorKind::EndOfStream);
        }
        // Frame n comes from producer n mod count, which decodes its frames in order.
        Producer& source = producers[static_cast<std::size_t>(nextIndex) % producers.size()];
        // Only the producer whose turn it is counts, even if another one has frames ready; this
        // keeps the recorded order.
        if (!source.decoded.empty()) {
            Frame* next = source.decoded.front();
            bool ready = true;
            if (options.paced) {
                const Clock::time_point now = Clock::now();
                const std::int64_t sinceAnchor = next->stamp.cameraTime - anchorCameraTime;
                if (reanchor || sinceAnchor < 0 || sinceAnchor > kLongestPauseNs) {
                    reanchor = false;
                    anchorClock = now;
                    anchorCameraTime = next->stamp.cameraTime;
                } else {
                    // Example: the anchor is at camera time 5 ms and the frame at 9 ms, so it is
                    // due 4 ms after anchorClock. Taken 1 ms late, it still sets the anchor to its
                    // due time; taken 30 ms late, it sets the anchor to now.
                    const Clock::time_point due =
                        anchorClock + std::chrono::nanoseconds(sinceAnchor);
                    if (due > now) {
                        ready = false;
                        // If the caller's deadline comes first, the frame stays at the front of
                        // the queue with the anchor unchanged, and the next call waits only for
                        // the time that is left.
                        wakeAt = std::min(due, deadline);
                    } else {
                        // The recorded rate is kept across small delays; a frame taken
                        // much later than due restarts the pacing, so that the frames
                        // after it do not come in a burst.
                        anchorClock = now - due > kLateRestart ? now : due;
                        anchorCameraTime = next->stamp.cameraTime;
                    }
                }
            }
            if (ready) {
                source.decoded.pop_front();
                // Ids that go backwards or repeat are not frames of this recording (junk
                // after its end, or two recordings run together): the replay stops
                // there rather than feeding the detector frames out of order.
                if (lastFrameId && next->stamp.frameId <= *lastFrameId) {
                    const std::string why =
                        options.path.string() + ": frame " + std::to_string(nextIndex) +
                        " has the id " + std::to_string(next->stamp.frameId) +
                        ", not after the previous frame's " + std::to_string(*lastFrameId) +
                        " (ids go backwards or repeat)";
                    // The caller gets an exception instead of this frame and so cannot recycle it;
                    // it has to be returned here.
                    producers[next->owner].freeFrames.push_back(next);
                    ended = true;
                    earlyStop = why;
                    changed.notify_all();
                    throw CameraSdkError("The replay stopped: " + why);
                }
                lastFrameId = next->stamp.frameId;
                ++nextIndex;
                return next;
            }
        } else if (source.finished) {
            // An empty queue at a finished producer ends the whole replay. With five frames, index
            // 5 falls to the second producer, which ended after frame 3, while the first has
            // already delivered frame 4.
            ended = true;
            if (!source.failure.empty()) {
                earlyStop = source.failure;
                throw CameraSdkError("The replay stopped: " + source.failure);
            }
            throw CameraSdkError("The replay of " + options.path.string() + " has ended after " +
                                     std::to_string(nextIndex) + " frames",
                                 CameraErrorKind::EndOfStream);
        }
        // Checked after the queue, so a timeout of zero still returns a frame that is ready.
        if (Clock::now() >= deadline) {
            return nullptr;
        }
        // Any wake-up, including a spurious one, just runs the loop again, which checks every
        // condition afresh.
        changed.wait_until(lock, wakeAt);
    }
}

std::string ReplayCamera::stoppedEarly() const
{
    std::lock_guard lock(mutex);
    return earlyStop;
}

void ReplayCamera::wakeWaiter()
{
    {
        std::lock_guard lock(mutex);
        woken = true;
    }
    changed.notify_all();
}

void ReplayCamera::recycleImage(CameraImage& image)
{
    {
        std::lock_guard lock(mutex);
        // The image must be one that this camera handed out, or the cast is invalid. It goes back
        // to the producer it came from, so each keeps its full number of buffers.
        auto& frame = static_cast<Frame&>(image);
        producers[frame.owner].freeFrames.push_back(&frame);
    }
    changed.notify_all();
}

ReplayCameraBackend::ReplayCameraBackend(ReplayCameraOptions cameraOptions, bool quiet)
    : options(std::move(cameraOptions)), quietRefusal(quiet)
{
}

// The camera is kept after the first success, so later calls return the same object. A refusal is
// not remembered: the next call opens the recording again.
std::vector<CameraPtr> ReplayCameraBackend::enumerate()
{
    if (!camera) {
        try {
            auto source = ReplaySource::open(options.path);
            if (!source->notes().empty()) {
                consoleWrite("Replay camera: " + source->notes() + "\n");
            }
            camera = std::make_shared<ReplayCamera>(options, std::move(source));
        } catch (const CameraSdkError& e) {
            const std::string text = std::string("Replay camera refused: ") + e.what();
            if (!quietRefusal) {
                throw CameraSdkError(text);
            }
            consoleWrite(text + "\n");
            return {};
        }
    }
    return {camera};
}

} // namespace ocu::platform
