// SPDX-License-Identifier: GPL-3.0-or-later
// The camera's acquisition state, the camera list and the system instance over the
// compiled-in backends.
#include "platform/camera_sdk/camera_sdk.h"

#include "platform/camera_sdk/replay/replay_camera.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#if defined(OCU_HAVE_ARAVIS)
#include "platform/camera_sdk/aravis/aravis_backend.h"
#endif

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace ocu::platform {

namespace {

// The longest a grab waits in the backend before it looks at a stop request again.
constexpr std::int64_t kWaitStepUs = 50000;

} // namespace

void CameraImage::release()
{
    if (CameraDevice* owner = std::exchange(lender, nullptr)) {
        owner->takeBack(*this);
    }
}

void CameraDevice::init()
{
    {
        std::lock_guard lock(stateLock);
        if (initialized) {
            return;
        }
    }
    openDevice();
    std::lock_guard lock(stateLock);
    initialized = true;
}

bool CameraDevice::isInitialized() const
{
    std::lock_guard lock(stateLock);
    return initialized;
}

void CameraDevice::deInit()
{
    if (!isInitialized()) {
        return;
    }
    if (isStreaming()) {
        endAcquisition();
    }
    closeDevice();
    std::lock_guard lock(stateLock);
    initialized = false;
}

void CameraDevice::beginAcquisition()
{
    {
        std::lock_guard lock(stateLock);
        if (!initialized) {
            throw CameraSdkError("Camera is not initialized", CameraErrorKind::NotInitialized);
        }
        if (streaming) {
            throw CameraSdkError("Camera is already streaming", CameraErrorKind::AlreadyStreaming);
        }
        if (imageLent) {
            throw CameraSdkError("An image of the last acquisition was not released",
                                 CameraErrorKind::ImageNotReleased);
        }
    }
    startStream();
    std::lock_guard lock(stateLock);
    streaming = true;
    stopRequested = false;
}

void CameraDevice::endAcquisition()
{
    {
        std::lock_guard lock(stateLock);
        if (!streaming) {
            throw CameraSdkError("Camera is not streaming", CameraErrorKind::NotStreaming);
        }
        stopRequested = true;
    }
    // A grab waiting in the backend returns at the wake-up, or at the end of its step.
    wakeWaiter();
    {
        std::unique_lock lock(stateLock);
        grabsDone.wait(lock, [this] { return grabsWaiting == 0; });
    }
    // The stream counts as stopped even when the device reports a failure stopping it:
    // its buffers are gone either way.
    struct Stopped
    {
        CameraDevice& camera;
        ~Stopped()
        {
            std::lock_guard lock(camera.stateLock);
            camera.streaming = false;
            camera.stopRequested = false;
        }
    } stopped{*this};
    stopStream();
}

bool CameraDevice::isStreaming() const
{
    std::lock_guard lock(stateLock);
    return streaming;
}

CameraImage& CameraDevice::nextImage(std::int64_t timeoutMs)
{
    CameraImage* image = waitLoop(timeoutMs);
    if (image == nullptr) {
        throw CameraSdkError("Timed out waiting for an image", CameraErrorKind::TimedOut);
    }
    return *image;
}

CameraImage* CameraDevice::tryNextImage(std::int64_t timeoutMs)
{
    return waitLoop(timeoutMs);
}

CameraImage* CameraDevice::waitLoop(std::int64_t timeoutMs)
{
    const auto ended = [] {
        return CameraSdkError("Acquisition ended while waiting for an image",
                              CameraErrorKind::AcquisitionEnded);
    };
    {
        std::lock_guard lock(stateLock);
        if (!streaming) {
            throw CameraSdkError("Camera is not streaming", CameraErrorKind::NotStreaming);
        }
        if (imageLent) {
            throw CameraSdkError("The last image was not released",
                                 CameraErrorKind::ImageNotReleased);
        }
        if (stopRequested) {
            throw ended();
        }
        ++grabsWaiting;
    }
    // endAcquisition waits for this count to fall to 0 before the stream stops.
    struct Waiting
    {
        CameraDevice& camera;
        ~Waiting()
        {
            std::lock_guard lock(camera.stateLock);
            --camera.grabsWaiting;
            camera.grabsDone.notify_all();
        }
    } waiting{*this};

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (bool first = true;; first = false) {
        std::int64_t stepUs = kWaitStepUs;
        if (timeoutMs >= 0) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            const std::int64_t leftUs = timeoutMs * 1000 - spent.count();
            if (leftUs <= 0 && !first) {
                return nullptr;
            }
            stepUs = std::clamp<std::int64_t>(leftUs, 0, kWaitStepUs);
        }
        CameraImage* image = waitForImage(stepUs);
        std::unique_lock lock(stateLock);
        if (stopRequested) {
            lock.unlock();
            if (image != nullptr) {
                recycleImage(*image);
            }
            throw ended();
        }
        if (image != nullptr) {
            imageLent = true;
            image->lender = this;
            return image;
        }
    }
}

void CameraDevice::takeBack(CameraImage& image)
{
    // The backend has the buffer back before the image counts as released, so that a
    // new acquisition cannot free it under the backend.
    recycleImage(image);
    std::lock_guard lock(stateLock);
    imageLent = false;
}

NodeMap& CameraDevice::nodeMap()
{
    if (!isInitialized()) {
        throw CameraSdkError("Camera is not initialized", CameraErrorKind::NotInitialized);
    }
    return deviceNodeMap();
}

CameraPtr CameraList::at(std::uint32_t index) const
{
    if (index >= cameras.size()) {
        throw CameraSdkError("Camera index " + std::to_string(index) + " out of range");
    }
    return cameras[index];
}

CameraSystem::CameraSystem(std::vector<std::unique_ptr<CameraBackend>> listed)
    : backends(std::move(listed))
{
}

CameraSystem::~CameraSystem() = default;

std::shared_ptr<CameraSystem> CameraSystem::instance()
{
    // Shared while someone holds it; the last holder's release ends it, and the next
    // request creates it afresh.
    static std::mutex lock;
    static std::weak_ptr<CameraSystem> current;
    std::lock_guard guard(lock);
    auto system = current.lock();
    if (!system) {
        system = std::make_shared<CameraSystem>(compiledInBackends());
        current = system;
    }
    return system;
}

CameraList CameraSystem::cameras()
{
    std::vector<CameraPtr> all;
    for (const auto& backend : backends) {
        for (CameraPtr& camera : backend->enumerate()) {
            all.push_back(std::move(camera));
        }
    }
    return CameraList(std::move(all));
}

std::vector<std::unique_ptr<CameraBackend>> compiledInBackends()
{
    std::vector<std::unique_ptr<CameraBackend>> list;
    // A recording named by OCUMETRA_REPLAY comes first; one that cannot be played is
    // reported on the console and left out, so the other cameras are still offered.
    if (auto replay = replayCameraOptionsFromEnvironment()) {
        list.push_back(std::make_unique<ReplayCameraBackend>(*replay, true));
    }
    // Real-camera backends go next (the GenICam one joins here when built); the
    // simulated eye camera is always listed, last.
#if defined(OCU_HAVE_ARAVIS)
    list.push_back(makeAravisBackend(aravisOptionsFromEnvironment()));
#endif
    list.push_back(
        std::make_unique<SimulatedCameraBackend>(simulatedCameraOptionsFromEnvironment()));
    return list;
}

} // namespace ocu::platform
