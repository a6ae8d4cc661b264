// SPDX-License-Identifier: GPL-3.0-or-later
// Frames received and frames the camera sent that never arrived, read off the sample
// history's camera frame ids.
#pragma once

#include "gaze/sample_history.h"

#include <cstdint>

namespace ocu {

// One reader thread at a time (the headless runner's status line, the window's status
// bar); it looks only at entries the capture thread has published.
struct FrameCounter
{
    std::int64_t seen = 0;    // history entries examined
    std::int64_t dropped = 0; // frame ids skipped between consecutive entries
    std::int64_t lastFrameId = 0;

    // Examines the entries up to `published` (the published sequence) that are stored.
    // Entries the memory limit released unexamined are counted as received; the frame
    // ids missing across them beyond their number count as dropped.
    void advance(const SampleHistory& history, std::int64_t published)
    {
        if (seen < history.oldest()) {
            if (seen == 0) {
                lastFrameId = history.first()->cameraFrameId;
                seen = 1;
            }
            skipped = history.oldest() - seen;
            seen = history.oldest();
        }
        for (; seen <= published && seen < history.size(); ++seen) {
            const std::int64_t id = history[seen].cameraFrameId;
            const std::int64_t step = 1 + skipped;
            if (seen > 0 && id - lastFrameId > step) {
                dropped += id - lastFrameId - step;
            }
            skipped = 0;
            lastFrameId = id;
        }
    }
    std::int64_t skipped = 0; // released entries between lastFrameId's and the next
};

} // namespace ocu
