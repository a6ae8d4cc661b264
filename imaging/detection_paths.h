// SPDX-License-Identifier: GPL-3.0-or-later
// The capture loop's per-frame decisions: which detection path a frame takes, and where
// the moving search rectangle goes after it.
#pragma once

#include "gaze_model/eye_features.h"
#include "imaging/frame_record.h"
#include "settings/settings_groups.h"

#include <cstdint>

namespace ocu {

// Frame ids of consecutive processed frames must differ by less than this to track.
inline constexpr std::int64_t kMaxTrackingFrameGap = 5;
// The previous fit must have found more than this percent of its expected edge points.
inline constexpr double kMinTrackingEdgeCoverage = 30.0;
// A pupil moves the search rectangle only when its points span more than this percent
// of its height.
inline constexpr double kMinMovingVerticalCoverage = 60.0;

// True when rec (settings copied, image grabbed) may take the tracking path from the
// previous frame's pupil and camera frame id; false means the full path. Not for the
// first frame of a run, which always takes the full path.
bool shouldTrack(const FrameRecord& rec, const PupilEllipse& prevPupil, std::int64_t prevFrameId);

// The search rectangle for the next frame: centred on the latest pupil with the
// configured roi's size (roiWidth, roiHeight: full sizes, halved here), clipped to the
// image; current unchanged when the pupil's verticalCoverage is 60 or less.
tagRECT movingSearchRect(const PupilEllipse& latestPupil, std::int32_t roiWidth,
                         std::int32_t roiHeight, double imageWidth, double imageHeight,
                         const tagRECT& current);

// The configured search rectangle after the image changed from oldWidth x oldHeight to
// newWidth x newHeight (a new input region): one that covered the whole old image, as
// the first start sets it, covers the whole new one; any other is kept.
tagRECT searchRectForNewImage(const tagRECT& roi, std::int32_t oldWidth, std::int32_t oldHeight,
                              std::int32_t newWidth, std::int32_t newHeight);

// With the small-pupil search on, a frame whose tracking fit fails takes the full path
// in the same frame when the previous pupil's semi-minor axis was below this (pixels):
// pupils the 3-pixel grid search cannot find.
inline constexpr double kSmallPupilRetrack = 12.0;

// Truncation toward zero into int32, saturating; NaN gives 0.
std::int32_t truncToInt(double value);

} // namespace ocu
