// SPDX-License-Identifier: GPL-3.0-or-later
// Dialog templates 130 (camera input region), 131 (camera parameters) and 136 (DAC
// settings). The first two are resized by their dialogs at start (their size follows the
// sensor and the image); the controls here fill the part the dialogs leave them.
#include "resources/setup_dialogs.h"

#include "resources/resource_ids.h"

namespace ocu {

namespace {

using namespace res;
using K = ControlKind;
namespace cs = control_style;

// The controls sit in the top 80 pixels; the preview (moved at start) fills the rest.
DialogTemplate inputRegion()
{
    return DialogTemplate{
        IDD_INPUT_REGION,
        "Camera input region",
        260,
        200,
        "MS Shell Dlg",
        8,
        false,
        {
            {-1, K::Label, "OffsetX", {6, 8, 30, 8}, cs::None},
            {IDC_REGION_OFFSET_X, K::Edit, "0", {38, 6, 38, 12}, cs::None},
            {IDC_REGION_OFFSET_X_SPIN, K::UpDown, "", {76, 6, 10, 12}, cs::AutoBuddy},
            {-1, K::Label, "OffsetY", {98, 8, 30, 8}, cs::None},
            {IDC_REGION_OFFSET_Y, K::Edit, "0", {130, 6, 38, 12}, cs::None},
            {IDC_REGION_OFFSET_Y_SPIN, K::UpDown, "", {168, 6, 10, 12}, cs::AutoBuddy},
            {-1, K::Label, "Width", {6, 26, 30, 8}, cs::None},
            {IDC_REGION_WIDTH, K::Edit, "0", {38, 24, 38, 12}, cs::None},
            {IDC_REGION_WIDTH_SPIN, K::UpDown, "", {76, 24, 10, 12}, cs::AutoBuddy},
            {-1, K::Label, "Height", {98, 26, 30, 8}, cs::None},
            {IDC_REGION_HEIGHT, K::Edit, "0", {130, 24, 38, 12}, cs::None},
            {IDC_REGION_HEIGHT_SPIN, K::UpDown, "", {168, 24, 10, 12}, cs::AutoBuddy},
            {IDOK, K::DefPushButton, "OK", {196, 5, 50, 14}, cs::None},
            {IDCANCEL, K::PushButton, "Cancel", {196, 23, 50, 14}, cs::None},
            {IDC_REGION_PREVIEW, K::Picture, "", {0, 50, 260, 150}, cs::None},
        }};
}

// One group box per camera quantity: Auto box, track bar, edit box.
void addCameraRow(std::vector<ControlTemplate>& controls, int top, const char* caption, int autoId,
                  int barId, int editId)
{
    controls.push_back({-1, K::GroupBox, caption, {6, top, 226, 46}, cs::None});
    if (autoId >= 0) {
        controls.push_back({autoId, K::CheckBox, "Auto", {12, top + 17, 28, 10}, cs::None});
    }
    controls.push_back({barId, K::Trackbar, "", {42, top + 13, 134, 20}, cs::None});
    controls.push_back({editId, K::Edit, "", {180, top + 16, 46, 13}, cs::None});
}

// The controls keep within the left 450 pixels (about 250 dialog units in the usual
// dialog fonts); the preview is placed right of them at start.
DialogTemplate cameraParameters()
{
    DialogTemplate d{
        IDD_CAMERA_PARAMETERS, "Camera Parameters", 240, 285, "MS Shell Dlg", 8, false, {}};
    addCameraRow(d.controls, 4, "Frame Rate [Hz]", IDC_FRAME_RATE_AUTO, IDC_FRAME_RATE_BAR,
                 IDC_FRAME_RATE_EDIT);
    addCameraRow(d.controls, 54, "Exposure Compensation", IDC_COMPENSATION_AUTO,
                 IDC_COMPENSATION_BAR, IDC_COMPENSATION_EDIT);
    addCameraRow(d.controls, 104, "Exposure Time [\u03bcsec]", IDC_EXPOSURE_AUTO, IDC_EXPOSURE_BAR,
                 IDC_EXPOSURE_EDIT);
    addCameraRow(d.controls, 154, "Gain", IDC_GAIN_AUTO, IDC_GAIN_BAR, IDC_GAIN_EDIT);
    addCameraRow(d.controls, 204, "Black Level", -1, IDC_BLACK_LEVEL_BAR, IDC_BLACK_LEVEL_EDIT);
    d.controls.push_back({IDOK, K::DefPushButton, "Apply", {120, 258, 50, 14}, cs::None});
    d.controls.push_back({IDCANCEL, K::PushButton, "Cancel", {176, 258, 50, 14}, cs::None});
    d.controls.push_back({IDC_CAMERA_PREVIEW, K::Picture, "", {230, 0, 10, 10}, cs::None});
    return d;
}

// Two track bars over one text (a 0-volt position), then an amplitude track bar and its
// text, in a group box at (left, top).
void addDacGroup(std::vector<ControlTemplate>& controls, int left, int top, const char* caption,
                 int firstBar, int secondBar, int pairText, int ampBar, int ampText)
{
    constexpr int width = 206;
    controls.push_back({-1, K::GroupBox, caption, {left, top, width, 122}, cs::None});
    const int x = left + 8;
    const int w = width - 16;
    int y = top + 14;
    controls.push_back({firstBar, K::Trackbar, "", {x, y, w, 20}, cs::None});
    y += 22;
    if (secondBar >= 0) {
        controls.push_back({secondBar, K::Trackbar, "", {x, y, w, 20}, cs::None});
        y += 22;
    }
    controls.push_back({pairText, K::Label, "", {x, y, w, 10}, cs::None});
    y += 14;
    controls.push_back({ampBar, K::Trackbar, "", {x, y, w, 20}, cs::None});
    y += 22;
    controls.push_back({ampText, K::Label, "", {x, y, w, 10}, cs::None});
}

DialogTemplate dacSettings()
{
    DialogTemplate d{IDD_DAC_SETTINGS, "DAC Settings", 437, 443, "MS Shell Dlg", 8, false, {}};
    auto& c = d.controls;
    c.push_back({-1, K::Label, "DA Converter", {8, 8, 120, 8}, cs::None});
    c.push_back({IDC_DAC_BOARD, K::ComboBox, "", {8, 19, 206, 14}, cs::None});
    c.push_back({-1, K::Label, "DAC out when failed", {224, 8, 120, 8}, cs::None});
    c.push_back({IDC_DAC_FAILURE_MODE, K::ComboBox, "", {224, 19, 100, 14}, cs::None});
    addDacGroup(c, 8, 44, "Pupil center pixel output", IDC_DAC_PIXEL_H, IDC_DAC_PIXEL_V,
                IDC_DAC_PIXEL_POSITION_TEXT, IDC_DAC_PIXEL_AMP, IDC_DAC_PIXEL_AMP_TEXT);
    addDacGroup(c, 224, 44, "Camera coordinates output", IDC_DAC_CAM_H, IDC_DAC_CAM_V,
                IDC_DAC_CAM_POSITION_TEXT, IDC_DAC_CAM_AMP, IDC_DAC_CAM_AMP_TEXT);
    addDacGroup(c, 8, 176, "Object coordinates output", IDC_DAC_OBJ_H, IDC_DAC_OBJ_V,
                IDC_DAC_OBJ_POSITION_TEXT, IDC_DAC_OBJ_AMP, IDC_DAC_OBJ_AMP_TEXT);
    addDacGroup(c, 224, 176, "Pupil radius output", IDC_DAC_PUPIL, -1, IDC_DAC_PUPIL_TEXT,
                IDC_DAC_PUPIL_AMP, IDC_DAC_PUPIL_AMP_TEXT);
    c.push_back({IDC_DAC_HALF,
                 K::CheckBox,
                 "Limit output voltage within +/-5V (Halves voltage output)",
                 {8, 310, 300, 10},
                 cs::None});
    c.push_back({IDC_DAC_RANGE_TEXT,
                 K::Label,
                 "Output voltage [V] -10 <-> +10",
                 {8, 328, 200, 8},
                 cs::None});
    c.push_back({IDOK, K::DefPushButton, "OK", {380, 422, 50, 14}, cs::None});
    return d;
}

} // namespace

std::vector<DialogTemplate> setupDialogTemplates()
{
    return {inputRegion(), cameraParameters(), dacSettings()};
}

} // namespace ocu
