// SPDX-License-Identifier: GPL-3.0-or-later
// SpinnakerCamera over the camera layer.
#include "camera/spinnaker_camera.h"

#include "platform/camera_sdk/camera_sdk.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/message_box.h"
#include "platform/kernel/text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

namespace ocu {

using platform::AccessMode;
using platform::BooleanNode;
using platform::CameraSdkError;
using platform::EnumerationNode;
using platform::FloatNode;
using platform::IntegerNode;
using platform::isAvailable;
using platform::isReadable;
using platform::isWritable;
using platform::nodeAs;

namespace {

// Drives one camera of the platform camera layer: lists devices, opens one, moves settings between
// its nodes and a SPINNAKER_CAMERA_PARAM record, and copies frames out. The constructor fills
// cameraList, open takes a device from it into camera, and close releases both. Work on the opened
// device passes through guarded, which needs camera to be set and turns an SDK error into a
// message box and a failure value. applyParameters and readParameters run the single-node
// accessors in sequence with the stream stopped. The lower-casing here serves name comparisons
// that ignore case.
std::string lowerCase(std::string text)
{
    // std::tolower is defined only for values an unsigned char can hold (and EOF). The lambda's
    // parameter type makes that conversion, so a negative char never reaches it.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Passes a null system on, which the other constructor replaces by CameraSystem::instance().
SpinnakerCamera::SpinnakerCamera(platform::MessageSink& messageSink)
    : SpinnakerCamera(messageSink, nullptr)
{
}

// Takes a snapshot of the attached cameras: the list is filled once here, and the indexes used by
// enumerate and open refer to it. No device is initialised yet; that waits for open.
SpinnakerCamera::SpinnakerCamera(platform::MessageSink& messageSink,
                                 std::shared_ptr<platform::CameraSystem> cameraSystem)
    : sink(messageSink)
{
    try {
        system = cameraSystem ? std::move(cameraSystem) : platform::CameraSystem::instance();
        const platform::CameraList list = system->cameras();
        for (std::uint32_t i = 0; i < list.size(); ++i) {
            cameraList.push_back(list.at(i));
        }
    } catch (const CameraSdkError& e) {
        // The list stays empty, so start-up ends as with no camera.
        cameraList.clear();
        reportSdkError(e, "SpinnakerCamera");
    }
}

SpinnakerCamera::~SpinnakerCamera()
{
    close();
}

// Builds a text such as "Error: <what>", then a second line with the context, for example
// "SetCamera". An empty context drops that second line. The box may run its own event loop, so
// callers should have their state in order before they report.
void SpinnakerCamera::reportSdkError(const CameraSdkError& error, const std::string& context)
{
    std::string text = "Error: ";
    text += error.what();
    text += '\n';
    if (!context.empty()) {
        text += "Addtion:  "; // sic
        text += context;
        text += '\n';
    }
    sink.show(nullptr, "Spinnaker Error Message", text, platform::MessageButtons::Ok);
}

// Runs body on the open camera and gives its result. Without a camera body is not run and failed
// comes back with no message; on a CameraSdkError the box is shown and failed comes back. Other
// exception types pass through. Calls may nest: an inner guarded handles its own error, so the
// outer body simply carries on with the inner failure value. Result is deduced from failed, which
// is why callers write std::int32_t{0} rather than a plain 0.
template <class Result, class Body>
Result SpinnakerCamera::guarded(const char* context, Result failed, Body&& body)
{
    if (!camera) {
        return failed;
    }
    try {
        return body(*camera);
    } catch (const CameraSdkError& e) {
        reportSdkError(e, context);
        return failed;
    }
}

// Builds one row per camera, each carrying its position in cameraList, the same index that open
// takes. The result tells whether there are cameras at all, not whether every row could be read.
bool SpinnakerCamera::enumerate(std::vector<CameraListEntry>& entries)
{
    entries.clear();
    for (std::size_t i = 0; i < cameraList.size(); ++i) {
        try {
            const auto& cam = cameraList[i];
            entries.push_back({static_cast<std::int32_t>(i),
                               platform::wideFromUtf8(cam->serialNumber()),
                               platform::wideFromUtf8(cam->modelName()),
                               platform::wideFromUtf8(cam->linkSpeed())});
        } catch (const CameraSdkError& e) {
            // Listing must not end the program: show the error, keep the rows so far.
            reportSdkError(e, "Enumerate");
            // Stopping instead of skipping keeps the rows gapless: if camera 2 fails, rows 0 and 1
            // remain and their list positions still equal their camera indexes.
            break;
        }
    }
    return !cameraList.empty();
}

// Makes the camera at index the current one, sets it to its full sensor with kOpeningRecipe and
// starts it. The helpers called here catch their own SDK errors, so true means that the device was
// initialised, not that it took each setting.
bool SpinnakerCamera::open(std::int32_t index)
{
    // The negative test comes first because the cast would turn -1 into a huge unsigned value.
    // After close the list is empty, so each index is refused here.
    if (index < 0 || static_cast<std::size_t>(index) >= cameraList.size()) {
        return false;
    }
    try {
        if (camera) {
            if (camera->isInitialized()) {
                camera->deInit();
            }
            camera = nullptr;
        }
        // Set before init and the calls below it: they go through guarded, which does nothing
        // while camera is null.
        camera = cameraList[static_cast<std::size_t>(index)];
        // grabFrameWithin sets this at the end of a stream; a newly opened camera begins without
        // it.
        ended = false;
        camera->init();
        enableAllChunks();
        // Reading first puts the model name and serial number into params. fullSensorParameters
        // copies them through unchanged while it replaces the settings.
        readParameters(params);
        params = fullSensorParameters(params, maxWidth(), maxHeight(), kOpeningRecipe);
        applyParameters(params);
        // applyParameters restarts only a stream that it stopped itself, and a camera just
        // initialised has none, so the start has to be explicit.
        startAcquisition();
        return true;
    } catch (const CameraSdkError& e) {
        reportSdkError(e, "SetCamera");
        return false;
    }
}

// Gives everything back from the inside out: the stream, the device's initialisation, the camera
// reference, the list and last the system. A second call finds nothing left to do, so the
// destructor may follow an explicit close.
void SpinnakerCamera::close()
{
    try {
        if (camera) {
            if (camera->isStreaming()) {
                camera->endAcquisition();
            }
            if (camera->isInitialized()) {
                camera->deInit();
            }
            camera = nullptr;
        }
        cameraList.clear();
        system = nullptr;
    } catch (const CameraSdkError& e) {
        // An error above can leave any of these still held, so all three are dropped again here.
        // The report comes last, when the object no longer refers to a device.
        camera = nullptr;
        cameraList.clear();
        system = nullptr;
        reportSdkError(e, "~SpinnakerCamera");
    }
}

// Reads the WidthMax node. The result 0 covers three cases alike: no camera, no such node, and an
// SDK error, of which only the last shows a box.
std::int32_t SpinnakerCamera::maxWidth()
{
    return guarded("MaxWidth", std::int32_t{0}, [&](platform::CameraDevice& cam) {
        auto* node = nodeAs<IntegerNode>(cam.nodeMap(), "WidthMax");
        return node ? static_cast<std::int32_t>(node->value()) : 0;
    });
}

// The counterpart of maxWidth for HeightMax, with the same meaning of 0.
std::int32_t SpinnakerCamera::maxHeight()
{
    return guarded("MaxHeight", std::int32_t{0}, [&](platform::CameraDevice& cam) {
        auto* node = nodeAs<IntegerNode>(cam.nodeMap(), "HeightMax");
        return node ? static_cast<std::int32_t>(node->value()) : 0;
    });
}

// Switches on each chunk that the camera offers, so that frames carry data such as the frame id
// and timestamp that grabFrameWithin copies. Returns how many were enabled, or -1 without a camera
// or after an SDK error. With five entries, one of them unavailable and another whose ChunkEnable
// cannot be written, the result is 3.
std::int32_t SpinnakerCamera::enableAllChunks()
{
    return guarded("SetAllChunkMode", std::int32_t{-1}, [&](platform::CameraDevice& cam) {
        platform::NodeMap& map = cam.nodeMap();
        auto* active = nodeAs<BooleanNode>(map, "ChunkModeActive");
        // Chunk mode goes on before the selector is examined, since a camera may keep the chunk
        // nodes locked until it is active.
        if (active && isAvailable(active->accessMode()) && isWritable(active->accessMode())) {
            active->setValue(true);
        }
        std::int32_t count = 0;
        auto* selector = nodeAs<EnumerationNode>(map, "ChunkSelector");
        if (selector && isAvailable(selector->accessMode()) && isReadable(selector->accessMode()) &&
            isWritable(selector->accessMode())) {
            for (const platform::EnumEntry& entry : selector->entries()) {
                if (!isAvailable(entry.access) || !isReadable(entry.access)) {
                    continue;
                }
                selector->setIntValue(entry.value);
                // ChunkEnable stands for the chunk the selector points at. Its access is therefore
                // examined anew after each selection, not once before the loop.
                auto* enable = nodeAs<BooleanNode>(map, "ChunkEnable");
                if (enable && isAvailable(enable->accessMode()) &&
                    isWritable(enable->accessMode())) {
                    enable->setValue(true);
                    ++count;
                }
            }
        }
        return count;
    });
}

// ---- single-node accessors

namespace {

// Finds the entry by its symbolic name without regard to case, so "continuous" selects
// "Continuous", and writes that entry's integer value. False means that the node is absent or
// locked, or that no entry matches.
bool setEnumOn(platform::NodeMap& map, const std::string& name, const std::string& value)
{
    auto* node = nodeAs<EnumerationNode>(map, name);
    if (!node || !isAvailable(node->accessMode()) || !isWritable(node->accessMode())) {
        return false;
    }
    const std::string wanted = lowerCase(value);
    for (const platform::EnumEntry& entry : node->entries()) {
        if (lowerCase(entry.symbolic) == wanted) {
            node->setIntValue(entry.value);
            return true;
        }
    }
    return false; // no entry of that name: nothing set, nothing reported
}

bool getEnumOn(platform::NodeMap& map, const std::string& name, std::string& value)
{
    // Set before the checks, so a caller that ignores the result still gets "None" and not an old
    // name.
    value = "None";
    auto* node = nodeAs<EnumerationNode>(map, name);
    // The condition is "writable", not "readable": a read-only enumeration reads as
    // "None", so that it is never written back.
    if (!node || !isAvailable(node->accessMode()) || !isWritable(node->accessMode())) {
        return false;
    }
    value = node->currentEntry().symbolic;
    return true;
}

} // namespace

// Works on the stream's node map, which is separate from the device's own map used by setEnum.
bool SpinnakerCamera::setStreamEnum(const std::string& node, const std::string& value)
{
    // sic: "Steam"
    return guarded("SetTLSteamNodeEnumParameter char*", false, [&](platform::CameraDevice& cam) {
        return setEnumOn(cam.streamNodeMap(), node, value);
    });
}

bool SpinnakerCamera::getStreamEnum(const std::string& node, std::string& value)
{
    // Repeated here because getEnumOn is not reached when no camera is open; the output is then
    // "None" all the same.
    value = "None";
    // sic: "Steam"
    return guarded("GetTLSteamNodeEnumParameter char*", false, [&](platform::CameraDevice& cam) {
        return getEnumOn(cam.streamNodeMap(), node, value);
    });
}

// Limits the count to the node's range instead of refusing it: with limits 1 to 100, a request for
// 250 writes 100 and returns true. The record may therefore differ from the camera until it is
// read back.
bool SpinnakerCamera::setStreamBufferCount(std::int64_t count)
{
    // sic: "Steam"
    return guarded("SetTLSteamNodeIntParameter", false, [&](platform::CameraDevice& cam) {
        auto* node = nodeAs<IntegerNode>(cam.streamNodeMap(), "StreamBufferCountManual");
        if (!node || !isAvailable(node->accessMode()) || !isReadable(node->accessMode()) ||
            !isWritable(node->accessMode())) {
            return false;
        }
        node->setValue(std::clamp(count, node->minimum(), node->maximum()), true);
        return true;
    });
}

// Needs read access only, unlike the setter. When the result is false for want of a camera or a
// readable node, count keeps its former value.
bool SpinnakerCamera::getStreamBufferCount(std::int64_t& count)
{
    // sic: "Steam", and the getter shares the setter's text
    return guarded("SetTLSteamNodeIntParameter", false, [&](platform::CameraDevice& cam) {
        auto* node = nodeAs<IntegerNode>(cam.streamNodeMap(), "StreamBufferCountManual");
        if (!node || !isAvailable(node->accessMode()) || !isReadable(node->accessMode())) {
            return false;
        }
        count = node->value();
        return true;
    });
}

// Writes an enumeration of the device's own map. A false result is silent unless the SDK raised an
// error, so callers that care must test it.
bool SpinnakerCamera::setEnum(const std::string& node, const std::string& value)
{
    return guarded("SetNodeEnumParameter", false, [&](platform::CameraDevice& cam) {
        return setEnumOn(cam.nodeMap(), node, value);
    });
}

bool SpinnakerCamera::getEnum(const std::string& node, std::string& value)
{
    // Covers the case without a camera, where the lambda does not run.
    value = "None";
    return guarded("GetNodeEnumParameter", false, [&](platform::CameraDevice& cam) {
        return getEnumOn(cam.nodeMap(), node, value);
    });
}

// Limits the value to the node's range before writing. Read access is required along with write
// access because the limits come from the node itself. With a range of 1 to 4, a request for 8
// writes 4 and returns true.
bool SpinnakerCamera::setInt(const std::string& node, std::int64_t value)
{
    return guarded("SetNodeIntParameter", false, [&](platform::CameraDevice& cam) {
        auto* n = nodeAs<IntegerNode>(cam.nodeMap(), node);
        if (!n || !isReadable(n->accessMode()) || !isWritable(n->accessMode())) {
            return false;
        }
        n->setValue(std::clamp(value, n->minimum(), n->maximum()), true);
        return true;
    });
}

// Gives the value with its present limits. If the node is absent or unreadable, all three outputs
// stay as they were.
bool SpinnakerCamera::getInt(const std::string& node, std::int64_t& value, std::int64_t& maximum,
                             std::int64_t& minimum)
{
    return guarded("GetNodeIntParameter", false, [&](platform::CameraDevice& cam) {
        auto* n = nodeAs<IntegerNode>(cam.nodeMap(), node);
        if (!n || !isReadable(n->accessMode())) {
            return false;
        }
        maximum = n->maximum();
        minimum = n->minimum();
        value = n->value();
        return true;
    });
}

// The floating-point counterpart of setInt, also limiting to the node's range. A node the camera
// has locked, as exposure time typically is under automatic exposure, gives false and keeps its
// value.
bool SpinnakerCamera::setFloat(const std::string& node, double value)
{
    return guarded("SetNodeFloatParameter", false, [&](platform::CameraDevice& cam) {
        auto* n = nodeAs<FloatNode>(cam.nodeMap(), node);
        if (!n || !isAvailable(n->accessMode()) || !isReadable(n->accessMode()) ||
            !isWritable(n->accessMode())) {
            return false;
        }
        n->setValue(std::clamp(value, n->minimum(), n->maximum()));
        return true;
    });
}

// The limits belong to the moment of the call: a camera may shift them when other settings change,
// so they should be read again after a write.
bool SpinnakerCamera::getFloat(const std::string& node, double& value, double& maximum,
                               double& minimum)
{
    return guarded("GetNodeFloatParameter", false, [&](platform::CameraDevice& cam) {
        auto* n = nodeAs<FloatNode>(cam.nodeMap(), node);
        if (!n || !isAvailable(n->accessMode()) || !isReadable(n->accessMode())) {
            return false;
        }
        maximum = n->maximum();
        minimum = n->minimum();
        value = n->value();
        return true;
    });
}

// Asks for write access alone, since a boolean has no limits to fetch first.
bool SpinnakerCamera::setBool(const std::string& node, bool value)
{
    return guarded("SetNodeBoolParameter", false, [&](platform::CameraDevice& cam) {
        auto* n = nodeAs<BooleanNode>(cam.nodeMap(), node);
        if (!n || !isAvailable(n->accessMode()) || !isWritable(n->accessMode())) {
            return false;
        }
        n->setValue(value);
        return true;
    });
}

// Demands write access, as getEnumOn does, so a read-only flag counts as not there. Unlike the
// enumeration getters it has no "None" to give, and the caller must look at the result.
bool SpinnakerCamera::getBool(const std::string& node, bool& value)
{
    // sic: the getter shares the setter's text
    return guarded("SetNodeBoolParameter", false, [&](platform::CameraDevice& cam) {
        auto* n = nodeAs<BooleanNode>(cam.nodeMap(), node);
        if (!n || !isAvailable(n->accessMode()) || !isWritable(n->accessMode())) {
            return false; // output left as it was
        }
        value = n->value();
        return true;
    });
}

namespace {

// Accepts null, so the outcome of nodeAs can be passed in without a test of its own.
bool readWritable(const IntegerNode* n)
{
    return n && isReadable(n->accessMode()) && isWritable(n->accessMode());
}

// The node can be read and holds `value`.
bool holds(const IntegerNode* n, std::int64_t value)
{
    return n && isReadable(n->accessMode()) && n->value() == value;
}

// Reads a size and its offset; each is left as it was when its node cannot be read, and
// the result is then false.
bool readSizeAndOffset(const IntegerNode* size, const IntegerNode* offset, std::int32_t& sizeOut,
                       std::int32_t& offsetOut)
{
    // The two halves are independent: with a readable size and an unreadable offset, sizeOut is
    // updated, offsetOut is kept and the result is false.
    bool ok = true;
    if (size && isReadable(size->accessMode())) {
        sizeOut = static_cast<std::int32_t>(size->value());
    } else {
        ok = false;
    }
    if (offset && isReadable(offset->accessMode())) {
        offsetOut = static_cast<std::int32_t>(offset->value());
    } else {
        ok = false;
    }
    return ok;
}

// Sets a size and its offset: the offset goes to its minimum first so that any size up
// to the maximum fits, then the size, then the offset within the range that size leaves.
// Values are rounded down to the node increments.
bool setSizeAndOffset(IntegerNode* size, IntegerNode* offset, std::int64_t wanted,
                      std::int64_t wantedOffset)
{
    if (!readWritable(offset)) {
        return false;
    }
    // From here on the camera has been changed: if the size is refused below, the offset stays at
    // its minimum.
    offset->setValue(offset->minimum(), true);
    if (!readWritable(size)) {
        return false;
    }
    // With an increment of 16, a request for 485 leaves a remainder of 5 and becomes 480.
    const std::int64_t s = wanted - wanted % size->increment();
    // A size out of range is refused, not limited as in setInt, so a width of 0 does not turn into
    // the smallest region when the minimum is above 0.
    if (s < size->minimum() || s > size->maximum()) {
        return false;
    }
    size->setValue(s, true);
    // The offset limits are read after the size was written because they depend on it. On a sensor
    // 1280 wide, a width of 480 leaves offsets up to 800; with an increment of 4, a request for
    // 103 becomes 100.
    const std::int64_t o = wantedOffset - wantedOffset % offset->increment();
    if (o < offset->minimum() || o > offset->maximum()) {
        return false;
    }
    offset->setValue(o, true);
    return true;
}

} // namespace

// Treats width and horizontal offset as a pair, because each restricts the other's range. Setting
// them singly could fail halfway between two regions that are both valid.
bool SpinnakerCamera::setWidthOffsetX(std::int32_t width, std::int32_t offsetX)
{
    return guarded("SetWidthOffsetX", false, [&](platform::CameraDevice& cam) {
        platform::NodeMap& map = cam.nodeMap();
        return setSizeAndOffset(nodeAs<IntegerNode>(map, "Width"),
                                nodeAs<IntegerNode>(map, "OffsetX"), width, offsetX);
    });
}

// The vertical pair, with an extra case ahead of the common routine for a region that cannot be
// written.
bool SpinnakerCamera::setHeightOffsetY(std::int32_t height, std::int32_t offsetY)
{
    return guarded("SetHeightOffsetY", false, [&](platform::CameraDevice& cam) {
        platform::NodeMap& map = cam.nodeMap();
        auto* h = nodeAs<IntegerNode>(map, "Height");
        auto* y = nodeAs<IntegerNode>(map, "OffsetY");
        if (!readWritable(h) || !readWritable(y)) {
            // A fixed region (a replayed recording) that already is the one asked for
            // leaves nothing to set: not a fault to report.
            if (holds(h, height) && holds(y, offsetY)) {
                // Both values must match exactly, without rounding to an increment. A fixed height
                // of 480 at offset 0 accepts 480 and 0, while 481 goes on to the message.
                return true;
            }
            platform::consoleWrite("spcam->OffsetYisn't readable or writable\n"); // sic
        }
        // This makes both access checks again, so after the message above the result is false.
        return setSizeAndOffset(h, y, height, offsetY);
    });
}

// True only if both values were read; one that could not be read keeps the caller's number, as in
// readSizeAndOffset.
bool SpinnakerCamera::getWidthOffsetX(std::int32_t& width, std::int32_t& offsetX)
{
    return guarded("GetWidthOffsetX", false, [&](platform::CameraDevice& cam) {
        platform::NodeMap& map = cam.nodeMap();
        return readSizeAndOffset(nodeAs<IntegerNode>(map, "Width"),
                                 nodeAs<IntegerNode>(map, "OffsetX"), width, offsetX);
    });
}

bool SpinnakerCamera::getHeightOffsetY(std::int32_t& height, std::int32_t& offsetY)
{
    return guarded("GetHeightOffsetY", false, [&](platform::CameraDevice& cam) {
        platform::NodeMap& map = cam.nodeMap();
        return readSizeAndOffset(nodeAs<IntegerNode>(map, "Height"),
                                 nodeAs<IntegerNode>(map, "OffsetY"), height, offsetY);
    });
}

// ---- whole records

namespace {

// A stream needs at least one buffer: with none a camera delivers nothing, and the
// capture thread would wait for a frame that never comes. Such a setting is reported,
// naming it, and the default count is used instead.
std::int64_t usableBufferCount(std::int64_t count)
{
    if (count >= 1) {
        return count;
    }
    // Taken from a default-constructed record, so the fallback follows the record's own default
    // and needs no second constant here.
    const std::int64_t fallback = SPINNAKER_CAMERA_PARAM{}.StreamBufferCount;
    platform::consoleWrite("StreamBufferCount " + std::to_string(count) + " is below 1; using " +
                           std::to_string(fallback) + " instead\n");
    return fallback;
}

} // namespace

// Writes a whole record to the camera. Each setter catches its own SDK error and its result is not
// examined, so one refused setting does not hold back the rest, and the caller is not told.
// Callers that need the values actually taken must call readParameters afterwards, as
// editInputRegion does.
void SpinnakerCamera::applyParameters(const SPINNAKER_CAMERA_PARAM& p)
{
    guarded("SetCameraParameter", false, [&](platform::CameraDevice& cam) {
        // Cameras lock nodes such as the pixel format and image size while streaming, so the
        // stream is stopped for the writes. If stopping raises an error, the outer guarded reports
        // it and nothing is written.
        const bool restart = cam.isStreaming();
        if (restart) {
            cam.endAcquisition();
        }
        setStreamEnum("StreamBufferHandlingMode", p.StreamBufferHandlingMode);
        // The mode goes before the count, since the manual count takes effect only in manual mode.
        setStreamEnum("StreamBufferCountMode", p.StreamBufferCountMode);
        setStreamBufferCount(usableBufferCount(p.StreamBufferCount));
        setEnum("AdcBitDepth", p.AdcBitDepth);
        setEnum("PixelFormat", p.PixelFormat);
        // The selector decides which binning the two values below address, so it must be set
        // first.
        setEnum("BinningSelector", p.BinningSelector);
        setInt("BinningHorizontal", p.BinningH);
        setInt("BinningVertical", p.BinningV);
        // The region follows the binning because binning changes the size limits against which the
        // region is checked.
        setWidthOffsetX(p.w, p.OffsetX);
        setHeightOffsetY(p.h, p.OffsetY);
        setEnum("AcquisitionMode", p.AcquisitionMode);
        setBool("AcquisitionFrameRateEnable", p.AcquisitionFrameRateEnable);
        setEnum("pgrExposureCompensationAuto", p.pgrExposureCompensationAuto);
        setFloat("pgrExposureCompensation", p.pgrExposureCompensation);
        setEnum("ExposureMode", p.ExposureMode);
        // The automatic modes are set before their values here and for the gain below. Switching
        // automatic off unlocks the value node; with it on, setFloat usually finds the node locked
        // and leaves the value to the camera.
        setEnum("ExposureAuto", p.ExposureAuto);
        setFloat("ExposureTime", p.ExposureTime);
        setEnum("GainAuto", p.GainAuto);
        setFloat("Gain", p.Gain);
        setEnum("BlackLevelSelector", p.BlackLevelSelector);
        setFloat("BlackLevel", p.BlackLevel);
        // Set ahead of Gamma, which a camera may keep locked while gamma is disabled.
        setBool("GammaEnable", p.GammaEnable);
        setFloat("Gamma", p.Gamma);
        // The frame rate last: its range depends on the region and exposure set above.
        setEnum("AcquisitionFrameRateAuto", p.AcquisitionFrameRateAuto);
        setFloat("AcquisitionFrameRate", p.AcquisitionFrameRate);
        // Only a stream that was running on entry is resumed, so a stopped camera stays stopped.
        if (restart) {
            cam.beginAcquisition();
        }
        return true;
    });
}

// Fills the record from the camera field by field. Enumerations that cannot be read or written
// become "None", whereas numbers, flags and the region keep what the record held. The record
// passed in therefore matters, and a fresh one would keep its defaults in those places.
void SpinnakerCamera::readParameters(SPINNAKER_CAMERA_PARAM& p)
{
    guarded("SetCameraParameter", false, [&](platform::CameraDevice& cam) {
        // The stream is stopped for reading too: getEnumOn and getBool accept only writable nodes,
        // and those that a running stream locks would otherwise count as missing.
        const bool restart = cam.isStreaming();
        if (restart) {
            cam.endAcquisition();
        }
        p.DeviceModelName = cam.modelName();
        p.SerialNumber = cam.serialNumber();
        // The getters also deliver limits, which the record does not store; these four only
        // receive them.
        std::int64_t imax = 0;
        std::int64_t imin = 0;
        double fmax = 0.0;
        double fmin = 0.0;
        getStreamEnum("StreamBufferHandlingMode", p.StreamBufferHandlingMode);
        getStreamEnum("StreamBufferCountMode", p.StreamBufferCountMode);
        getStreamBufferCount(p.StreamBufferCount);
        getEnum("AdcBitDepth", p.AdcBitDepth);
        getEnum("PixelFormat", p.PixelFormat);
        getEnum("BinningSelector", p.BinningSelector);
        getInt("BinningHorizontal", p.BinningH, imax, imin);
        getInt("BinningVertical", p.BinningV, imax, imin);
        getWidthOffsetX(p.w, p.OffsetX);
        getHeightOffsetY(p.h, p.OffsetY);
        getEnum("AcquisitionMode", p.AcquisitionMode);
        getBool("AcquisitionFrameRateEnable", p.AcquisitionFrameRateEnable);
        getEnum("AcquisitionFrameRateAuto", p.AcquisitionFrameRateAuto);
        getFloat("AcquisitionFrameRate", p.AcquisitionFrameRate, fmax, fmin);
        getEnum("pgrExposureCompensationAuto", p.pgrExposureCompensationAuto);
        getFloat("pgrExposureCompensation", p.pgrExposureCompensation, fmax, fmin);
        getEnum("ExposureMode", p.ExposureMode);
        getEnum("ExposureAuto", p.ExposureAuto);
        getFloat("ExposureTime", p.ExposureTime, fmax, fmin);
        getEnum("GainAuto", p.GainAuto);
        getFloat("Gain", p.Gain, fmax, fmin);
        getEnum("BlackLevelSelector", p.BlackLevelSelector);
        getFloat("BlackLevel", p.BlackLevel, fmax, fmin);
        getBool("GammaEnable", p.GammaEnable);
        getFloat("Gamma", p.Gamma, fmax, fmin);
        if (restart) {
            cam.beginAcquisition();
        }
        return true;
    });
}

// ---- dialog rows

bool SpinnakerCamera::readControlRow(CameraControlRow& row)
{
    // Cleared before guarded, so a row without an automatic node, or without a camera, shows as
    // manual.
    row.isAuto = false;
    return guarded("GetNodeParameter", false, [&](platform::CameraDevice& cam) {
        platform::NodeMap& map = cam.nodeMap();
        if (row.autoNode != "None") {
            auto* node = nodeAs<EnumerationNode>(map, row.autoNode);
            if (node && isAvailable(node->accessMode()) && isReadable(node->accessMode())) {
                // Any mode other than the row's off value counts as automatic. With offValue
                // "Off", both "Once" and "Continuous" give true, and "off" gives false.
                row.isAuto = lowerCase(node->currentEntry().symbolic) != lowerCase(row.offValue);
            } else {
                // The names double as flags: "None" marks a control this camera lacks, and the
                // next read of the row skips the lookup.
                row.autoNode = "None";
            }
        }
        // Handled apart from the automatic node, so a row can have either one without the other.
        // The result speaks only for the value.
        auto* value = nodeAs<FloatNode>(map, row.valueNode);
        if (value && isAvailable(value->accessMode()) && isReadable(value->accessMode())) {
            row.maximum = value->maximum();
            row.minimum = value->minimum();
            row.value = value->value();
            return true;
        }
        row.valueNode = "None";
        return false;
    });
}

// Writes a row back, marking with "None" whichever node did not accept it. The row is changed in
// place, so the caller can see afterwards which parts exist.
void SpinnakerCamera::writeControlRow(CameraControlRow& row)
{
    std::string current;
    // The mode read here is not used; the call only tests that the node exists and is writable.
    if (getEnum(row.autoNode, current)) {
        setEnum(row.autoNode, row.isAuto ? row.onValue : row.offValue);
    } else {
        row.autoNode = "None";
        row.isAuto = false;
    }
    // Comes after the mode, since a change to manual is what frees the value node for writing.
    if (!setFloat(row.valueNode, row.value)) {
        row.valueNode = "None";
    }
}

// ---- acquisition

bool SpinnakerCamera::startAcquisition()
{
    return guarded("Start", false, [&](platform::CameraDevice& cam) {
        if (!cam.isStreaming()) {
            cam.beginAcquisition();
        }
        return true;
    });
}

// The mirror of startAcquisition, also true when nothing was running. A thread waiting in
// grabFrameWithin at that moment gets NoImage and no error box.
bool SpinnakerCamera::stopAcquisition()
{
    return guarded("Stop()", false, [&](platform::CameraDevice& cam) {
        if (cam.isStreaming()) {
            cam.endAcquisition();
        }
        return true;
    });
}

// False also stands for no camera and for an SDK error, so it does not prove that the device is
// idle.
bool SpinnakerCamera::isStreaming()
{
    return guarded("IsStreaming", false,
                   [&](platform::CameraDevice& cam) { return cam.isStreaming(); });
}

// Folds NoImage and Failed into false. A caller that must tell a quiet end from an error has to
// use grabFrameWithin.
bool SpinnakerCamera::grabFrame(FrameImage& frame, const char* context)
{
    return grabFrameWithin(frame, context, -1) == GrabResult::Grabbed;
}

SpinnakerCamera::GrabResult SpinnakerCamera::grabFrameWithin(FrameImage& frame, const char* context,
                                                             std::int64_t timeoutMs)
{
    // A std::string is built from this pointer when an error is reported, and that is undefined
    // for null. The empty text makes reportSdkError leave out the context line.
    const char* shown = context == nullptr ? "" : context;
    return guarded(shown, GrabResult::Failed, [&](platform::CameraDevice& cam) {
        platform::CameraImage* image = nullptr;
        try {
            image = cam.tryNextImage(timeoutMs);
        } catch (const CameraSdkError& e) {
            // Another thread ended acquisition on purpose (a shutdown, a dialog): no
            // failure to show.
            if (e.kind() == platform::CameraErrorKind::AcquisitionEnded) {
                return GrabResult::NoImage;
            }
            // A replayed recording played out: its end, not a failure.
            if (e.kind() == platform::CameraErrorKind::EndOfStream) {
                // Lasts until the next open, so the end of the stream can still be told from a
                // frame that merely came late, although both give NoImage.
                ended = true;
                return GrabResult::NoImage;
            }
            // Goes on to guarded, which shows the box and returns Failed.
            throw;
        }
        if (image == nullptr) {
            return GrabResult::NoImage;
        }
        // Back to the camera however the copy ends.
        struct Lent
        {
            platform::CameraImage& image;
            // Runs on each way out of the lambda from here on, including an exception while the
            // chunk data is read or the frame is shaped. A buffer not given back would be missing
            // from the stream's supply.
            ~Lent() { image.release(); }
        } lent{*image};
        // Taken before the chunk read and the copy, so their duration does not enter the host
        // time.
        frame.hostTicks = platform::performanceCounter();
        const platform::ChunkData chunk = image->chunkData();
        frame.cameraFrameId = chunk.frameId;
        frame.cameraTime = chunk.timestamp;
        // shape prepares the frame for this size and depth and tells how many bytes to copy. It
        // must precede the memcpy, which writes into frame.pixels.
        const std::int64_t bytes =
            frame.shape(image->width(), image->height(), image->bitsPerPixel());
        // With nothing to copy the frame still counts as grabbed, with its times and frame id
        // filled in.
        if (bytes > 0) {
            std::memcpy(frame.pixels.get(), image->data(), static_cast<std::size_t>(bytes));
        }
        // The pixels have been copied by now, so the frame remains usable after lent releases the
        // image.
        return GrabResult::Grabbed;
    });
}

// Builds a record for the whole sensor without touching a camera; applyParameters has to send it.
// Buffer count, automatic exposure, automatic gain and gamma switch come from the recipe, and the
// other settings are fixed here. Model name and serial number pass through from current.
SPINNAKER_CAMERA_PARAM fullSensorParameters(const SPINNAKER_CAMERA_PARAM& current,
                                            std::int32_t maxWidth, std::int32_t maxHeight,
                                            const FullSensorRecipe& recipe)
{
    // Working on a copy lets a caller assign the result to the very record it passed in, as open
    // does.
    SPINNAKER_CAMERA_PARAM p = current;
    p.StreamBufferHandlingMode = "NewestOnly";
    p.StreamBufferCountMode = "Manual";
    p.StreamBufferCount = recipe.streamBufferCount;
    p.AdcBitDepth = "Bit8";
    p.PixelFormat = "Mono8";
    p.BinningSelector = "All";
    p.BinningH = 1;
    p.BinningV = 1;
    p.w = maxWidth;
    p.h = maxHeight;
    // A region as large as the sensor leaves no room to shift, so zero offsets are the ones that
    // fit.
    p.OffsetX = 0;
    p.OffsetY = 0;
    p.AcquisitionMode = "Continuous";
    p.AcquisitionFrameRateEnable = true;
    p.AcquisitionFrameRateAuto = "Continuous";
    // A wish rather than a promise: setFloat limits it to the node's range, so a camera that
    // manages at most 43 at this size would be given 43.
    p.AcquisitionFrameRate = 60.0;
    p.pgrExposureCompensationAuto = "Continuous";
    p.pgrExposureCompensation = 0.0;
    p.ExposureMode = "Timed";
    p.ExposureAuto = recipe.exposureAuto;
    // In microseconds, thus 1 ms. It matters when the recipe turns automatic exposure off;
    // otherwise the camera picks the time.
    p.ExposureTime = 1000.0;
    p.GainAuto = recipe.gainAuto;
    p.Gain = 0.0;
    p.BlackLevelSelector = "All";
    p.BlackLevel = 0.0;
    p.GammaEnable = recipe.gammaEnable;
    p.Gamma = 1.0;
    return p;
}

// ---- dump

std::string cameraParametersText(const SPINNAKER_CAMERA_PARAM& p)
{
    std::ostringstream s;
    s << "SerialNumber                : " << p.SerialNumber << '\n'
      << "DeviceModelName             : " << p.DeviceModelName << '\n'
      << "StreamBufferHandlingMode    : " << p.StreamBufferHandlingMode << '\n'
      << "StreamBufferCountMode       : " << p.StreamBufferCountMode << '\n'
      << "StreamBufferCount           : " << p.StreamBufferCount << '\n'
      << "AdcBitDepth                 : " << p.AdcBitDepth << '\n'
      << "PixelFormat                 : " << p.PixelFormat << '\n'
      << "BinningSelector             : " << p.BinningSelector << '\n'
      << "BiningH                     : " << p.BinningH << '\n' // sic
      << "BiningV                     : " << p.BinningV << '\n' // sic
      << "OffsetX                     : " << p.OffsetX << '\n'
      << "OffsetY                     : " << p.OffsetY << '\n'
      << "Width                       : " << p.w << '\n'
      << "Height                      : " << p.h << '\n'
      << "AcquisitionMode             : " << p.AcquisitionMode << '\n'
      << "AcquisitionFrameRateEnable  : " << (p.AcquisitionFrameRateEnable ? 1 : 0) << '\n'
      << "AcquisitionFrameRateAuto    : " << p.AcquisitionFrameRateAuto << '\n'
      << "AcquisitionFrameRate        : " << p.AcquisitionFrameRate << '\n'
      << "ExposureCompensationAuto    : " << p.pgrExposureCompensationAuto << '\n'
      << "ExposureCompensation        : " << p.pgrExposureCompensation << '\n'
      << "ExposureMode                : " << p.ExposureMode << '\n'
      << "ExposureAuto                : " << p.ExposureAuto << '\n'
      << "ExposureTime                : " << p.ExposureTime << '\n'
      << "GainAuto                    : " << p.GainAuto << '\n'
      << "Gain                        : " << p.Gain << '\n'
      << "BlackLevelSelector          : " << p.BlackLevelSelector << '\n'
      << "BlackLevel                  : " << p.BlackLevel << '\n'
      << "GammaEnable                 : " << (p.GammaEnable ? 1 : 0) << '\n'
      << "Gamma                       : " << p.Gamma << '\n';
    return s.str();
}

// Prints the record as given and does not ask the camera. To show the present state, call
// readParameters on the record first.
void dumpCameraParameters(const SPINNAKER_CAMERA_PARAM& p)
{
    platform::consoleWrite("hello\n");
    platform::consoleWrite(cameraParametersText(p));
}

} // namespace ocu
