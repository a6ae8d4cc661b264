// SPDX-License-Identifier: GPL-3.0-or-later
// The Object map dialog (134): the nine calibration targets, entered as positions or as
// viewing angles, the other form derived as the operator leaves each box.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_helpers.h"
#include "settings/live_settings.h"
#include "settings/settings_groups.h"

#include <array>
#include <optional>
#include <string_view>

namespace ocu {

// The number an object-map box holds: the longest leading decimal or scientific number
// (after white space) as single precision, widened. None when the text does not begin
// with a number or the number lies beyond the single-precision range; a number too small
// for it reads as 0.
std::optional<double> readMapNumber(std::string_view text);

// Modal. GUI thread.
class ObjectMapDialog final : public platform::Dialog
{
public:
    static constexpr int kEdits =
        Calibration_Parameter::kTargets * Calibration_Parameter::kMapValues;

    // The dialog changes the calibration group's map (written by OK) and mapPosition.
    ObjectMapDialog(platform::WindowHandle owner, LiveSettings& settings);

protected:
    void onInit() override;
    void onCommand(int id, int code) override;

private:
    // Index 0..44 of an edit of the table, or -1.
    int editIndex(platform::WindowHandle control) const;
    double editValue(int index) const; // an unreadable box counts as 0
    void leaveEdit(int index);
    void showForm(bool position);
    void okOrEnter();
    void close(int code);

    LiveSettings& live;
    std::array<DlgControl, kEdits> edits{};
    bool positionForm = true;
    bool closing = false;
    // The box whose bad text was refused while the OK button was taking the focus: that
    // click leaves the focus in the box instead of acting.
    platform::WindowHandle refusedForOk = nullptr;
};

// Runs the dialog; 1 when OK stored the table, 0 for Cancel.
int runObjectMap(platform::WindowHandle owner, LiveSettings& settings);

} // namespace ocu
