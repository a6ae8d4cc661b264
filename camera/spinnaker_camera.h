// SPDX-License-Identifier: GPL-3.0-or-later
// SpinnakerCamera: the program's one camera object over the camera layer: listing,
// opening into the fixed acquisition configuration, node parameters, acquisition and
// frame grabbing. Every camera-layer failure is caught inside the operation and shown
// through the message sink ("Spinnaker Error Message").
#pragma once

#include "frame/frame_image.h"
#include "settings/settings_groups.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ocu::platform {
class CameraSystem;
class CameraDevice;
class CameraSdkError;
class MessageSink;
} // namespace ocu::platform

namespace ocu {

// One row of the camera selection list.
struct CameraListEntry
{
    std::int32_t index = 0;
    std::wstring serial;
    std::wstring model;
    std::wstring linkSpeed;
};

// The camera's row in the camera list: index, serial number, model name and link speed
// left-aligned in columns of 8, 12, 40 and 20 characters ("%-8d%-12s%-40s%-20s"), never
// cut; UTF-8.
std::string cameraListText(const CameraListEntry& entry);

// One adjustable quantity of the Camera Parameters dialog: an optional automatic-control
// enumeration and a float value node. "None" marks a node that is absent or unreadable.
struct CameraControlRow
{
    std::string autoNode;
    std::string offValue = "Off";
    std::string onValue = "Continuous";
    std::string valueNode;
    double minimum = 0.0;
    double maximum = 0.0;
    double value = 0.0;
    bool isAuto = false;
};

// Owned by AppState. Control operations run on the GUI thread (with the capture thread
// parked or not yet started); grabFrame runs on the capture thread, or on the GUI thread
// for dialog previews. The message sink must outlive the object.
class SpinnakerCamera
{
public:
    // The process-wide camera system (all compiled-in backends).
    explicit SpinnakerCamera(platform::MessageSink& messageSink);
    // A given camera system, for tests and tools.
    SpinnakerCamera(platform::MessageSink& messageSink,
                    std::shared_ptr<platform::CameraSystem> cameraSystem);
    ~SpinnakerCamera();
    SpinnakerCamera(const SpinnakerCamera&) = delete;
    SpinnakerCamera& operator=(const SpinnakerCamera&) = delete;

    // The camera settings in force; w and h are the image size for the whole program.
    SPINNAKER_CAMERA_PARAM params;

    // ---- discovery and opening
    // Fills entries with the attached cameras; true when there is at least one. Listing
    // errors are reported like the other camera errors (context "Enumerate") and end the
    // listing with the rows read so far.
    bool enumerate(std::vector<CameraListEntry>& entries);
    bool open(std::int32_t index);
    void close(); // also run by the destructor
    bool hasCamera() const { return camera != nullptr; }
    std::shared_ptr<platform::CameraDevice> device() const { return camera; }
    std::int32_t maxWidth();        // 0 after an error
    std::int32_t maxHeight();       // 0 after an error
    std::int32_t enableAllChunks(); // chunk entries enabled, -1 after an error

    // ---- parameters (acquisition is stopped around them and restarted if it ran)
    // A StreamBufferCount below 1 is reported on the console and the default is written.
    void applyParameters(const SPINNAKER_CAMERA_PARAM& p);
    void readParameters(SPINNAKER_CAMERA_PARAM& p);

    // Single-node accessors: each acts only under its node's access condition, reports
    // its own camera errors with its context text, and returns false on any failure.
    // A node that does not exist, or is of another kind, fails without a message.
    bool setStreamEnum(const std::string& node, const std::string& value);
    bool getStreamEnum(const std::string& node, std::string& value);
    bool setStreamBufferCount(std::int64_t count);
    bool getStreamBufferCount(std::int64_t& count);
    bool setEnum(const std::string& node, const std::string& value);
    bool getEnum(const std::string& node, std::string& value);
    bool setInt(const std::string& node, std::int64_t value);
    bool getInt(const std::string& node, std::int64_t& value, std::int64_t& maximum,
                std::int64_t& minimum);
    bool setFloat(const std::string& node, double value);
    bool getFloat(const std::string& node, double& value, double& maximum, double& minimum);
    bool setBool(const std::string& node, bool value);
    bool getBool(const std::string& node, bool& value);
    bool setWidthOffsetX(std::int32_t width, std::int32_t offsetX);
    bool getWidthOffsetX(std::int32_t& width, std::int32_t& offsetX);
    bool setHeightOffsetY(std::int32_t height, std::int32_t offsetY);
    bool getHeightOffsetY(std::int32_t& height, std::int32_t& offsetY);

    // Camera Parameters dialog rows (contexts "GetNodeParameter", "SetNodeParameter").
    bool readControlRow(CameraControlRow& row);
    void writeControlRow(CameraControlRow& row);

    // ---- acquisition
    bool startAcquisition();
    bool stopAcquisition();
    bool isStreaming();
    // Waits for the next image (no time-out) and copies it with its stamps into frame,
    // reusing frame's pixel buffer unless width, height or bits per pixel changed.
    // Allocates nothing in steady state. context names the caller in the error box.
    bool grabFrame(FrameImage& frame, const char* context);
    enum class GrabResult {
        Grabbed, // frame holds the new image
        Failed,  // the error box was shown with the context; frame as the failure left it
        NoImage, // none within the time-out, or acquisition was ended by another thread:
                 // nothing shown, frame untouched
    };
    // grabFrame waiting at most timeoutMs milliseconds (negative: no time-out), so that a
    // loop can look at its own flags while a camera delivers nothing.
    GrabResult grabFrameWithin(FrameImage& frame, const char* context, std::int64_t timeoutMs);
    // A grab found that the camera (a replayed recording) has no frame left: every later
    // grab finds the same. Grabbing thread.
    bool streamEnded() const { return ended; }

    // The error box: title "Spinnaker Error Message", "Error: " + message + line break,
    // then "Addtion:  " + context + line break when context is not empty.
    void reportSdkError(const platform::CameraSdkError& error, const std::string& context);

private:
    // The one try/report block of the operations: runs body on the held camera and
    // returns its result; a camera-layer failure is shown with `context` and gives
    // `failed`, as does holding no camera (without a box).
    template <class Result, class Body>
    Result guarded(const char* context, Result failed, Body&& body);

    platform::MessageSink& sink;
    std::shared_ptr<platform::CameraSystem> system;
    std::vector<std::shared_ptr<platform::CameraDevice>> cameraList;
    std::shared_ptr<platform::CameraDevice> camera;
    bool ended = false; // grabbing thread; cleared when a camera is opened
};

// The camera record a full-sensor stream starts from: the whole sensor of maxWidth x
// maxHeight at offset 0, 8-bit pixels without binning, newest-only buffers, continuous
// acquisition at 60 Hz, 1000 us exposure, gain 0, black level 0 and gamma 1; the other
// fields (identity, and whatever else the camera holds) come from `current`. The camera's
// opening and the Input Region dialog's preview both start from it and differ only in the
// values of a recipe.
struct FullSensorRecipe
{
    std::int64_t streamBufferCount; // buffers the stream holds (the newest is delivered)
    std::string exposureAuto;       // ExposureAuto entry
    std::string gainAuto;           // GainAuto entry
    bool gammaEnable;
};

// Opening a camera: ten buffers, so that the capture loop never waits on the camera for
// a buffer; "On" is no entry of the usual ExposureAuto node, so opening leaves the
// camera's exposure mode as it is; gain fixed; gamma on at 1 (no change to the pixels).
inline const FullSensorRecipe kOpeningRecipe{10, "On", "Off", true};
// The Input Region dialog's preview: three buffers are enough for a preview that shows
// the newest frame; the camera finds exposure and gain for itself, so that the whole
// sensor shows the eye whatever the previous region's settings were; gamma off.
inline const FullSensorRecipe kRegionPreviewRecipe{3, "Continuous", "Continuous", false};

SPINNAKER_CAMERA_PARAM fullSensorParameters(const SPINNAKER_CAMERA_PARAM& current,
                                            std::int32_t maxWidth, std::int32_t maxHeight,
                                            const FullSensorRecipe& recipe);

// The lines of the text dump that follow "hello": one labelled line per field.
std::string cameraParametersText(const SPINNAKER_CAMERA_PARAM& p);
// Writes that dump to standard output, the lines after "hello" in one piece.
void dumpCameraParameters(const SPINNAKER_CAMERA_PARAM& p);

} // namespace ocu
