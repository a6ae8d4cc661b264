// SPDX-License-Identifier: GPL-3.0-or-later
// Per-frame gaze: the three transforms, output selection, noise reduction and the
// sample history; and the Output menu operations on the live transforms.
#pragma once

#include "gaze/output_sample.h"
#include "gaze/sample_history.h"
#include "settings/live_settings.h"
#include "settings/settings_groups.h"

#include <array>
#include <cstdint>

namespace ocu {

class FrameRecord;

// The latest values of one output channel, written cyclically. Fixed arrays: filtering
// never allocates.
struct FilterRing
{
    static constexpr std::int32_t kSize = 256;

    std::array<double, kSize> values{};
    std::array<double, kSize> scratch{}; // work area of the median
    std::int32_t index = 0;              // next write, 0 .. 255
    std::int32_t count = 0;              // values held, 0 .. 256

    void clear();
    void add(double value);
    // Mean of the newest min(n, 256) values; the newest value alone while fewer are
    // held; 0 when empty or n <= 0.
    double movingAverage(std::int32_t n) const;
    // Element L / 2 of the newest L = min(n, 256) values sorted ascending (the upper
    // middle for even L); the newest value while fewer are held; 0 when empty or
    // n <= 0.
    double median(std::int32_t n);
};

// Turns each processed frame into an OutputSample. One instance, embedded in the
// application state. processFrame and `latest` belong to the capture thread; `history`
// is read by other threads as SampleHistory describes.
class GazeEngine
{
public:
    SampleHistory history;
    std::array<FilterRing, 4> filters{}; // x, y, pupil, eye-open ratio
    OutputSample latest;
    std::int32_t lastOutMode = 0;
    std::int32_t lastMethod = 0;

    GazeEngine() = default;
    // For tests and tools that need a small history.
    explicit GazeEngine(std::int64_t historySegments);
    GazeEngine(const GazeEngine&) = delete;
    GazeEngine& operator=(const GazeEngine&) = delete;

    // Capture thread only. Evaluates the frame's three transforms, selects and filters
    // the outputs, stores the result as `latest` and appends it to `history`. Takes no
    // lock, never throws, allocates only when the history starts a new segment.
    void processFrame(const FrameRecord& rec, std::int64_t sequence);

    // The Output menu (GUI thread). Both change IsAutoMode and the live transforms'
    // mode in one update of the live settings.
    static void setAutoOutput(LiveSettings& live);
    static void selectOutputUnit(LiveSettings& live, std::int32_t unit);

private:
    void filterOutputs(OutputSample& s, double x, double y);
};

} // namespace ocu
