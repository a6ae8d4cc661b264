// SPDX-License-Identifier: GPL-3.0-or-later
// The camera layer's acquisition state, the same cases over every backend: the simulated
// eye camera and Aravis's in-process fake camera. The layer decides; a backend that
// answered a case differently would show here.
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"

#if defined(OCU_HAVE_ARAVIS)
#include "platform/camera_sdk/aravis/aravis_backend.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ocu::platform {
namespace {

struct Backend
{
    const char* name;
    // The camera system holding the one camera under test; null when not built.
    std::function<std::shared_ptr<CameraSystem>()> system;
    // After init, before acquisition: slows the camera down where it needs that.
    std::function<void(CameraDevice&)> slowDown;
    // While streaming: takes what the camera has ready and leaves it delivering nothing
    // for several hundred milliseconds at least.
    std::function<void(CameraDevice&)> fallSilent;
};

std::shared_ptr<CameraSystem> simulatedSystem()
{
    SimulatedCameraOptions options;
    options.paced = false;
    std::vector<std::unique_ptr<CameraBackend>> backends;
    backends.push_back(std::make_unique<SimulatedCameraBackend>(options));
    return std::make_shared<CameraSystem>(std::move(backends));
}

void stallSimulated(CameraDevice& camera)
{
    auto& sim = dynamic_cast<SimulatedEyeCamera&>(camera);
    sim.stallAfter(sim.framesProduced());
    // A frame counted before the stall may still be on its way.
    while (CameraImage* image = camera.tryNextImage(100)) {
        image->release();
    }
}

std::shared_ptr<CameraSystem> aravisFakeSystem()
{
#if defined(OCU_HAVE_ARAVIS)
    std::vector<std::unique_ptr<CameraBackend>> backends;
    backends.push_back(makeAravisBackend({.gigE = false, .usb3 = false, .fake = true}));
    return std::make_shared<CameraSystem>(std::move(backends));
#else
    return nullptr;
#endif
}

void slowAravisFake(CameraDevice& camera)
{
    // One frame a second. Slower would also slow the end of acquisition, which waits for
    // the fake stream's thread to finish its period.
    auto* rate = nodeAs<FloatNode>(camera.nodeMap(), "AcquisitionFrameRate");
    ASSERT_NE(rate, nullptr);
    rate->setValue(1.0);
}

void waitOutAravisFake(CameraDevice& camera)
{
    // The next frame is a second after this one.
    camera.nextImage(20000).release();
}

// The kind of the layer's exception thrown by `call`, or nothing when it did not throw.
std::optional<CameraErrorKind> failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CameraSdkError& e) {
        return e.kind();
    }
    return std::nullopt;
}

class CameraState : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        system = GetParam().system();
        if (!system) {
            GTEST_SKIP() << GetParam().name << " is not built";
        }
        const CameraList list = system->cameras();
        ASSERT_EQ(list.size(), 1u);
        camera = list.at(0);
    }

    void TearDown() override
    {
        if (camera) {
            camera->deInit();
        }
    }

    std::shared_ptr<CameraSystem> system;
    CameraPtr camera;
};

TEST_P(CameraState, NothingButInitBeforeInit)
{
    EXPECT_FALSE(camera->isInitialized());
    EXPECT_EQ(failureOf([&] { camera->nodeMap(); }), CameraErrorKind::NotInitialized);
    EXPECT_EQ(failureOf([&] { camera->beginAcquisition(); }), CameraErrorKind::NotInitialized);
    EXPECT_EQ(failureOf([&] { camera->nextImage(0); }), CameraErrorKind::NotStreaming);
    EXPECT_EQ(failureOf([&] { camera->endAcquisition(); }), CameraErrorKind::NotStreaming);
    camera->deInit(); // nothing to close: no failure
    camera->init();
    camera->init(); // a second init keeps the camera as it is
    EXPECT_TRUE(camera->isInitialized());
    EXPECT_NO_THROW(camera->nodeMap());
}

TEST_P(CameraState, AcquisitionStartsOnceAndStopsOnce)
{
    camera->init();
    EXPECT_EQ(failureOf([&] { camera->nextImage(0); }), CameraErrorKind::NotStreaming);
    camera->beginAcquisition();
    EXPECT_TRUE(camera->isStreaming());
    EXPECT_EQ(failureOf([&] { camera->beginAcquisition(); }), CameraErrorKind::AlreadyStreaming);
    EXPECT_TRUE(camera->isStreaming()) << "a refused start must not stop the stream";
    camera->nextImage(20000).release();
    camera->endAcquisition();
    EXPECT_FALSE(camera->isStreaming());
    EXPECT_EQ(failureOf([&] { camera->endAcquisition(); }), CameraErrorKind::NotStreaming);
    EXPECT_EQ(failureOf([&] { camera->nextImage(0); }), CameraErrorKind::NotStreaming);
    // And again: a stopped camera starts afresh and delivers.
    camera->beginAcquisition();
    camera->nextImage(20000).release();
}

TEST_P(CameraState, OneImageIsLentAtATime)
{
    camera->init();
    camera->beginAcquisition();
    CameraImage& image = camera->nextImage(20000);
    EXPECT_GT(image.width(), 0);
    EXPECT_EQ(failureOf([&] { camera->nextImage(0); }), CameraErrorKind::ImageNotReleased);
    image.release();
    image.release(); // a second release gives nothing back twice
    camera->nextImage(20000).release();

    // An image held across the end of acquisition blocks the next start until released:
    // the new stream would reuse its buffer.
    CameraImage& held = camera->nextImage(20000);
    camera->endAcquisition();
    EXPECT_EQ(failureOf([&] { camera->beginAcquisition(); }), CameraErrorKind::ImageNotReleased);
    EXPECT_FALSE(camera->isStreaming());
    held.release();
    camera->beginAcquisition();
    camera->nextImage(20000).release();
}

TEST_P(CameraState, AWaitEndsAtItsTimeOut)
{
    camera->init();
    GetParam().slowDown(*camera);
    camera->beginAcquisition();
    GetParam().fallSilent(*camera);
    EXPECT_EQ(failureOf([&] { camera->nextImage(50); }), CameraErrorKind::TimedOut);
    EXPECT_EQ(camera->tryNextImage(50), nullptr) << "the quiet form gives null";
    EXPECT_EQ(camera->tryNextImage(0), nullptr);
    EXPECT_TRUE(camera->isStreaming()) << "a time-out leaves acquisition running";
}

TEST_P(CameraState, EndingAcquisitionEndsAWaitWithoutTimeOut)
{
    // A grab with no time-out must not keep the grabbing thread, and so shutdown,
    // waiting for a frame that will never come.
    camera->init();
    GetParam().slowDown(*camera);
    camera->beginAcquisition();
    GetParam().fallSilent(*camera);
    std::promise<void> entered;
    std::future<std::optional<CameraErrorKind>> grab = std::async(std::launch::async, [&] {
        entered.set_value();
        return failureOf([&] { camera->nextImage(-1).release(); });
    });
    entered.get_future().wait();
    camera->endAcquisition();
    ASSERT_EQ(grab.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::optional<CameraErrorKind> failure = grab.get();
    // The grab may also have come after the stop: then it finds no stream.
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(*failure == CameraErrorKind::AcquisitionEnded ||
                *failure == CameraErrorKind::NotStreaming);
    EXPECT_FALSE(camera->isStreaming());
}

TEST_P(CameraState, DeInitEndsAcquisitionFirst)
{
    camera->init();
    camera->beginAcquisition();
    camera->nextImage(20000).release();
    camera->deInit();
    EXPECT_FALSE(camera->isStreaming());
    EXPECT_FALSE(camera->isInitialized());
    EXPECT_EQ(failureOf([&] { camera->nodeMap(); }), CameraErrorKind::NotInitialized);
    // Opened again, the camera streams again.
    camera->init();
    camera->beginAcquisition();
    camera->nextImage(20000).release();
}

INSTANTIATE_TEST_SUITE_P(
    Backends, CameraState,
    ::testing::Values(Backend{"simulated", simulatedSystem, [](CameraDevice&) {}, stallSimulated},
                      Backend{"aravisFake", aravisFakeSystem, slowAravisFake, waitOutAravisFake}),
    [](const ::testing::TestParamInfo<Backend>& row) { return std::string(row.param.name); });

// ---- the simulated camera's stall, which tests and tools use to stand for a camera that
// stops delivering

TEST(SimulatedCameraStall, EnvironmentSwitchTakesOnlyACount)
{
    struct Case
    {
        const char* value; // null: unset
        std::int64_t stallAfter;
    };
    const Case cases[] = {
        {nullptr, -1}, {"0", 0}, {"25", 25}, {"-1", -1}, {"ten", -1}, {"5x", -1}, {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr) {
            ::unsetenv("OCUMETRA_SIM_STALL_AFTER");
        } else {
            ::setenv("OCUMETRA_SIM_STALL_AFTER", c.value, 1);
        }
        EXPECT_EQ(simulatedCameraOptionsFromEnvironment().stallAfterFrames, c.stallAfter);
    }
    ::unsetenv("OCUMETRA_SIM_STALL_AFTER");
}

TEST(SimulatedCameraStall, SensorStopsAfterTheGivenCountUntilLifted)
{
    SimulatedCameraOptions options;
    options.paced = false;
    options.stallAfterFrames = 3;
    SimulatedEyeCamera camera(options);
    camera.init();
    camera.beginAcquisition();
    ASSERT_TRUE(camera.waitForFramesProduced(3, 20000));
    while (CameraImage* image = camera.tryNextImage(200)) {
        image->release();
    }
    EXPECT_EQ(camera.framesProduced(), 3);
    EXPECT_EQ(camera.tryNextImage(50), nullptr);
    camera.stallAfter(-1);
    camera.nextImage(20000).release();
    EXPECT_GT(camera.framesProduced(), 3);
    camera.endAcquisition();
}

} // namespace
} // namespace ocu::platform
