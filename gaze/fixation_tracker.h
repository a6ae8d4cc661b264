// SPDX-License-Identifier: GPL-3.0-or-later
// Segmentation of the sample history into fixations, for the time line and for
// target calibration.
#pragma once

#include "gaze/sample_history.h"
#include "settings/settings_groups.h"

#include <cstdint>
#include <deque>

namespace ocu {

struct Fixation
{
    std::int64_t startIndex = 0; // history indices, inclusive
    std::int64_t endIndex = 0;
    double duration = 0.0;  // seconds
    double startTime = 0.0; // seconds of camera time
    double endTime = 0.0;
    double anchorX = 0.0; // outX, outY of the first sample
    double anchorY = 0.0;
};

// The segmentation rules applied to one sample at a time: what the time line's tracker
// and the online events of the network stream share.
struct FixationSegmentState
{
    Fixation current;      // fixation under way; duration 0 after a frame without pupil
    double prevTime = 0.0; // cameraTime (ns, as a double) of the previous sample
    std::int32_t prevMethod = 0;
    std::int32_t prevMode = 0;
    bool afterGap = false; // the previous sample had no pupil
};

// Feeds sample `s` (history index `index`) to `state` with the thresholds of
// `calibration`. Returns true, with the fixation in `ended`, when this sample ended a
// fixation whose duration exceeded FixationDuration (one that counts).
bool segmentFixation(FixationSegmentState& state, const OutputSample& s, std::int64_t index,
                     const Calibration_Parameter& calibration, Fixation& ended);
bool segmentFixation(FixationSegmentState& state, const HistoryEntry& s, std::int64_t index,
                     const Calibration_Parameter& calibration, Fixation& ended);

// Walks the history incrementally and cuts it into fixations. Owned by the time-line
// window; GUI thread only. A fixation counts (is shown and selectable) once its
// duration exceeds FixationDuration; that holds for `current` too.
class FixationTracker
{
public:
    std::int64_t lastIndex = 0; // last history index examined
    Fixation current;           // fixation under way
    std::deque<Fixation> completed;

    // Examines the entries after lastIndex up to `latestIndex` (the published sequence
    // number, clamped to the history's last entry) with the thresholds of
    // `calibration` (FixationRangePixel, FixationRangeAngle, FixationDuration).
    void update(const SampleHistory& history, const Calibration_Parameter& calibration,
                std::int64_t latestIndex);
};

} // namespace ocu
