// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and shutdown of the tracker, shared by the window program and the headless
// runner; the steps that show dialogs go through StartupDialogs.
#pragma once

#include "camera/spinnaker_camera.h"
#include "output/network/net_server.h"
#include "output/recording/video_codec.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ocu {

class AppState;
class Calibrator;
class CalibrationDialog;
class DacOutput;

// The dialog steps of start-up. The window program shows its dialogs; the headless
// runner decides without asking. GUI thread.
class StartupDialogs
{
public:
    virtual ~StartupDialogs() = default;
    // Camera Selection over the attached cameras (at least one). On OK it opens the
    // chosen camera with app.camera.open and returns true, whether or not the open
    // succeeded; Cancel returns false.
    virtual bool selectCamera(AppState& app, const std::vector<CameraListEntry>& cameras) = 0;
    // After a settings load that returned false: the input region, then the camera
    // parameters.
    virtual void setUpCamera(AppState& app) = 0;
    // The DAC Settings step, at every start, for the freshly created DacOutput.
    virtual void dacSettings(AppState& app, DacOutput& dac) = 0;
};

enum class StartupResult {
    Capturing, // every object exists and the capture thread runs (or no camera opened)
    NoCamera,  // no camera, or Cancel: the program ends with exit code 0
};

struct StartupOptions
{
    std::filesystem::path settingsFile; // empty: "setting.xml" next to the executable
    NetServerOptions network;           // bind address and limits of the network server
    bool recordVideo = false;           // eye video from the first frame, named like the data files
    VideoCodec videoCodec = VideoCodec::Ffv1; // Raw: uncompressed, for fast disks
};

// The box shown when no camera was chosen. Its text keeps the original spelling.
inline constexpr const char* kNoCameraTitle = "Spinnaker Error Message";
inline constexpr const char* kNoCameraText = "No Camera seleced!\n"; // sic

// Camera selection, settings, analog board, data recording (recovery of an earlier run's
// ".part" files, then this run's recorder), capture, network server, in this order.
// GUI thread.
StartupResult startUp(AppState& app, StartupDialogs& dialogs, const StartupOptions& options = {});

// A Calibrator over the application state; `dialog` (may be null) is what
// calibrateFixation shows and must outlive it.
std::unique_ptr<Calibrator> makeCalibrator(AppState& app, CalibrationDialog* dialog);

// What a shutdown wrote, for callers that report it.
struct ShutdownReport
{
    bool settingsSaved = false;
    std::vector<std::filesystem::path> dataFiles; // complete, under their final names
    // Data files that could not be written completely, one text each (file and reason);
    // the operator has been told.
    std::vector<std::string> incompleteDataFiles;
};

// Stops and joins the capture thread (releasing it if parked), stops acquisition,
// frees the ring, saves the settings and finishes the data files. Runs its work once;
// later calls return an empty report. GUI thread.
ShutdownReport shutDown(AppState& app);

} // namespace ocu
