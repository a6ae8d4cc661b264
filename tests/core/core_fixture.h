// SPDX-License-Identifier: GPL-3.0-or-later
// An application state on a simulated camera that runs unpaced on a small region, so
// the capture loop turns over quickly.
#pragma once

#include "core/app_state.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/recording_message_sink.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ocu::testing {

inline std::shared_ptr<platform::CameraSystem> simulatedCameraSystem(bool paced = false)
{
    platform::SimulatedCameraOptions options;
    options.paced = paced;
    std::vector<std::unique_ptr<platform::CameraBackend>> backends;
    backends.push_back(std::make_unique<platform::SimulatedCameraBackend>(options));
    return std::make_shared<platform::CameraSystem>(std::move(backends));
}

// Polls `condition` for up to `timeout`; true when it came true.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return testing::waitUntil(condition, timeout, std::chrono::milliseconds(1));
}

class CoreFixture : public ::testing::Test
{
protected:
    RecordingMessageSink messages;
    std::unique_ptr<AppState> app;

    // Opens the simulated camera on a 160 x 120 region around the eye.
    void SetUp() override
    {
        app = std::make_unique<AppState>(messages, simulatedCameraSystem());
        ASSERT_TRUE(app->camera.open(0));
        SPINNAKER_CAMERA_PARAM p = app->camera.params;
        p.w = 160;
        p.h = 120;
        p.OffsetX = 640;
        p.OffsetY = 480;
        app->camera.applyParameters(p);
        app->camera.readParameters(app->camera.params);
        ASSERT_EQ(app->camera.params.w, 160);
    }

    void TearDown() override
    {
        if (app) {
            app->stopCapture();
        }
    }
};

} // namespace ocu::testing
