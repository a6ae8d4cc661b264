// SPDX-License-Identifier: GPL-3.0-or-later
// AppState: construction, capture start and stop, the pause protocol.
#include "core/app_state.h"

#include "core/capture_loop.h"
#include "gaze/calibrator.h"
#include "output/analog/dac_output.h"
#include "output/recording/data_recorder.h"
#include "platform/aio/aio_library.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/kernel/kernel.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

namespace ocu {

AppState::AppState(platform::MessageSink& sink) : camera(sink), messages(sink) {}

AppState::AppState(platform::MessageSink& sink, std::shared_ptr<platform::CameraSystem> cameras)
    : camera(sink, std::move(cameras)), messages(sink)
{
}

AppState::~AppState() = default;

bool AppState::startCapture()
{
    if (!camera.hasCamera()) {
        return false;
    }
    ring = std::make_unique<FrameRecord[]>(static_cast<std::size_t>(ringCount));
    // Size every slot's edge store for the image now: a slot whose frames never reach the
    // fine fit (blinks) would otherwise allocate it on the capture thread much later. The
    // pixel buffers too, or the capture thread's first lap of the ring allocates one per
    // frame. Their pages are brought in here only while the whole ring is small: that is
    // the high-rate case, where faulting a buffer in costs several frames' work. A large
    // ring (1.5 GB on a full 1440 x 1080 sensor) would hold the start for seconds; its
    // grabs fault it in, at frame periods that dwarf the cost.
    constexpr std::int64_t kRingBytesBroughtIn = std::int64_t{128} << 20;
    const auto frameBytes =
        static_cast<std::size_t>(std::int64_t{camera.params.w} * camera.params.h);
    const bool bringIn = static_cast<std::int64_t>(frameBytes) * ringCount <= kRingBytesBroughtIn;
    for (std::int64_t i = 0; i < ringCount; ++i) {
        ring[i].edges.prepare(camera.params.w, camera.params.h);
        FrameImage& image = ring[i].image;
        image.width = camera.params.w;
        image.height = camera.params.h;
        image.bitsPerPixel = 8;
        image.pixels = bringIn ? std::make_unique<std::uint8_t[]>(frameBytes)
                               : std::make_unique_for_overwrite<std::uint8_t[]>(frameBytes);
    }
    perfFrequency = platform::performanceFrequency();
    live.update([this](LiveGroups& g) {
        if (g.imgProc.roi.left == 0 && g.imgProc.roi.right == 0) {
            g.imgProc.roi = {1, 1, camera.params.w - 1, camera.params.h - 1};
        }
    });
    running = true;
    captureFinished = false;
    // std::thread raises std::system_error (resource unavailable) when it cannot start.
    captureThread = std::thread([this] {
        // Two steps above normal; a refusal (no privilege) leaves normal priority.
        platform::raiseCurrentThreadPriority();
        captureLoop(*this);
        captureFinished = true;
    });
    return true;
}

void AppState::requestPause()
{
    {
        // Under the lock the parked state cannot change: a thread parked now stays parked
        // until resumeFlag is set again, even one that a resume has woken but that has
        // not run yet. Waiting for a new acknowledgement from it would wait for ever.
        std::lock_guard lock(stateMutex);
        resumeFlag = false;
        pauseRequested.store(true);
        if (captureParked) {
            pauseAcknowledged.store(true);
            return;
        }
        // Cleared with the request raised, so a stale acknowledgement is never taken
        // for this one.
        pauseAcknowledged.store(false);
    }
    // A resume from another caller withdraws the request: the thread will not park.
    while (captureThread.joinable() && !captureFinished.load() && !pauseAcknowledged.load() &&
           pauseRequested.load()) {
        // The capture thread may be showing a camera error box that only this thread
        // can display; keep serving it, or both threads wait for each other.
        messages.serviceWhileWaiting();
        std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
}

void AppState::resumeCapture()
{
    std::lock_guard lock(stateMutex);
    pauseRequested.store(false);
    resumeFlag = true;
    resumeCondition.notify_all();
}

void AppState::setDacOutput(std::unique_ptr<DacOutput> fresh)
{
    liveDac.store(fresh.get(), std::memory_order_release);
    replaceOwned(dacOutput, std::move(fresh));
}

void AppState::setNetServer(std::unique_ptr<NetServer> fresh)
{
    liveNet.store(fresh.get(), std::memory_order_release);
    replaceOwned(netServer, std::move(fresh));
}

void AppState::setDataRecorder(std::unique_ptr<DataRecorder> fresh)
{
    liveRecorder.store(fresh.get(), std::memory_order_release);
    replaceOwned(dataRecorder, std::move(fresh));
}

std::int64_t AppState::publishedSequence()
{
    std::lock_guard lock(stateMutex);
    return lastSequence;
}

void AppState::stopCapture()
{
    running = false;
    // A thread parked by Pause waits for resumeFlag: release it, or the join below
    // would wait for ever.
    resumeCapture();
    if (captureThread.joinable()) {
        // Serve boxes the capture thread may be showing while it finishes its frame.
        while (!captureFinished.load()) {
            messages.serviceWhileWaiting();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        captureThread.join();
    }
    if (camera.isStreaming()) {
        camera.stopAcquisition();
    }
    if (videoRecorder.isRecording()) {
        stopVideoRecording();
    }
    ring.reset();
}

bool AppState::startVideoRecording(const std::filesystem::path& folder, const std::string& time,
                                   std::string& error, VideoCodec codec)
{
    // The folder is the data recorder's, which made it below an existing store (a missing
    // store is never created: the writer then tells why the files cannot be made).
    VideoRecordingOptions options;
    options.videoFile = folder / (time + "eye.mkv");
    options.sideFile = folder / (time + "eye.csv");
    options.codec = codec;
    options.minFreeBytes =
        static_cast<std::uint64_t>(std::max(0, live.output().VideoMinFreeMB)) * 1024 * 1024;
    // The ring is looked up at each frame: recording may start before startCapture()
    // has allocated it, and no frame is handed over before it exists.
    return videoRecorder.start(
        options,
        [this](std::int64_t sequence) -> const FrameImage& { return slot(sequence).image; },
        ringCount, error);
}

VideoRecordingSummary AppState::stopVideoRecording()
{
    lastVideoRecording = videoRecorder.stop();
    return lastVideoRecording;
}

OcuParam AppSettingsHost::liveGroups() const
{
    OcuParam groups;
    const LiveGroups live = app.live.all();
    groups.imgProc = live.imgProc;
    groups.camera = app.camera.params;
    groups.cameraView = app.cameraView;
    groups.calibration = live.calibration;
    groups.output = live.output;
    groups.dac = app.dac;
    groups.nio = app.nio;
    return groups;
}

void AppSettingsHost::setImageProcessing(const ImgProc_Parameter& group)
{
    app.live.update([&group](LiveGroups& g) { g.imgProc = group; });
}

void AppSettingsHost::setOtherGroups(const OcuParam& groups)
{
    app.camera.params = groups.camera;
    app.cameraView = groups.cameraView;
    app.live.update([&groups](LiveGroups& g) {
        g.calibration = groups.calibration;
        g.output = groups.output;
    });
    app.dac = groups.dac;
    app.nio = groups.nio;
}

CameraIdentity AppSettingsHost::openCameraIdentity() const
{
    return {app.camera.params.DeviceModelName, app.camera.params.SerialNumber};
}

void AppSettingsHost::applyCameraGroup()
{
    const SPINNAKER_CAMERA_PARAM wanted = app.camera.params;
    app.camera.applyParameters(wanted);
    app.camera.readParameters(app.camera.params);
}

void AppSettingsHost::dumpCameraGroup()
{
    dumpCameraParameters(app.camera.params);
}

void AppSettingsHost::dumpLoadedCameraGroup(const SPINNAKER_CAMERA_PARAM& group)
{
    dumpCameraParameters(group);
}

platform::MessageSink& AppSettingsHost::messageSink()
{
    return app.messages;
}

CameraLimits AppSettingsHost::cameraLimits()
{
    CameraLimits limits;
    auto floatRange = [this](const char* node) -> std::optional<NodeRange> {
        double value = 0.0;
        double maximum = 0.0;
        double minimum = 0.0;
        if (!app.camera.getFloat(node, value, maximum, minimum)) {
            return std::nullopt;
        }
        return NodeRange{minimum, maximum};
    };
    auto intRange = [this](const char* node) -> std::optional<NodeRange> {
        std::int64_t value = 0;
        std::int64_t maximum = 0;
        std::int64_t minimum = 0;
        if (!app.camera.getInt(node, value, maximum, minimum)) {
            return std::nullopt;
        }
        return NodeRange{static_cast<double>(minimum), static_cast<double>(maximum)};
    };
    limits.frameRate = floatRange("AcquisitionFrameRate");
    limits.exposureTime = floatRange("ExposureTime");
    limits.gain = floatRange("Gain");
    limits.blackLevel = floatRange("BlackLevel");
    limits.binningH = intRange("BinningHorizontal");
    limits.binningV = intRange("BinningVertical");
    return limits;
}

std::int64_t AppNetClock::now() const
{
    return platform::performanceCounter();
}

std::int64_t AppNetClock::firstFrameHostTicks() const
{
    return app.firstFrameHostTicks.load();
}

std::int64_t AppNetClock::perfFrequency() const
{
    return platform::performanceFrequency();
}

std::int64_t AppNetClock::firstFrameCameraTime() const
{
    return app.firstFrameCameraTime.load();
}

std::int64_t AppNetClock::firstFrameCameraId() const
{
    return app.firstFrameCameraId.load();
}

} // namespace ocu
