// SPDX-License-Identifier: GPL-3.0-or-later
// Render cost of the simulated eye camera per frame, by region size.
#include "platform/camera_sdk/simulated_eye.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Budget: <= 1.6 ms per frame at 640 x 480 (500 Hz in real time on one core, with room
// for the producer's bookkeeping); 320 x 240 has four times the headroom.
void BM_RenderSimulatedEye(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    const auto height = static_cast<std::int32_t>(state.range(1));
    const ocu::platform::SimulatedEye eye({.seed = 1});
    const ocu::platform::RenderRegion region{.width = width,
                                             .height = height,
                                             .offsetX = (1440 - width) / 2,
                                             .offsetY = (1080 - height) / 2};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height));
    std::int64_t frame = 0;
    for (auto _ : state) {
        auto truth = eye.renderFrame(frame++, 500.0, region, pixels.data());
        benchmark::DoNotOptimize(truth);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations()); // shown as frames per second
}
BENCHMARK(BM_RenderSimulatedEye)
    ->Args({640, 480})
    ->Args({320, 240})
    ->Args({1440, 1080})
    ->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
