// SPDX-License-Identifier: GPL-3.0-or-later
// The Options dialog (132): image processing, output, noise reduction, saving and the
// fixation and passive-calibration parameters, changed live while capture runs.
#pragma once

#include "platform/ui/dialog.h"
#include "settings/settings_groups.h"

#include <mutex>
#include <string>

namespace ocu {

// The live settings groups the dialog changes; borrowed for the dialog's life. The
// capture thread copies imgProc and output under stateMutex for each frame, so every
// write to them takes the lock.
struct OptionsSettings
{
    std::mutex& stateMutex;
    ImgProc_Parameter& imgProc;
    Output_Parameter& output;
    Calibration_Parameter& calibration;
};

// The text a track bar's label shows for `position` ("Threshold [36]",
// "Median [11]points", "Fixation duration [0.5]sec"); empty for an unknown id.
std::string optionsTrackbarLabel(int trackbarId, int position);

// Modal; every change takes effect at once and stays, whichever button ends the dialog.
// GUI thread.
class OptionsDialog final : public platform::Dialog
{
public:
    OptionsDialog(platform::WindowHandle owner, OptionsSettings settings);

protected:
    void onInit() override;
    void onCommand(int id, int code) override;
    void onTrackbar(int id, int position) override;

private:
    void toggle(bool ImgProc_Parameter::*field);
    void toggle(bool Output_Parameter::*field);

    OptionsSettings live;
};

// Runs the dialog; 1 for OK, 0 for Cancel (the result changes nothing).
int runOptions(platform::WindowHandle owner, OptionsSettings settings);

} // namespace ocu
