// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pupil_scale_store.h"

#include "core/app_state.h"
#include "output/network/net_server.h"
#include "output/recording/data_recorder.h"
#include "platform/kernel/kernel.h"

namespace ocu {

// Converts the pupil's mm-per-pixel scale between the flat fields of the calibration settings and
// the PupilScale form that the checks work on. storePupilScale() writes the live settings first,
// then passes the value on to the data recorder and the network server where they exist.
// storeEyeModelScale() ends in that same path, but only after the stored scale may be replaced and
// the model has yielded a scale.
PupilScale storedPupilScale(const Calibration_Parameter& c)
{
    PupilScale scale;
    scale.mmPerPixel = c.PupilScaleMmPerPixel;
    scale.source = static_cast<PupilScaleSource>(c.PupilScaleSource);
    scale.frame = {c.PupilScaleWidth, c.PupilScaleHeight, c.PupilScaleBinningH,
                   c.PupilScaleBinningV};
    scale.date = pupilScaleDateText(c.PupilScaleDate);
    return scale;
}

PupilScaleFrame cameraPupilScaleFrame(const SPINNAKER_CAMERA_PARAM& camera)
{
    return {camera.w, camera.h, static_cast<std::int32_t>(camera.BinningH),
            static_cast<std::int32_t>(camera.BinningV)};
}

std::int64_t pupilScaleDateNow()
{
    const platform::LocalTime t = platform::localTime();
    // Each factor of 100 makes room for two more decimal digits, so 14:05:09 ends the number in
    // 140509. The year is widened first because the 14-digit result does not fit in 32 bits.
    return ((((std::int64_t{t.year} * 100 + t.month) * 100 + t.day) * 100 + t.hour) * 100 +
            t.minute) *
               100 +
           t.second;
}

void storePupilScale(AppState& app, const PupilScale& scale)
{
    // The time of storing is what gets saved; scale.date is ignored.
    const std::int64_t date = pupilScaleDateNow();
    app.live.update([&](LiveGroups& g) {
        Calibration_Parameter& c = g.calibration;
        c.PupilScaleMmPerPixel = scale.mmPerPixel;
        c.PupilScaleSource = static_cast<std::int32_t>(scale.source);
        c.PupilScaleWidth = scale.frame.width;
        c.PupilScaleHeight = scale.frame.height;
        c.PupilScaleBinningH = scale.frame.binningH;
        c.PupilScaleBinningV = scale.frame.binningV;
        c.PupilScaleDate = date;
    });
    // From the next sample on, the outputs give the pupil in mm with the new scale.
    const bool fits = pupilScaleProblem(scale, cameraPupilScaleFrame(app.camera.params)).empty();
    // A scale that does not fit the current camera frame stays in the settings, but the outputs
    // get 0.
    const double mmPerPixel = fits ? scale.mmPerPixel : 0.0;
    if (app.dataRecorder) {
        // The run description names the scale in use from now on; 0 when there is none.
        app.dataRecorder->setPupilScale(mmPerPixel);
        app.dataRecorder->setRunValue("PupilScale", mmPerPixel, "mm/px");
        app.dataRecorder->setRunValue("PupilScaleSource",
                                      fits ? static_cast<double>(scale.source) : 0.0, "");
    }
    if (app.netServer) {
        app.netServer->setPupilScale(mmPerPixel);
    }
}

bool storeEyeModelScale(AppState& app, double eyeballRadiusPx)
{
    const Calibration_Parameter calibration = app.live.calibration();
    const PupilScaleFrame now = cameraPupilScaleFrame(app.camera.params);
    if (!eyeModelScaleMayReplace(storedPupilScale(calibration), now)) {
        return false;
    }
    const PupilScale model = eyeModelScale(eyeballRadiusPx, calibration.EyeballRadiusMm, now);
    // Without a usable model scale nothing is written, so the previously stored one stays in
    // force.
    if (!model.exists()) {
        return false;
    }
    storePupilScale(app, model);
    return true;
}

} // namespace ocu
