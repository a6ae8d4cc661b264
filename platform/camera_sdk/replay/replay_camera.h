// SPDX-License-Identifier: GPL-3.0-or-later
// The replay camera: a device of the camera layer that plays a recorded eye video (or a
// folder of PGM images) with the recorded frame ids and camera times, paced at the
// recorded rate or as fast as the frames are taken, and ends at the end of the recording.
#pragma once

#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/memory_nodes.h"
#include "platform/camera_sdk/replay/replay_source.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ocu::platform {

struct ReplayCameraOptions
{
    std::filesystem::path path; // a recorded video, or a folder of PGM images
    bool paced = true;          // false: each frame as soon as the previous one was taken
};

// OCUMETRA_REPLAY (the path) and OCUMETRA_REPLAY_UNPACED (1: unpaced); nothing when
// OCUMETRA_REPLAY is unset or empty.
std::optional<ReplayCameraOptions> replayCameraOptionsFromEnvironment();

// Plays one recording. Every frame is delivered, in order: a replay never drops one, so a
// slow reader slows the replay (paced or not) instead of losing frames. The node map
// answers Width, Height, their maxima, offsets 0, PixelFormat Mono8 and
// AcquisitionFrameRate (the recorded rate), all read-only: a write throws CameraSdkError.
// When the recording is played out, the wait for an image throws EndOfStream; a frame
// that does not decode throws once with the reason, and the replay ends there. A new
// init() plays the recording again from its start.
class ReplayCamera final : public CameraDevice
{
public:
    // `opened`: the recording, already opened from options.path (the backend checks it
    // when it lists the camera).
    ReplayCamera(ReplayCameraOptions cameraOptions, std::unique_ptr<ReplaySource> opened);
    ~ReplayCamera() override;

    NodeMap& streamNodeMap() override { return stream; }
    std::string serialNumber() const override;
    std::string modelName() const override;
    std::string linkSpeed() const override { return "File"; }

    std::int64_t frameCount() const { return frames; }
    // Why the replay stopped before the end of its recording (a damaged frame, frame ids
    // that go backwards or repeat); empty while it plays and after a complete replay.
    // Any thread.
    std::string stoppedEarly() const;

protected:
    void openDevice() override;
    void closeDevice() override;
    void startStream() override;
    void stopStream() override;
    CameraImage* waitForImage(std::int64_t timeoutUs) override;
    void wakeWaiter() override;
    void recycleImage(CameraImage& image) override;
    NodeMap& deviceNodeMap() override { return device; }

private:
    class Frame;
    // One decoding thread with its own source (every producers.size()-th frame, from its
    // index on) and its own frames, so that no producer can starve another of buffers.
    struct Producer
    {
        std::vector<std::unique_ptr<Frame>> pool;
        std::vector<Frame*> freeFrames;
        std::deque<Frame*> decoded; // oldest first
        bool finished = false;      // played its share out, or failed
        std::string failure;        // why it stopped early
        std::thread thread;
    };
    void produce(Producer& producer, ReplaySource& source);
    void stopProducers();

    ReplayCameraOptions options;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t frames = 0;
    MemoryNodeMap device;
    MemoryNodeMap stream;

    mutable std::mutex mutex; // guards everything below
    std::condition_variable changed;
    // Two decoders side by side: FFV1 decoding, not detection, is what limits an
    // unpaced replay, and recorded frames are key frames that decode independently.
    std::vector<Producer> producers;
    std::int64_t nextIndex = 0; // the recording's number of the next frame to deliver
    bool stopRequested = false;
    bool ended = false;                      // the end or a failure was reached and told
    std::string earlyStop;                   // the failure that ended the replay early
    std::optional<std::int64_t> lastFrameId; // of the frame delivered last
    bool woken = false;                      // wakeWaiter() since the last wait
    bool reanchor = true;                    // pacing restarts at the next frame (start, restart)
    std::chrono::steady_clock::time_point anchorClock;
    std::int64_t anchorCameraTime = 0;
};

// Lists the one replay camera, created on the first enumeration. A recording that cannot
// be played refuses the listing with the reason (CameraSdkError); with `quiet`, the
// reason goes to the console instead and nothing is listed, so that the other backends'
// cameras are still offered.
class ReplayCameraBackend final : public CameraBackend
{
public:
    explicit ReplayCameraBackend(ReplayCameraOptions cameraOptions, bool quiet = false);
    std::vector<CameraPtr> enumerate() override;
    // The camera once listed (null before, or when the recording was refused).
    std::shared_ptr<ReplayCamera> replayCamera() const { return camera; }

private:
    ReplayCameraOptions options;
    bool quietRefusal;
    std::shared_ptr<ReplayCamera> camera;
};

} // namespace ocu::platform
