// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated eye camera: a device of the camera layer that renders the simulated eye
// (simulated_eye.h) on a 1440 x 1080 sensor, in its own producer thread, paced in real
// time at AcquisitionFrameRate or unpaced for tests.
#pragma once

#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/memory_nodes.h"
#include "platform/camera_sdk/simulated_eye.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ocu::platform {

struct SimulatedCameraOptions
{
    std::string serial = "SIM-0001";
    EyeScenarioOptions scenario{};
    bool paced = true; // false: frames as fast as they render, camera time still per period
    // When above 0, the first replayFrames frames are rendered once and then handed out
    // again in turn (ids and time stamps keep rising), so that a benchmark measures the
    // consumer instead of the renderer, unpaced or at a set frame rate.
    int replayFrames = 0;
    // At 0 or above: the sensor stops delivering after that many frames (see stallAfter).
    std::int64_t stallAfterFrames = -1;
    // When set, every produced frame's truth is appended to this file as it is made, one
    // line "frame_id,camera_time_ns,gaze_h_deg,gaze_v_deg,lid_opening" under that header,
    // so that a test outside the process can follow the eye.
    std::string truthLogPath;
};

// Reads OCUMETRA_SIM_SEED (scenario seed), OCUMETRA_SIM_UNPACED (1: unpaced),
// OCUMETRA_SIM_HEAD_DRIFT (drift amplitude, pixels), OCUMETRA_SIM_STALL_AFTER (frames
// after which the sensor delivers nothing more, as an unplugged camera) and
// OCUMETRA_SIM_TRUTH_LOG (truthLogPath) and OCUMETRA_SIM_DISK_MM (above 0: the
// artificial-pupil scene, a black disk of that diameter in mm) over the defaults.
SimulatedCameraOptions simulatedCameraOptionsFromEnvironment();

// Thread use: the control operations (init, acquisition, nodes) from one thread at a
// time, nextImage and release from the grabbing thread; the producer thread is internal.
// Frame ids count every frame the sensor produced, including those dropped because no
// buffer was free or a newer one replaced them. Camera time is nanoseconds since the
// camera was created (paced) or frame count x period (unpaced); the scenario runs on
// camera time.
class SimulatedEyeCamera final : public CameraDevice
{
public:
    static constexpr std::int32_t kSensorWidth = 1440;
    static constexpr std::int32_t kSensorHeight = 1080;

    explicit SimulatedEyeCamera(SimulatedCameraOptions cameraOptions = {});
    ~SimulatedEyeCamera() override;

    NodeMap& streamNodeMap() override;
    std::string serialNumber() const override;
    std::string modelName() const override;
    std::string linkSpeed() const override;

    // ---- for tests and tools
    const SimulatedEye& eye() const { return scenario; }
    // The node maps with their memory-node extras (access modes, failures, write log).
    MemoryNodeMap& deviceNodes() { return device; }
    MemoryNodeMap& streamNodes() { return stream; }
    // Truth of a recent frame (the last 256 produced), in its region's coordinates.
    std::optional<EyeTruth> truthOf(std::int64_t frameId) const;
    // Frames the sensor has produced so far (the id of the latest).
    std::int64_t framesProduced() const;
    // Waits until at least `count` frames were produced; false after timeoutMs.
    bool waitForFramesProduced(std::int64_t count, std::int64_t timeoutMs) const;
    // Frame rate the sensor allows for a region height: shorter regions read out faster.
    static double maxFrameRate(std::int64_t height);
    // The sensor stops after it has produced `frames` frames in all (counted as
    // framesProduced counts), as an unplugged camera does; negative: it never stops.
    // Takes effect from the next frame.
    void stallAfter(std::int64_t frames);

protected:
    void openDevice() override;
    void closeDevice() override;
    void startStream() override;
    void stopStream() override;
    CameraImage* waitForImage(std::int64_t timeoutUs) override;
    void wakeWaiter() override;
    void recycleImage(CameraImage& image) override;
    NodeMap& deviceNodeMap() override;

private:
    class Buffer;
    enum class BufferMode { OldestFirst, OldestFirstOverwrite, NewestFirst, NewestOnly };
    struct Settings
    {
        RenderRegion region;
        SensorResponse sensor;
        double frameRate = 60.0;
        BufferMode mode = BufferMode::NewestOnly;
        std::int32_t bufferCount = 10;
        bool chunks = false;
    };

    void buildNodes();
    void onWrite(const Node& node);
    void updateRanges();
    void setStreamLocked(bool locked);
    Settings readSettings() const;
    void produce();
    // Replay mode: frame `frameId` from the replay set, rendered on first use; `pixels`
    // is pointed at it.
    EyeTruth replayFrame(std::int64_t frameId, double seconds, const Settings& s,
                         const std::uint8_t*& pixels);
    Buffer* takeFreeBuffer(); // under mutex
    bool stalled() const;     // under mutex

    SimulatedCameraOptions options;
    SimulatedEye scenario;
    MemoryNodeMap device;
    MemoryNodeMap stream;
    std::int64_t createdNs = 0;

    mutable std::mutex mutex; // guards everything below
    mutable std::condition_variable frameReady;
    mutable std::condition_variable producedChanged;
    bool acquiring = false; // the producer runs; the stream layout is fixed
    bool stopProducer = false;
    bool wakeGrab = false; // a waitForImage returns at once until the next start
    bool paced = true;
    std::int64_t stallAt = -1; // see stallAfter
    Settings settings;         // what the producer renders with; updated by node writes
    std::vector<std::unique_ptr<Buffer>> buffers;
    std::vector<Buffer*> filled; // oldest first
    std::int64_t produced = 0;
    std::int64_t virtualTimeNs = 0;
    struct TruthSlot
    {
        std::int64_t frameId = -1;
        EyeTruth truth;
    };
    std::vector<TruthSlot> truths;
    // Producer thread only: the rendered frames of the replay mode, for replayRegion.
    std::vector<std::vector<std::uint8_t>> replayPixels;
    std::vector<EyeTruth> replayTruths;
    RenderRegion replayRegion;
    std::thread producer;
    std::FILE* truthLog = nullptr; // written by the producer thread only
};

// Lists the one simulated eye camera, created on the first enumeration.
class SimulatedCameraBackend final : public CameraBackend
{
public:
    explicit SimulatedCameraBackend(SimulatedCameraOptions cameraOptions = {});
    std::vector<CameraPtr> enumerate() override;

private:
    SimulatedCameraOptions options;
    std::shared_ptr<SimulatedEyeCamera> camera;
};

} // namespace ocu::platform
