// SPDX-License-Identifier: GPL-3.0-or-later
// The capture-loop set-up the benchmarks share: a simulated camera system, a region
// centred on its 1440 x 1080 sensor, and waiting for the loop to publish a frame.
#pragma once

#include "core/app_state.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace ocu::bench {

// The simulated camera alone. replayFrames > 0 hands out that many pre-rendered frames in
// turn, so that a figure is the loop's and not the renderer's; 0 renders every frame.
inline std::shared_ptr<platform::CameraSystem> simulatedCameraSystem(bool paced,
                                                                     std::int32_t replayFrames)
{
    platform::SimulatedCameraOptions options;
    options.paced = paced;
    options.replayFrames = replayFrames;
    std::vector<std::unique_ptr<platform::CameraBackend>> backends;
    backends.push_back(std::make_unique<platform::SimulatedCameraBackend>(options));
    return std::make_shared<platform::CameraSystem>(std::move(backends));
}

// Opens camera 0 with a width x height region in the middle of the sensor and, when
// frameRateHz > 0, that fixed frame rate; the parameters are read back into
// app.camera.params. False when the camera did not open.
inline bool openCentredRegion(AppState& app, std::int32_t width, std::int32_t height,
                              double frameRateHz = 0.0)
{
    if (!app.camera.open(0)) {
        return false;
    }
    SPINNAKER_CAMERA_PARAM p = app.camera.params;
    p.w = width;
    p.h = height;
    p.OffsetX = (1440 - width) / 2;
    p.OffsetY = (1080 - height) / 2;
    if (frameRateHz > 0.0) {
        p.AcquisitionFrameRateEnable = true;
        p.AcquisitionFrameRateAuto = "Off";
        p.AcquisitionFrameRate = frameRateHz;
    }
    app.camera.applyParameters(p);
    app.camera.readParameters(app.camera.params);
    return true;
}

// Processor time the capture thread has used so far, in seconds (0 when it cannot be
// read). Per frame, it is the loop's cost even on a machine busy with other work, where
// the frame rate also counts the time the thread waited for a core.
inline double captureThreadCpuSeconds(AppState& app)
{
    clockid_t clock = 0;
    timespec t{};
    if (!app.captureThread.joinable() ||
        pthread_getcpuclockid(app.captureThread.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &t) != 0) {
        return 0.0;
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Waits until the capture loop has published frame `target`.
inline void waitForSequence(AppState& app, std::int64_t target)
{
    while (app.publishedSequence() < target) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace ocu::bench
