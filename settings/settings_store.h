// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file "setting.xml": loaded once at start-up, written at shutdown.
#pragma once

#include "platform/kernel/message_box.h"
#include "settings/settings_groups.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ocu {

// Model and serial number of a camera, as its camera group holds them.
struct CameraIdentity
{
    std::string model;  // SPINNAKER_CAMERA_PARAM::DeviceModelName
    std::string serial; // SPINNAKER_CAMERA_PARAM::SerialNumber
};

// The range a camera reports for one of its nodes.
struct NodeRange
{
    double minimum = 0.0;
    double maximum = 0.0;
};

// The ranges of the camera nodes whose values a settings file may carry out of bounds.
// Absent: the camera did not report that node. The maxima of the frame rate and the
// exposure time depend on the region and on each other, so only their minima are checked
// against the camera; the camera's setter clamps at the top.
struct CameraLimits
{
    std::optional<NodeRange> frameRate;    // AcquisitionFrameRate
    std::optional<NodeRange> exposureTime; // ExposureTime
    std::optional<NodeRange> gain;         // Gain
    std::optional<NodeRange> blackLevel;   // BlackLevel
    std::optional<NodeRange> binningH;     // BinningHorizontal
    std::optional<NodeRange> binningV;     // BinningVertical
    std::optional<NodeRange> bufferCount;  // StreamBufferCountManual
};

// What SettingsStore needs from the program that holds the live settings and the camera.
// The application state implements it; the settings library knows nothing above itself.
// All calls come from the GUI thread while no capture thread runs, so an implementation
// takes no lock for them.
class SettingsHost
{
public:
    virtual ~SettingsHost() = default;

    // A copy of every live group; the camera group is the one in force for the open camera.
    virtual OcuParam liveGroups() const = 0;
    // Replaces the live image-processing group.
    virtual void setImageProcessing(const ImgProc_Parameter& group) = 0;
    // Replaces the other six live groups (camera, camera view, calibration, output,
    // analog board, network) with those of `groups`; its imgProc is not used.
    virtual void setOtherGroups(const OcuParam& groups) = 0;
    // Model and serial number of the open camera.
    virtual CameraIdentity openCameraIdentity() const = 0;
    // Applies the live camera group to the camera, then reads the camera's actual node
    // values back into the live camera group.
    virtual void applyCameraGroup() = 0;
    // Prints the live camera group (the camera parameter dump).
    virtual void dumpCameraGroup() = 0;
    // Prints a camera group through the camera parameter dump. load() passes the group
    // it took from the file, which the camera's read-back has replaced in the live group
    // by then. Hosts override this; the fallback prints the live group instead.
    virtual void dumpLoadedCameraGroup(const SPINNAKER_CAMERA_PARAM& loaded)
    {
        static_cast<void>(loaded);
        dumpCameraGroup();
    }
    // Where the settings file's error boxes go.
    virtual platform::MessageSink& messageSink() = 0;
    // The node ranges of the open camera; none known by default.
    virtual CameraLimits cameraLimits() { return {}; }
};

// Why the last SettingsStore::load returned false (all false after a clean load).
struct SettingsLoadReport
{
    bool missing = false;         // there was no file; one was written from the live groups
    bool unreadable = false;      // the file could not be read; `problem` says why
    bool otherCamera = false;     // the file names another camera model or serial number
    bool outOfRange = false;      // camera values out of range were replaced
    std::string problem;          // the read error's description
    std::filesystem::path keptAs; // where the unreadable file was moved (empty: not moved)
};

// Loads and saves the live settings of a SettingsHost. Owned by the application state;
// GUI thread only. The host must outlive the store.
class SettingsStore
{
public:
    // No file access here.
    SettingsStore(SettingsHost& settingsHost, std::filesystem::path settingsFile);

    // Fills every live group from the file and applies the camera group to the camera.
    // True only when the file existed, was read without error and names the open camera.
    // A missing file is first written from the live groups. A file that cannot be read
    // is moved aside to "setting.xml.bad-YYYYMMDD-HHMMSS" and a fresh file is written in
    // its place; one "Ocumetra Error Message" box names the element at fault and where
    // the old file went. Every group then takes its default except the camera group,
    // which keeps what was read from the open camera (as for a missing file). Values out
    // of range (replaceOutOfRangeValues) take their default and are listed in one box of
    // the same title; the rest of the file is loaded, and a camera value among them
    // makes the result false.
    [[nodiscard]] bool load();

    // Why the last load returned false.
    const SettingsLoadReport& lastLoad() const { return report; }

    // Writes the live groups to the file, replacing it. When the file cannot be written,
    // says so in an "Ocumetra Error Message" box with the cause, leaves any previous file
    // as it was and returns false; the caller carries on either way. An unreadable file
    // that could not be moved aside is never overwritten.
    bool save();

    const std::filesystem::path& path() const { return file; }

private:
    // Moves an unreadable file aside and writes a fresh one; the line that says where it
    // went, for the error box.
    std::string keepUnreadableFile();

    SettingsHost& host;
    std::filesystem::path file;
    SettingsLoadReport report;
    bool protectFile = false; // an unreadable file stayed in place: save() leaves it alone
};

// The values of a loaded file that were out of range, as "<group>/<element>: <why>; the
// default ... is used", and whether any of them was in the camera group.
struct RangeReport
{
    std::vector<std::string> problems;
    bool cameraChanged = false;
};

// Puts the group default in place of every value that the program cannot work with: a
// port outside 0..65535, a threshold outside 0..255, a negative or huge rectangle, a
// stream buffer count below 1, a filter length below 1, a zero output amplitude, a
// transform mode or calibration level that does not exist, and the like. Camera values
// (frame rate, exposure, gain, black level, binning, buffer count) are checked against
// `limits` and, when out of range, take the value of `cameraOwn`, the group read from the
// open camera: the static defaults of those nodes (a frame rate of 0) mean nothing to a
// camera. A frame rate or exposure time that is not above 0 is always out of range.
RangeReport replaceOutOfRangeValues(OcuParam& groups, const SPINNAKER_CAMERA_PARAM& cameraOwn,
                                    const CameraLimits& limits = {});

// "<file>.bad-YYYYMMDD-HHMMSS" for the local time given, with "-2", "-3" ... added when
// that name is taken.
std::filesystem::path asideName(const std::filesystem::path& file, const std::string& stamp);

// "setting.xml" in the folder of the running executable (relative to the current folder
// when the executable's path cannot be read).
std::filesystem::path defaultSettingsPath();

} // namespace ocu
