// SPDX-License-Identifier: GPL-3.0-or-later
// Command > Pupil Scale: the operator holds a black disk of known diameter where the eye
// will be, types the diameter and presses Measure; about a second of the live detector's
// frames gives the disk's median major axis, its spread and the scale in mm per pixel,
// which OK stores (Cancel keeps the scale in force). The dialog also tells the scale in
// force and whether it fits the camera region and binning now.
#pragma once

#include "gaze/sample_history.h"
#include "gaze_model/pupil_size.h"
#include "platform/ui/dialog.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ocu {

// What the dialog reads and stores; the window program gives the application's.
struct PupilScaleDialogLink
{
    const SampleHistory& history;
    // The newest published sequence number (lastSequence, read under the lock only).
    std::function<std::int64_t()> publishedSequence;
    PupilScale current;                           // the scale in force, as stored
    PupilScaleFrame frame;                        // the camera region and binning now
    std::function<void(const PupilScale&)> store; // OK with an accepted measurement
    // The eye-model scale from the passive calibration's eyeball fit now (no scale, that
    // is mmPerPixel 0, before the fit); "Use Eye Model" stores it.
    std::function<PupilScale()> eyeModel;
};

// The "Scale in force" text: none, or the scale, its source, date, region and binning,
// and why it does not fit the camera now.
std::string pupilScaleInForceText(const PupilScale& current, const PupilScaleFrame& now);
// The measurement's figures and the scale it gives, or why it was refused.
std::string pupilScaleMeasurementText(const PupilScaleMeasurement& m);

// Modal. The frames are read from the history on the dialog's timer: the capture thread
// never waits for it. GUI thread.
class PupilScaleDialog final : public platform::Dialog
{
public:
    static constexpr int kTickTimer = 1;
    static constexpr int kTickMs = 20;
    // Frames over this much host time make the measurement.
    static constexpr double kMeasureSeconds = 1.0;
    // With no new frame for this long (capture paused, camera stopped) it gives up.
    static constexpr double kNoFramesSeconds = 3.0;

    PupilScaleDialog(platform::WindowHandle owner, PupilScaleDialogLink link);

    bool measuring() const { return running; }
    const PupilScaleMeasurement& measurement() const { return result; }

protected:
    void onInit() override;
    void onCommand(int id, int code) override;
    void onTimer(int id) override;

private:
    void startMeasuring();
    // Takes the frames published since the last tick; true when a second is together.
    bool takeNewFrames();
    void finish();

    PupilScaleDialogLink link;
    PupilScaleMeasurement result;
    bool running = false;
    double diameterMm = 0.0;
    std::vector<double> axes; // full major axes, 0 for frames without a disk
    std::int32_t framesSeen = 0;
    std::int64_t nextIndex = 0;
    std::int64_t firstTicks = 0;     // host ticks of the first frame taken
    std::int64_t lastFrameTicks = 0; // performance counter when a frame last arrived
};

// Runs the dialog; 1 when OK or Use Eye Model stored a scale, 0 for Cancel.
int runPupilScale(platform::WindowHandle owner, PupilScaleDialogLink link);

} // namespace ocu
