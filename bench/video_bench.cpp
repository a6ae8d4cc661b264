// SPDX-License-Identifier: GPL-3.0-or-later
// Eye video: recording while the capture loop runs on the simulated camera, and replay
// (decode and detect) of a recording.
//
// Budgets on this 2-core machine (idle): recording keeps up with the capture loop at >= 500 fps
// at 320 x 240 with no recorder drop; at 640 x 480 the highest rate without drops is
// reported, and above it frames go missing from the recording only, never from the
// capture (capture_dropped stays 0 while rec_dropped counts). Replay decode + detect
// >= 1000 fps at 320 x 240.
#include "bench/capture_setup.h"
#include "core/app_state.h"
#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"
#include "output/recording/video_recorder.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/replay/replay_camera.h"
#include "platform/camera_sdk/replay/replay_source.h"
#include "platform/camera_sdk/replay/video_reader.h"
#include "platform/camera_sdk/simulated_eye.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/message_box.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace ocu;
namespace fs = std::filesystem;

fs::path scratchFolder(const char* name)
{
    const fs::path dir =
        fs::temp_directory_path() / ("ocu_video_bench_" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Camera frame ids skipped between consecutive processed frames [from, to].
std::int64_t frameIdGaps(const AppState& app, std::int64_t from, std::int64_t to)
{
    std::int64_t gaps = 0;
    for (std::int64_t s = from + 1; s <= to; ++s) {
        gaps += app.gaze.history[s].cameraFrameId - app.gaze.history[s - 1].cameraFrameId - 1;
    }
    return gaps;
}

// Arguments: width, height, camera frame rate, recording on (1) or off (0: the same run
// without the recorder, so that capture drops caused by the machine show apart from any
// the recorder causes). One iteration is a 3-second stretch after half a second of warm-up.
void BM_RecordWhileCapturing(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    const auto height = static_cast<std::int32_t>(state.range(1));
    const auto rate = static_cast<double>(state.range(2));
    const bool record = state.range(3) != 0;
    platform::ConsoleMessageSink messages;
    // Paced, handing out pre-rendered frames in turn: the figure is the recorder's and the
    // loop's, not the renderer's.
    AppState app(messages, bench::simulatedCameraSystem(true, 64));
    if (!bench::openCentredRegion(app, width, height, rate)) {
        state.SkipWithError("the simulated camera did not open");
        return;
    }

    const fs::path folder = scratchFolder("record");
    std::string error;
    if (record && !app.startVideoRecording(folder, "bench", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    app.startCapture();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::int64_t captured = 0;
    std::int64_t captureDropped = 0;
    std::int64_t recDropped = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const std::int64_t s0 = app.publishedSequence();
        const std::int64_t d0 = app.videoRecorder.droppedFrames();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const std::int64_t s1 = app.publishedSequence();
        const auto t1 = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(t1 - t0).count();
        captured += s1 - s0;
        captureDropped += frameIdGaps(app, s0, s1);
        recDropped += app.videoRecorder.droppedFrames() - d0;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    app.stopCapture();
    const VideoRecordingSummary summary = app.lastVideoRecording;
    fs::remove_all(folder);

    state.SetItemsProcessed(captured); // captured frames per second
    state.counters["capture_dropped"] = static_cast<double>(captureDropped);
    state.counters["rec_dropped"] = static_cast<double>(recDropped);
    state.counters["rec_fps"] = static_cast<double>(captured - recDropped) / seconds;
    if (!summary.error.empty()) {
        state.SkipWithError(summary.error.c_str());
    }
}

BENCHMARK(BM_RecordWhileCapturing)
    ->ArgNames({"w", "h", "fps", "rec"})
    ->Args({320, 240, 500, 0})
    ->Args({320, 240, 500, 1})
    ->Args({320, 240, 800, 1})
    ->Args({640, 480, 100, 1})
    ->Args({640, 480, 150, 1})
    ->Args({640, 480, 200, 1})
    ->Args({640, 480, 300, 0})
    ->Args({640, 480, 300, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// A recording of `count` simulated-eye frames at 500 fps, written through the recorder.
fs::path makeRecording(int width, int height, int count, VideoCodec codec = VideoCodec::Ffv1)
{
    const fs::path folder = scratchFolder("replay");
    const platform::SimulatedEye eye;
    platform::RenderRegion region;
    region.width = width;
    region.height = height;
    region.binningH = region.binningV = 2;
    region.offsetX = 720 / 2 - width / 2;
    region.offsetY = 540 / 2 - height / 2;
    std::vector<FrameImage> ring(static_cast<std::size_t>(count) + 1);
    VideoRecorder recorder;
    VideoRecordingOptions options;
    options.videoFile = folder / "clipeye.mkv";
    options.sideFile = folder / "clipeye.csv";
    options.codec = codec;
    std::string error;
    recorder.start(
        options, [&ring](std::int64_t s) -> const FrameImage& { return ring[std::size_t(s)]; },
        count + 1, error);
    for (int k = 0; k < count; ++k) {
        FrameImage& f = ring[static_cast<std::size_t>(k)];
        f.width = width;
        f.height = height;
        f.bitsPerPixel = 8;
        f.pixels = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width * height));
        eye.renderFrame(k, 500.0, region, f.pixels.get());
        f.sequence = k;
        f.cameraFrameId = k + 1;
        f.cameraTime = static_cast<std::int64_t>(k) * 2'000'000;
        // Fed no faster than it codes, so that the clip has every frame.
        while (recorder.recordedFrames() + recorder.droppedFrames() + 64 < k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        recorder.handOver(k);
    }
    recorder.stop();
    return options.videoFile;
}

// Decoding and detecting every frame of a recording in turn, as the replay camera and
// the capture loop do unpaced (the detection path chosen as the loop chooses it).
void BM_ReplayDecodeDetect(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    if (!platform::videoReadingAvailable()) {
        state.SkipWithError("built without FFmpeg");
        return;
    }
    const fs::path video = makeRecording(width, height, 600);
    std::vector<FrameRecord> slots(2);
    for (FrameRecord& rec : slots) {
        rec.image.width = width;
        rec.image.height = height;
        rec.image.bitsPerPixel = 8;
        rec.image.pixels =
            std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width * height));
        rec.imgProc.roi = tagRECT{1, 1, width - 1, height - 1};
        rec.edges.prepare(width, height);
    }
    std::unique_ptr<platform::ReplaySource> source;
    std::int64_t frames = 0;
    std::int64_t pupils = 0;
    PupilEllipse previous;
    std::int64_t previousId = -100;
    double previousOpen = 0.0;
    for (auto _ : state) {
        FrameRecord& rec = slots[static_cast<std::size_t>(frames % 2)];
        rec.takeWorkAreas(slots[static_cast<std::size_t>((frames + 1) % 2)]);
        platform::ReplayStamp stamp;
        if (!source || !source->next(rec.image.pixels.get(), stamp)) {
            state.PauseTiming();
            source = platform::ReplaySource::open(video);
            state.ResumeTiming();
            source->next(rec.image.pixels.get(), stamp);
            previousId = -100;
        }
        rec.image.cameraFrameId = stamp.frameId;
        if (shouldTrack(rec, previous, previousId)) {
            rec.detectFromPrevious(previous, previousOpen);
        } else {
            rec.detectFullFrame();
        }
        previous = rec.pupil;
        previousOpen = rec.eyeOpenRatio;
        previousId = stamp.frameId;
        pupils += rec.pupil.extentX != 0.0 ? 1 : 0;
        ++frames;
    }
    source.reset();
    fs::remove_all(video.parent_path());
    state.SetItemsProcessed(frames); // frames per second
    state.counters["pupil_found"] =
        static_cast<double>(pupils) / static_cast<double>(std::max<std::int64_t>(1, frames));
}

// The whole replay path unpaced: the replay camera decoding ahead on its own thread and
// the capture loop detecting, gaze and all, until the recording ends. One iteration is
// one replay of the recording. Third argument: 0 FFV1, 1 the uncompressed option.
void BM_ReplayCaptureLoopUnpaced(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const VideoCodec codec = state.range(2) != 0 ? VideoCodec::Raw : VideoCodec::Ffv1;
    if (!platform::videoReadingAvailable()) {
        state.SkipWithError("built without FFmpeg");
        return;
    }
    const fs::path video = makeRecording(width, height, 1500, codec);
    std::int64_t frames = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<platform::CameraBackend>> backends;
        backends.push_back(std::make_unique<platform::ReplayCameraBackend>(
            platform::ReplayCameraOptions{video, false}));
        platform::ConsoleMessageSink messages;
        AppState app(messages, std::make_shared<platform::CameraSystem>(std::move(backends)));
        if (!app.camera.open(0)) {
            state.SkipWithError("the replay camera did not open");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        app.startCapture();
        while (!app.captureFinished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto t1 = std::chrono::steady_clock::now();
        frames += app.publishedSequence() + 1;
        app.stopCapture();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    fs::remove_all(video.parent_path());
    state.SetItemsProcessed(frames); // frames per second
}

BENCHMARK(BM_ReplayCaptureLoopUnpaced)
    ->ArgNames({"w", "h", "raw"})
    ->Args({320, 240, 0})
    ->Args({320, 240, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

BENCHMARK(BM_ReplayDecodeDetect)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
