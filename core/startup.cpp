// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and shutdown sequences.
#include "core/startup.h"

#include "core/app_state.h"
#include "core/capture_loop.h"
#include "core/pupil_scale_store.h"
#include "gaze/calibrator.h"
#include "gaze_model/pupil_size.h"
#include "output/analog/dac_output.h"
#include "output/recording/data_file_layout.h"
#include "output/recording/data_recorder.h"
#include "output/recording/data_recovery.h"
#include "platform/aio/aio_backends.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/message_box.h"

namespace ocu {
namespace {

// The camera as the run description names it, from the open camera and its parameters.
RunCamera runCamera(const SpinnakerCamera& camera)
{
    RunCamera c;
    const SPINNAKER_CAMERA_PARAM& p = camera.params;
    c.model = p.DeviceModelName;
    c.serial = p.SerialNumber;
    if (const auto device = camera.device()) {
        c.model = device->modelName();
        c.serial = device->serialNumber();
        c.link = device->linkSpeed();
    }
    // The camera layer tells its backends apart by their link texts only.
    c.backend = c.link.starts_with("Simulated") ? "simulated"
                : c.link == "File"              ? "replay"
                : c.link.empty()                ? ""
                                                : "genicam";
    c.offsetX = p.OffsetX;
    c.offsetY = p.OffsetY;
    c.width = p.w;
    c.height = p.h;
    c.frameRate = p.AcquisitionFrameRate;
    c.frameRateEnabled = p.AcquisitionFrameRateEnable;
    c.frameRateAuto = p.AcquisitionFrameRateAuto;
    c.exposureTime = p.ExposureTime;
    c.exposureAuto = p.ExposureAuto;
    c.gain = p.Gain;
    c.gainAuto = p.GainAuto;
    return c;
}

} // namespace

StartupResult startUp(AppState& app, StartupDialogs& dialogs, const StartupOptions& options)
{
    // Camera selection.
    std::vector<CameraListEntry> cameras;
    const bool anyCamera = app.camera.enumerate(cameras);
    if (!anyCamera || !dialogs.selectCamera(app, cameras)) {
        app.messages.show(nullptr, kNoCameraTitle, kNoCameraText, platform::MessageButtons::Ok);
        return StartupResult::NoCamera;
    }

    // Settings: a file that is missing, unreadable or made for another camera leads to
    // the camera set-up steps.
    const std::filesystem::path settingsFile =
        options.settingsFile.empty() ? defaultSettingsPath() : options.settingsFile;
    replaceOwned(app.settingsStore,
                 std::make_unique<SettingsStore>(app.settingsHost, settingsFile));
    if (!app.settingsStore->load()) {
        dialogs.setUpCamera(app);
    }

    // Analog output board.
    if (!app.aioLibrary) {
        app.aioLibrary = platform::makeSystemAioLibrary();
    }
    app.setDacOutput(std::make_unique<DacOutput>(*app.aioLibrary, app.dac, app.messages));
    dialogs.dacSettings(app, *app.dacOutput);

    // Data files: first what a run that ended without its shutdown left behind, then this
    // run's recorder, which tests its folder now and writes from the first frame on.
    const std::filesystem::path base = dataBaseFolder();
    const RecoveryReport recovered = recoverDataFiles(base);
    if (!recovered.empty()) {
        app.messages.show(nullptr, kDataRecordingTitle, recoveryText(recovered),
                          platform::MessageButtons::Ok);
    }
    const DateTimeTexts runTime = dateTimeTexts(platform::localTime());
    app.setDataRecorder(std::make_unique<DataRecorder>(
        app.gaze.history, platform::performanceFrequency(), app.messages, base, runTime));
    const Calibration_Parameter calibration = app.live.calibration();
    app.dataRecorder->describeRun(runCamera(app.camera),
                                  {calibration.FixationRangePixel, calibration.FixationRangeAngle,
                                   calibration.FixationDuration});
    {
        // The development file's pupil_size: the stored pupil scale, when it was measured
        // with the camera region and binning in use; the run description names it.
        const PupilScale scale = storedPupilScale(calibration);
        const std::string problem =
            pupilScaleProblem(scale, cameraPupilScaleFrame(app.camera.params));
        if (problem.empty()) {
            app.dataRecorder->setPupilScale(scale.mmPerPixel);
            app.dataRecorder->setRunValue("PupilScale", scale.mmPerPixel, "mm/px");
            app.dataRecorder->setRunValue("PupilScaleSource", calibration.PupilScaleSource, "");
        } else if (scale.exists()) {
            app.messages.show(nullptr, kDataRecordingTitle, problem + "; pupil_size is 0.",
                              platform::MessageButtons::Ok);
        }
    }
    app.dataRecorder->start();
    if (options.recordVideo) {
        std::string error;
        if (!app.startVideoRecording(app.dataRecorder->folder(), runTime.time, error,
                                     options.videoCodec)) {
            app.messages.show(nullptr, kVideoRecordingTitle, "Eye video not recorded: " + error,
                              platform::MessageButtons::Ok);
        } else {
            app.dataRecorder->addRunFile(runTime.time + "eye.mkv");
            app.dataRecorder->addRunFile(runTime.time + "eye.csv");
        }
    }

    // From here on frames are processed: by a real-time capture thread where the process
    // may have one, in memory that cannot be paged out where the lab allows it.
    requestRealTimeCapture(true);
    const std::string unlocked = platform::lockProcessMemory();
    platform::consoleWrite((unlocked.empty() ? std::string("memory locked") : unlocked) + "\n");
    app.startCapture();

    app.setNetServer(std::make_unique<NetServer>(
        app.netClock, app.messages, static_cast<std::uint16_t>(app.nio.tcp_port),
        static_cast<std::uint16_t>(app.nio.udp_int_port),
        static_cast<std::uint16_t>(app.nio.udp_str_port), options.network));
    app.netServer->setEventTap(app.dataRecorder.get());
    app.netServer->setPupilScale(app.dataRecorder->pupilScale());
    // Labs whose event bursts are lost in the kernel find the cause here.
    if (app.netServer->udpIntAvailable()) {
        platform::consoleWrite(udpReceiveBufferText(options.network.udpReceiveBufferBytes,
                                                    app.netServer->udpReceiveBufferBytes()) +
                               "\n");
    }
    return StartupResult::Capturing;
}

std::unique_ptr<Calibrator> makeCalibrator(AppState& app, CalibrationDialog* dialog)
{
    // A fixation click leaves the pause as the operator had it: capture paused before the
    // dialog stays paused after it.
    auto pausedBefore = std::make_shared<bool>(false);
    CalibrationContext context{
        app.live,
        app.gaze,
        [&app] { return app.publishedSequence(); },
        [&app, pausedBefore] {
            *pausedBefore = app.pauseRequested.load();
            app.requestPause();
        },
        [&app, pausedBefore] {
            if (!*pausedBefore) {
                app.resumeCapture();
            }
        },
        [](std::string_view text) { platform::consoleWrite(text); },
    };
    auto calibrator = std::make_unique<Calibrator>(std::move(context));
    calibrator->setDialog(dialog);
    // The eye-model pupil scale follows each new eyeball fit (an artificial-pupil scale
    // that fits the camera is kept).
    calibrator->setEyeballFitted([&app](double radiusPx) { storeEyeModelScale(app, radiusPx); });
    return calibrator;
}

ShutdownReport shutDown(AppState& app)
{
    ShutdownReport report;
    if (app.shutdownDone) {
        return report;
    }
    app.shutdownDone = true;

    const bool recordingVideo = app.videoRecorder.isRecording();
    app.stopCapture();
    if (recordingVideo && !app.lastVideoRecording.error.empty()) {
        app.messages.show(nullptr, kVideoRecordingTitle,
                          "Eye video incomplete: " + app.lastVideoRecording.error,
                          platform::MessageButtons::Ok);
    }

    if (app.settingsStore) {
        report.settingsSaved = app.settingsStore->save();
    }

    if (app.dataRecorder) {
        // Events that arrive from here on are not recorded, as the logs were always
        // written as they stood at shutdown.
        if (app.netServer) {
            app.netServer->setEventTap(nullptr);
        }
        const RecordingReport recording = app.dataRecorder->finish(app.live.output());
        report.dataFiles = recording.written;
        report.incompleteDataFiles = recording.incomplete;
        if (!recording.complete()) {
            app.messages.show(nullptr, kDataRecordingTitle, incompleteFilesText(recording),
                              platform::MessageButtons::Ok);
        }
    }
    return report;
}

} // namespace ocu
