// SPDX-License-Identifier: GPL-3.0-or-later
// Data-quality figures of a stretch of gaze samples: accuracy against a target,
// precision (RMS sample-to-sample, STD, BCEA), data loss and effective sampling rate.
#pragma once

#include <cstdint>
#include <span>

namespace ocu::quality {

// The unit of a stretch of gaze positions. Degrees once the method has an eyeball model
// (camera angles) or a target calibration (object angles); image pixels otherwise.
enum class Unit : int {
    Pixels = 0,
    CameraDegrees = 1,
    ObjectDegrees = 2,
};

// "pixel", "deg (camera)", "deg (object)".
const char* unitName(Unit unit);

// One frame of a stretch, in frame order. Frames the camera dropped are simply absent:
// the gap in frameId tells.
struct GazePoint
{
    double time = 0.0;        // seconds, any origin
    std::int64_t frameId = 0; // camera frame id; the next frame has the next id
    double x = 0.0;           // horizontal gaze (h), in the stretch's unit
    double y = 0.0;           // vertical gaze (v)
    bool valid = false;       // the frame has a pupil
};

// Spread of the valid samples about their mean. Neighbour pairs are two valid samples of
// consecutive frame ids: a pair across a lost or missing frame is no pair, so a blink
// never counts as one big step.
struct Precision
{
    std::int64_t samples = 0; // valid samples
    std::int64_t pairs = 0;   // neighbour pairs
    // sqrt(mean over pairs of dx^2 + dy^2); 0 without a pair.
    double rmsS2S = 0.0;
    // sqrt(var x + var y), population variances about the stretch's mean; 0 without a
    // sample. For white noise rmsS2S = sqrt(2) * std.
    double std = 0.0;
    double stdX = 0.0;
    double stdY = 0.0;
    // Bivariate contour ellipse area holding the share kBceaShare of the samples:
    // 2 k pi sx sy sqrt(1 - rho^2) with k = -ln(1 - P); unit squared. 0 below two samples.
    double bcea = 0.0;
    // The ellipse itself, for pictures: its semi-axes (in the unit) and the direction of
    // the first from +x towards +y, radians. Zero below two samples.
    double ellipseMajor = 0.0;
    double ellipseMinor = 0.0;
    double ellipseAngle = 0.0;
};

inline constexpr double kBceaShare = 0.68;

// Mean offset of the valid samples from a target, target subtracted: offsetX > 0 means
// the gaze lies to the right of (above, for y) the target. `offset` is the length of
// the mean offset vector, so noise averages out instead of inflating it.
struct Accuracy
{
    std::int64_t samples = 0;
    double offsetX = 0.0;
    double offsetY = 0.0;
    double offset = 0.0;
};

struct StretchFigures
{
    std::int64_t frames = 0; // frame ids the stretch spans, lost and missing ones too
    std::int64_t validSamples = 0;
    // Share of the spanned frames without a valid sample, 0 to 1; 1 for an empty stretch.
    double dataLoss = 1.0;
    // Valid samples per second: valid samples over the span of frames, the span being
    // frames x the mean frame period. 0 below two frames.
    double effectiveRate = 0.0;
    double meanX = 0.0; // of the valid samples
    double meanY = 0.0;
    Precision precision;
};

// Figures of one stretch (say a fixation), samples in frame order.
StretchFigures stretchFigures(std::span<const GazePoint> samples);

// Accuracy of one stretch against the target (targetX, targetY), same unit.
Accuracy accuracy(std::span<const GazePoint> samples, double targetX, double targetY);

// Pools precision and loss over several stretches (the fixations of a recording): each
// stretch's spread is taken about its own mean, and pairs never cross stretches.
class FigureAccumulator
{
public:
    void add(std::span<const GazePoint> samples);
    StretchFigures result() const;
    std::int64_t stretches() const { return count; }

private:
    std::int64_t count = 0;
    std::int64_t frames = 0;
    std::int64_t valid = 0;
    double span = 0.0; // seconds covered, frames x mean period, summed
    std::int64_t pairs = 0;
    double sumStepSquares = 0.0;
    double sxx = 0.0; // squared deviations from each stretch's own mean
    double syy = 0.0;
    double sxy = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
};

} // namespace ocu::quality
