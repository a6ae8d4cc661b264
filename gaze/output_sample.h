// SPDX-License-Identifier: GPL-3.0-or-later
// The per-frame result of the gaze computation: a self-contained copy of the frame's
// detection and settings, the three methods' gaze, and the four filtered outputs.
#pragma once

#include "gaze_model/eye_features.h"
#include "gaze_model/gaze_transforms.h"
#include "settings/settings_groups.h"

#include <cstdint>

namespace ocu {

struct OutputSample
{
    PupilEllipse pupil;
    double eyeOpenRatio = 0.0; // percent
    ReflectionSpot reflection;
    std::int64_t cameraTime = 0; // nanoseconds
    std::int64_t cameraFrameId = 0;
    std::int64_t sequence = 0;
    std::int64_t hostTicks = 0;
    Output_Parameter output;
    pc_param pc;
    pr_param pr;
    rc_param rc;
    double imageWidth = 0.0;
    double imageHeight = 0.0;
    MethodGaze pcGaze;
    MethodGaze prGaze;
    MethodGaze rcGaze;
    double outX = 0.0; // unit given by outMode
    double outY = 0.0;
    double outPupil = 0.0;     // major semi-axis, pixels
    double outOpenRatio = 0.0; // percent
    std::int32_t outMode = 0;  // 0 pixels, 1 camera angles, 2 object angles
    std::int32_t method = 0;   // 0 pc, 1 pr, 2 rc
};

} // namespace ocu
