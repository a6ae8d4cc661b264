// SPDX-License-Identifier: GPL-3.0-or-later
// The Aravis backend: interface choice, device listing and the fake camera's eye.
#include "platform/camera_sdk/aravis/aravis_backend.h"

#include "platform/camera_sdk/aravis/aravis_camera.h"
#include "platform/kernel/kernel.h"

#include <arv.h>

#include <map>
#include <string>

namespace ocu::platform {

namespace {

bool switchedOn(const char* variable)
{
    const auto value = environmentVariable(variable);
    return value && *value == "1";
}

void useInterface(const char* id, bool on)
{
    if (on) {
        arv_enable_interface(id);
    } else {
        arv_disable_interface(id);
    }
}

std::string textOr(const char* text)
{
    return text != nullptr ? text : "";
}

// Cameras are kept by device id, so that a camera listed again is the same object and
// a held camera survives a refresh. GUI thread only (Aravis's device list is global).
class AravisBackend final : public CameraBackend
{
public:
    explicit AravisBackend(const AravisBackendOptions& backendOptions) : options(backendOptions) {}

    std::vector<CameraPtr> enumerate() override
    {
        // Interface choice is process-wide, so it is applied before every search.
        useInterface("GigEVision", options.gigE);
        useInterface("USB3Vision", options.usb3);
        useInterface("Fake", options.fake);
        arv_update_device_list();
        std::vector<CameraPtr> listed;
        const unsigned int count = arv_get_n_devices();
        for (unsigned int i = 0; i < count; ++i) {
            const char* id = arv_get_device_id(i);
            if (id == nullptr) {
                continue;
            }
            const AravisListing listing{id, textOr(arv_get_device_serial_nbr(i)),
                                        textOr(arv_get_device_model(i)),
                                        textOr(arv_get_device_protocol(i))};
            auto& camera = known[listing.deviceId];
            if (!camera) {
                camera = std::make_shared<AravisCamera>(listing);
            } else {
                camera->relist(listing);
            }
            listed.push_back(camera);
        }
        return listed;
    }

private:
    AravisBackendOptions options;
    std::map<std::string, std::shared_ptr<AravisCamera>> known;
};

} // namespace

AravisBackendOptions aravisOptionsFromEnvironment()
{
    AravisBackendOptions o;
    o.gigE = switchedOn("OCUMETRA_GIGE");
    o.fake = switchedOn("OCUMETRA_ARAVIS_FAKE");
    return o;
}

std::unique_ptr<CameraBackend> makeAravisBackend(const AravisBackendOptions& options)
{
    return std::make_unique<AravisBackend>(options);
}

EyeScene aravisFakeScene()
{
    EyeScene scene;
    // Every other position of the scene is relative to the eyeball centre.
    scene.eyeballCenterX = 320.0;
    scene.eyeballCenterY = 240.0;
    return scene;
}

std::optional<EyeTruth> aravisFakeTruth(const CameraDevice& camera, std::int64_t frameId)
{
    const auto* aravis = dynamic_cast<const AravisCamera*>(&camera);
    return aravis != nullptr ? aravis->truthOf(frameId) : std::nullopt;
}

std::int64_t aravisFakeFramesDrawn(const CameraDevice& camera)
{
    const auto* aravis = dynamic_cast<const AravisCamera*>(&camera);
    return aravis != nullptr ? aravis->framesDrawn() : 0;
}

bool aravisFakeWaitForFramesDrawn(const CameraDevice& camera, std::int64_t count,
                                  std::int64_t timeoutMs)
{
    const auto* aravis = dynamic_cast<const AravisCamera*>(&camera);
    return aravis != nullptr && aravis->waitForFramesDrawn(count, timeoutMs);
}

} // namespace ocu::platform
