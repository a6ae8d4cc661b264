// SPDX-License-Identifier: GPL-3.0-or-later
#include "quality/quality_figures.h"

#include "platform/kernel/numbers.h"

#include <algorithm>
#include <cmath>

namespace ocu::quality {
namespace {

// Sums of one stretch, the building blocks of every figure.
struct StretchSums
{
    // Counted from the frame ids, so it can exceed the number of samples passed in.
    std::int64_t frames = 0;
    std::int64_t valid = 0;
    double span = 0.0;
    std::int64_t pairs = 0;
    double sumStepSquares = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
    // Sums of deviations from this stretch's own mean. Adding them over several stretches pools
    // the spread within each and leaves out the distance between their means.
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
};

// Works in two passes: the first counts and totals the valid samples, the second needs the
// resulting mean for the deviation sums. An empty span returns all zeros, which figuresOf() turns
// into a data loss of 1.
StretchSums sums(std::span<const GazePoint> samples)
{
    StretchSums s;
    if (samples.empty()) {
        return s;
    }
    const GazePoint& first = samples.front();
    const GazePoint& last = samples.back();
    // Ids 10, 11 and 14 span 14 - 10 + 1 = 5 frames although only three samples came, so the two
    // absent ones count as lost. The sample count is the lower limit should ids repeat or run
    // backwards.
    s.frames = std::max<std::int64_t>(last.frameId - first.frameId + 1,
                                      static_cast<std::int64_t>(samples.size()));
    if (s.frames > 1) {
        // The span of n frames is n periods, not the n - 1 between first and last stamp.
        const double period = (last.time - first.time) / static_cast<double>(s.frames - 1);
        // Stamps 0.4 s apart over 5 frames give a period of 0.1 s and a span of 0.5 s.
        s.span = period * static_cast<double>(s.frames);
    }
    const GazePoint* previous = nullptr;
    for (const GazePoint& p : samples) {
        if (!p.valid) {
            // Breaks the chain, so the next valid sample starts afresh instead of pairing across
            // the loss.
            previous = nullptr;
            continue;
        }
        ++s.valid;
        s.sumX += p.x;
        s.sumY += p.y;
        // Dropped frames leave no invalid entry behind, so the id test is what rejects a pair
        // across them.
        if (previous != nullptr && p.frameId == previous->frameId + 1) {
            const double dx = p.x - previous->x;
            const double dy = p.y - previous->y;
            s.sumStepSquares += dx * dx + dy * dy;
            ++s.pairs;
        }
        previous = &p;
    }
    if (s.valid > 0) {
        const double mx = s.sumX / static_cast<double>(s.valid);
        const double my = s.sumY / static_cast<double>(s.valid);
        for (const GazePoint& p : samples) {
            if (p.valid) {
                s.sxx += (p.x - mx) * (p.x - mx);
                s.syy += (p.y - my) * (p.y - my);
                s.sxy += (p.x - mx) * (p.y - my);
            }
        }
    }
    return s;
}

// Shared by a single stretch and the accumulator, so both use the same formulas. From pooled sums
// the mean covers all valid samples together, while the spread stays about each stretch's own
// mean.
StretchFigures figuresOf(std::int64_t frames, std::int64_t valid, double span, std::int64_t pairs,
                         double sumStepSquares, double sumX, double sumY, double sxx, double syy,
                         double sxy)
{
    StretchFigures f;
    f.frames = frames;
    f.validSamples = valid;
    // 3 valid samples in 5 frames give 1 - 3/5 = 0.4.
    f.dataLoss = frames > 0 ? 1.0 - static_cast<double>(valid) / static_cast<double>(frames) : 1.0;
    f.effectiveRate = span > 0.0 ? static_cast<double>(valid) / span : 0.0;
    Precision& p = f.precision;
    p.samples = valid;
    p.pairs = pairs;
    if (pairs > 0) {
        p.rmsS2S = std::sqrt(sumStepSquares / static_cast<double>(pairs));
    }
    if (valid > 0) {
        const double n = static_cast<double>(valid);
        f.meanX = sumX / n;
        f.meanY = sumY / n;
        const double vx = sxx / n;
        const double vy = syy / n;
        const double cxy = sxy / n;
        p.stdX = std::sqrt(vx);
        p.stdY = std::sqrt(vy);
        p.std = std::sqrt(vx + vy);
        if (valid > 1) {
            // For a share of 0.68 this is -ln(0.32), about 1.14.
            const double k = -std::log(1.0 - kBceaShare);
            // 2 k pi sx sy sqrt(1 - rho^2) = 2 k pi sqrt(det of the covariance).
            const double det = std::max(0.0, vx * vy - cxy * cxy);
            p.bcea = 2.0 * k * platform::kPi * std::sqrt(det);
            // Principal axes of the covariance, scaled to the same contour.
            const double half = 0.5 * (vx + vy);
            // half + root and half - root are the eigenvalues of the covariance: vx = 4, vy = 1,
            // cxy = 0 give 2.5 and 1.5, hence 4 and 1.
            const double root = std::sqrt(std::max(0.0, 0.25 * (vx - vy) * (vx - vy) + cxy * cxy));
            p.ellipseMajor = std::sqrt(2.0 * k * (half + root));
            p.ellipseMinor = std::sqrt(2.0 * k * std::max(0.0, half - root));
            // Using atan2 selects the major axis even when y spreads more: cxy = 0 with vx < vy
            // gives pi / 2, along y.
            p.ellipseAngle = 0.5 * std::atan2(2.0 * cxy, vx - vy);
        }
    }
    return f;
}

} // namespace

const char* unitName(Unit unit)
{
    switch (unit) {
    case Unit::Pixels:
        return "pixel";
    case Unit::CameraDegrees:
        return "deg (camera)";
    case Unit::ObjectDegrees:
        return "deg (object)";
    }
    return "pixel";
}

StretchFigures stretchFigures(std::span<const GazePoint> samples)
{
    const StretchSums s = sums(samples);
    return figuresOf(s.frames, s.valid, s.span, s.pairs, s.sumStepSquares, s.sumX, s.sumY, s.sxx,
                     s.syy, s.sxy);
}

// Averages the signed offsets before taking the length: errors of +1 and -1 in x give an offset of
// 0, not 1. Without a valid sample the offset is 0 too, so only `samples` tells that apart from a
// perfect hit.
Accuracy accuracy(std::span<const GazePoint> samples, double targetX, double targetY)
{
    Accuracy a;
    double sx = 0.0;
    double sy = 0.0;
    for (const GazePoint& p : samples) {
        if (p.valid) {
            sx += p.x - targetX;
            sy += p.y - targetY;
            ++a.samples;
        }
    }
    if (a.samples > 0) {
        a.offsetX = sx / static_cast<double>(a.samples);
        a.offsetY = sy / static_cast<double>(a.samples);
        a.offset = std::hypot(a.offsetX, a.offsetY);
    }
    return a;
}

// Each call must carry exactly one stretch. Two stretches joined in one call would share a mean,
// and could form a pair at the seam. An empty stretch adds nothing to the sums but still counts in
// stretches().
void FigureAccumulator::add(std::span<const GazePoint> samples)
{
    const StretchSums s = sums(samples);
    ++count;
    frames += s.frames;
    valid += s.valid;
    span += s.span;
    pairs += s.pairs;
    sumStepSquares += s.sumStepSquares;
    sxx += s.sxx;
    syy += s.syy;
    sxy += s.sxy;
    sumX += s.sumX;
    sumY += s.sumY;
}

StretchFigures FigureAccumulator::result() const
{
    return figuresOf(frames, valid, span, pairs, sumStepSquares, sumX, sumY, sxx, syy, sxy);
}

} // namespace ocu::quality
