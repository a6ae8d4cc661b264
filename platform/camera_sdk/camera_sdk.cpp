// SPDX-License-Identifier: GPL-3.0-or-later
// The camera list and the system instance over the compiled-in backends.
#include "platform/camera_sdk/camera_sdk.h"

#include "platform/camera_sdk/simulated_eye_camera.h"
#if defined(OCU_HAVE_ARAVIS)
#include "platform/camera_sdk/aravis/aravis_backend.h"
#endif

#include <mutex>

namespace ocu::platform {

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
    // Real-camera backends go first (the GenICam one joins here when built); the
    // simulated eye camera is always listed, last.
#if defined(OCU_HAVE_ARAVIS)
    list.push_back(makeAravisBackend(aravisOptionsFromEnvironment()));
#endif
    list.push_back(
        std::make_unique<SimulatedCameraBackend>(simulatedCameraOptionsFromEnvironment()));
    return list;
}

} // namespace ocu::platform
