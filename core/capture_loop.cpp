// SPDX-License-Identifier: GPL-3.0-or-later
// The capture loop: grab, snapshot, detect, gaze, publish, outputs, pause point.
#include "core/capture_loop.h"

#include "core/app_state.h"
#include "core/frame_stamps.h"
#include "imaging/detection_paths.h"
#include "output/analog/dac_output.h"
#include "output/network/net_server.h"
#include "output/recording/data_recorder.h"
#include "platform/kernel/kernel.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace ocu {
namespace {

std::atomic<bool> realTimeWanted{false};
std::mutex priorityMutex;
std::string priorityGranted; // guarded by priorityMutex

constexpr const char* kGrabContext = "CaptureThread";
// The longest a grab waits before the loop looks at its pause request and `running`: a
// camera that delivers nothing must not keep a pause or the shutdown waiting.
constexpr std::int64_t kGrabTimeoutMs = 100;
// Frames between two reads of the live fixation thresholds for the online events.
constexpr std::int64_t kEventRulesPeriod = 64;

// Under the lock: this frame's copies of the image-processing and output settings. The
// roi width and height come from the configured roi even when the moving rectangle
// replaces the frame's own copy.
struct SnapshotSizes
{
    std::int32_t roiWidth = 0;
    std::int32_t roiHeight = 0;
};

SnapshotSizes snapshotSettings(AppState& app, FrameRecord& rec, const tagRECT& searchRect)
{
    app.live.copyForFrame(rec.imgProc, rec.output);
    const tagRECT roi = rec.imgProc.roi;
    if (rec.imgProc.IsMovingROI) {
        rec.imgProc.roi = searchRect;
    }
    return {std::abs(roi.right - roi.left), std::abs(roi.bottom - roi.top)};
}

void publish(AppState& app, std::int64_t sequence)
{
    std::lock_guard lock(app.stateMutex);
    app.lastSequence = sequence;
}

// A full history refuses the sample of frame `sequence`; the data files still take it.
void spillRefused(AppState& app, std::int64_t sequence)
{
    if (app.gaze.history.size() <= sequence) {
        if (DataRecorder* recorder = app.captureRecorder()) {
            recorder->spill(app.gaze.latest);
        }
    }
}

// Parks the thread while the GUI holds a pause; returns once resumeCapture() ran.
void pausePoint(AppState& app)
{
    if (!app.pauseRequested.load()) {
        return;
    }
    std::unique_lock lock(app.stateMutex);
    // captureParked tells a pause requested while the thread waits here (also between a
    // resume and this thread's waking) that it is parked already; see requestPause().
    while (!app.resumeFlag) {
        app.captureParked = true;
        app.pauseAcknowledged.store(true);
        app.resumeCondition.wait(lock);
    }
    app.captureParked = false;
}

// Grabs the next image into `image`; true once the grab has a result to process (an
// image, or a failure already shown). While the camera delivers nothing the thread
// parks at a requested pause between waits, and false means `running` was cleared or
// the camera's stream has ended.
bool grabNext(AppState& app, FrameImage& image)
{
    for (;;) {
        if (app.camera.grabFrameWithin(image, kGrabContext, kGrabTimeoutMs) !=
            SpinnakerCamera::GrabResult::NoImage) {
            return true;
        }
        // A replayed recording has played out: the loop ends as at a shutdown.
        if (app.camera.streamEnded()) {
            return false;
        }
        pausePoint(app);
        if (!app.running.load()) {
            return false;
        }
    }
}

} // namespace

void requestRealTimeCapture(bool on)
{
    realTimeWanted.store(on);
}

std::string capturePriorityText()
{
    std::lock_guard lock(priorityMutex);
    return priorityGranted;
}

void captureLoop(AppState& app)
{
    if (realTimeWanted.load()) {
        const std::string granted =
            platform::priorityText(platform::raiseCurrentThreadToRealTime());
        std::lock_guard lock(priorityMutex);
        priorityGranted = granted;
    }
    // First frame: always the full path, no rectangle update, no outputs, no pause.
    {
        std::lock_guard lock(app.stateMutex);
        app.lastSequence = 0;
    }
    app.camera.startAcquisition();
    FrameRecord& first = app.slot(0);
    app.videoRecorder.beforeRewrite(0, first.image);
    if (!grabNext(app, first.image)) {
        return;
    }
    app.firstFrameHostTicks.store(first.image.hostTicks);
    app.firstFrameCameraTime.store(first.image.cameraTime);
    app.firstFrameCameraId.store(first.image.cameraFrameId);
    first.image.sequence = 0;
    tagRECT searchRect;
    app.live.copyForFrame(first.imgProc, first.output);
    // The history's memory limit follows the setting of each frame (an atomic store).
    const std::int64_t physicalMemory = platform::physicalMemoryBytes();
    app.gaze.history.setMemoryLimit(
        historyMemoryBytes(first.output.HistoryMemoryMB, physicalMemory));
    searchRect = first.imgProc.roi;
    first.detectFullFrame();
    app.gaze.processFrame(first, 0);
    publish(app, 0);
    app.videoRecorder.handOver(0);
    spillRefused(app, 0);
    if (!app.running.load()) {
        return;
    }

    OnlineEventRules eventRules;
    for (std::int64_t k = 1;; ++k) {
        FrameRecord& rec = app.slot(k);
        rec.takeWorkAreas(app.slot(k - 1));
        // The eye-video workers let go of the frame this slot held before it is rewritten.
        app.videoRecorder.beforeRewrite(k, rec.image);
        // A failed grab has shown its box; the slot keeps its previous image and stamps
        // and is processed under the new sequence number.
        if (!grabNext(app, rec.image)) {
            return;
        }
        rec.image.sequence = k;
        const SnapshotSizes sizes = snapshotSettings(app, rec, searchRect);
        app.gaze.history.setMemoryLimit(
            historyMemoryBytes(rec.output.HistoryMemoryMB, physicalMemory));

        // Null unless a latency measurement is attached.
        FrameStageStamps* stamps = nullptr;
        if (FrameStampLog* log = attachedFrameStampLog()) {
            stamps = log->row(k);
        }

        const OutputSample& previous = app.gaze.latest;
        if (shouldTrack(rec, previous.pupil, previous.cameraFrameId)) {
            rec.detectFromPrevious(previous.pupil, previous.eyeOpenRatio);
        } else {
            rec.detectFullFrame();
        }
        if (stamps != nullptr) {
            stamps->grabbed = rec.image.hostTicks;
            stamps->detected = platform::performanceCounter();
        }

        app.gaze.processFrame(rec, k);
        if (stamps != nullptr) {
            stamps->gazed = platform::performanceCounter();
        }
        publish(app, k);
        app.videoRecorder.handOver(k);
        spillRefused(app, k);

        const OutputSample& latest = app.gaze.latest;
        searchRect = movingSearchRect(latest.pupil, sizes.roiWidth, sizes.roiHeight,
                                      latest.imageWidth, latest.imageHeight, searchRect);

        if (DacOutput* dac = app.captureDac()) {
            dac->writeSample(latest);
        }
        if (stamps != nullptr) {
            stamps->analog = platform::performanceCounter();
        }
        // The network server is created after the capture thread starts.
        bool sent = false;
        if (NetServer* net = app.captureNet()) {
            // The online events' thresholds follow the settings: the blink threshold from
            // this frame's copy, the fixation rules from the live group now and then
            // (a short copy under the lock).
            if (k % kEventRulesPeriod == 1) {
                eventRules = OnlineEventRules::from(app.live.calibration(), rec.imgProc);
            }
            eventRules.blinkThreshold = static_cast<double>(rec.imgProc.BlinkThreshold);
            net->setEventRules(eventRules);
            sent = net->sendSample(latest);
        }
        if (stamps != nullptr) {
            stamps->handedOver = platform::performanceCounter();
            stamps->sent = sent;
        }

        pausePoint(app);
        if (!app.running.load()) {
            return;
        }
    }
}

} // namespace ocu
