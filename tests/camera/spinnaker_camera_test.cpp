// SPDX-License-Identifier: GPL-3.0-or-later
// SpinnakerCamera over the simulated eye camera and over a small scripted camera.
#include "camera/spinnaker_camera.h"

#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/memory_nodes.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/recording_message_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ocu {
namespace {

using platform::AccessMode;
using platform::CameraBackend;
using platform::CameraPtr;
using platform::CameraSystem;
using platform::MemoryIntegerNode;
using platform::MemoryNodeMap;
using platform::SimulatedCameraBackend;
using platform::SimulatedEyeCamera;

// A camera with a sensor of 1000 x 800, Width and OffsetX in steps of 4, Height and
// OffsetY in steps of 2, whose offset ranges follow the size as on real cameras.
class ScriptedCamera final : public platform::CameraDevice
{
public:
    // Builds the node map by hand. An integer node takes its value, minimum, maximum and step; an
    // enumeration takes its entries and then the number of the current one, so PixelFormat starts
    // as Mono16 and ExposureAuto as Off.
    ScriptedCamera()
    {
        device.addInteger("Width", 1000, 16, 1000, 4);
        device.addInteger("Height", 800, 8, 800, 2);
        // At full size there is no room to move, so both offsets start with the range 0 to 0. An
        // offset above zero can be written only after the size has shrunk and the hook below has
        // widened the range.
        device.addInteger("OffsetX", 0, 0, 0, 4);
        device.addInteger("OffsetY", 0, 0, 0, 2);
        device.addEnumeration(
            "PixelFormat",
            {{"Mono8", 1, AccessMode::ReadOnly}, {"Mono16", 2, AccessMode::ReadOnly}}, 2);
        device.addEnumeration(
            "ExposureAuto",
            {{"Off", 0, AccessMode::ReadOnly}, {"Continuous", 2, AccessMode::ReadOnly}}, 0);
        // The node itself is read-only here, not just its entry, which is what the enumeration
        // test needs for a node that exists but cannot be written.
        device.addEnumeration("DeviceTemperatureStatus", {{"Normal", 0, AccessMode::ReadOnly}}, 0,
                              AccessMode::ReadOnly);
        // After a write the hook recomputes all four ranges, whichever node was written, so that
        // offset plus size cannot pass the sensor. With Width at 640 the OffsetX maximum becomes
        // 360; with OffsetX at 8 the Width maximum becomes 992. This makes the order of writes
        // matter, as the setters under test have to allow for.
        device.setWriteHook([this](const platform::Node&) {
            auto* w = platform::nodeAs<MemoryIntegerNode>(device, "Width");
            auto* h = platform::nodeAs<MemoryIntegerNode>(device, "Height");
            auto* x = platform::nodeAs<MemoryIntegerNode>(device, "OffsetX");
            auto* y = platform::nodeAs<MemoryIntegerNode>(device, "OffsetY");
            w->setRange(16, 1000 - x->raw());
            h->setRange(8, 800 - y->raw());
            x->setRange(0, 1000 - w->raw());
            y->setRange(0, 800 - h->raw());
        });
    }
    platform::NodeMap& streamNodeMap() override { return stream; }
    // The two-byte character lets the listing test tell real UTF-8 decoding from widening byte by
    // byte, which would give four characters instead of three.
    std::string serialNumber() const override { return "S-\xC3\xA4"; } // "S-ä" in UTF-8
    std::string modelName() const override { return "Scripted"; }
    std::string linkSpeed() const override { return "5 Gbps"; }

    // Public so that tests can add nodes, lock them and read raw values without going through
    // SpinnakerCamera; the device map's accessor is protected.
    MemoryNodeMap device;
    MemoryNodeMap stream;

protected:
    // The device and stream hooks do nothing, so the streaming state that tests check through
    // isStreaming() does not come from this class.
    void openDevice() override {}
    void closeDevice() override {}
    void startStream() override {}
    void stopStream() override {}
    // A grab from this camera ends in an SDK error, so tests that need frames use the simulated
    // camera instead.
    platform::CameraImage* waitForImage(std::int64_t) override
    {
        throw platform::CameraSdkError("no images here");
    }
    void recycleImage(platform::CameraImage&) override {}
    platform::NodeMap& deviceNodeMap() override { return device; }
};

// Hands out the same shared pointers on each enumeration. The device SpinnakerCamera opens is
// therefore the very object the fixture holds, and changes made to its nodes on either side are
// seen by the other.
class ListBackend final : public CameraBackend
{
public:
    explicit ListBackend(std::vector<CameraPtr> listed) : cameras(std::move(listed)) {}
    std::vector<CameraPtr> enumerate() override { return cameras; }
    std::vector<CameraPtr> cameras;
};

// The backends are added with push_back because a vector of unique_ptr cannot be filled from an
// initializer list. An empty camera list gives a system that has a backend but lists nothing.
std::shared_ptr<CameraSystem> systemOf(std::vector<CameraPtr> cameras)
{
    std::vector<std::unique_ptr<CameraBackend>> backends;
    backends.push_back(std::make_unique<ListBackend>(std::move(cameras)));
    return std::make_shared<CameraSystem>(std::move(backends));
}

// Unpaced frames keep the tests fast, and the default seed gives the scenario the same starting
// point in each test.
std::shared_ptr<CameraSystem> simulatedSystem(std::uint64_t seed = 11)
{
    platform::SimulatedCameraOptions o;
    o.paced = false;
    o.scenario.seed = seed;
    std::vector<std::unique_ptr<CameraBackend>> backends;
    backends.push_back(std::make_unique<SimulatedCameraBackend>(o));
    return std::make_shared<CameraSystem>(std::move(backends));
}

// Reads the node directly, so a check does not depend on the getters of SpinnakerCamera. The name
// must belong to an integer node, because the result is dereferenced without a test.
std::int64_t rawInt(MemoryNodeMap& map, const char* name)
{
    return platform::nodeAs<MemoryIntegerNode>(map, name)->raw();
}

class ScriptedCameraTest : public ::testing::Test
{
protected:
    // The system is built around the fixture's own camera object, which is why camera has to be
    // constructed before cam.
    ScriptedCameraTest() : camera(std::make_shared<ScriptedCamera>()), cam(sink, systemOf({camera}))
    {
        camera->init();
        // Held without open(): open would also start acquisition and apply a record.
        EXPECT_TRUE(cam.open(0));
        // Drops whatever opening may have reported, so that a test's checks for no boxes, or for
        // an exact number of them, count only what the test itself caused.
        sink.clear();
    }
    // The declaration order matters: cam is built from both camera and sink, and members are
    // destroyed in reverse, so cam goes while the sink it was given still exists.
    std::shared_ptr<ScriptedCamera> camera;
    testing::RecordingMessageSink sink;
    SpinnakerCamera cam;
};

// One call of each setter with its expected result, followed by the raw node values expected
// afterwards. The exp fields hold the state of the camera, not the values asked for.
struct SizeCase
{
    std::int32_t width, offsetX, height, offsetY;
    bool widthOk, heightOk;
    std::int64_t expWidth, expOffsetX, expHeight, expOffsetY;
    const char* why;
};

// The rows run on one camera without a reset, so each starts from the state the previous row left.
// Reordering them or inserting one changes what the later rows should expect.
TEST_F(ScriptedCameraTest, SizeAndOffsetSettersRoundAndStayInRange)
{
    // The second row's 640 x 480 is what the first row set. In the third, Width 600 raises the
    // OffsetX maximum to 1000 - 600 = 400, and 403 steps down to 400, which just fits. In the
    // fourth, 404 is on the step but above 400, so the offset ends at 0 and the call returns false
    // although the size is in force. The last asks for 15 and 7, below the minimums of 16 and 8,
    // and so keeps 600 x 600.
    const SizeCase cases[] = {
        {641, 0, 480, 3, true, true, 640, 0, 480, 2,
         "641 rounds down to 640 (step 4); offset y 3 rounds down to 2 (step 2)"},
        {2000, 40, 900, 10, false, false, 640, 0, 480, 0,
         "beyond the sensor: the size stays, the offset is left at its minimum"},
        {600, 403, 600, 200, true, true, 600, 400, 600, 200,
         "the offset range is that of the new size: 400 fits beside 600"},
        {600, 404, 600, 202, false, false, 600, 0, 600, 0,
         "404 + 600 passes the sensor: the size is set, the offset stays at its minimum"},
        {15, 0, 7, 0, false, false, 600, 0, 600, 0, "below the minimum size: nothing changes"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(cam.setWidthOffsetX(c.width, c.offsetX), c.widthOk);
        // Width and height are handled by separate calls, so one can fail without undoing the
        // other.
        EXPECT_EQ(cam.setHeightOffsetY(c.height, c.offsetY), c.heightOk);
        EXPECT_EQ(rawInt(camera->device, "Width"), c.expWidth);
        EXPECT_EQ(rawInt(camera->device, "OffsetX"), c.expOffsetX);
        EXPECT_EQ(rawInt(camera->device, "Height"), c.expHeight);
        EXPECT_EQ(rawInt(camera->device, "OffsetY"), c.expOffsetY);
    }
    EXPECT_TRUE(sink.shown().empty()) << "range failures are not errors";
}

// Both setters run inside a single capture, and the exact comparison shows that the width setter
// fails without printing while the height setter prints one line. That line names OffsetY even
// when, as here, Height is the locked node.
TEST_F(ScriptedCameraTest, LockedHeightIsReportedOnStandardOutputOnly)
{
    platform::nodeAs<MemoryIntegerNode>(camera->device, "Height")->setAccess(AccessMode::ReadOnly);
    platform::nodeAs<MemoryIntegerNode>(camera->device, "Width")->setAccess(AccessMode::ReadOnly);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(cam.setWidthOffsetX(640, 0));
    EXPECT_FALSE(cam.setHeightOffsetY(480, 0));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "spcam->OffsetYisn't readable or writable\n"); // sic
    EXPECT_EQ(rawInt(camera->device, "Height"), 800);
    EXPECT_TRUE(sink.shown().empty());
}

// A camera whose region cannot change (a replayed recording) asked for the region it
// has: nothing to set, nothing printed. Asked for another one, the line stays.
TEST_F(ScriptedCameraTest, AFixedRegionAskedForItselfIsNoFault)
{
    platform::nodeAs<MemoryIntegerNode>(camera->device, "Height")->setAccess(AccessMode::ReadOnly);
    platform::nodeAs<MemoryIntegerNode>(camera->device, "OffsetY")->setAccess(AccessMode::ReadOnly);
    // The current values are read from the nodes rather than written as constants, so the first
    // request matches exactly what the camera has.
    const std::int64_t height = rawInt(camera->device, "Height");
    const std::int64_t offset = rawInt(camera->device, "OffsetY");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(
        cam.setHeightOffsetY(static_cast<std::int32_t>(height), static_cast<std::int32_t>(offset)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::testing::internal::CaptureStdout();
    // Half the height differs from the current value, so this call would need a write, and the
    // locked nodes make it fail with the printed line.
    EXPECT_FALSE(cam.setHeightOffsetY(static_cast<std::int32_t>(height / 2),
                                      static_cast<std::int32_t>(offset)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "spcam->OffsetYisn't readable or writable\n"); // sic
    EXPECT_TRUE(sink.shown().empty());
}

// Covers both directions: setEnum finds the entry whatever its letter case, and getEnum gives back
// the node's own spelling, or None together with false when the node cannot be used.
TEST_F(ScriptedCameraTest, EnumerationsMatchWithoutCaseAndReadNoneWhenNotWritable)
{
    auto& pixel = *platform::nodeAs<platform::MemoryEnumerationNode>(camera->device, "PixelFormat");
    EXPECT_TRUE(cam.setEnum("PixelFormat", "mono8"));
    EXPECT_EQ(pixel.symbolic(), "Mono8");
    // Going from Mono8 to Mono16 shows that a write took place, whichever entry was current before
    // the test.
    EXPECT_TRUE(cam.setEnum("PixelFormat", "MONO16"));
    EXPECT_EQ(pixel.symbolic(), "Mono16");
    // No entry of that name: nothing set, nothing reported.
    EXPECT_FALSE(cam.setEnum("PixelFormat", "None"));
    // ExposureAuto has only the entries Off and Continuous here, so On matches neither.
    EXPECT_FALSE(cam.setEnum("ExposureAuto", "On"));
    EXPECT_EQ(pixel.symbolic(), "Mono16");

    std::string value;
    EXPECT_TRUE(cam.getEnum("PixelFormat", value));
    EXPECT_EQ(value, "Mono16") << "read back in the node's own letter case";
    // The variable is filled with another text before each failing read, to show that getEnum
    // overwrites it with None rather than leaving an old value behind.
    value = "stale";
    EXPECT_FALSE(cam.getEnum("DeviceTemperatureStatus", value));
    EXPECT_EQ(value, "None") << "a read-only enumeration reads as None";
    value = "stale";
    EXPECT_FALSE(cam.getEnum("AcquisitionFrameRateAuto", value));
    EXPECT_EQ(value, "None") << "an absent node reads as None";
    value = "stale";
    EXPECT_FALSE(cam.getEnum("Width", value)) << "a node of another kind";
    EXPECT_EQ(value, "None");
    EXPECT_TRUE(sink.shown().empty());
}

// Applies a full record to a streaming camera, compares the exact sequence of node writes, and
// then reads the record back from the nodes.
TEST_F(ScriptedCameraTest, ApplyWritesEveryNodeInOrderWithTheFrameRateLast)
{
    // Give the camera every node a record names, the frame-rate auto node included.
    const AccessMode ro = AccessMode::ReadOnly;
    const std::vector<platform::EnumEntry> offContinuous = {{"Off", 0, ro}, {"Continuous", 2, ro}};
    MemoryNodeMap& d = camera->device;
    // Several starting values differ on purpose from those expected after the apply, such as
    // binning 2 against 1, GainAuto Continuous against Off, Gamma 2.0 against 1.0 and a buffer
    // count of 3 against 10. The read-back below would fail if one of those writes were skipped.
    d.addEnumeration("AdcBitDepth", {{"Bit8", 0, ro}, {"Bit12", 2, ro}}, 2);
    d.addEnumeration("BinningSelector", {{"All", 0, ro}}, 0);
    d.addInteger("BinningHorizontal", 2, 1, 4, 1);
    d.addInteger("BinningVertical", 2, 1, 4, 1);
    d.addEnumeration("AcquisitionMode", {{"Continuous", 0, ro}}, 0);
    d.addBoolean("AcquisitionFrameRateEnable", false);
    d.addEnumeration("AcquisitionFrameRateAuto", offContinuous, 0);
    d.addFloat("AcquisitionFrameRate", 30.0, 1.0, 200.0);
    d.addEnumeration("pgrExposureCompensationAuto", offContinuous, 0);
    d.addFloat("pgrExposureCompensation", 1.0, -2.0, 2.0);
    d.addEnumeration("ExposureMode", {{"Timed", 0, ro}}, 0);
    d.addFloat("ExposureTime", 500.0, 10.0, 30000.0);
    d.addEnumeration("GainAuto", offContinuous, 2);
    d.addFloat("Gain", 3.0, 0.0, 24.0);
    d.addEnumeration("BlackLevelSelector", {{"All", 0, ro}}, 0);
    d.addFloat("BlackLevel", 1.0, 0.0, 10.0);
    d.addBoolean("GammaEnable", false);
    d.addFloat("Gamma", 2.0, 0.5, 4.0);
    MemoryNodeMap& s = camera->stream;
    s.addEnumeration("StreamBufferHandlingMode", {{"OldestFirst", 0, ro}, {"NewestOnly", 3, ro}},
                     0);
    s.addEnumeration("StreamBufferCountMode", {{"Auto", 0, ro}, {"Manual", 1, ro}}, 0);
    s.addInteger("StreamBufferCountManual", 3, 1, 100, 1);
    // Recording starts only after the nodes exist and the fixture has opened the camera, so the
    // lists hold the writes of applyParameters alone.
    d.recordWrites(true);
    s.recordWrites(true);

    SPINNAKER_CAMERA_PARAM p; // defaults name an entry of every enumeration here
    p.w = 640;
    p.h = 480;
    p.OffsetX = 8;
    p.OffsetY = 4;
    p.AcquisitionFrameRate = 90.0;
    // The camera has to be streaming beforehand, otherwise the check that acquisition is running
    // again after the apply would not show a restart.
    ASSERT_TRUE(cam.startAcquisition());
    cam.applyParameters(p);

    EXPECT_TRUE(camera->isStreaming()) << "acquisition is restarted";
    // Each offset is written twice, around its size. The first write takes it to its minimum,
    // which opens the size range to the whole sensor; the second sets the wanted offset once the
    // new size has made room. At Width 1000 the OffsetX maximum is 0, and only after Width 640
    // does 8 fit. Auto modes precede the values they control because an active one can make the
    // value read-only. The frame rate comes last because on real cameras its limits depend on
    // settings such as the region and the exposure.
    const std::vector<std::string> expectedDevice = {"AdcBitDepth",
                                                     "PixelFormat",
                                                     "BinningSelector",
                                                     "BinningHorizontal",
                                                     "BinningVertical",
                                                     "OffsetX",
                                                     "Width",
                                                     "OffsetX",
                                                     "OffsetY",
                                                     "Height",
                                                     "OffsetY",
                                                     "AcquisitionMode",
                                                     "AcquisitionFrameRateEnable",
                                                     "pgrExposureCompensationAuto",
                                                     "pgrExposureCompensation",
                                                     "ExposureMode",
                                                     "ExposureAuto",
                                                     "ExposureTime",
                                                     "GainAuto",
                                                     "Gain",
                                                     "BlackLevelSelector",
                                                     "BlackLevel",
                                                     "GammaEnable",
                                                     "Gamma",
                                                     "AcquisitionFrameRateAuto",
                                                     "AcquisitionFrameRate"};
    EXPECT_EQ(d.writes(), expectedDevice);
    EXPECT_EQ(s.writes(),
              (std::vector<std::string>{"StreamBufferHandlingMode", "StreamBufferCountMode",
                                        "StreamBufferCountManual"}));

    // A fresh record is filled from the nodes, so these checks see what reached the camera and not
    // what was asked for.
    SPINNAKER_CAMERA_PARAM back;
    cam.readParameters(back);
    EXPECT_TRUE(camera->isStreaming());
    EXPECT_EQ(back.AcquisitionFrameRateAuto, "Continuous");
    EXPECT_EQ(back.GainAuto, "Off");
    EXPECT_EQ(back.StreamBufferHandlingMode, "NewestOnly");
    EXPECT_EQ(back.StreamBufferCount, 10);
    EXPECT_EQ(back.BinningH, 1);
    EXPECT_EQ(back.w, 640);
    EXPECT_EQ(back.OffsetY, 4);
    EXPECT_DOUBLE_EQ(back.AcquisitionFrameRate, 90.0);
    EXPECT_DOUBLE_EQ(back.Gamma, 1.0);
    EXPECT_TRUE(sink.shown().empty());
}

// Checks the exact box text: the context goes on a second line, and an empty context leaves that
// line out.
TEST_F(ScriptedCameraTest, ReportSdkErrorTexts)
{
    cam.reportSdkError(platform::CameraSdkError("boom"), "CaptureThread");
    cam.reportSdkError(platform::CameraSdkError("bang"), "");
    // A failing node reports through its accessor's own context.
    camera->device.setFailure("Width", "node gone");
    std::int64_t v = 0, mx = 0, mn = 0;
    // The accessor catches the node's failure and returns false, so the error reaches the user as
    // a box and not the caller as an exception.
    EXPECT_FALSE(cam.getInt("Width", v, mx, mn));
    const auto boxes = sink.shown();
    // Stops the test if the count is wrong, because the lines below index the boxes in the order
    // they were reported.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].title, "Spinnaker Error Message");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(boxes[0].text, "Error: boom\nAddtion:  CaptureThread\n"); // sic
    EXPECT_EQ(boxes[1].text, "Error: bang\n");
    EXPECT_EQ(boxes[2].text, "Error: node gone\nAddtion:  GetNodeIntParameter\n"); // sic
}

TEST_F(ScriptedCameraTest, ListingGivesWideTexts)
{
    // The list starts with an unrelated entry to show that enumerate replaces the contents instead
    // of appending to them.
    std::vector<CameraListEntry> entries{{7, L"old", L"old", L"old"}};
    EXPECT_TRUE(cam.enumerate(entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].index, 0);
    // The two UTF-8 bytes of the serial number must arrive as one wide character.
    EXPECT_EQ(entries[0].serial, L"S-\u00e4");
    EXPECT_EQ(entries[0].model, L"Scripted");
    EXPECT_EQ(entries[0].linkSpeed, L"5 Gbps");
}

// With nothing listed, the calls return false or do nothing, and no box appears.
TEST(SpinnakerCameraWithoutCamera, OperationsFailQuietly)
{
    testing::RecordingMessageSink sink;
    SpinnakerCamera cam(sink, systemOf({}));
    std::vector<CameraListEntry> entries;
    EXPECT_FALSE(cam.enumerate(entries));
    EXPECT_FALSE(cam.open(0));
    EXPECT_FALSE(cam.hasCamera());
    EXPECT_FALSE(cam.startAcquisition());
    EXPECT_FALSE(cam.stopAcquisition());
    EXPECT_FALSE(cam.isStreaming());
    FrameImage frame;
    // This differs from a grab on an open but stopped camera, which does show an error box.
    EXPECT_FALSE(cam.grabFrame(frame, "CaptureThread"));
    SPINNAKER_CAMERA_PARAM p;
    // A marker value: reading without a camera must leave the record as it was, not reset its
    // fields.
    p.PixelFormat = "kept";
    cam.readParameters(p);
    cam.applyParameters(p);
    EXPECT_EQ(p.PixelFormat, "kept");
    EXPECT_TRUE(sink.shown().empty());
}

// ---- over the simulated eye camera

class SimulatedCameraTest : public ::testing::Test
{
protected:
    // The camera is opened without a call to enumerate first, so open(0) has to find the device by
    // itself. It also starts streaming, which is the state each test below begins in.
    SimulatedCameraTest() : cam(sink, simulatedSystem())
    {
        EXPECT_TRUE(cam.open(0));
        // A non-owning pointer to the device cam holds, used to reach controls that only the
        // simulator has, such as stalling and frame truth. It is null if the device is of another
        // type.
        sim = dynamic_cast<SimulatedEyeCamera*>(cam.device().get());
    }
    testing::RecordingMessageSink sink;
    SpinnakerCamera cam;
    SimulatedEyeCamera* sim = nullptr;
};

TEST_F(SimulatedCameraTest, OpenSetsTheFixedConfigurationAndStreams)
{
    ASSERT_NE(sim, nullptr);
    EXPECT_TRUE(cam.isStreaming());
    EXPECT_EQ(cam.params.SerialNumber, "SIM-0001");
    EXPECT_NE(cam.params.DeviceModelName.find("Simulated"), std::string::npos);
    EXPECT_EQ(cam.params.w, 1440);
    EXPECT_EQ(cam.params.h, 1080);
    EXPECT_EQ(sim->deviceNodes().node("ExposureAuto") != nullptr, true);
    // Read from the camera's nodes into a new record, so the values below are those in force and
    // not the ones kept in cam.params.
    SPINNAKER_CAMERA_PARAM back;
    cam.readParameters(back);
    EXPECT_TRUE(cam.isStreaming()) << "reading restarts acquisition";
    EXPECT_EQ(back.StreamBufferHandlingMode, "NewestOnly");
    EXPECT_EQ(back.StreamBufferCount, 10);
    EXPECT_EQ(back.PixelFormat, "Mono8");
    EXPECT_EQ(back.ExposureAuto, "Off") << "\"On\" names no entry, so the node kept Off";
    // A missing node does not make the whole read fail; its field just reads None.
    EXPECT_EQ(back.AcquisitionFrameRateAuto, "None") << "this camera has no such node";
    EXPECT_EQ(back.pgrExposureCompensationAuto, "None");
    EXPECT_DOUBLE_EQ(back.AcquisitionFrameRate, 60.0);
    EXPECT_DOUBLE_EQ(back.ExposureTime, 1000.0);
    EXPECT_TRUE(sink.shown().empty());
    EXPECT_FALSE(cam.open(1)) << "only one camera is listed";
}

TEST_F(SimulatedCameraTest, ApplyStopsAcquisitionAndWritesTheFrameRateLast)
{
    // The simulated camera refuses region changes while streaming, as real ones do, so
    // the new region only lands if apply stopped acquisition first.
    ASSERT_NE(sim, nullptr);
    // Turned on after the fixture's open(), whose own writes would otherwise be in the lists.
    sim->deviceNodes().recordWrites(true);
    sim->streamNodes().recordWrites(true);
    // Starting from the record in force keeps every other setting as open() left it, so only the
    // fields assigned below differ.
    SPINNAKER_CAMERA_PARAM p = cam.params;
    p.w = 640;
    p.h = 480;
    p.OffsetX = 400;
    p.OffsetY = 300;
    p.AcquisitionFrameRate = 500.0;
    // Lower case on purpose: the entry must still be found, and the read-back below gives
    // OldestFirst.
    p.StreamBufferHandlingMode = "oldestfirst";
    cam.applyParameters(p);
    EXPECT_TRUE(cam.isStreaming());
    EXPECT_EQ(rawInt(sim->deviceNodes(), "Width"), 640);
    EXPECT_EQ(rawInt(sim->deviceNodes(), "OffsetY"), 300);
    const auto device = sim->deviceNodes().writes();
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // recorded.
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(device.back(), "AcquisitionFrameRate");
    // Shorter than the scripted camera's list. The frame-rate auto node and the exposure
    // compensation nodes do not exist on this camera, and ExposureAuto is not written because the
    // record's text matches none of its entries.
    const std::vector<std::string> expected = {"AdcBitDepth",
                                               "PixelFormat",
                                               "BinningSelector",
                                               "BinningHorizontal",
                                               "BinningVertical",
                                               "OffsetX",
                                               "Width",
                                               "OffsetX",
                                               "OffsetY",
                                               "Height",
                                               "OffsetY",
                                               "AcquisitionMode",
                                               "AcquisitionFrameRateEnable",
                                               "ExposureMode",
                                               "ExposureTime",
                                               "GainAuto",
                                               "Gain",
                                               "BlackLevelSelector",
                                               "BlackLevel",
                                               "GammaEnable",
                                               "Gamma",
                                               "AcquisitionFrameRate"};
    EXPECT_EQ(device, expected);
    EXPECT_EQ(sim->streamNodes().writes(),
              (std::vector<std::string>{"StreamBufferHandlingMode", "StreamBufferCountMode",
                                        "StreamBufferCountManual"}));
    SPINNAKER_CAMERA_PARAM back;
    cam.readParameters(back);
    EXPECT_EQ(back.StreamBufferHandlingMode, "OldestFirst");
    EXPECT_DOUBLE_EQ(back.AcquisitionFrameRate, 500.0);
    EXPECT_TRUE(sink.shown().empty());
}

TEST_F(SimulatedCameraTest, GrabReusesTheBufferUntilTheSizeChanges)
{
    FrameImage frame;
    ASSERT_TRUE(cam.grabFrame(frame, "CaptureThread"));
    EXPECT_EQ(frame.width, 1440);
    EXPECT_EQ(frame.height, 1080);
    EXPECT_EQ(frame.bitsPerPixel, 8);
    // Kept only to compare addresses. The first grab allocates for 1440 x 1080, and a second frame
    // of the same size must land in the same memory.
    const std::uint8_t* first = frame.pixels.get();
    const std::int64_t firstId = frame.cameraFrameId;
    ASSERT_TRUE(cam.grabFrame(frame, "CaptureThread"));
    EXPECT_EQ(frame.pixels.get(), first) << "same size: the buffer is reused";
    EXPECT_GT(frame.cameraFrameId, firstId);

    // The offsets centre the smaller region on the sensor: (1440 - 320) / 2 = 560 and (1080 - 240)
    // / 2 = 420.
    SPINNAKER_CAMERA_PARAM p = cam.params;
    p.w = 320;
    p.h = 240;
    p.OffsetX = 560;
    p.OffsetY = 420;
    cam.applyParameters(p);
    // A marker that the grab must not touch, even though the new size changes the rest of the
    // frame.
    frame.sequence = 42;
    ASSERT_TRUE(cam.grabFrame(frame, "CaptureThread"));
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 240);
    EXPECT_EQ(frame.sequence, 42) << "the capture loop owns the sequence number";
    EXPECT_GT(frame.hostTicks, 0);

    // The pixels are those the simulator drew for that frame id.
    const auto truth = sim->truthOf(frame.cameraFrameId);
    ASSERT_TRUE(truth.has_value());
    // With the eye closed, or the pupil partly covered by the lid, the pixel at the pupil centre
    // need not be dark, so such frames are left out of the check.
    if (truth->eyeOpen && !truth->pupilCutByLid) {
        // Adding 0.5 before the cast rounds to the nearest pixel, so 160.4 gives 160 and 160.6
        // gives 161.
        const int x = static_cast<int>(truth->pupilCenterX + 0.5);
        const int y = static_cast<int>(truth->pupilCenterY + 0.5);
        // Rows are 320 bytes apart, one byte per pixel, so the point (160, 120) is at index 38560.
        // The truth coordinates count from the region's corner, not the sensor's.
        EXPECT_LT(frame.pixels[static_cast<std::size_t>(y * 320 + x)], 60);
    }
    EXPECT_TRUE(sink.shown().empty());
}

TEST_F(SimulatedCameraTest, SlowReaderSeesFrameIdGaps)
{
    // Newest-only buffering: frames produced while nobody reads are dropped, and their ids
    // are missing from what the reader sees. Camera time follows the frame period.
    SPINNAKER_CAMERA_PARAM p = cam.params;
    // A small region, again centred, makes the frames cheap to render, so the wait below ends
    // soon.
    p.w = 160;
    p.h = 120;
    p.OffsetX = 640;
    p.OffsetY = 480;
    p.AcquisitionFrameRate = 500.0;
    cam.applyParameters(p);
    FrameImage a;
    FrameImage b;
    ASSERT_TRUE(cam.grabFrame(a, "CaptureThread"));
    // Produced counts a frame from the moment it starts rendering: wait for one more.
    ASSERT_TRUE(sim->waitForFramesProduced(a.cameraFrameId + 6, 10000));
    // At least five frames after the first are complete by now, and newest-only buffering hands
    // over the latest, so the id must have moved on by five or more.
    ASSERT_TRUE(cam.grabFrame(b, "CaptureThread"));
    EXPECT_GE(b.cameraFrameId - a.cameraFrameId, 5);
    // Both sides are in nanoseconds: at 500 frames a second the period is 2'000'000, so a gap of
    // five ids is 10'000'000. The relation holds for whatever gap the timing produced.
    EXPECT_EQ(b.cameraTime - a.cameraTime, (b.cameraFrameId - a.cameraFrameId) * 2'000'000)
        << "unpaced camera time advances one 2 ms period per produced frame";
}

TEST_F(SimulatedCameraTest, StartAndStopAreIdempotent)
{
    EXPECT_TRUE(cam.startAcquisition()) << "starting a streaming camera succeeds";
    EXPECT_TRUE(cam.stopAcquisition());
    EXPECT_FALSE(cam.isStreaming());
    EXPECT_TRUE(cam.stopAcquisition()) << "stopping a stopped camera succeeds";
    FrameImage frame;
    // A stopped camera is an error for a plain grab: it returns false and shows one box, and the
    // empty context leaves out the second line.
    EXPECT_FALSE(cam.grabFrame(frame, ""));
    const auto boxes = sink.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.find("Addtion"), std::string::npos) << "no context line";
    // The failed grab must not leave the camera unusable: starting again brings frames back.
    EXPECT_TRUE(cam.startAcquisition());
    EXPECT_TRUE(cam.grabFrame(frame, ""));
}

// A stream without buffers delivers nothing, and the capture thread used to wait for
// ever for its first frame. Such a count is reported, naming the setting, and the
// default goes to the camera instead (not the node's minimum of 1).
TEST_F(SimulatedCameraTest, BufferCountBelowOneIsReportedAndReplacedByTheDefault)
{
    // The count asked for, the count the camera should then hold, and the exact text printed on
    // standard output.
    struct Case
    {
        std::int64_t count;
        std::int64_t written;
        const char* report;
    };
    // Both sides of the limit are covered: 0 and -3 are replaced by 10, while 1 is the smallest
    // count passed on as it is, without a message.
    const Case cases[] = {
        {0, 10, "StreamBufferCount 0 is below 1; using 10 instead\n"},
        {-3, 10, "StreamBufferCount -3 is below 1; using 10 instead\n"},
        {1, 1, ""},
        {4, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // The count is assigned afresh in each round, so no row depends on the one before it.
        SPINNAKER_CAMERA_PARAM p = cam.params;
        p.StreamBufferCount = c.count;
        ::testing::internal::CaptureStdout();
        cam.applyParameters(p);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.report);
        SPINNAKER_CAMERA_PARAM back;
        cam.readParameters(back);
        EXPECT_EQ(back.StreamBufferCount, c.written);
        EXPECT_TRUE(cam.isStreaming());
    }
    // Frames must still arrive after the last row, with four buffers in use.
    FrameImage frame;
    EXPECT_TRUE(cam.grabFrame(frame, "CaptureThread"));
    EXPECT_TRUE(sink.shown().empty());
}

// A camera that stops delivering: the grab with a time-out comes back with no image and
// no box, leaves the frame as it was, and picks up frames again once they come.
TEST_F(SimulatedCameraTest, GrabWithinATimeOutComesBackQuietlyFromAStalledCamera)
{
    FrameImage frame;
    ASSERT_EQ(cam.grabFrameWithin(frame, "CaptureThread", 20000),
              SpinnakerCamera::GrabResult::Grabbed);
    // Sets the stall at the number of frames produced so far, so that the camera runs dry once
    // what is already buffered has been read.
    sim->stallAfter(sim->framesProduced());
    // Drains those frames with a short time-out. The loop also ends on a failure, so the check
    // after it asks for NoImage specifically.
    while (cam.grabFrameWithin(frame, "CaptureThread", 100) ==
           SpinnakerCamera::GrabResult::Grabbed) {
        // frames produced before the stall
    }
    const std::int64_t lastId = frame.cameraFrameId;
    EXPECT_EQ(cam.grabFrameWithin(frame, "CaptureThread", 50),
              SpinnakerCamera::GrabResult::NoImage);
    EXPECT_EQ(frame.cameraFrameId, lastId);
    EXPECT_TRUE(sink.shown().empty()) << "a time-out is not an error";
    // A negative count lifts the stall, and the next grab gets a newer frame without acquisition
    // being restarted.
    sim->stallAfter(-1);
    EXPECT_EQ(cam.grabFrameWithin(frame, "CaptureThread", 20000),
              SpinnakerCamera::GrabResult::Grabbed);
    EXPECT_GT(frame.cameraFrameId, lastId);
    // A failure still is one: a stopped camera shows its box.
    ASSERT_TRUE(cam.stopAcquisition());
    // Stopped and stalled are told apart: a stalled stream gives NoImage without a box, a stopped
    // one gives Failed with a box.
    EXPECT_EQ(cam.grabFrameWithin(frame, "CaptureThread", 50), SpinnakerCamera::GrabResult::Failed);
    EXPECT_EQ(sink.shown().size(), 1u);
}

// A row's node names are both input and output: a name is replaced by None when that node cannot
// be used for the row. A row that has been through a call may therefore no longer name its nodes,
// which is why the test builds a new one for each case.
TEST_F(SimulatedCameraTest, ControlRowsFollowTheAutoNodes)
{
    CameraControlRow frameRate{.autoNode = "AcquisitionFrameRateAuto",
                               .valueNode = "AcquisitionFrameRate"};
    // The read succeeds without an auto node, as the value node alone is enough.
    EXPECT_TRUE(cam.readControlRow(frameRate));
    EXPECT_EQ(frameRate.autoNode, "None") << "the simulated camera has no such node";
    EXPECT_DOUBLE_EQ(frameRate.value, 60.0);

    CameraControlRow exposure{.autoNode = "ExposureAuto", .valueNode = "ExposureTime"};
    exposure.isAuto = true;
    cam.stopAcquisition();
    cam.writeControlRow(exposure);
    EXPECT_EQ(exposure.valueNode, "None") << "automatic exposure makes the time read-only";
    // The row written above now has None as its value node, so a new one is needed to read the
    // exposure time again.
    CameraControlRow again{.autoNode = "ExposureAuto", .valueNode = "ExposureTime"};
    EXPECT_TRUE(cam.readControlRow(again));
    EXPECT_TRUE(again.isAuto);
    // The value can still be read while automatic exposure keeps it from being written.
    EXPECT_DOUBLE_EQ(again.value, 1000.0);
    CameraControlRow missing{.autoNode = "None", .valueNode = "pgrExposureCompensation"};
    // Without a usable value node the row has nothing to show, so the read returns false, still
    // without a box.
    EXPECT_FALSE(cam.readControlRow(missing));
    EXPECT_EQ(missing.valueNode, "None");
    EXPECT_TRUE(sink.shown().empty());
}

TEST(CameraParameterDump, LabelsAreFixedWidth)
{
    SPINNAKER_CAMERA_PARAM p;
    p.SerialNumber = "SIM-0001";
    p.AcquisitionFrameRate = 123.456789;
    const std::string text = cameraParametersText(p);
    std::size_t lines = 0;
    // Walks the text line by line and relies on the last line ending in a newline. Without it find
    // would return npos, end + 1 would wrap to 0, and the loop would start over for ever.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // Labels are padded to 28 characters, so the colon is at index 28 on each line. A line
        // shorter than that makes substr throw, which also fails the test.
        EXPECT_EQ(line.substr(28, 2), ": ") << line;
        ++lines;
        start = end + 1;
    }
    // One line per printed field, so adding a field to the dump or removing one means changing
    // this number.
    EXPECT_EQ(lines, 29u);
    EXPECT_NE(text.find("BiningH                     : 1\n"), std::string::npos); // sic
    // 123.456789 is printed rounded to six significant digits.
    EXPECT_NE(text.find("AcquisitionFrameRate        : 123.457\n"), std::string::npos);
    EXPECT_NE(text.find("GammaEnable                 : 1\n"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the serial number is the first line.
    EXPECT_EQ(text.rfind("SerialNumber                : SIM-0001\n", 0), 0u);
}

} // namespace
} // namespace ocu
