// SPDX-License-Identifier: GPL-3.0-or-later
// The packed record the sample history keeps of each OutputSample: every value that the
// views, the calibration, the fixation segmentation, the target sessions and the data
// files read, at the precision they read it, and nothing else.
#pragma once

#include "gaze/output_sample.h"

#include <cstdint>

namespace ocu {

// Not kept (no reader of the history uses them): the pupil's extentY, bounding box,
// verticalCoverage and darkPixelCount; the raw eyeOpenRatio (the filtered outOpenRatio
// is kept); the eye vectors and the reflection-centre method's gaze; the reflection's
// pixel bounds; the output group except its two file switches; and of the transform
// copies all but mode_enabled (and the pupil-centre model's eyeball ox, oy, radius,
// which the development file's pupil agreement needs). The member names follow
// OutputSample, so a reader reads `entry.pupil.centerX` as it read the sample's.
struct HistoryEntry
{
    struct Pupil
    {
        double coefXY = 0.0;
        double coefYY = 0.0;
        double coefX = 0.0;
        double coefY = 0.0;
        double coef1 = 0.0;
        double centerX = 0.0;
        double centerY = 0.0;
        double majorAxis = 0.0;
        double minorAxis = 0.0;
        double majorSlope = 0.0;
        double minorSlope = 0.0;
        double extentX = 0.0; // nonzero exactly when a pupil was found
        double edgeCoverage = 0.0;

        // The ellipse with the kept values; the dropped ones are zero. Enough for the
        // gaze transforms, which read the centre and extentX.
        PupilEllipse ellipse() const noexcept;
    };
    struct Reflection
    {
        double centerX = 0.0;
        double centerY = 0.0;
        double width = 0.0; // nonzero exactly when a reflection was found
        double height = 0.0;

        ReflectionSpot spot() const noexcept;
    };
    struct Gaze
    {
        XY_double cam;
        XY_double obj;
    };
    struct EyeballModel
    {
        double ox = 0.0;
        double oy = 0.0;
        double radius = 0.0;
        std::int8_t mode_enabled = 0;
    };
    struct Level
    {
        std::int8_t mode_enabled = 0; // 0 .. 4
    };
    struct FileSwitches
    {
        bool IsSave = false;
        bool IsSaveDev = false;
    };

    Pupil pupil;
    Reflection reflection;
    std::int64_t cameraTime = 0; // nanoseconds
    std::int64_t cameraFrameId = 0;
    std::int64_t sequence = 0;
    std::int64_t hostTicks = 0;
    double imageWidth = 0.0;
    double imageHeight = 0.0;
    Gaze pcGaze;
    Gaze prGaze;
    double outX = 0.0;
    double outY = 0.0;
    double outPupil = 0.0;
    double outOpenRatio = 0.0;
    EyeballModel pc;
    Level pr;
    Level rc;
    FileSwitches output;
    std::int8_t outMode = 0; // 0 pixels, 1 camera angles, 2 object angles
    std::int8_t method = 0;  // 0 pc, 1 pr, 2 rc

    static HistoryEntry of(const OutputSample& s) noexcept;
    // The sample with the kept values and zero for the rest.
    OutputSample sample() const noexcept;
};

inline PupilEllipse HistoryEntry::Pupil::ellipse() const noexcept
{
    PupilEllipse e;
    e.coefXY = coefXY;
    e.coefYY = coefYY;
    e.coefX = coefX;
    e.coefY = coefY;
    e.coef1 = coef1;
    e.centerX = centerX;
    e.centerY = centerY;
    e.majorAxis = majorAxis;
    e.minorAxis = minorAxis;
    e.majorSlope = majorSlope;
    e.minorSlope = minorSlope;
    e.extentX = extentX;
    e.edgeCoverage = edgeCoverage;
    return e;
}

inline ReflectionSpot HistoryEntry::Reflection::spot() const noexcept
{
    ReflectionSpot r;
    r.centerX = centerX;
    r.centerY = centerY;
    r.width = width;
    r.height = height;
    return r;
}

inline HistoryEntry HistoryEntry::of(const OutputSample& s) noexcept
{
    HistoryEntry e;
    const PupilEllipse& p = s.pupil;
    e.pupil = {p.coefXY,     p.coefYY,  p.coefX,       p.coefY,     p.coef1,
               p.centerX,    p.centerY, p.majorAxis,   p.minorAxis, p.majorSlope,
               p.minorSlope, p.extentX, p.edgeCoverage};
    e.reflection = {s.reflection.centerX, s.reflection.centerY, s.reflection.width,
                    s.reflection.height};
    e.cameraTime = s.cameraTime;
    e.cameraFrameId = s.cameraFrameId;
    e.sequence = s.sequence;
    e.hostTicks = s.hostTicks;
    e.imageWidth = s.imageWidth;
    e.imageHeight = s.imageHeight;
    e.pcGaze = {s.pcGaze.cam, s.pcGaze.obj};
    e.prGaze = {s.prGaze.cam, s.prGaze.obj};
    e.outX = s.outX;
    e.outY = s.outY;
    e.outPupil = s.outPupil;
    e.outOpenRatio = s.outOpenRatio;
    // The levels (0 .. 4), the output unit and the method (0 .. 2) are small by
    // construction: the settings reader and the Output menu keep them in range.
    e.pc = {s.pc.ox, s.pc.oy, s.pc.radius, static_cast<std::int8_t>(s.pc.mode_enabled)};
    e.pr.mode_enabled = static_cast<std::int8_t>(s.pr.mode_enabled);
    e.rc.mode_enabled = static_cast<std::int8_t>(s.rc.mode_enabled);
    e.output = {s.output.IsSave, s.output.IsSaveDev};
    e.outMode = static_cast<std::int8_t>(s.outMode);
    e.method = static_cast<std::int8_t>(s.method);
    return e;
}

inline OutputSample HistoryEntry::sample() const noexcept
{
    OutputSample s;
    s.pupil = pupil.ellipse();
    s.reflection = reflection.spot();
    s.cameraTime = cameraTime;
    s.cameraFrameId = cameraFrameId;
    s.sequence = sequence;
    s.hostTicks = hostTicks;
    s.imageWidth = imageWidth;
    s.imageHeight = imageHeight;
    s.pcGaze.cam = pcGaze.cam;
    s.pcGaze.obj = pcGaze.obj;
    s.prGaze.cam = prGaze.cam;
    s.prGaze.obj = prGaze.obj;
    s.outX = outX;
    s.outY = outY;
    s.outPupil = outPupil;
    s.outOpenRatio = outOpenRatio;
    s.pc.ox = pc.ox;
    s.pc.oy = pc.oy;
    s.pc.radius = pc.radius;
    s.pc.mode_enabled = pc.mode_enabled;
    s.pr.mode_enabled = pr.mode_enabled;
    s.rc.mode_enabled = rc.mode_enabled;
    s.output.IsSave = output.IsSave;
    s.output.IsSaveDev = output.IsSaveDev;
    s.outMode = outMode;
    s.method = method;
    return s;
}

} // namespace ocu
