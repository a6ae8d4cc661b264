// SPDX-License-Identifier: GPL-3.0-or-later
// Gaze stage benchmarks: processFrame per filter, history append and indexed read, and
// the passive calibration tick.
#include "gaze/calibrator.h"
#include "gaze/eye_model.h"
#include "gaze/gaze_engine.h"
#include "imaging/frame_record.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using namespace ocu;
using ocu::testing::EyeModel;

// Every iteration appends one 1 KiB sample to the history, so iteration counts are
// fixed to keep a benchmark run within a few hundred MiB.
constexpr std::int64_t kFrames = 50000;

void fillFrame(FrameRecord& rec, const EyeModel& eye, double x, double y)
{
    const OutputSample s = eye.sample(x, y);
    rec.pupil = s.pupil;
    rec.reflection = s.reflection;
    rec.eyeOpenRatio = s.eyeOpenRatio;
    rec.image.width = 640;
    rec.image.height = 480;
}

// Budget: processFrame <= 5 us per frame (a 500 Hz frame has 2000 us for everything).
// Arg: nr_mode (0 none, 1 moving average over 15, 2 median over 15).
void BM_ProcessFrame(benchmark::State& state)
{
    const EyeModel eye;
    GazeEngine engine;
    FrameRecord rec;
    fillFrame(rec, eye, 0.12, -0.07);
    rec.imgProc.pc.ox = eye.cx;
    rec.imgProc.pc.oy = eye.cy;
    rec.imgProc.pc.radius = eye.radius;
    rec.imgProc.pc.mode_enabled = 1;
    rec.imgProc.pr.offx = eye.offx;
    rec.imgProc.pr.offy = eye.offy;
    rec.imgProc.pr.pcl = eye.pcl();
    rec.imgProc.pr.mode_enabled = 4;
    rec.imgProc.pr.mode = 2;
    rec.imgProc.pr.tr = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    rec.output.nr_mode = static_cast<std::int32_t>(state.range(0));
    rec.output.mv_num = 15;
    rec.output.me_num = 15;
    std::int64_t k = 0;
    for (auto _ : state) {
        rec.pupil.centerX += (k & 1) ? 0.25 : -0.25; // values the filters must sort
        rec.image.cameraTime = k * 2'000'000;
        engine.processFrame(rec, k++);
        benchmark::DoNotOptimize(engine.latest.outX);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessFrame)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(kFrames)
    ->Unit(benchmark::kMicrosecond);

// Append alone: one copy, plus one segment allocation every 4096 samples.
void BM_HistoryAppend(benchmark::State& state)
{
    SampleHistory history;
    OutputSample s = EyeModel{}.sample(0.1, 0.1);
    for (auto _ : state) {
        s.sequence = history.size();
        benchmark::DoNotOptimize(history.append(s));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_sample"] = static_cast<double>(sizeof(OutputSample));
}
BENCHMARK(BM_HistoryAppend)->Iterations(kFrames)->Unit(benchmark::kNanosecond);

// Random indexed read of a published entry, as the views and calibration read.
void BM_HistoryIndexedRead(benchmark::State& state)
{
    SampleHistory history;
    OutputSample s = EyeModel{}.sample(0.1, 0.1);
    for (std::int64_t i = 0; i < kFrames; ++i) {
        s.outX = static_cast<double>(i);
        history.append(s);
    }
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> pick(0, kFrames - 1);
    double sum = 0.0;
    for (auto _ : state) {
        sum += history[pick(random)].outX;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryIndexedRead)->Unit(benchmark::kNanosecond);

struct PassiveHarness
{
    LiveSettings live;
    GazeEngine gaze;
    CalibrationContext context{live, gaze, [this] { return gaze.history.size() - 1; }, {}, {}, {}};
    std::mt19937 random{11};
    std::int64_t frames = 0;

    // Kind 0: no reflection, nothing qualifies (the longest scan, 50000 entries).
    // Kind 1: the eye looks around and every frame qualifies (the fits run).
    // Kind 2: every frame qualifies but the reflection size never varies, so the
    //         collection pass walks 50000 entries and accepts none.
    void append(int kind, std::int64_t count)
    {
        const EyeModel eye;
        std::uniform_real_distribution<double> coordinate(-0.35, 0.35);
        for (std::int64_t i = 0; i < count; ++i, ++frames) {
            OutputSample s = eye.sample(coordinate(random), coordinate(random),
                                        kind == 2 ? 5.0 : 4.0 + frames % 3, 3.0 + (frames / 3) % 3);
            if (kind == 0) {
                s.reflection = ReflectionSpot{};
            }
            s.sequence = frames;
            gaze.history.append(s);
        }
    }
};

// Budget: a tick costs well under 1 ms on one core, so that the 33 ms GUI timer leaves
// the second core to the capture loop. Each tick first brings in the 17 frames that
// 33 ms bring at 500 Hz; the live models are cleared so every tick does the full work.
void BM_PassiveStep(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    PassiveHarness h;
    h.append(kind, 60000);
    Calibrator calibrator(h.context);
    calibrator.passiveStep(h.gaze.history.size() - 1); // fills the mirror once
    bool gathered = false;
    for (auto _ : state) {
        h.append(kind, 17);
        h.live.update([&](LiveGroups& g) {
            g.imgProc.pc.radius = 0.0;
            g.imgProc.pr.pcl = 0.0;
            g.imgProc.rc.radius = 0.0;
        });
        gathered = calibrator.passiveStep(h.gaze.history.size() - 1);
        benchmark::DoNotOptimize(gathered);
    }
    state.counters["gathered"] = gathered ? 1.0 : 0.0;
}
BENCHMARK(BM_PassiveStep)->Arg(0)->Arg(1)->Arg(2)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The first tick after start-up or a long pause copies 50000 entries into the mirror.
void BM_PassiveStepFirstTick(benchmark::State& state)
{
    PassiveHarness h;
    h.append(1, 60000);
    for (auto _ : state) {
        Calibrator calibrator(h.context);
        h.live.update([&](LiveGroups& g) {
            g.imgProc.pc.radius = 0.0;
            g.imgProc.pr.pcl = 0.0;
            g.imgProc.rc.radius = 0.0;
        });
        benchmark::DoNotOptimize(calibrator.passiveStep(h.gaze.history.size() - 1));
    }
}
BENCHMARK(BM_PassiveStepFirstTick)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
