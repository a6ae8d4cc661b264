// SPDX-License-Identifier: GPL-3.0-or-later
// The measured eye features of one frame: the fitted pupil ellipse and the corneal
// reflection. Plain records, written by detection and read by the gaze transforms.
#pragma once

#include <cstdint>

namespace ocu {

// The pupil as a fitted conic
//   x^2 + coefXY*x*y + coefYY*y^2 + coefX*x + coefY*y + coef1 = 0.
// A pupil was found exactly when extentX is nonzero; every failing step of the pupil
// search zeroes the first nineteen fields (coefXY to edgeCoverage).
struct PupilEllipse
{
    double coefXY = 0.0;
    double coefYY = 0.0;
    double coefX = 0.0;
    double coefY = 0.0;
    double coef1 = 0.0;
    double centerX = 0.0;
    double centerY = 0.0;
    double majorAxis = 0.0; // semi-axis, >= minorAxis
    double minorAxis = 0.0;
    double majorSlope = 0.0; // dy/dx
    double minorSlope = 0.0;
    double extentX = 0.0; // full horizontal extent
    double extentY = 0.0;
    std::int32_t boxLeft = 0;
    std::int32_t boxTop = 0;
    std::int32_t boxRight = 0;
    std::int32_t boxBottom = 0;
    double verticalCoverage = 0.0; // percent of extentY spanned by the fitted points
    double edgeCoverage = 0.0;     // fitted points in percent of those expected
    double darkPixelCount = 0.0;   // written only by a successful fine fit
};

// The corneal reflection: intensity-weighted centre and bounds of the bright pixels.
// All fields are zero when no reflection was found; it was found when width is nonzero.
struct ReflectionSpot
{
    double centerX = 0.0;
    double centerY = 0.0;
    double width = 0.0;  // right - left
    double height = 0.0; // bottom - top
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

} // namespace ocu
