// SPDX-License-Identifier: GPL-3.0-or-later
// The capture thread's body: every camera frame through detection, gaze and outputs.
#pragma once

namespace ocu {

class AppState;

// Capture thread only. Grabs, detects, computes gaze, publishes lastSequence and feeds
// the outputs, frame after frame, until `running` is cleared; parks at the end of a frame
// while a pause is requested.
void captureLoop(AppState& app);

} // namespace ocu
