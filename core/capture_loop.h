// SPDX-License-Identifier: GPL-3.0-or-later
// The capture thread's body: every camera frame through detection, gaze and outputs.
#pragma once

#include <string>

namespace ocu {

class AppState;

// Process-wide: capture threads started from now on ask for real-time priority
// (SCHED_FIFO where RLIMIT_RTPRIO or CAP_SYS_NICE allow it, else the best nice value
// RLIMIT_NICE allows). The programs switch it on at start-up; tests and benchmarks keep
// the ordinary raised priority unless they ask.
void requestRealTimeCapture(bool on);
// What the last capture thread that asked was granted, as the status line shows it:
// "SCHED_FIFO:50", "nice:-20" or "normal"; empty until then.
std::string capturePriorityText();

// Capture thread only. Grabs, detects, computes gaze, publishes lastSequence and feeds
// the outputs, frame after frame, until `running` is cleared; parks at the end of a frame
// while a pause is requested.
void captureLoop(AppState& app);

} // namespace ocu
