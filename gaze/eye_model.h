// SPDX-License-Identifier: GPL-3.0-or-later
// A geometric eye for calibration tests: the pupil moves on a sphere about a fixed
// rotation centre, the corneal reflection on a smaller circle about the same centre
// shifted by a constant offset. Every model of the gaze transforms fits it exactly.
#pragma once

#include "gaze/output_sample.h"
#include "gaze_model/gaze_transforms.h"
#include "platform/kernel/numbers.h"

#include <cmath>

namespace ocu::testing {

struct EyeModel
{
    double cx = 322.0; // rotation centre in the image
    double cy = 236.0;
    double radius = 120.0;          // pupil-centre sphere
    double reflectionRadius = 50.0; // the reflection's own circle
    double offx = 6.0;              // reflection centre minus rotation centre
    double offy = -4.0;
    double pupilRadius = 18.0;

    // pcl of the pupil-reflection model.
    double pcl() const { return radius - reflectionRadius; }

    // A frame looking along the eye vector (x, y, sqrt(1 - x^2 - y^2)), x and y not 0.
    OutputSample sample(double x, double y, double reflectionWidth = 5.0,
                        double reflectionHeight = 4.0) const
    {
        const double z = std::sqrt(1.0 - x * x - y * y);
        OutputSample s;
        s.pupil.centerX = cx + radius * x;
        s.pupil.centerY = cy + radius * y;
        s.pupil.majorAxis = pupilRadius;
        s.pupil.minorAxis = pupilRadius * z; // foreshortened along the radial direction
        s.pupil.minorSlope = y / x;
        s.pupil.majorSlope = -x / y;
        s.pupil.extentX = 2.0 * pupilRadius;
        s.pupil.extentY = 2.0 * pupilRadius;
        s.pupil.edgeCoverage = 90.0;
        s.pupil.verticalCoverage = 90.0;
        s.reflection.centerX = cx + offx + reflectionRadius * x;
        s.reflection.centerY = cy + offy + reflectionRadius * y;
        s.reflection.width = reflectionWidth;
        s.reflection.height = reflectionHeight;
        s.eyeOpenRatio = 95.0;
        s.imageWidth = 640.0;
        s.imageHeight = 480.0;
        return s;
    }

    // The eye vector of a target seen at (objax, objay) degrees, for a camera that
    // faces the eye: the default flip (-1, -1) turns its camera angles back into the
    // target angles.
    static void targetVector(double objax, double objay, double& x, double& y)
    {
        const double rad = platform::kRadPerDeg;
        const double gx = std::tan(objax * rad);
        const double gy = std::tan(objay * rad);
        const double length = std::sqrt(gx * gx + gy * gy + 1.0);
        x = -gx / length;
        y = -gy / length;
    }
};

} // namespace ocu::testing
