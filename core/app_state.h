// SPDX-License-Identifier: GPL-3.0-or-later
// The one process-wide state record: the state lock, the pause protocol, the camera,
// the frame ring, the gaze engine, the live settings groups and the owned subsystems.
#pragma once

#include "camera/spinnaker_camera.h"
#include "gaze/gaze_engine.h"
#include "imaging/frame_record.h"
#include "output/network/net_server.h"
#include "output/recording/video_recorder.h"
#include "settings/live_settings.h"
#include "settings/settings_groups.h"
#include "settings/settings_store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ocu {

namespace platform {
class AioLibrary;
class CameraSystem;
class MessageSink;
} // namespace platform

class AppState;
class Calibrator;
class DacOutput;
class DataRecorder;

// The settings file's view of the application state: the live groups and the camera.
class AppSettingsHost final : public SettingsHost
{
public:
    explicit AppSettingsHost(AppState& appState) : app(appState) {}
    OcuParam liveGroups() const override;
    void setImageProcessing(const ImgProc_Parameter& group) override;
    void setOtherGroups(const OcuParam& groups) override;
    CameraIdentity openCameraIdentity() const override;
    void applyCameraGroup() override;
    void dumpCameraGroup() override;
    void dumpLoadedCameraGroup(const SPINNAKER_CAMERA_PARAM& group) override;
    platform::MessageSink& messageSink() override;
    CameraLimits cameraLimits() override;

private:
    AppState& app;
};

// The network server's clocks: the performance counter and the first frame's stamps.
class AppNetClock final : public NetClock
{
public:
    explicit AppNetClock(const AppState& appState) : app(appState) {}
    std::int64_t now() const override;
    std::int64_t firstFrameHostTicks() const override;
    std::int64_t perfFrequency() const override;
    std::int64_t firstFrameCameraTime() const override;
    std::int64_t firstFrameCameraId() const override;

private:
    const AppState& app;
};

// A child view window owned by AppState (camera view, time line, XY graph). The GUI
// library implements it; core only keeps and destroys it.
class ViewWindow
{
public:
    virtual ~ViewWindow() = default;
};

// An owned member is replaced by creating the new object, storing it, and only then
// destroying the previous one, so the slot never holds a destroyed object.
template <class T> void replaceOwned(std::unique_ptr<T>& slot, std::unique_ptr<T> fresh)
{
    auto old = std::exchange(slot, std::move(fresh));
    old.reset();
}

// Members are declared in the documented order; C++ destroys them in reverse, which is
// the documented destruction order (network server first, the lock last). Shutdown must
// have joined the capture thread before destruction: a joinable thread left here ends
// the process.
class AppState
{
public:
    // Constructs the camera object (SDK instance and camera list, no camera open) and
    // sets every settings group to its defaults. `messages` must outlive the state.
    explicit AppState(platform::MessageSink& sink);
    // The same with a given camera system, for tests and tools.
    AppState(platform::MessageSink& sink, std::shared_ptr<platform::CameraSystem> cameras);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The live settings groups (image processing with the live transforms, calibration,
    // output) and the one core lock, which also guards lastSequence and the pause fields
    // below: a published sequence and the transforms change under the same lock.
    LiveSettings live;
    std::mutex& stateMutex = live.stateMutex;
    std::condition_variable resumeCondition;
    bool resumeFlag = false; // guarded by stateMutex
    // The capture thread waits at its pause point and leaves it only once resumeFlag is
    // set; guarded by stateMutex.
    bool captureParked = false;
    std::atomic<bool> running{true}; // cleared once, by shutdown
    std::thread captureThread;
    std::atomic<bool> pauseAcknowledged{false}; // written by the capture thread
    std::atomic<bool> pauseRequested{false};    // written by the GUI; also the Pause check mark
    SpinnakerCamera camera;
    // Stamps of the first frame, written by the capture thread before it publishes
    // sequence 0; atomic because the network thread reads them.
    std::atomic<std::int64_t> firstFrameHostTicks{0};
    std::int64_t perfFrequency = 0;
    std::atomic<std::int64_t> firstFrameCameraTime{0};
    std::atomic<std::int64_t> firstFrameCameraId{0};
    std::int64_t lastSequence = 0; // guarded by stateMutex
    std::int64_t ringCount = 1000;
    std::unique_ptr<FrameRecord[]> ring;
    // Eye video of the ring's frames while switched on: fed by the capture thread,
    // stopped before the ring is freed (declared after it, so also destroyed before it).
    VideoRecorder videoRecorder;
    VideoRecordingSummary lastVideoRecording; // what the last stop wrote; GUI thread
    GazeEngine gaze;

    // The operator's other settings, read and written on the GUI thread only.
    CameraView_Parameter cameraView;
    Dac_Parameter dac;
    Nio_Parameter nio;

    // Platform plumbing the owned objects below lean on; created before and destroyed
    // after them.
    AppSettingsHost settingsHost{*this};
    AppNetClock netClock{*this};
    std::unique_ptr<platform::AioLibrary> aioLibrary;

    std::unique_ptr<SettingsStore> settingsStore;
    std::unique_ptr<ViewWindow> cameraViewWindow;
    std::unique_ptr<ViewWindow> timeLineWindow;
    std::unique_ptr<ViewWindow> xyGraphWindow;
    std::unique_ptr<Calibrator> calibrator;
    std::unique_ptr<DacOutput> dacOutput;
    // Before the network server, so that it is destroyed after the server that taps into
    // it; start-up creates it before the capture thread, shutdown finishes it.
    std::unique_ptr<DataRecorder> dataRecorder;
    std::unique_ptr<NetServer> netServer;

    // Allocates the ring, reads perfFrequency, defaults the roi to the whole image and
    // starts the capture thread. False, doing nothing, when no camera is open.
    // GUI thread.
    bool startCapture();

    // Parks the capture thread after its current frame (or while its camera delivers
    // nothing) and returns once it is parked: at once when it is parked already or not
    // running, and also when another caller's resumeCapture() withdrew the request.
    // GUI thread.
    void requestPause();
    // Releases a parked capture thread. GUI thread.
    void resumeCapture();

    // Stores a new analog output or network server and makes it visible to the capture
    // thread. Replacing one that the capture thread may be using requires the capture
    // thread to be parked (or not started). GUI thread.
    void setDacOutput(std::unique_ptr<DacOutput> fresh);
    void setNetServer(std::unique_ptr<NetServer> fresh);
    // The same for the data recorder, which takes the samples the full history refuses.
    void setDataRecorder(std::unique_ptr<DataRecorder> fresh);

    // The objects the capture thread writes to; null while absent.
    DacOutput* captureDac() const { return liveDac.load(std::memory_order_acquire); }
    NetServer* captureNet() const { return liveNet.load(std::memory_order_acquire); }
    DataRecorder* captureRecorder() const { return liveRecorder.load(std::memory_order_acquire); }

    // The slot of a sequence number.
    FrameRecord& slot(std::int64_t sequence) { return ring[sequence % ringCount]; }

    // lastSequence read under the lock.
    std::int64_t publishedSequence();

    // Stops capture: clears running, releases a parked capture thread, joins it, stops
    // acquisition and frees the ring. Safe to call more than once. GUI thread.
    void stopCapture();

    // Eye video from the next frame on into folder/HHMMSSeye.mkv and HHMMSSeye.csv
    // (`time` is HHMMSS). False with a message when it cannot start. GUI thread.
    bool startVideoRecording(const std::filesystem::path& folder, const std::string& time,
                             std::string& error, VideoCodec codec = VideoCodec::Ffv1);
    // Ends it after the frames handed over so far; the summary also goes to
    // lastVideoRecording. stopCapture() runs it once the capture thread has been joined.
    // GUI thread.
    VideoRecordingSummary stopVideoRecording();

    platform::MessageSink& messages;
    bool shutdownDone = false;                // set by the first shutdown; GUI thread
    std::atomic<bool> captureFinished{false}; // the capture loop has returned

private:
    std::atomic<DacOutput*> liveDac{nullptr};
    std::atomic<NetServer*> liveNet{nullptr};
    std::atomic<DataRecorder*> liveRecorder{nullptr};
};

} // namespace ocu
