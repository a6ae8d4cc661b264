// SPDX-License-Identifier: GPL-3.0-or-later
// Fixation and blink events found while the samples stream, for the extended stream line.
// Fixations follow the time line's segmentation rules (segmentFixation); a blink is a run
// of samples whose eye is closed: no pupil, or an eye-open ratio below BlinkThreshold.
#pragma once

#include "gaze/fixation_tracker.h"
#include "gaze/output_sample.h"
#include "settings/settings_groups.h"

#include <array>
#include <cstdint>

namespace ocu {

// The thresholds the detector works with: FixationRangePixel, FixationRangeAngle and
// FixationDuration of the calibration group, BlinkThreshold (percent) of the image group.
struct OnlineEventRules
{
    double fixationRangePixel = 3.0;
    double fixationRangeAngle = 1.0;
    double fixationDuration = 0.5;
    double blinkThreshold = 50.0;

    static OnlineEventRules from(const Calibration_Parameter& calibration,
                                 const ImgProc_Parameter& imageProcessing);
};

enum class OnlineEventKind { FixationStart, FixationEnd, BlinkStart, BlinkEnd };

// Times are seconds since the first frame on the camera clock, like the stream's time;
// counters are sample sequence numbers (the gaze data file's Counter).
struct OnlineEvent
{
    OnlineEventKind kind = OnlineEventKind::FixationStart;
    double startTime = 0.0;
    double endTime = 0.0;  // ends only
    double duration = 0.0; // ends only: endTime - startTime
    double x = 0.0;        // fixation start: first sample's position; end: mean position
    double y = 0.0;
    std::int64_t startCounter = 0;
    std::int64_t endCounter = 0; // ends only
};

// Fed every processed sample in order (capture thread). Allocates nothing.
class OnlineEventDetector
{
public:
    static constexpr std::size_t kMaxEventsPerSample = 3;
    using Events = std::array<OnlineEvent, kMaxEventsPerSample>;

    // Feeds sample `s`; `firstCameraTime` is the first frame's camera time (ns). Writes the
    // events this sample reveals to `out` in the order they are to be sent (a fixation it
    // ended, a blink it started or ended, a fixation that now counts) and returns how many.
    // A fixation start is reported once the fixation lasts longer than FixationDuration
    // (when the time line shows it), with the time of its first sample; its end with the
    // time of its last sample. A blink ends at the first sample with the eye open again.
    std::size_t feed(const OutputSample& s, std::int64_t firstCameraTime,
                     const OnlineEventRules& rules, Events& out);

private:
    FixationSegmentState fixation;
    bool fixationAnnounced = false;
    std::int64_t fixationStartNs = 0;
    std::int64_t fixationEndNs = 0;
    double sumX = 0.0;
    double sumY = 0.0;
    std::int64_t count = 0;
    bool eyeClosed = false;
    std::int64_t blinkStartNs = 0;
    std::int64_t blinkStartCounter = 0;
};

} // namespace ocu
