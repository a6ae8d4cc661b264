// SPDX-License-Identifier: GPL-3.0-or-later
// The gaze engine: per-frame evaluation, output selection, filters, Output menu.
#include "gaze/gaze_engine.h"

#include "imaging/frame_record.h"

#include <algorithm>
#include <cmath>

namespace ocu {
namespace {

enum Channel { kChannelX = 0, kChannelY = 1, kChannelPupil = 2, kChannelOpenRatio = 3 };

// Ascending order with every NaN after every number. A plain `<` is not a strict weak
// order once a NaN is present, and std::sort may then read outside the range; a NaN
// can reach the rings from a transform whose settings file holds a NaN.
bool lessNanLast(double a, double b)
{
    return a < b || (!std::isnan(a) && std::isnan(b));
}

const trans_param* transformOf(const OutputSample& s)
{
    switch (s.method) {
    case gaze_method::PupilCenter:
        return &s.pc;
    case gaze_method::PupilReflection:
        return &s.pr;
    case gaze_method::ReflectionCenter:
        return &s.rc;
    default:
        return nullptr;
    }
}

const MethodGaze& gazeOf(const OutputSample& s)
{
    switch (s.method) {
    case gaze_method::PupilCenter:
        return s.pcGaze;
    case gaze_method::PupilReflection:
        return s.prGaze;
    default:
        return s.rcGaze;
    }
}

} // namespace

void FilterRing::clear()
{
    values.fill(0.0);
    scratch.fill(0.0);
    index = 0;
    count = 0;
}

void FilterRing::add(double value)
{
    values[static_cast<std::size_t>(index)] = value;
    index = (index + 1) % kSize;
    count = std::min(count + 1, kSize);
}

double FilterRing::movingAverage(std::int32_t n) const
{
    if (count == 0 || n <= 0) {
        return 0.0;
    }
    const std::int32_t newest = (index + kSize - 1) % kSize;
    // The length is capped at the ring size before comparing with count, as for the
    // median; comparing the uncapped length would leave a length above 256 unfiltered
    // for ever.
    const std::int32_t length = std::min(n, kSize);
    if (count < length) {
        return values[static_cast<std::size_t>(newest)];
    }
    double sum = 0.0;
    for (std::int32_t k = 0; k < length; ++k) {
        sum += values[static_cast<std::size_t>((newest - k + kSize) % kSize)];
    }
    return sum / length;
}

double FilterRing::median(std::int32_t n)
{
    if (count == 0 || n <= 0) {
        return 0.0;
    }
    const std::int32_t newest = (index + kSize - 1) % kSize;
    const std::int32_t length = std::min(n, kSize);
    if (count < length) {
        return values[static_cast<std::size_t>(newest)];
    }
    for (std::int32_t k = 0; k < length; ++k) {
        scratch[static_cast<std::size_t>(k)] =
            values[static_cast<std::size_t>((newest - k + kSize) % kSize)];
    }
    std::sort(scratch.begin(), scratch.begin() + length, lessNanLast);
    return scratch[static_cast<std::size_t>(length / 2)];
}

GazeEngine::GazeEngine(std::int64_t historySegments) : history(historySegments) {}

void GazeEngine::processFrame(const FrameRecord& rec, std::int64_t sequence)
{
    OutputSample& s = latest;
    s = OutputSample{};
    s.pupil = rec.pupil;
    s.eyeOpenRatio = rec.eyeOpenRatio;
    s.reflection = rec.reflection;
    s.cameraTime = rec.image.cameraTime;
    s.cameraFrameId = rec.image.cameraFrameId;
    s.hostTicks = rec.image.hostTicks;
    s.sequence = sequence;
    s.output = rec.output;
    s.pc = rec.imgProc.pc;
    s.pr = rec.imgProc.pr;
    s.rc = rec.imgProc.rc;

    const XY_double flip = s.output.Flip;
    s.pcGaze = evaluateTransform(s.pc, s.pupil, s.reflection, flip);
    s.prGaze = evaluateTransform(s.pr, s.pupil, s.reflection, flip);
    s.rcGaze = evaluateTransform(s.rc, s.pupil, s.reflection, flip);

    s.imageWidth = rec.image.width;
    s.imageHeight = rec.image.height;
    s.method = s.output.method;

    // The method picks the transform; that transform's own mode picks the unit.
    double x = 0.0;
    double y = 0.0;
    s.outMode = 0;
    if (const trans_param* transform = transformOf(s)) {
        const std::int32_t mode = transform->mode;
        if (mode == 0) {
            const bool reflectionMethod = s.method == gaze_method::ReflectionCenter;
            x = reflectionMethod ? s.reflection.centerX : s.pupil.centerX;
            y = reflectionMethod ? s.reflection.centerY : s.pupil.centerY;
            // Angles carry the flip already; pixels are mirrored here. Only an exact
            // 1.0 means "not mirrored".
            if (flip.x != 1.0) {
                x = s.imageWidth - x;
            }
            if (flip.y != 1.0) {
                y = s.imageHeight - y;
            }
        } else if (mode == 1) {
            x = gazeOf(s).cam.x;
            y = gazeOf(s).cam.y;
            s.outMode = 1;
        } else if (mode == 2) {
            x = gazeOf(s).obj.x;
            y = gazeOf(s).obj.y;
            s.outMode = 2;
        }
    }

    filterOutputs(s, x, y);
    history.append(s);
}

void GazeEngine::filterOutputs(OutputSample& s, double x, double y)
{
    // Reset before the new values go in, so a change of unit or method never mixes
    // old and new units in one average.
    if (s.outMode != lastOutMode || s.method != lastMethod) {
        for (FilterRing& ring : filters) {
            ring.clear();
        }
    }
    lastOutMode = s.outMode;
    lastMethod = s.method;

    filters[kChannelX].add(x);
    filters[kChannelY].add(y);
    filters[kChannelPupil].add(s.pupil.majorAxis);
    filters[kChannelOpenRatio].add(s.eyeOpenRatio);

    switch (s.output.nr_mode) {
    case noise_reduction::MovingAverage: {
        const std::int32_t n = s.output.mv_num;
        s.outX = filters[kChannelX].movingAverage(n);
        s.outY = filters[kChannelY].movingAverage(n);
        s.outPupil = filters[kChannelPupil].movingAverage(n);
        s.outOpenRatio = filters[kChannelOpenRatio].movingAverage(n);
        break;
    }
    case noise_reduction::Median: {
        // The eye-open ratio is averaged over the median length, not median-filtered.
        const std::int32_t n = s.output.me_num;
        s.outX = filters[kChannelX].median(n);
        s.outY = filters[kChannelY].median(n);
        s.outPupil = filters[kChannelPupil].median(n);
        s.outOpenRatio = filters[kChannelOpenRatio].movingAverage(n);
        break;
    }
    default:
        s.outX = x;
        s.outY = y;
        s.outPupil = s.pupil.majorAxis;
        s.outOpenRatio = s.eyeOpenRatio;
        break;
    }
}

void GazeEngine::setAutoOutput(LiveSettings& live)
{
    live.update([](LiveGroups& g) {
        if (g.output.IsAutoMode) {
            g.output.IsAutoMode = false;
            return;
        }
        g.output.IsAutoMode = true;
        for (trans_param* t :
             {static_cast<trans_param*>(&g.imgProc.pc), static_cast<trans_param*>(&g.imgProc.pr),
              static_cast<trans_param*>(&g.imgProc.rc)}) {
            t->mode = std::min(t->mode_enabled, 2);
        }
    });
}

void GazeEngine::selectOutputUnit(LiveSettings& live, std::int32_t unit)
{
    live.update([unit](LiveGroups& g) {
        for (trans_param* t :
             {static_cast<trans_param*>(&g.imgProc.pc), static_cast<trans_param*>(&g.imgProc.pr),
              static_cast<trans_param*>(&g.imgProc.rc)}) {
            // A unit the transform has not reached keeps its present mode.
            if (unit == 0 || ((unit == 1 || unit == 2) && t->mode_enabled >= unit)) {
                t->mode = unit;
            }
        }
    });
}

} // namespace ocu
