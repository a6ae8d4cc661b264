// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/network/online_events.h"

#include "output/network/net_line.h"

namespace ocu {

// Turns the stream of per-frame samples into fixation and blink start and end events. The detector
// keeps the running fixation and blink between calls, so samples must be fed one by one in frame
// order. Each call first closes a fixation that ended, then takes the sample into the running one,
// then checks the eye, and last announces a fixation that has become long enough. Events land in
// the caller's buffer in that order, and the return value says how many were written.
OnlineEventRules OnlineEventRules::from(const Calibration_Parameter& calibration,
                                        const ImgProc_Parameter& imageProcessing)
{
    return {calibration.FixationRangePixel, calibration.FixationRangeAngle,
            calibration.FixationDuration, static_cast<double>(imageProcessing.BlinkThreshold)};
}

std::size_t OnlineEventDetector::feed(const OutputSample& s, std::int64_t firstCameraTime,
                                      const OnlineEventRules& rules, Events& out)
{
    std::size_t n = 0;
    Calibration_Parameter thresholds;
    thresholds.FixationRangePixel = rules.fixationRangePixel;
    thresholds.FixationRangeAngle = rules.fixationRangeAngle;
    thresholds.FixationDuration = rules.fixationDuration;

    const auto startOf = [&](std::int64_t startNs, std::int64_t counter, double x, double y) {
        OnlineEvent e;
        e.kind = OnlineEventKind::FixationStart;
        e.startTime = cameraSeconds(startNs, firstCameraTime);
        e.startCounter = counter;
        e.x = x;
        e.y = y;
        return e;
    };

    Fixation ended;
    // By now the segmenter has moved on, but the stamps and sums below still describe the ended
    // fixation. Its event must therefore be built before this sample is taken in.
    if (segmentFixation(fixation, s, s.sequence, thresholds, ended)) {
        if (!fixationAnnounced) {
            // FixationDuration was lowered while this fixation ran: its start was never
            // sent, so it goes first.
            out[n++] = startOf(fixationStartNs, ended.startIndex, ended.anchorX, ended.anchorY);
        }
        OnlineEvent e;
        e.kind = OnlineEventKind::FixationEnd;
        e.startTime = cameraSeconds(fixationStartNs, firstCameraTime);
        e.endTime = cameraSeconds(fixationEndNs, firstCameraTime);
        e.duration = e.endTime - e.startTime;
        // Mean gaze over the fixation's samples; the anchor stands in when none were summed, which
        // also avoids dividing by zero.
        e.x = count > 0 ? sumX / static_cast<double>(count) : ended.anchorX;
        e.y = count > 0 ? sumY / static_cast<double>(count) : ended.anchorY;
        e.startCounter = ended.startIndex;
        e.endCounter = ended.endIndex;
        if (n < out.size()) {
            out[n++] = e;
        }
        fixationAnnounced = false;
    }
    const Fixation& current = fixation.current;
    const bool hasPupil = s.pupil.extentX != 0.0;
    // A start index equal to this frame's means a new fixation, so the sums restart from this
    // sample. A frame that neither starts nor extends one leaves them alone.
    if (hasPupil && current.startIndex == s.sequence) {
        fixationAnnounced = false;
        fixationStartNs = s.cameraTime;
        fixationEndNs = s.cameraTime;
        sumX = s.outX;
        sumY = s.outY;
        count = 1;
    } else if (hasPupil && current.endIndex == s.sequence) {
        fixationEndNs = s.cameraTime;
        sumX += s.outX;
        sumY += s.outY;
        ++count;
    }

    // A lost pupil counts as closed whatever the ratio; a ratio equal to the threshold counts as
    // open.
    const bool closed = !hasPupil || s.outOpenRatio < rules.blinkThreshold;
    if (closed && !eyeClosed) {
        eyeClosed = true;
        blinkStartNs = s.cameraTime;
        blinkStartCounter = s.sequence;
        OnlineEvent e;
        e.kind = OnlineEventKind::BlinkStart;
        e.startTime = cameraSeconds(s.cameraTime, firstCameraTime);
        e.startCounter = s.sequence;
        out[n++] = e;
    } else if (!closed && eyeClosed) {
        // The end is the first open frame: closed on frames 10 to 12 and open on 13 gives counters
        // 10 and 13.
        eyeClosed = false;
        OnlineEvent e;
        e.kind = OnlineEventKind::BlinkEnd;
        e.startTime = cameraSeconds(blinkStartNs, firstCameraTime);
        e.endTime = cameraSeconds(s.cameraTime, firstCameraTime);
        e.duration = e.endTime - e.startTime;
        e.startCounter = blinkStartCounter;
        e.endCounter = s.sequence;
        out[n++] = e;
    }

    // The start is sent late but carries the fixation's first frame and time. With a full buffer
    // the flag stays false, so a later frame can still announce it.
    if (hasPupil && !fixationAnnounced && current.duration > rules.fixationDuration &&
        n < out.size()) {
        fixationAnnounced = true;
        out[n++] = startOf(fixationStartNs, current.startIndex, current.anchorX, current.anchorY);
    }
    return n;
}

} // namespace ocu
