// SPDX-License-Identifier: GPL-3.0-or-later
// The full and tracking detection paths, the path choice and the moving search rectangle.
#include "imaging/detection_paths.h"

#include <cmath>
#include <limits>

namespace ocu {

std::int32_t truncToInt(double value)
{
    if (!(value == value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

void FrameRecord::detectFullFrame()
{
    // The small-pupil search runs only where the grid search gave no pupil, so every
    // frame that search finds comes out exactly as without it. That includes frames
    // whose grid region failed the fit: lashes or a lid joined to a pupil of 10 to 12
    // pixels make a region large enough for the grid that the fine stage cannot fit.
    bool found = findPupilBlob() && fitPupil();
    if (!found && imgProc.IsSmallPupilSearch) {
        found = findSmallPupil();
    }
    if (found) {
        findReflection(truncToInt(pupil.centerX), truncToInt(pupil.centerY), imgProc.roi);
    }
}

void FrameRecord::detectFromPrevious(const PupilEllipse& previousPupil, double previousOpenRatio)
{
    pupil = previousPupil;
    eyeOpenRatio = previousOpenRatio;
    // The reflection is sought near the previous centre, not the new one.
    if (fitPupil()) {
        findReflection(truncToInt(previousPupil.centerX), truncToInt(previousPupil.centerY),
                       imgProc.roi);
    } else if (imgProc.IsSmallPupilSearch && previousPupil.minorAxis < kSmallPupilRetrack) {
        // A pupil this small often slips from the row-by-row fit between frames; the
        // full search, with the small-pupil search after it, takes it up again in the
        // same frame rather than one frame later.
        detectFullFrame();
    }
}

bool shouldTrack(const FrameRecord& rec, const PupilEllipse& prevPupil, std::int64_t prevFrameId)
{
    if (!rec.imgProc.IsUsePreviousImage) {
        return false;
    }
    // |id - prevId| as the unsigned difference of the ordered pair: exact for any two
    // ids, where a signed subtraction could overflow.
    const std::int64_t id = rec.image.cameraFrameId;
    const std::uint64_t gap =
        id >= prevFrameId
            ? static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(prevFrameId)
            : static_cast<std::uint64_t>(prevFrameId) - static_cast<std::uint64_t>(id);
    if (gap >= static_cast<std::uint64_t>(kMaxTrackingFrameGap)) {
        return false;
    }
    // A NaN counts as a previous fit (not 0); the coverage test below still rejects it.
    if (prevPupil.coefYY == 0.0) {
        return false;
    }
    if (!(prevPupil.edgeCoverage > kMinTrackingEdgeCoverage)) {
        return false;
    }
    const tagRECT& r = rec.imgProc.roi;
    const double cx = prevPupil.centerX;
    const double cy = prevPupil.centerY;
    return r.left < cx && cx < r.right && r.top < cy && cy < r.bottom;
}

tagRECT movingSearchRect(const PupilEllipse& latestPupil, std::int32_t roiWidth,
                         std::int32_t roiHeight, double imageWidth, double imageHeight,
                         const tagRECT& current)
{
    if (!(latestPupil.verticalCoverage > kMinMovingVerticalCoverage)) {
        return current;
    }
    const std::int64_t cx = truncToInt(latestPupil.centerX);
    const std::int64_t cy = truncToInt(latestPupil.centerY);
    const std::int64_t hw = roiWidth / 2;
    const std::int64_t hh = roiHeight / 2;
    const std::int64_t w = truncToInt(imageWidth);
    const std::int64_t h = truncToInt(imageHeight);
    const auto low = [](std::int64_t v) { return static_cast<std::int32_t>(v < 0 ? 0 : v); };
    const auto high = [](std::int64_t v, std::int64_t limit) {
        return static_cast<std::int32_t>(v >= limit ? limit - 1 : v);
    };
    tagRECT next;
    next.left = low(cx - hw);
    next.right = high(cx + hw, w);
    next.top = low(cy - hh);
    next.bottom = high(cy + hh, h);
    return next;
}

tagRECT searchRectForNewImage(const tagRECT& roi, std::int32_t oldWidth, std::int32_t oldHeight,
                              std::int32_t newWidth, std::int32_t newHeight)
{
    // The whole image is {1, 1, width - 1, height - 1}: the border pixels are never
    // searched.
    const bool wholeOld =
        roi.left <= 1 && roi.top <= 1 && roi.right >= oldWidth - 1 && roi.bottom >= oldHeight - 1;
    if (!wholeOld || newWidth <= 0 || newHeight <= 0) {
        return roi;
    }
    return {1, 1, newWidth - 1, newHeight - 1};
}

} // namespace ocu
