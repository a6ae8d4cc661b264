// SPDX-License-Identifier: GPL-3.0-or-later
#include "gaze_model/pupil_size.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace ocu {

namespace {

// Works out how many millimetres an image pixel spans, judges whether such a scale still fits the
// current picture, and applies one to a fitted pupil ellipse. A scale comes from
// measureArtificialPupil or eyeModelScale, and eyeModelScaleMayReplace uses pupilScaleProblem to
// decide between them. Checks report through strings, where empty means no problem. No state is
// shared, and pupilDiameter takes a bare number, so a caller has to test the scale against the
// picture beforehand.
constexpr double kPi = 3.14159265358979323846;

// The pattern may hold only floating-point conversions, two at most; with one, b is ignored. Text
// beyond 159 characters is cut off.
std::string format(const char* pattern, double a, double b = 0.0)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

} // namespace

std::string pupilScaleProblem(const PupilScale& scale, const PupilScaleFrame& current)
{
    if (!scale.exists()) {
        return "No pupil scale";
    }
    if (scale.frame.width != current.width || scale.frame.height != current.height) {
        return "The pupil scale is invalid: it was measured in a " +
               std::to_string(scale.frame.width) + " x " + std::to_string(scale.frame.height) +
               " camera region, the region is now " + std::to_string(current.width) + " x " +
               std::to_string(current.height);
    }
    // Reached only when the region sizes agree: the same width and height at another binning still
    // means pixels of another size.
    if (scale.frame.binningH != current.binningH || scale.frame.binningV != current.binningV) {
        return "The pupil scale is invalid: it was measured with binning " +
               std::to_string(scale.frame.binningH) + " x " + std::to_string(scale.frame.binningV) +
               ", the binning is now " + std::to_string(current.binningH) + " x " +
               std::to_string(current.binningV);
    }
    return {};
}

bool eyeModelScaleMayReplace(const PupilScale& stored, const PupilScaleFrame& now)
{
    // An artificial-pupil scale gives way only once it has a problem, such as a changed region; a
    // stored scale from another source, or none, can be replaced at once.
    return stored.source != PupilScaleSource::artificialPupil ||
           !pupilScaleProblem(stored, now).empty();
}

std::string pupilScaleDateText(std::int64_t date)
{
    // Each division drops the digit pairs already read and % 100 keeps the next pair; the year is
    // what remains above ten digits.
    const std::int64_t second = date % 100;
    const std::int64_t minute = date / 100 % 100;
    const std::int64_t hour = date / 10000 % 100;
    const std::int64_t day = date / 1000000 % 100;
    const std::int64_t month = date / 100000000 % 100;
    const std::int64_t year = date / 10000000000;
    // Hour, minute and second need no lower bound: a year of at least 1000 means the number is
    // positive, so its remainders are too.
    if (year < 1000 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 59) {
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(hour),
                  static_cast<long long>(minute), static_cast<long long>(second));
    return text;
}

std::string diskDiameterProblem(double diameterMm)
{
    // The finite test comes first because NaN would pass both range comparisons.
    if (!std::isfinite(diameterMm) || diameterMm <= 0.0) {
        return "The disk's diameter must be above 0 mm";
    }
    if (diameterMm > kMaxDiskMm) {
        return format("The disk's diameter must be at most %.0f mm (a pupil is smaller)",
                      kMaxDiskMm);
    }
    return {};
}

// The tests run in the order diameter, share of frames, spread. A refusal returns at once with its
// reason and the figures computed so far, leaving the scale unset.
PupilScaleMeasurement measureArtificialPupil(std::span<const double> majorAxesPx,
                                             std::int32_t framesSeen, double diameterMm,
                                             const PupilScaleFrame& frame)
{
    PupilScaleMeasurement m;
    m.reason = diskDiameterProblem(diameterMm);
    if (!m.reason.empty()) {
        return m;
    }
    std::vector<double> axes;
    axes.reserve(majorAxesPx.size());
    for (double a : majorAxesPx) {
        // Zeros stand for frames without a disk and must not pull the median down; a NaN would
        // also break the ordering that std::sort needs.
        if (std::isfinite(a) && a > 0.0) {
            axes.push_back(a);
        }
    }
    m.framesUsed = static_cast<std::int32_t>(axes.size());
    // Keeps the share at or below 100 % when framesSeen is less than the number of axes.
    const std::int32_t seen = std::max<std::int32_t>(framesSeen, m.framesUsed);
    // With 30 frames seen, 14 disks are refused and 15 pass. The empty test is needed when nothing
    // was seen, since 0 < 0 is false and the median would then index an empty vector.
    if (axes.empty() || m.framesUsed < kMinDiskFrameShare * seen) {
        m.reason = "No disk in view: the detector found a disk in " + std::to_string(m.framesUsed) +
                   " of " + std::to_string(seen) + " frames";
        return m;
    }
    std::sort(axes.begin(), axes.end());
    const std::size_t n = axes.size();
    m.medianAxisPx = n % 2 ? axes[n / 2] : 0.5 * (axes[n / 2 - 1] + axes[n / 2]);
    double mean = 0.0;
    for (double a : axes) {
        mean += a;
    }
    mean /= static_cast<double>(n);
    double ss = 0.0;
    for (double a : axes) {
        ss += (a - mean) * (a - mean);
    }
    // Sample deviation, dividing by n - 1; a single frame has no spread and counts as 0.
    const double sd = n > 1 ? std::sqrt(ss / static_cast<double>(n - 1)) : 0.0;
    // Axes of 39, 40 and 41 give a deviation of 1 and a spread of 2.5 %, which is refused; 39.5,
    // 40 and 40.5 give 1.25 % and pass.
    m.spreadPercent = 100.0 * sd / m.medianAxisPx;
    if (m.spreadPercent > kMaxScaleSpreadPercent) {
        m.reason = format("The disk's size varied by %.1f %% over the frames (at most %.0f %% "
                          "is accepted): hold it still, facing the camera",
                          m.spreadPercent, kMaxScaleSpreadPercent);
        return m;
    }
    m.accepted = true;
    // Both are full diameters: a 5 mm disk with a median of 40 pixels gives 0.125 mm per pixel.
    m.scale.mmPerPixel = diameterMm / m.medianAxisPx;
    m.scale.source = PupilScaleSource::artificialPupil;
    m.scale.frame = frame;
    m.scale.spreadPercent = m.spreadPercent;
    return m;
}

PupilScale eyeModelScale(double eyeballRadiusPx, double eyeballRadiusMm,
                         const PupilScaleFrame& frame)
{
    PupilScale s;
    // The negated comparisons catch NaN as well; an infinite radius would otherwise yield a scale
    // of 0 or infinity.
    if (!(eyeballRadiusPx > 0.0) || !(eyeballRadiusMm > 0.0) || !std::isfinite(eyeballRadiusPx) ||
        !std::isfinite(eyeballRadiusMm)) {
        return s;
    }
    s.mmPerPixel = eyeballRadiusMm / eyeballRadiusPx;
    s.source = PupilScaleSource::eyeModel;
    s.frame = frame;
    return s;
}

PupilDiameter pupilDiameter(const PupilGeometry& pupil, double mmPerPixel)
{
    PupilDiameter d;
    if (!(pupil.majorSemiAxis > 0.0) || !std::isfinite(pupil.majorSemiAxis)) {
        return d;
    }
    d.majorPx = 2.0 * pupil.majorSemiAxis;
    // A zero, negative or NaN scale leaves mm at 0, while the pixel figures are still filled in.
    if (mmPerPixel > 0.0) {
        d.mm = d.majorPx * mmPerPixel;
    }
    if (pupil.eyeballRadius > 0.0 && pupil.minorSemiAxis > 0.0) {
        // The pupil sits on a sphere about the eyeball centre: its distance from the
        // centre's image is radius * sin(angle).
        const double dx = pupil.centerX - pupil.eyeballX;
        const double dy = pupil.centerY - pupil.eyeballY;
        // Offsets of 30 and 40 on a radius of 100 give 0.5, so 30 degrees; a minor axis of 34.6
        // pixels is then corrected to about 40.
        const double s = std::sqrt(dx * dx + dy * dy) / pupil.eyeballRadius;
        // At 1 the cosine is 0 and above 1 the arcsine is undefined, so a centre on or outside the
        // eyeball's rim gets no angle.
        if (s < 1.0) {
            const double angle = std::asin(s);
            d.angleDeg = angle * 180.0 / kPi;
            // Past the limit the angle is still reported, but the corrected axis and the agreement
            // stay 0.
            if (d.angleDeg <= kMaxCorrectionAngleDeg) {
                d.correctedMinorPx = 2.0 * pupil.minorSemiAxis / std::cos(angle);
                d.agreement = d.correctedMinorPx / d.majorPx;
            }
        }
    }
    return d;
}

} // namespace ocu
