// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and shutdown sequences.
#include "core/startup.h"

#include "core/app_state.h"
#include "gaze/calibrator.h"
#include "output/analog/dac_output.h"
#include "output/recording/data_recording.h"
#include "platform/aio/aio_backends.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/message_box.h"

namespace ocu {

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

    // From here on frames are processed.
    app.startCapture();

    app.setNetServer(std::make_unique<NetServer>(
        app.netClock, app.messages, static_cast<std::uint16_t>(app.nio.tcp_port),
        static_cast<std::uint16_t>(app.nio.udp_int_port),
        static_cast<std::uint16_t>(app.nio.udp_str_port), options.network));
    return StartupResult::Capturing;
}

std::unique_ptr<Calibrator> makeCalibrator(AppState& app, CalibrationDialog* dialog)
{
    CalibrationContext context{
        LiveGazeSettings{app.stateMutex, app.imgProc, app.calibration, app.output},
        app.gaze,
        [&app] { return app.publishedSequence(); },
        [&app] { app.requestPause(); },
        [&app] { app.resumeCapture(); },
        [](std::string_view text) { platform::consoleWrite(text); },
    };
    auto calibrator = std::make_unique<Calibrator>(std::move(context));
    calibrator->setDialog(dialog);
    return calibrator;
}

ShutdownReport shutDown(AppState& app)
{
    ShutdownReport report;
    if (app.shutdownDone) {
        return report;
    }
    app.shutdownDone = true;

    app.stopCapture();

    if (app.settingsStore) {
        report.settingsSaved = app.settingsStore->save();
    }

    DataFileInputs inputs;
    inputs.samples.count = app.gaze.history.size();
    inputs.samples.at = [&app](std::int64_t i) -> const OutputSample& {
        return app.gaze.history[i];
    };
    inputs.perfFrequency =
        app.perfFrequency != 0 ? app.perfFrequency : platform::performanceFrequency();
    inputs.output = app.output;
    if (app.netServer) {
        inputs.logs.udpInt = app.netServer->udpIntEvents();
        inputs.logs.udpString = app.netServer->udpStringEvents();
        inputs.logs.calibration = app.netServer->calibrationEvents();
    }
    report.dataFiles = writeDataFiles(inputs);
    return report;
}

} // namespace ocu
