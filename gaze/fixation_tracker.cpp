// SPDX-License-Identifier: GPL-3.0-or-later
// Fixation segmentation over the sample history.
#include "gaze/fixation_tracker.h"

#include <algorithm>
#include <cmath>

namespace ocu {

void FixationTracker::update(const SampleHistory& history, const Calibration_Parameter& calibration,
                             std::int64_t latestIndex)
{
    const std::int64_t last = std::min(latestIndex, history.size() - 1);
    if (last == lastIndex || last < 0) {
        return;
    }
    const double minDuration = calibration.FixationDuration;

    double prevTime = 0.0;
    std::int32_t prevMethod = 0;
    std::int32_t prevMode = 0;
    if (const OutputSample* previous = history.find(lastIndex)) {
        // Index 0 is never examined and its time is not used either.
        prevTime = lastIndex == 0 ? 0.0 : static_cast<double>(previous->cameraTime);
        prevMethod = previous->method;
        prevMode = previous->outMode;
    }
    bool afterGap = false;

    for (std::int64_t i = lastIndex + 1; i <= last; ++i) {
        const OutputSample& s = history[i];
        const double t = static_cast<double>(s.cameraTime);
        if (s.pupil.extentX == 0.0) {
            // A frame without a pupil ends the fixation; the next valid frame starts one.
            if (current.duration > minDuration) {
                completed.push_back(current);
            }
            current.duration = 0.0;
            afterGap = true;
        } else {
            const double dx = s.outX - current.anchorX;
            const double dy = s.outY - current.anchorY;
            const double dist = std::sqrt(dx * dx + dy * dy);
            const double dt = std::fabs(t - prevTime) / 1e9;
            const double range =
                s.outMode != 0 ? calibration.FixationRangeAngle : calibration.FixationRangePixel;
            const bool breaks =
                dt > 0.1 || dist > range || s.outMode != prevMode || s.method != prevMethod;
            if (!afterGap && !breaks) {
                current.endIndex = i;
                current.endTime = t / 1e9;
                current.duration = std::fabs(current.endTime - current.startTime);
            } else {
                if (!afterGap && current.duration > minDuration) {
                    completed.push_back(current);
                }
                current.startIndex = i;
                current.endIndex = i;
                current.startTime = t / 1e9;
                current.endTime = t / 1e9;
                current.duration = 0.0;
                current.anchorX = s.outX;
                current.anchorY = s.outY;
                afterGap = false;
            }
        }
        prevTime = t;
        prevMethod = s.method;
        prevMode = s.outMode;
    }
    lastIndex = last;
}

} // namespace ocu
