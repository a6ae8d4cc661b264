// SPDX-License-Identifier: GPL-3.0-or-later
// The Aravis backend on Aravis's in-process fake camera (GigE Vision off, so nothing
// leaves the machine): listing, nodes, SpinnakerCamera's opening and setters, frame ids
// across the 16-bit wrap, buffer handling, and the detector on the frames it draws.
#include "camera/spinnaker_camera.h"
#include "imaging/frame_record.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/kernel/recording_message_sink.h"

#if defined(OCU_HAVE_ARAVIS)
#include "platform/camera_sdk/aravis/aravis_backend.h"
#include "platform/camera_sdk/aravis/frame_id_unwrapper.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ocu {
namespace {

#if !defined(OCU_HAVE_ARAVIS)

TEST(AravisBackend, NeedsAravis)
{
    GTEST_SKIP() << "built without Aravis";
}

#else

using platform::AccessMode;
using platform::CameraPtr;
using platform::CameraSdkError;
using platform::CameraSystem;
using platform::EnumerationNode;
using platform::FloatNode;
using platform::FrameIdUnwrapper;
using platform::IntegerNode;
using platform::nodeAs;

// ---- rising frame ids

struct IdCase
{
    std::vector<std::uint64_t> raw;
    std::vector<std::int64_t> rising;
    const char* why;
};

TEST(AravisFrameIds, RiseAcrossEveryWrap)
{
    const IdCase cases[] = {
        {{65401, 65402}, {65401, 65402}, "the first id is kept, then steps of one"},
        {{65534, 65535, 1, 2}, {65534, 65535, 65536, 65537}, "16-bit block ids skip 0"},
        {{65533, 2}, {65533, 65537}, "a gap across the wrap stays a gap of four"},
        {{65535, 0, 1}, {65535, 65536, 65537}, "a counter that does pass 0"},
        {{0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1},
         {0xFFFFFFFE, 0xFFFFFFFF, 0x100000000, 0x100000001},
         "32-bit counters run through 0"},
        {{5000000000, 5000000003}, {5000000000, 5000000003}, "64-bit ids pass as they are"},
        {{5000000000, 7}, {5000000000, 5000000001}, "a 64-bit counter that restarted"},
        {{10, 10}, {10, 11}, "a repeated id still rises"},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.why);
        FrameIdUnwrapper ids;
        std::vector<std::int64_t> got;
        for (std::uint64_t r : c.raw) {
            got.push_back(ids.next(r));
        }
        EXPECT_EQ(got, c.rising);
    }
}

// ---- the fake camera

// A camera system with the Aravis backend alone, searching only the fake interface.
std::shared_ptr<CameraSystem> fakeOnlySystem(bool fake = true)
{
    std::vector<std::unique_ptr<platform::CameraBackend>> backends;
    backends.push_back(platform::makeAravisBackend({.gigE = false, .usb3 = false, .fake = fake}));
    return std::make_shared<CameraSystem>(std::move(backends));
}

class AravisFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        system = fakeOnlySystem();
        camera = std::make_unique<SpinnakerCamera>(sink, system);
        std::vector<CameraListEntry> entries;
        ASSERT_TRUE(camera->enumerate(entries));
        ASSERT_EQ(entries.size(), 1u);
    }

    void TearDown() override
    {
        camera.reset();
        EXPECT_TRUE(sink.shown().empty()) << "unexpected box: " << sink.shown().front().text;
    }

    // Opens the fake camera and sets a region, with the stream buffering given.
    void openWith(std::int32_t width, std::int32_t height, double frameRate,
                  const std::string& bufferMode = "NewestOnly", std::int64_t buffers = 10)
    {
        ASSERT_TRUE(camera->open(0));
        ASSERT_TRUE(camera->stopAcquisition());
        ASSERT_TRUE(camera->setWidthOffsetX(width, 0));
        ASSERT_TRUE(camera->setHeightOffsetY(height, 0));
        ASSERT_TRUE(camera->setFloat("AcquisitionFrameRate", frameRate));
        ASSERT_TRUE(camera->setStreamEnum("StreamBufferHandlingMode", bufferMode));
        ASSERT_TRUE(camera->setStreamBufferCount(buffers));
        ASSERT_TRUE(camera->startAcquisition());
    }

    testing::RecordingMessageSink sink;
    std::shared_ptr<CameraSystem> system;
    std::unique_ptr<SpinnakerCamera> camera;
};

TEST(AravisListing, ListsTheFakeCameraOnlyWhenAsked)
{
    EXPECT_EQ(fakeOnlySystem(false)->cameras().size(), 0u);

    auto system = fakeOnlySystem();
    const platform::CameraList first = system->cameras();
    ASSERT_EQ(first.size(), 1u);
    const CameraPtr cam = first.at(0);
    EXPECT_EQ(cam->serialNumber(), "1");
    EXPECT_EQ(cam->modelName(), "Fake");
    EXPECT_EQ(cam->linkSpeed(), "Aravis fake (in-process)");
    // A refresh must give the same object, so that a held camera survives it.
    EXPECT_EQ(system->cameras().at(0), cam);
}

TEST(AravisListing, EnvironmentKeepsGigEOffUnlessSetToOne)
{
    // Discovery of GigE Vision broadcasts to the LAN: only "1" switches it on.
    ::unsetenv("OCUMETRA_GIGE");
    ::unsetenv("OCUMETRA_ARAVIS_FAKE");
    EXPECT_FALSE(platform::aravisOptionsFromEnvironment().gigE);
    EXPECT_FALSE(platform::aravisOptionsFromEnvironment().fake);
    EXPECT_TRUE(platform::aravisOptionsFromEnvironment().usb3);
    ::setenv("OCUMETRA_GIGE", "yes", 1);
    ::setenv("OCUMETRA_ARAVIS_FAKE", "1", 1);
    EXPECT_FALSE(platform::aravisOptionsFromEnvironment().gigE);
    EXPECT_TRUE(platform::aravisOptionsFromEnvironment().fake);
    ::setenv("OCUMETRA_GIGE", "1", 1);
    EXPECT_TRUE(platform::aravisOptionsFromEnvironment().gigE);
    ::unsetenv("OCUMETRA_GIGE");
    ::unsetenv("OCUMETRA_ARAVIS_FAKE");
}

TEST(AravisNodes, KindsRangesAndAccessComeFromTheFeatureNodes)
{
    const CameraPtr cam = fakeOnlySystem()->cameras().at(0);
    EXPECT_THROW(cam->nodeMap(), CameraSdkError) << "no node map before init";
    cam->init();
    platform::NodeMap& map = cam->nodeMap();

    auto* width = nodeAs<IntegerNode>(map, "Width");
    ASSERT_NE(width, nullptr);
    // Read-write must not come out as write-only (Aravis's device-level call does that).
    EXPECT_EQ(width->accessMode(), AccessMode::ReadWrite);
    EXPECT_EQ(width->minimum(), 1);
    EXPECT_EQ(width->maximum(), 2048);
    EXPECT_EQ(width->increment(), 1);
    auto* sensor = nodeAs<IntegerNode>(map, "SensorWidth");
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->accessMode(), AccessMode::ReadOnly);
    EXPECT_THROW(sensor->setValue(100, false), CameraSdkError);

    auto* format = nodeAs<EnumerationNode>(map, "PixelFormat");
    ASSERT_NE(format, nullptr);
    bool hasMono8 = false;
    for (const platform::EnumEntry& e : format->entries()) {
        if (e.symbolic == "Mono8") {
            hasMono8 = true;
            EXPECT_EQ(e.value, 0x01080001) << "the GenICam pixel format code";
            EXPECT_TRUE(platform::isReadable(e.access));
        }
    }
    EXPECT_TRUE(hasMono8);
    EXPECT_EQ(format->currentEntry().symbolic, "Mono8");
    EXPECT_THROW(format->setIntValue(12345), CameraSdkError) << "no such entry";

    auto* rate = nodeAs<FloatNode>(map, "AcquisitionFrameRate");
    ASSERT_NE(rate, nullptr);
    EXPECT_DOUBLE_EQ(rate->maximum(), 1000.0);
    ASSERT_NE(nodeAs<platform::BooleanNode>(map, "TestBoolean"), nullptr);

    EXPECT_EQ(map.node("NoSuchFeature"), nullptr);
    EXPECT_EQ(map.node("DeviceModelName"), nullptr) << "string nodes are not in the layer";
    EXPECT_EQ(nodeAs<FloatNode>(map, "Width"), nullptr) << "another kind gives null";
    cam->deInit();
}

TEST(AravisNodes, OutOfRangeWritesFailWithAravisMessage)
{
    // Aravis checks no range by default: Width = 4096 on a 2048-pixel sensor would be
    // taken, and the frames would no longer match the region.
    const CameraPtr cam = fakeOnlySystem()->cameras().at(0);
    cam->init();
    auto* width = nodeAs<IntegerNode>(cam->nodeMap(), "Width");
    ASSERT_NE(width, nullptr);
    try {
        width->setValue(4096, false);
        ADD_FAILURE() << "Width 4096 was accepted";
    } catch (const CameraSdkError& e) {
        EXPECT_NE(std::string(e.what()).find("greater than allowed maximum"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(width->value(), 512);
    auto* rate = nodeAs<FloatNode>(cam->nodeMap(), "AcquisitionFrameRate");
    EXPECT_THROW(rate->setValue(5000.0), CameraSdkError);
    width->setValue(640, true);
    EXPECT_EQ(width->value(), 640);
    cam->deInit();
}

TEST_F(AravisFake, OpenBringsItIntoTheFixedConfigurationAsFarAsItsNodesAllow)
{
    ASSERT_TRUE(camera->open(0));
    EXPECT_TRUE(camera->isStreaming());
    SPINNAKER_CAMERA_PARAM p;
    camera->readParameters(p);
    EXPECT_EQ(p.SerialNumber, "1");
    EXPECT_EQ(p.DeviceModelName, "Fake");
    EXPECT_EQ(p.StreamBufferHandlingMode, "NewestOnly");
    EXPECT_EQ(p.StreamBufferCountMode, "Manual");
    EXPECT_EQ(p.StreamBufferCount, 10);
    EXPECT_EQ(p.PixelFormat, "Mono8");
    EXPECT_EQ(p.AcquisitionMode, "Continuous");
    EXPECT_EQ(p.GainAuto, "Off");
    // The fake camera's frame period is whole microseconds: 16667 us for 60 Hz.
    EXPECT_NEAR(p.AcquisitionFrameRate, 60.0, 0.01);
    // Nodes the fake camera lacks read as "None" and are left alone.
    EXPECT_EQ(p.AdcBitDepth, "None");
    EXPECT_EQ(p.ExposureAuto, "None");
    EXPECT_EQ(p.BinningSelector, "None");
    EXPECT_EQ(p.pgrExposureCompensationAuto, "None");
    // Without WidthMax the sensor size reads as 0, which no Width accepts: the region
    // stays as it was.
    EXPECT_EQ(camera->maxWidth(), 0);
    EXPECT_EQ(p.w, 512);
    EXPECT_EQ(p.OffsetX, 0);
    EXPECT_TRUE(camera->isStreaming()) << "reading restarts acquisition";
}

TEST_F(AravisFake, SizeAndOffsetSettersKeepToTheNodeRanges)
{
    ASSERT_TRUE(camera->open(0));
    ASSERT_TRUE(camera->stopAcquisition());
    EXPECT_TRUE(camera->setWidthOffsetX(641, 7));
    EXPECT_TRUE(camera->setHeightOffsetY(479, 3));
    std::int32_t w = 0, x = 0, h = 0, y = 0;
    ASSERT_TRUE(camera->getWidthOffsetX(w, x));
    ASSERT_TRUE(camera->getHeightOffsetY(h, y));
    EXPECT_EQ(w, 641) << "increment 1 keeps odd sizes";
    EXPECT_EQ(x, 7);
    EXPECT_EQ(h, 479);
    EXPECT_EQ(y, 3);
    // Beyond the maximum: Width unchanged, OffsetX left at its minimum.
    EXPECT_FALSE(camera->setWidthOffsetX(4096, 16));
    ASSERT_TRUE(camera->getWidthOffsetX(w, x));
    EXPECT_EQ(w, 641);
    EXPECT_EQ(x, 0);

    // The frames follow the region.
    ASSERT_TRUE(camera->startAcquisition());
    FrameImage frame;
    ASSERT_TRUE(camera->grabFrame(frame, "test"));
    EXPECT_EQ(frame.width, 641);
    EXPECT_EQ(frame.height, 479);
    EXPECT_EQ(frame.bitsPerPixel, 8);
}

TEST_F(AravisFake, FrameIdsKeepRisingThroughThe16BitWrap)
{
    // The fake camera starts at 65401 and wraps from 65535 to 1 after 135 frames. A
    // raw id would make the capture loop's gap test see a jump back of 65534.
    openWith(160, 120, 1000.0, "OldestFirst", 20);
    FrameImage frame;
    ASSERT_TRUE(camera->grabFrame(frame, "test"));
    // The frames of the first acquisition (started by open) used a few ids already.
    const std::int64_t first = frame.cameraFrameId;
    ASSERT_GE(first, 65401);
    ASSERT_LT(first, 65500) << "the run below must cross the wrap";
    std::int64_t last = frame.cameraFrameId;
    std::int64_t lastTime = frame.cameraTime;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(camera->grabFrame(frame, "test"));
        // Oldest first loses no frame: every id is the next one.
        ASSERT_EQ(frame.cameraFrameId, last + 1) << "after " << last;
        EXPECT_GE(frame.cameraTime, lastTime);
        last = frame.cameraFrameId;
        lastTime = frame.cameraTime;
    }
    EXPECT_EQ(last, first + 200);
    EXPECT_GT(last, 65535);
    // Camera time is nanoseconds (the fake camera stamps wall-clock time).
    EXPECT_GT(frame.cameraTime, std::int64_t{1'000'000'000} * 1'000'000'000);
}

TEST_F(AravisFake, NewestOnlySkipsToTheNewestFrameAndOldestFirstDoesNot)
{
    for (const char* mode : {"NewestOnly", "OldestFirst"}) {
        SCOPED_TRACE(mode);
        openWith(160, 120, 500.0, mode, 10);
        FrameImage frame;
        ASSERT_TRUE(camera->grabFrame(frame, "test"));
        const std::int64_t first = frame.cameraFrameId;
        const CameraPtr dev = camera->device();
        // Let the stream complete several frames while nobody reads.
        const std::int64_t drawn = platform::aravisFakeFramesDrawn(*dev);
        ASSERT_TRUE(platform::aravisFakeWaitForFramesDrawn(*dev, drawn + 4, 10000));
        ASSERT_TRUE(camera->grabFrame(frame, "test"));
        if (std::string(mode) == "NewestOnly") {
            EXPECT_GE(frame.cameraFrameId, first + 3);
        } else {
            EXPECT_EQ(frame.cameraFrameId, first + 1);
        }
    }
}

// The acquisition state (time-outs, a stop ending a wait, images lent one at a time) is
// the layer's: tests/platform/camera_sdk/camera_state_test.cpp runs it on this camera.

// Regions up to the whole 2048 x 2048 sensor deliver whole frames with the eye drawn.
TEST_F(AravisFake, LargeRegionsUpToTheWholeSensorDeliverFrames)
{
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{2048, 1536}, {2048, 2048}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        openWith(w, h, 30.0);
        FrameImage image;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(camera->grabFrame(image, "test"));
            ASSERT_EQ(image.width, w);
            ASSERT_EQ(image.height, h);
            ASSERT_TRUE(
                platform::aravisFakeTruth(*camera->device(), image.cameraFrameId).has_value());
        }
        ASSERT_TRUE(camera->stopAcquisition());
    }
}

TEST_F(AravisFake, DetectorFindsThePupilItDraws)
{
    openWith(640, 480, 200.0);
    FrameRecord rec;
    rec.imgProc.roi = tagRECT{1, 1, 639, 479};
    // Frames follow the fake camera's wall clock, so which part of the scenario they show
    // (a blink, a lid over the pupil) depends on the machine's speed: grab until enough
    // unobstructed pupils were seen, within a bound.
    int open = 0;
    for (int i = 0; i < 1000 && open <= 20; ++i) {
        ASSERT_TRUE(camera->grabFrame(rec.image, "test"));
        const auto truth = platform::aravisFakeTruth(*camera->device(), rec.image.cameraFrameId);
        ASSERT_TRUE(truth.has_value()) << "frame " << rec.image.cameraFrameId;
        rec.detectFullFrame();
        if (truth->lidOpening == 1.0 && !truth->pupilCutByLid) {
            ++open;
            ASSERT_NE(rec.pupil.extentX, 0.0) << "pupil missed at t = " << truth->timeSeconds;
            EXPECT_LE(std::hypot(rec.pupil.centerX - truth->pupilCenterX,
                                 rec.pupil.centerY - truth->pupilCenterY),
                      0.5);
        } else if (truth->lidOpening == 0.0) {
            EXPECT_EQ(rec.pupil.extentX, 0.0) << "closed eye";
        }
    }
    EXPECT_GT(open, 20) << "the sample must hold unobstructed pupils";
}

#endif

} // namespace
} // namespace ocu
