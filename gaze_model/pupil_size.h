// SPDX-License-Identifier: GPL-3.0-or-later
// Pupil size in millimetres: the scale from image pixels to millimetres (from an
// artificial pupil of known diameter, or from the fitted eyeball and an anatomical
// eyeball radius) and the diameter of a fitted pupil ellipse with the gaze angle taken
// out. Pure computation; nothing here allocates except the measurement's sort copy.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ocu {

// Where a scale came from. The eye model is the less exact source: it rests on an
// average eyeball radius and on the passive fit's radius, which is a few percent off.
enum class PupilScaleSource : std::int32_t {
    none = 0,
    artificialPupil = 1,
    eyeModel = 2,
};

// The camera picture a scale was measured in: a pixel is only the same size again
// when the region's size and the binning are the same.
struct PupilScaleFrame
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t binningH = 1;
    std::int32_t binningV = 1;

    bool operator==(const PupilScaleFrame&) const = default;
};

struct PupilScale
{
    double mmPerPixel = 0.0; // 0: no scale
    PupilScaleSource source = PupilScaleSource::none;
    PupilScaleFrame frame{};
    std::string date;           // when it was measured, YYYY-MM-DD HH:MM:SS (local time)
    double spreadPercent = 0.0; // the artificial pupil's measurement spread

    bool exists() const { return mmPerPixel > 0.0 && source != PupilScaleSource::none; }
};

// Typed disk diameters outside (0, kMaxDiskMm] are refused.
inline constexpr double kMaxDiskMm = 20.0;
// A measurement whose spread is above this is refused.
inline constexpr double kMaxScaleSpreadPercent = 2.0;
// Below this share of the frames holding a disk there is "no disk in view".
inline constexpr double kMinDiskFrameShare = 0.5;
inline constexpr double kDefaultEyeballRadiusMm = 12.0;

// Why a scale cannot be used now; empty when it can.
std::string pupilScaleProblem(const PupilScale& scale, const PupilScaleFrame& current);

// Whether the eye-model scale may take the place of `stored` in the picture `now`: not
// over an artificial-pupil scale that still fits the picture, the more exact source.
bool eyeModelScaleMayReplace(const PupilScale& stored, const PupilScaleFrame& now);

// A stored date (YYYYMMDDhhmmss) as "YYYY-MM-DD hh:mm:ss"; empty for 0 or a number that
// is no such date.
std::string pupilScaleDateText(std::int64_t date);

struct PupilScaleMeasurement
{
    bool accepted = false;
    std::string reason;          // why not, for the operator; empty when accepted
    double medianAxisPx = 0.0;   // median full major axis over the frames with a disk
    double spreadPercent = 0.0;  // standard deviation of the axis / median, percent
    std::int32_t framesUsed = 0; // frames with a disk
    PupilScale scale{};          // set when accepted (date left to the caller)
};

// The typed diameter's problem, empty when it is usable.
std::string diskDiameterProblem(double diameterMm);

// The artificial-pupil scale from the full major axes (pixels) found over about a
// second of frames; framesSeen counts every frame looked at, also those where the
// detector found nothing (give 0 as the axis or leave them out of majorAxesPx).
PupilScaleMeasurement measureArtificialPupil(std::span<const double> majorAxesPx,
                                             std::int32_t framesSeen, double diameterMm,
                                             const PupilScaleFrame& frame);

// The eye-model scale from the passive fit's eyeball radius (pixels) and the
// anatomical radius (mm); no scale (mmPerPixel 0) when either is not positive.
PupilScale eyeModelScale(double eyeballRadiusPx, double eyeballRadiusMm,
                         const PupilScaleFrame& frame);

// A pupil ellipse (semi-axes, pixels) and where the eye model puts it.
struct PupilGeometry
{
    double majorSemiAxis = 0.0;
    double minorSemiAxis = 0.0;
    double centerX = 0.0;
    double centerY = 0.0;
    // The fitted eyeball: its centre's image and its radius (pixels); radius 0 when
    // there is no model.
    double eyeballX = 0.0;
    double eyeballY = 0.0;
    double eyeballRadius = 0.0;
};

struct PupilDiameter
{
    double majorPx = 0.0; // the diameter: full major axis, pixels (0: no pupil)
    // Full minor axis / cos(angle from the eye model); 0 where the model does not allow
    // it (no model, or the pupil lies too far out for the angle to be trusted).
    double correctedMinorPx = 0.0;
    double angleDeg = 0.0;  // between the optical axis and the camera (eye model)
    double agreement = 0.0; // correctedMinor / major; 1 is perfect, 0 when not known
    double mm = 0.0;        // majorPx in mm; 0 without a scale
};

// Beyond this angle the cosine is too small to undo the foreshortening usefully.
inline constexpr double kMaxCorrectionAngleDeg = 60.0;

PupilDiameter pupilDiameter(const PupilGeometry& pupil, double mmPerPixel);

} // namespace ocu
