// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file "setting.xml": loaded once at start-up, written at shutdown.
#pragma once

#include "platform/kernel/message_box.h"
#include "settings/settings_groups.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ocu {

// Model and serial number of a camera, as its camera group holds them.
struct CameraIdentity
{
    std::string model;  // SPINNAKER_CAMERA_PARAM::DeviceModelName
    std::string serial; // SPINNAKER_CAMERA_PARAM::SerialNumber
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
    // shows one "Ocumetra Error Message" box naming the element at fault, and every group
    // takes its default except the open camera's model and serial number. Values out of
    // range (replaceOutOfRangeValues) take their default and are listed in one box of
    // the same title; the rest of the file is loaded, and a camera value among them
    // makes the result false.
    [[nodiscard]] bool load();

    // Writes the live groups to the file, replacing it. When the file cannot be written,
    // says so in an "Ocumetra Error Message" box, leaves any previous file as it was and
    // returns false; the caller carries on either way.
    bool save();

    const std::filesystem::path& path() const { return file; }

private:
    SettingsHost& host;
    std::filesystem::path file;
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
// transform mode or calibration level that does not exist, and the like.
RangeReport replaceOutOfRangeValues(OcuParam& groups);

// "setting.xml" in the folder of the running executable (relative to the current folder
// when the executable's path cannot be read).
std::filesystem::path defaultSettingsPath();

} // namespace ocu
