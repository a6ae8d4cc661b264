// SPDX-License-Identifier: GPL-3.0-or-later
// GenICam cameras (USB3 Vision, GigE Vision, and the Aravis fake camera for tests and
// demos) as a backend of the camera layer. No GLib or Aravis type appears here.
#pragma once

#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace ocu::platform {

// Which transport layers the backend searches. Interface choice is process-wide in
// Aravis: each listing applies these switches before it searches.
struct AravisBackendOptions
{
    // GigE Vision discovery broadcasts to the whole network, so it is off by default.
    bool gigE = false;
    bool usb3 = true;
    // The in-process fake camera, drawing the simulated eye (see aravisFakeScene()).
    bool fake = false;
};

// OCUMETRA_GIGE=1 turns GigE Vision discovery on; OCUMETRA_ARAVIS_FAKE=1 lists the fake
// camera. USB3 Vision is always searched.
AravisBackendOptions aravisOptionsFromEnvironment();

std::unique_ptr<CameraBackend> makeAravisBackend(const AravisBackendOptions& options);

// ---- for tests and tools

// The eye the fake camera draws, in its sensor pixels: the simulated eye with its
// eyeball centre at (320, 240), so that a 640 x 480 region at offset 0 frames it as
// the simulated camera's default region does. The fake camera's default exposure
// (10 ms) draws at the renderer's nominal brightness.
EyeScene aravisFakeScene();

// Truth of a frame that an Aravis fake camera handed out recently (the last 256), by
// the frame id its chunk data gave, in the region's coordinates. Nothing for other
// cameras and for frames not (or no longer) known.
std::optional<EyeTruth> aravisFakeTruth(const CameraDevice& camera, std::int64_t frameId);

// Frames an Aravis fake camera has drawn since it was opened (0 for other cameras),
// and a wait until at least `count` were drawn: false after timeoutMs.
std::int64_t aravisFakeFramesDrawn(const CameraDevice& camera);
bool aravisFakeWaitForFramesDrawn(const CameraDevice& camera, std::int64_t count,
                                  std::int64_t timeoutMs);

} // namespace ocu::platform
