// SPDX-License-Identifier: GPL-3.0-or-later
// Detection time per frame on simulated eye frames, roi over the whole image.
//
// Budgets (one core, Release): full path <= 0.25 ms median at 640 x 480, tracking
// path <= 0.1 ms; on frames where the grid search finds no region, the small-pupil
// search at most doubles the full path's time on ordinary frames, and it adds nothing
// where the grid search finds the pupil.
#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"
#include "platform/camera_sdk/simulated_eye.h"
#include "tests/support/small_pupil_frames.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using ocu::FrameRecord;
using ocu::PupilEllipse;

constexpr int kFrames = 8;

// Open-eye frames of the default scenario, 640 x 480 at full resolution or 320 x 240
// binned 2 x 2, each with the full path's result to seed the tracking path.
struct FrameSet
{
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> images;
    std::vector<PupilEllipse> pupils;
    std::vector<double> openRatios;
};

void prepareRecord(FrameRecord& rec, int width, int height)
{
    rec.image.width = width;
    rec.image.height = height;
    rec.image.bitsPerPixel = 8;
    rec.image.pixels = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width) * height);
    rec.imgProc.roi = ocu::tagRECT{1, 1, width - 1, height - 1};
}

FrameSet makeFrames(int width, int height)
{
    const ocu::platform::SimulatedEye eye;
    ocu::platform::RenderRegion region;
    const int binning = width <= 320 ? 2 : 1;
    region.width = width;
    region.height = height;
    region.binningH = region.binningV = binning;
    region.offsetX = 1440 / binning / 2 - width / 2;
    region.offsetY = 1080 / binning / 2 - height / 2;
    FrameSet set;
    set.width = width;
    set.height = height;
    FrameRecord rec;
    prepareRecord(rec, width, height);
    for (double t = 0.5; static_cast<int>(set.images.size()) < kFrames && t < 600.0; t += 1.7) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
        const auto truth = eye.renderAt(t, region, pixels.data());
        if (truth.lidOpening < 1.0) {
            continue;
        }
        std::memcpy(rec.image.pixels.get(), pixels.data(), pixels.size());
        rec.detectFullFrame();
        if (rec.pupil.extentX == 0.0) {
            continue;
        }
        set.images.push_back(std::move(pixels));
        set.pupils.push_back(rec.pupil);
        set.openRatios.push_back(rec.eyeOpenRatio);
    }
    return set;
}

const FrameSet& frames(int width, int height)
{
    static const FrameSet large = makeFrames(640, 480);
    static const FrameSet small = makeFrames(320, 240);
    return width == 640 && height == 480 ? large : small;
}

// One record per frame, loaded once, so the timed loop only detects. The third argument
// is the number of frames cycled: 1 keeps one slot warm in the cache; 8 slots come nearer
// to the ring, whose slot (pixels, edge store) is cold on every frame. As in the capture
// loop, the labeller work areas are handed on from slot to slot.
std::vector<std::unique_ptr<FrameRecord>> loadRecords(const FrameSet& set, std::int64_t count)
{
    std::vector<std::unique_ptr<FrameRecord>> records;
    for (const auto& image : set.images) {
        if (static_cast<std::int64_t>(records.size()) == count) {
            break;
        }
        auto rec = std::make_unique<FrameRecord>();
        prepareRecord(*rec, set.width, set.height);
        std::memcpy(rec->image.pixels.get(), image.data(), image.size());
        records.push_back(std::move(rec));
    }
    return records;
}

const FrameSet& framesFor(const benchmark::State& state)
{
    return frames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

void BM_DetectFullFrame(benchmark::State& state)
{
    const FrameSet& set = framesFor(state);
    const auto records = loadRecords(set, state.range(2));
    std::size_t index = 0;
    for (auto _ : state) {
        FrameRecord& rec = *records[index];
        rec.takeWorkAreas(*records[(index + records.size() - 1) % records.size()]);
        rec.detectFullFrame();
        benchmark::DoNotOptimize(rec.pupil);
        index = (index + 1) % records.size();
    }
    state.SetItemsProcessed(state.iterations()); // frames per second
}

void BM_DetectFromPrevious(benchmark::State& state)
{
    const FrameSet& set = framesFor(state);
    const auto records = loadRecords(set, state.range(2));
    std::size_t index = 0;
    for (auto _ : state) {
        FrameRecord& rec = *records[index];
        rec.takeWorkAreas(*records[(index + records.size() - 1) % records.size()]);
        rec.detectFromPrevious(set.pupils[index], set.openRatios[index]);
        benchmark::DoNotOptimize(rec.pupil);
        index = (index + 1) % records.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// The stages, for seeing where the time goes.
void BM_FindPupilBlob(benchmark::State& state)
{
    const auto records = loadRecords(framesFor(state), state.range(2));
    std::size_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(records[index]->findPupilBlob());
        index = (index + 1) % records.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FindReflection(benchmark::State& state)
{
    const FrameSet& set = framesFor(state);
    const auto records = loadRecords(set, state.range(2));
    std::size_t index = 0;
    for (auto _ : state) {
        FrameRecord& rec = *records[index];
        benchmark::DoNotOptimize(rec.findReflection(ocu::truncToInt(set.pupils[index].centerX),
                                                    ocu::truncToInt(set.pupils[index].centerY),
                                                    rec.imgProc.roi));
        index = (index + 1) % records.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// The full path with the small-pupil search off (argument 2: 0) or on (1) on the frames
// above, where the grid search finds the pupil: the search never runs, so both should
// take the same time.
void BM_DetectFullFrameSmallSearch(benchmark::State& state)
{
    const FrameSet& set = framesFor(state);
    const auto records = loadRecords(set, 8);
    for (const auto& rec : records) {
        rec->imgProc.IsSmallPupilSearch = state.range(2) != 0;
    }
    std::size_t index = 0;
    for (auto _ : state) {
        FrameRecord& rec = *records[index];
        rec.takeWorkAreas(*records[(index + records.size() - 1) % records.size()]);
        rec.detectFullFrame();
        benchmark::DoNotOptimize(rec.pupil);
        index = (index + 1) % records.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// Frames on which the grid search's path finds no pupil: small pupils (semi-minor axis
// 4 to 12 pixels; argument 3: 0) or closed eyes with dark lashes (1), drawn at 320 x 240
// and placed in the middle of a 640 x 480 frame for the larger size. With the search off
// (argument 2: 0) this is the time to find nothing; with it on, the time the search
// adds. Budget: at most twice the full path's time on ordinary frames.
FrameSet makeSmallPupilFrames(int width, int height, bool closed)
{
    FrameSet set;
    set.width = width;
    set.height = height;
    FrameRecord rec;
    prepareRecord(rec, width, height);
    rec.imgProc.IsSmallPupilSearch = false;
    for (std::uint64_t i = 0; static_cast<int>(set.images.size()) < kFrames && i < 1000; ++i) {
        ocu::testing::SmallPupilCase c = ocu::testing::smallPupilCase(i + 7000, closed);
        c.region.offsetX -= (width - c.region.width) / 2;
        c.region.offsetY -= (height - c.region.height) / 2;
        c.region.width = width;
        c.region.height = height;
        const ocu::platform::EyeTruth truth = ocu::platform::renderEye(
            c.scene, c.state, c.region, c.sensor, c.noiseSeed, rec.image.pixels.get(), width);
        if (!closed && truth.pupilVisibleFraction < ocu::testing::kMostlyVisible) {
            continue;
        }
        if (closed && c.scene.lashGrey < 0.0) {
            continue; // plain lids hold nothing dark: the grid search alone ends at once
        }
        rec.detectFullFrame();
        if (rec.pupil.extentX != 0.0) {
            continue;
        }
        set.images.emplace_back(rec.image.pixels.get(),
                                rec.image.pixels.get() + static_cast<std::size_t>(width) * height);
    }
    return set;
}

void BM_DetectFullFrameNoPupil(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)); // 320 x 240 or 640 x 480
    const bool closed = state.range(3) != 0;
    static const FrameSet sets[2][2] = {
        {makeSmallPupilFrames(320, 240, false), makeSmallPupilFrames(320, 240, true)},
        {makeSmallPupilFrames(640, 480, false), makeSmallPupilFrames(640, 480, true)}};
    const FrameSet& set = sets[width == 640 ? 1 : 0][closed ? 1 : 0];
    const auto records = loadRecords(set, kFrames);
    for (const auto& rec : records) {
        rec->imgProc.IsSmallPupilSearch = state.range(2) != 0;
    }
    std::size_t index = 0;
    int found = 0;
    for (auto _ : state) {
        FrameRecord& rec = *records[index];
        rec.takeWorkAreas(*records[(index + records.size() - 1) % records.size()]);
        rec.detectFullFrame();
        found += rec.pupil.extentX != 0.0;
        benchmark::DoNotOptimize(rec.pupil);
        index = (index + 1) % records.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["found"] =
        benchmark::Counter(static_cast<double>(found) /
                           static_cast<double>(std::max<std::int64_t>(1, state.iterations())));
}

} // namespace

// Arguments: width, height, frames cycled.
#define OCU_DETECTION_SIZES                                                                        \
    ->Args({640, 480, 1})                                                                          \
        ->Args({320, 240, 1})                                                                      \
        ->Args({640, 480, 8})                                                                      \
        ->Args({320, 240, 8})                                                                      \
        ->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_DetectFullFrame) OCU_DETECTION_SIZES;
BENCHMARK(BM_DetectFromPrevious) OCU_DETECTION_SIZES;
BENCHMARK(BM_FindPupilBlob) OCU_DETECTION_SIZES;
BENCHMARK(BM_FindReflection) OCU_DETECTION_SIZES;
// Arguments: width, height, small-pupil search off/on.
BENCHMARK(BM_DetectFullFrameSmallSearch)
    ->ArgsProduct({{640}, {480}, {0, 1}})
    ->ArgsProduct({{320}, {240}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
// Arguments: width, height, small-pupil search off/on, small pupils (0) or closed eyes (1).
BENCHMARK(BM_DetectFullFrameNoPupil)
    ->ArgsProduct({{320}, {240}, {0, 1}, {0, 1}})
    ->ArgsProduct({{640}, {480}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
