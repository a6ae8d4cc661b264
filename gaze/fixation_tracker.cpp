// SPDX-License-Identifier: GPL-3.0-or-later
// Fixation segmentation over the sample history.
#include "gaze/fixation_tracker.h"

#include <algorithm>
#include <cmath>

namespace ocu {

namespace {

template <class Sample>
bool segment(FixationSegmentState& state, const Sample& s, std::int64_t index,
             const Calibration_Parameter& calibration, Fixation& ended)
{
    const double minDuration = calibration.FixationDuration;
    Fixation& current = state.current;
    bool endedOne = false;
    const double t = static_cast<double>(s.cameraTime);
    if (s.pupil.extentX == 0.0) {
        // A frame without a pupil ends the fixation; the next valid frame starts one.
        if (current.duration > minDuration) {
            ended = current;
            endedOne = true;
        }
        current.duration = 0.0;
        state.afterGap = true;
    } else {
        const double dx = s.outX - current.anchorX;
        const double dy = s.outY - current.anchorY;
        const double dist = std::sqrt(dx * dx + dy * dy);
        const double dt = std::fabs(t - state.prevTime) / 1e9;
        const double range =
            s.outMode != 0 ? calibration.FixationRangeAngle : calibration.FixationRangePixel;
        const bool breaks =
            dt > 0.1 || dist > range || s.outMode != state.prevMode || s.method != state.prevMethod;
        if (!state.afterGap && !breaks) {
            current.endIndex = index;
            current.endTime = t / 1e9;
            current.duration = std::fabs(current.endTime - current.startTime);
        } else {
            if (!state.afterGap && current.duration > minDuration) {
                ended = current;
                endedOne = true;
            }
            current.startIndex = index;
            current.endIndex = index;
            current.startTime = t / 1e9;
            current.endTime = t / 1e9;
            current.duration = 0.0;
            current.anchorX = s.outX;
            current.anchorY = s.outY;
            state.afterGap = false;
        }
    }
    state.prevTime = t;
    state.prevMethod = s.method;
    state.prevMode = s.outMode;
    return endedOne;
}

} // namespace

bool segmentFixation(FixationSegmentState& state, const OutputSample& s, std::int64_t index,
                     const Calibration_Parameter& calibration, Fixation& ended)
{
    return segment(state, s, index, calibration, ended);
}

bool segmentFixation(FixationSegmentState& state, const HistoryEntry& s, std::int64_t index,
                     const Calibration_Parameter& calibration, Fixation& ended)
{
    return segment(state, s, index, calibration, ended);
}

void FixationTracker::update(const SampleHistory& history, const Calibration_Parameter& calibration,
                             std::int64_t latestIndex)
{
    const std::int64_t last = std::min(latestIndex, history.size() - 1);
    if (last == lastIndex || last < 0) {
        return;
    }
    FixationSegmentState state;
    state.current = current;
    if (const HistoryEntry* previous = history.find(lastIndex)) {
        // Index 0 is never examined and its time is not used either.
        state.prevTime = lastIndex == 0 ? 0.0 : static_cast<double>(previous->cameraTime);
        state.prevMethod = previous->method;
        state.prevMode = previous->outMode;
    }
    // afterGap does not carry over from the previous call.
    Fixation ended;
    // Entries the memory limit released before they were examined are skipped; the
    // missing previous time makes the first one after them start a new fixation.
    for (std::int64_t i = std::max(lastIndex + 1, history.oldest()); i <= last; ++i) {
        if (segmentFixation(state, history[i], i, calibration, ended)) {
            completed.push_back(ended);
        }
    }
    current = state.current;
    lastIndex = last;
}

} // namespace ocu
