// SPDX-License-Identifier: GPL-3.0-or-later
// The pupil scale as the application keeps it: read from and written to the live
// calibration settings (so that setting.xml holds it), tied to the camera region and
// binning in use, and handed to the outputs that report the pupil in millimetres.
#pragma once

#include "gaze_model/pupil_size.h"
#include "settings/settings_groups.h"

#include <cstdint>

namespace ocu {

class AppState;

// The scale the settings hold (its date as text).
PupilScale storedPupilScale(const Calibration_Parameter& calibration);
// The camera region's size and binning now.
PupilScaleFrame cameraPupilScaleFrame(const SPINNAKER_CAMERA_PARAM& camera);
// The local time now as the settings store it, YYYYMMDDhhmmss.
std::int64_t pupilScaleDateNow();

// Stores `scale` (measured now) in the live settings with its region, binning and the
// date, and hands it to the development file, the stream line and the run description
// when it fits the camera now. GUI thread.
void storePupilScale(AppState& app, const PupilScale& scale);

// After the passive calibration fitted the eyeball radius (pixels): stores the
// eye-model scale from the settings' anatomical radius, unless an artificial-pupil scale
// that fits the camera now is stored (the more exact source stays). True when stored.
bool storeEyeModelScale(AppState& app, double eyeballRadiusPx);

} // namespace ocu
