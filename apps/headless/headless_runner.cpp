// SPDX-License-Identifier: GPL-3.0-or-later
// The headless tracker: the shared start-up with silent decisions, passive calibration
// on the main thread, one status line per second, and the shared shutdown on a signal.
#include "apps/headless/headless_runner.h"

#include "apps/headless/console_status_sink.h"
#include "apps/headless/console_writer.h"
#include "core/app_state.h"
#include "core/capture_loop.h"
#include "core/startup.h"
#include "core/target_link.h"
#include "gaze/calibrator.h"
#include "gaze/frame_counter.h"
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/aio_backends.h"
#include "platform/aio/simulated_aio_board.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/replay/replay_camera.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/message_box.h"
#include "platform/kernel/numbers.h"
#include "settings/settings_store.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>

namespace ocu::headless {
namespace {

// Message boxes as "[title] text" lines on standard error, through a writer thread: a
// box may come from the capture thread (a camera error), which must never wait for a
// terminal or pipe. Every box answers with its first button, as nobody can press one.
class ConsoleBoxSink final : public platform::MessageSink
{
public:
    explicit ConsoleBoxSink(ConsoleWriter& writer) : out(writer) {}

    platform::MessageResult show(platform::WindowHandle, const std::string& title,
                                 const std::string& text, platform::MessageButtons buttons) override
    {
        std::string body = text;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
            body.pop_back();
        }
        out.write("[" + title + "] " + body + "\n");
        return platform::firstButton(buttons);
    }

private:
    ConsoleWriter& out;
};

// Start-up decisions without dialogs.
class HeadlessDialogs final : public StartupDialogs
{
public:
    explicit HeadlessDialogs(int cameraIndex) : index(cameraIndex) {}

    bool selectCamera(AppState& app, const std::vector<CameraListEntry>&) override
    {
        app.camera.open(index);
        return true;
    }

    void setUpCamera(AppState& app) override
    {
        // Says which of the causes it was: an operator who reads "made for another
        // camera" looks for the wrong fault.
        std::string why;
        if (app.settingsStore) {
            why = setUpReason(app.settingsStore->lastLoad(), app.settingsStore->path());
        }
        std::fprintf(stderr, "ocumetra-headless: %s (the camera set-up dialogs need a display)\n",
                     why.empty() ? "carrying on with the settings in force" : why.c_str());
    }

    void dacSettings(AppState& app, DacOutput& dac) override
    {
        if (openStartupBoard(dac, app.dac)) {
            dac.writeFailureLevel();
        } else {
            std::fprintf(stderr, "ocumetra-headless: no analog output board; running without it\n");
        }
    }

private:
    int index;
};

const char* tcpStateName(TcpState state)
{
    switch (state) {
    case TcpState::Off:
        return "off"; // the port could not be bound yet; the server retries
    case TcpState::Waiting:
        return "waiting";
    case TcpState::Connected:
        return "connected";
    case TcpState::Streaming:
        return "streaming";
    }
    return "off";
}

// The cameras of this run: with --replay, the recording first (camera 0). Null with the
// reason when the recording cannot be played.
// `replayBackend` is set to the replay's backend, which lives as long as the system.
std::shared_ptr<platform::CameraSystem>
cameraSystemFor(const Options& options, std::string& refusal,
                platform::ReplayCameraBackend*& replayBackend)
{
    if (!options.replay) {
        return platform::CameraSystem::instance();
    }
    auto replay = std::make_unique<platform::ReplayCameraBackend>(
        platform::ReplayCameraOptions{*options.replay, !options.unpaced});
    replayBackend = replay.get();
    try {
        replay->enumerate();
    } catch (const platform::CameraSdkError& e) {
        refusal = e.what();
        return nullptr;
    }
    auto backends = platform::compiledInBackends();
    backends.insert(backends.begin(), std::move(replay));
    return std::make_shared<platform::CameraSystem>(std::move(backends));
}

} // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--list-cameras") {
            options.listCameras = true;
        } else if (arg == "--camera") {
            const auto index =
                hasValue ? platform::parseInteger(args[i + 1], 0, 1'000'000) : std::nullopt;
            if (!index) {
                error = "--camera needs a camera index (0, 1, ...)";
                return std::nullopt;
            }
            options.camera = static_cast<int>(*index);
            ++i;
        } else if (arg == "--record-video") {
            options.recordVideo = true;
        } else if (arg == "--record-video-raw") {
            options.recordVideo = true;
            options.rawVideo = true;
        } else if (arg == "--unpaced") {
            options.unpaced = true;
        } else if (arg == "--replay") {
            if (!hasValue || args[i + 1].empty()) {
                error = "--replay needs a recorded video or a folder of PGM images";
                return std::nullopt;
            }
            options.replay = args[i + 1];
            ++i;
        } else if (arg == "--seconds") {
            const auto seconds = hasValue ? platform::parseNumber(args[i + 1]) : std::nullopt;
            if (!seconds || !(*seconds > 0.0)) {
                error = "--seconds needs a positive number of seconds";
                return std::nullopt;
            }
            options.seconds = *seconds;
            ++i;
        } else {
            error = "unknown option '" + arg + "'";
            return std::nullopt;
        }
    }
    if (options.unpaced && !options.replay) {
        error = "--unpaced plays a recording as fast as it is taken; it needs --replay";
        return std::nullopt;
    }
    return options;
}

std::string setUpReason(const SettingsLoadReport& load, const std::filesystem::path& file)
{
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (load.unreadable) {
        add("the settings file " + file.string() + " could not be read (" + load.problem +
            "), so this run uses the default settings with the camera's own values" +
            (load.keptAs.empty() ? std::string()
                                 : "; the file as it was is kept as " + load.keptAs.string()));
    }
    if (load.missing) {
        add("there was no settings file; " + file.string() +
            " was written with the default settings and the camera's own values");
    }
    if (load.otherCamera) {
        add("the settings file was made for another camera; its other values were applied to "
            "this one");
    }
    if (load.outOfRange) {
        add("camera values of the settings file were out of range and the camera's own values "
            "are used for them");
    }
    return text;
}

std::string formatStatus(const StatusValues& v)
{
    char line[512];
    std::snprintf(line, sizeof line,
                  "t=%.1f frames=%lld fps=%lld dropped=%lld pupil=%d x=%.2f y=%.2f unit=%d "
                  "calib=%d/%d/%d tcp=%s dac=%.3f,%.3f,%.3f,%.3f",
                  v.seconds, static_cast<long long>(v.frames), static_cast<long long>(v.fps),
                  static_cast<long long>(v.dropped), v.pupil ? 1 : 0, v.x, v.y, v.unit,
                  v.calibration[0], v.calibration[1], v.calibration[2], v.tcp.c_str(), v.volts[0],
                  v.volts[1], v.volts[2], v.volts[3]);
    std::string text = line;
    if (v.recordingDropped) {
        text += " rec_dropped=" + std::to_string(*v.recordingDropped);
    }
    if (!v.priority.empty()) {
        text += " priority=" + v.priority;
    }
    return text;
}

int run(const Options& options)
{
    // Signals are taken synchronously by the main thread; every thread started from
    // here on inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ConsoleWriter boxLines(ConsoleWriter::Options{2});
    ConsoleBoxSink messages(boxLines);
    std::string refusal;
    platform::ReplayCameraBackend* replayBackend = nullptr;
    const auto cameraSystem = cameraSystemFor(options, refusal, replayBackend);
    if (!cameraSystem) {
        std::fprintf(stderr, "ocumetra-headless: %s\n", refusal.c_str());
        return 2;
    }
    AppState app(messages, cameraSystem);
    const int cameraIndex = options.replay ? 0 : options.camera;

    std::vector<CameraListEntry> cameras;
    app.camera.enumerate(cameras);
    if (options.listCameras) {
        for (const CameraListEntry& entry : cameras) {
            std::printf("%s\n", cameraListText(entry).c_str());
        }
        return 0;
    }
    if (cameraIndex >= static_cast<int>(cameras.size())) {
        std::fprintf(stderr,
                     "ocumetra-headless: no camera %d; %zu camera(s) attached "
                     "(see --list-cameras)\n",
                     cameraIndex, cameras.size());
        return 2;
    }

    platform::SimulatedAioBoard* simulatedBoard = nullptr;
    app.aioLibrary = platform::makeSystemAioLibrary(&simulatedBoard);

    HeadlessDialogs dialogs(cameraIndex);
    StartupOptions startup;
    startup.recordVideo = options.recordVideo;
    startup.videoCodec = options.rawVideo ? VideoCodec::Raw : VideoCodec::Ffv1;
    if (startUp(app, dialogs, startup) != StartupResult::Capturing) {
        return 0;
    }
    // Status lines and network texts go through a writer thread: a console or pipe that
    // does not take them must not stop this loop (nor the signal wait in it) or the
    // network thread.
    ConsoleWriter console;
    ConsoleStatusSink netStatus(console);
    if (app.netServer) {
        app.netServer->attachStatusBar(netStatus);
    }
    app.calibrator = makeCalibrator(app, nullptr);
    // Calibration and validation driven by the experiment, ticked with the passive step.
    // Each validation the experiment runs is accepted: nobody is there to ask.
    ValidationLog validations(app);
    const auto targetSession = makeTargetSession(
        app, [&validations](const quality::ValidationResult& r) { validations.accept(r); });
    TargetLink targetLink(*targetSession);
    if (app.netServer) {
        app.netServer->setTargetListener(&targetLink);
    }

    const std::int64_t frequency = platform::performanceFrequency();
    const std::int64_t start = platform::performanceCounter();
    std::int64_t nextStatus = start + frequency;
    std::int64_t framesAtLastStatus = 0;
    FrameCounter counter;
    bool videoStopTold = false;

    timespec tick{0, 33'000'000}; // the views' timer period
    for (;;) {
        siginfo_t info;
        if (sigtimedwait(&stopSignals, &info, &tick) > 0) {
            break;
        }
        const std::int64_t published = app.publishedSequence();
        app.calibrator->passiveStep(published);
        targetSession->tick(published);

        const std::int64_t now = platform::performanceCounter();
        const double elapsed = static_cast<double>(now - start) / static_cast<double>(frequency);
        if (now >= nextStatus) {
            nextStatus += frequency;
            counter.advance(app.gaze.history, published);
            StatusValues v;
            v.seconds = elapsed;
            v.frames = counter.seen;
            v.fps = counter.seen - framesAtLastStatus;
            framesAtLastStatus = counter.seen;
            v.dropped = counter.dropped;
            if (counter.seen > 0) {
                const HistoryEntry& s = app.gaze.history[counter.seen - 1];
                v.pupil = s.pupil.extentX != 0.0;
                v.x = s.outX;
                v.y = s.outY;
                v.unit = s.outMode;
            }
            {
                const ImgProc_Parameter transforms = app.live.imgProc();
                v.calibration[0] = transforms.pc.mode_enabled;
                v.calibration[1] = transforms.pr.mode_enabled;
                v.calibration[2] = transforms.rc.mode_enabled;
            }
            if (app.netServer) {
                v.tcp = tcpStateName(app.netServer->tcpState());
            }
            if (simulatedBoard != nullptr && app.dacOutput && app.dacOutput->isOpen()) {
                const auto volts = simulatedBoard->volts(0);
                for (int c = 0; c < 4; ++c) {
                    v.volts[c] = volts[static_cast<std::size_t>(c)];
                }
            }
            if (app.videoRecorder.isRecording()) {
                v.recordingDropped = app.videoRecorder.droppedFrames();
                // A video that stopped on its own (the disk ran low) is told when it
                // happens, not only at the end of the run.
                if (!videoStopTold) {
                    const std::string failure = app.videoRecorder.failure();
                    if (!failure.empty()) {
                        videoStopTold = true;
                        app.messages.show(nullptr, kVideoRecordingTitle,
                                          "Eye video stopped: " + failure,
                                          platform::MessageButtons::Ok);
                    }
                }
            }
            v.priority = capturePriorityText();
            console.write(formatStatus(v) + "\n");
        }
        if (options.seconds && elapsed >= *options.seconds) {
            break;
        }
        // A replay that reached the end of its recording has ended the capture loop.
        if (app.captureFinished.load()) {
            console.write("capture ended\n");
            break;
        }
    }

    if (app.netServer) {
        app.netServer->detachStatusBar();
        app.netServer->setTargetListener(nullptr);
    }
    const ShutdownReport report = shutDown(app);
    for (const auto& file : report.dataFiles) {
        console.write("wrote " + file.string() + "\n");
    }
    const VideoRecordingSummary& video = app.lastVideoRecording;
    const bool videoWhole = video.error.empty();
    if (video.recorded > 0 || !videoWhole) {
        // Only what is on disk is named as written; a video that ended early is named as
        // the part it is.
        auto named = [videoWhole](const std::filesystem::path& file) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(file, ec);
            if (ec || size == 0) {
                return "not written: " + file.string();
            }
            return (videoWhole ? "wrote " : "wrote part of ") + file.string();
        };
        console.write(named(video.videoFile) + " (" + std::to_string(video.recorded) + " frames, " +
                      std::to_string(video.dropped) + " dropped)\n");
        console.write(named(video.sideFile) + "\n");
    }
    // A replay that stopped on a damaged frame has given rows only for the frames
    // before it; a script must not take that run for a whole one.
    std::string replayStop;
    if (replayBackend != nullptr && replayBackend->replayCamera()) {
        replayStop = replayBackend->replayCamera()->stoppedEarly();
    }
    if (!replayStop.empty()) {
        console.write("replay stopped early: " + replayStop + "\n");
    }
    // The shutdown has named the files on standard error; the status tells a script.
    if (!report.incompleteDataFiles.empty() || !videoWhole) {
        return kIncompleteDataStatus;
    }
    return replayStop.empty() ? 0 : kReplayStoppedEarlyStatus;
}

} // namespace ocu::headless
