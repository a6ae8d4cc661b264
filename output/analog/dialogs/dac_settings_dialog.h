// SPDX-License-Identifier: GPL-3.0-or-later
// The "DAC Settings" dialog: the analog output board, the failure mode and the voltage
// mapping of the four channels. Every change takes effect at once in the live
// Dac_Parameter group; there is nothing to confirm or undo.
#pragma once

#include "output/analog/dac_output.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_helpers.h"
#include "settings/settings_groups.h"

#include <array>
#include <string>

namespace ocu {

// The texts beside the track bars. `moved` selects the form shown after the operator
// moved a track bar, which differs from the initial one for some texts.
std::string dacPixelPositionText(double h, double v, bool moved);  // 1133
std::string dacPixelAmplitudeText(double amp, bool moved);         // 1134
std::string dacCameraPositionText(double h, double v, bool moved); // 1143
std::string dacObjectPositionText(double h, double v);             // 1138
std::string dacDegreeAmplitudeText(double amp);                    // 1144, 1139
std::string dacPupilPositionText(double volts);                    // 1146
std::string dacPupilAmplitudeText(double amp);                     // 1124

// The failure modes of list 1117, in list order.
inline constexpr std::array<const char*, 4> kDacFailureModes{"MAX", "ZERO", "MIN", "HOLD"};

// GUI thread, before the capture thread starts (the live group is written without the
// state lock). The board and the group are borrowed for the dialog's life.
class DacSettingsDialog final : public platform::Dialog
{
public:
    DacSettingsDialog(platform::WindowHandle owner, DacOutput& output, Dac_Parameter& parameters);
    ~DacSettingsDialog() override;

protected:
    void onInit() override;
    void onCommand(int id, int code) override;
    void onTrackbar(int id, int position) override;

private:
    DacOutput& dac;
    Dac_Parameter& params;
};

// Runs the dialog modally. With no usable board it closes at once (false) and opens
// nothing; otherwise it opens the stored board (or the first one) and returns true when
// it closes.
bool runDacSettings(platform::WindowHandle owner, DacOutput& output, Dac_Parameter& parameters);

} // namespace ocu
