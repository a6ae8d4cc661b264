// SPDX-License-Identifier: GPL-3.0-or-later
// The Options dialog (132): image processing, output, noise reduction, saving and the
// fixation and passive-calibration parameters and the validation grade's limits, changed live
// while capture runs.
#pragma once

#include "platform/ui/dialog.h"
#include "settings/live_settings.h"
#include "settings/settings_groups.h"

#include <string>

namespace ocu {

// The text a track bar's label shows for `position` ("Threshold [36]",
// "Median [11]points", "Fixation duration [0.5]sec"); empty for an unknown id.
std::string optionsTrackbarLabel(int trackbarId, int position);

// Modal; every change takes effect at once and stays, whichever button ends the dialog.
// GUI thread.
class OptionsDialog final : public platform::Dialog
{
public:
    // The live settings are borrowed for the dialog's life.
    OptionsDialog(platform::WindowHandle owner, LiveSettings& settings);

protected:
    void onInit() override;
    void onCommand(int id, int code) override;
    void onTrackbar(int id, int position) override;

private:
    void toggle(bool ImgProc_Parameter::*field);
    void toggle(bool Output_Parameter::*field);
    // The history memory box's value into the live settings when it is a valid one,
    // else the box shows the value in force again.
    void applyHistoryMemory();

    LiveSettings& live;
};

// Runs the dialog; 1 for OK, 0 for Cancel (the result changes nothing).
int runOptions(platform::WindowHandle owner, LiveSettings& settings);

} // namespace ocu
