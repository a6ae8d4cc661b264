// SPDX-License-Identifier: GPL-3.0-or-later
// Templates of the Options, Object map and Calibration dialogs.
#include "resources/operator_dialogs.h"

#include "resources/resource_ids.h"

#include <string>

namespace ocu {

namespace {

using namespace res;
using K = ControlKind;
namespace cs = control_style;

// Describes the four operator dialogs as plain data. Each builder sets the id, caption and size of
// a DialogTemplate and fills its control list, where an entry holds the id, kind, text, rectangle
// (x, y, width, height) and style. Labels and group boxes that carry the id -1 share it, so that
// id cannot single one of them out. operatorDialogTemplates runs the builders and hands their
// results over together; nothing is shared between calls.
DialogTemplate options()
{
    DialogTemplate d;
    d.id = IDD_OPTIONS;
    d.caption = "Options";
    // The outer group boxes and the Cancel button end at x = 354, which leaves a margin of 7 units
    // on the right.
    d.cx = 361;
    d.cy = 447;
    // The dialog is stacked in bands: Image Processing covers y 7 to 132, Output 134 to 254,
    // Calibration 259 to 357, Validation 361 to 419 and the buttons 426 to 440. A taller band
    // means moving every band below it and raising cy by the same amount. The Group style on the
    // "None" radio button and next on the Calibration box keeps the three noise reduction choices
    // in one span; a Group style set between them would split it.
    d.controls = {
        {IDOK, K::DefPushButton, "OK", {242, 426, 50, 14}, cs::None},
        // The caption was a Japanese word for "cancel"; the tracker's other texts are
        // English.
        {IDCANCEL, K::PushButton, "Cancel", {304, 426, 50, 14}, cs::None},
        {-1, K::GroupBox, "Image Processing", {6, 7, 348, 125}, cs::None},
        {IDC_OPTIONS_TOP_FITTING, K::CheckBox, "Pupil top fitting", {17, 27, 64, 10}, cs::None},
        {IDC_OPTIONS_BOTTOM_FITTING,
         K::CheckBox,
         "Pupil bottom fitting",
         {17, 45, 76, 10},
         cs::None},
        {IDC_OPTIONS_EDGE_GLEANING, K::CheckBox, "Pupil edge gleaning", {17, 63, 77, 10}, cs::None},
        {IDC_OPTIONS_MOVING_ROI, K::CheckBox, "Use Moving ROI", {17, 81, 67, 10}, cs::None},
        {IDC_OPTIONS_PREVIOUS_IMAGE, K::CheckBox, "Use Previous image", {17, 99, 78, 10}, cs::None},
        {IDC_OPTIONS_SMALL_PUPIL, K::CheckBox, "Small pupil search", {17, 117, 78, 10}, cs::None},
        {IDC_OPTIONS_THRESHOLD_LABEL, K::Label, "Threshold", {126, 18, 109, 8}, cs::None},
        {IDC_OPTIONS_THRESHOLD, K::Trackbar, "", {120, 27, 100, 15}, cs::None},
        {IDC_OPTIONS_REFLECTION_THRESHOLD_LABEL,
         K::Label,
         "Reflection Threshold",
         {240, 18, 102, 8},
         cs::None},
        {IDC_OPTIONS_REFLECTION_THRESHOLD, K::Trackbar, "", {232, 27, 100, 15}, cs::None},
        {IDC_OPTIONS_PERMISSIVE_ANGLE_LABEL,
         K::Label,
         "Permissive angle",
         {126, 54, 109, 8},
         cs::None},
        {IDC_OPTIONS_PERMISSIVE_ANGLE, K::Trackbar, "", {120, 64, 100, 15}, cs::None},
        {IDC_OPTIONS_PERMISSIVE_LENGTH_LABEL,
         K::Label,
         "Permissive length",
         {240, 54, 102, 8},
         cs::None},
        {IDC_OPTIONS_PERMISSIVE_LENGTH, K::Trackbar, "", {232, 64, 100, 15}, cs::None},
        {IDC_OPTIONS_SEARCH_EDGE_LABEL, K::Label, "Search edge range", {126, 90, 109, 8}, cs::None},
        {IDC_OPTIONS_SEARCH_EDGE, K::Trackbar, "", {120, 101, 100, 15}, cs::None},
        {IDC_OPTIONS_BLINK_THRESHOLD_LABEL,
         K::Label,
         "Blink Threshold",
         {240, 90, 109, 8},
         cs::None},
        {IDC_OPTIONS_BLINK_THRESHOLD, K::Trackbar, "", {232, 101, 100, 15}, cs::None},
        {-1, K::GroupBox, "Output", {7, 134, 347, 120}, cs::None},
        {-1, K::Label, "Method", {25, 150, 25, 8}, cs::None},
        {IDC_OPTIONS_METHOD, K::ComboBox, "", {21, 166, 121, 53}, cs::None},
        {IDC_OPTIONS_SAVE, K::CheckBox, "Save data to File", {25, 192, 70, 10}, cs::None},
        {IDC_OPTIONS_SAVE_DEV,
         K::CheckBox,
         "Save development data to File",
         {26, 210, 113, 10},
         cs::None},
        // The sample history's memory limit, MB; 0 lets the tracker choose.
        {IDC_OPTIONS_HISTORY_MEMORY_LABEL,
         K::Label,
         "History memory [MB] (0: auto)",
         {25, 230, 100, 8},
         cs::None},
        {IDC_OPTIONS_HISTORY_MEMORY, K::Edit, "", {127, 228, 36, 12}, cs::None},
        {-1, K::GroupBox, "Noise reduction", {169, 145, 147, 102}, cs::None},
        {IDC_OPTIONS_NR_NONE, K::RadioButton, "None", {173, 156, 48, 12}, cs::Group},
        {IDC_OPTIONS_NR_MEDIAN, K::RadioButton, "Median", {173, 173, 126, 12}, cs::None},
        {IDC_OPTIONS_MEDIAN, K::Trackbar, "", {173, 187, 100, 15}, cs::None},
        {IDC_OPTIONS_NR_MOVING_AVERAGE,
         K::RadioButton,
         "Moving average",
         {173, 209, 126, 12},
         cs::None},
        {IDC_OPTIONS_MOVING_AVERAGE, K::Trackbar, "", {173, 222, 100, 15}, cs::None},
        {-1, K::GroupBox, "Calibration", {7, 259, 347, 98}, cs::Group},
        {IDC_OPTIONS_FIXATION_PIXEL_LABEL,
         K::Label,
         "Fixation range [pixel]",
         {14, 273, 100, 8},
         cs::None},
        {IDC_OPTIONS_FIXATION_PIXEL, K::Trackbar, "", {14, 284, 100, 15}, cs::None},
        {IDC_OPTIONS_FIXATION_ANGLE_LABEL,
         K::Label,
         "Fixation range [deg]",
         {14, 302, 100, 8},
         cs::None},
        {IDC_OPTIONS_FIXATION_ANGLE, K::Trackbar, "", {14, 313, 100, 15}, cs::None},
        {IDC_OPTIONS_FIXATION_DURATION_LABEL,
         K::Label,
         "Fixation duration [sec]",
         {14, 331, 98, 8},
         cs::None},
        {IDC_OPTIONS_FIXATION_DURATION, K::Trackbar, "", {14, 342, 100, 15}, cs::None},
        {IDC_OPTIONS_PASSIVE_SD_LABEL,
         K::Label,
         "Passive calibration parameter",
         {152, 274, 95, 8},
         cs::None},
        {IDC_OPTIONS_PASSIVE_SD, K::Trackbar, "", {147, 286, 100, 15}, cs::None},
        {IDC_OPTIONS_FLIP_H, K::CheckBox, "Flip horizontally", {149, 314, 65, 10}, cs::None},
        {IDC_OPTIONS_FLIP_V, K::CheckBox, "Flip vertically", {149, 332, 57, 10}, cs::None},
        // The grade of a validation: GOOD below both GOOD limits, FAIR below both FAIR ones.
        {-1, K::GroupBox, "Validation", {7, 361, 347, 58}, cs::Group},
        {IDC_OPTIONS_VALID_GOOD_MEAN_LABEL, K::Label, "GOOD mean", {14, 372, 80, 8}, cs::None},
        {IDC_OPTIONS_VALID_GOOD_MEAN, K::Trackbar, "", {14, 382, 80, 15}, cs::None},
        {IDC_OPTIONS_VALID_GOOD_WORST_LABEL, K::Label, "GOOD worst", {98, 372, 80, 8}, cs::None},
        {IDC_OPTIONS_VALID_GOOD_WORST, K::Trackbar, "", {98, 382, 80, 15}, cs::None},
        {IDC_OPTIONS_VALID_FAIR_MEAN_LABEL, K::Label, "FAIR mean", {182, 372, 80, 8}, cs::None},
        {IDC_OPTIONS_VALID_FAIR_MEAN, K::Trackbar, "", {182, 382, 80, 15}, cs::None},
        {IDC_OPTIONS_VALID_FAIR_WORST_LABEL, K::Label, "FAIR worst", {266, 372, 80, 8}, cs::None},
        {IDC_OPTIONS_VALID_FAIR_WORST, K::Trackbar, "", {266, 382, 80, 15}, cs::None},
    };
    return d;
}

// Nine rows of five edits: the position columns (x, y, z) in one group box, the angle
// columns (h, v) in the other, the row numbers to the left.
DialogTemplate objectMap()
{
    // Row k starts at firstRowY + k * rowPitch, so the ninth starts at 36 + 8 * 22 = 212 and ends
    // at 226, exactly where both group boxes end (12 + 214). A further row or a larger pitch needs
    // taller boxes, and the radio buttons at 240 moved down.
    constexpr int firstRowY = 36;
    // With edits 14 units high, this pitch leaves 8 units free between two rows.
    constexpr int rowPitch = 22;
    constexpr int editHeight = 14;
    // The first three columns must stay inside the position box, x 32 to 192, and the last two
    // inside the angle box, x 200 to 296. As set, they end at 140 + 44 = 184 and 250 + 40 = 290.
    constexpr int columnX[5] = {40, 90, 140, 206, 250};
    constexpr int columnWidth[5] = {44, 44, 44, 40, 40};

    DialogTemplate d;
    d.id = IDD_OBJECT_MAP;
    d.caption = "Object map";
    d.cx = 303;
    d.cy = 296;
    d.controls.push_back({-1, K::Label, "No", {12, 22, 14, 8}, cs::Centre});
    for (int k = 0; k < 9; ++k) {
        // The extra 3 units centre a label 8 units high on an edit 14 units high: (14 - 8) / 2.
        // The label shows k + 1, while the edit ids below count rows from 0.
        d.controls.push_back({-1,
                              K::Label,
                              std::to_string(k + 1),
                              {12, firstRowY + 3 + k * rowPitch, 14, 8},
                              cs::Centre});
    }
    d.controls.push_back({-1, K::GroupBox, "Position (x, y, z)", {32, 12, 160, 214}, cs::None});
    d.controls.push_back({-1, K::GroupBox, "Angle (h, v) [deg]", {200, 12, 96, 214}, cs::None});
    for (int k = 0; k < 9; ++k) {
        for (int c = 0; c < 5; ++c) {
            // Ids run along a row before going down, five to a row: the h column (c = 3) of the
            // row labelled 3 (k = 2) is 1050 + 10 + 3 = 1063. Code that reads the edits back by id
            // depends on this order and on the factor 5 matching the number of columns.
            d.controls.push_back(
                {IDC_OBJMAP_FIRST_EDIT + 5 * k + c,
                 K::Edit,
                 "",
                 {columnX[c], firstRowY + k * rowPitch, columnWidth[c], editHeight},
                 cs::None});
        }
    }
    // Group starts the pair of radio buttons here and is set again on OK, so Position and Angle
    // form one span of their own. A control added between them should not carry Group.
    d.controls.push_back(
        {IDC_OBJMAP_POSITION, K::RadioButton, "Position", {40, 240, 60, 10}, cs::Group});
    d.controls.push_back({IDC_OBJMAP_ANGLE, K::RadioButton, "Angle", {110, 240, 60, 10}, cs::None});
    // As in Options, the cancel button's Japanese caption is shown as "Cancel".
    d.controls.push_back({IDOK, K::DefPushButton, "OK", {186, 272, 50, 14}, cs::Group});
    d.controls.push_back({IDCANCEL, K::PushButton, "Cancel", {244, 272, 50, 14}, cs::None});
    return d;
}

// The positions are replaced by the dialog's own layout; the sizes of the two text boxes
// (seven lines) and the buttons stay.
DialogTemplate calibration()
{
    DialogTemplate d;
    d.id = IDD_CALIBRATION;
    d.caption = "Calibration";
    d.cx = 285;
    d.cy = 362;
    // Both text boxes keep the height 74, since their size is the part of these rectangles that
    // stays in use, and both need Multiline to show more than one line. The picture and the texts
    // share the width 270, which leaves 7 units on the left and 8 on the right of the 285.
    d.controls = {
        {IDC_CALIB_PICTURE, K::Picture, "", {7, 7, 270, 180}, cs::None},
        {IDC_CALIB_SELECTION_TEXT, K::Edit, "", {7, 190, 270, 74}, cs::Multiline},
        {IDC_CALIB_TARGET, K::ComboBox, "", {7, 262, 270, 100}, cs::None},
        {IDC_CALIB_TARGET_TEXT, K::Edit, "", {7, 279, 270, 74}, cs::Multiline},
        {IDOK, K::DefPushButton, "OK", {227, 345, 50, 14}, cs::None},
        {IDCANCEL, K::PushButton, "Cancel", {7, 345, 50, 14}, cs::None},
    };
    return d;
}

// The scale in force, the disk's diameter with Measure (the button Enter presses), the
// measurement's figures or why it was refused, OK, which stores an accepted one, and the
// choice of the eye model instead.
DialogTemplate pupilScale()
{
    DialogTemplate d;
    d.id = IDD_PUPIL_SCALE;
    d.caption = "Pupil Scale";
    d.cx = 300;
    d.cy = 160;
    // The two labels with empty text get their content at run time and are tall enough for several
    // lines; each must fit its group box, as the result label does by ending at 95 + 36 = 131
    // inside a box that ends at 134. Measure is the default button, so OK is a plain push button
    // here, unlike in the other three dialogs. OK starts disabled and has to be enabled by the
    // dialog's code before it can be pressed.
    d.controls = {
        {-1, K::GroupBox, "Scale in force", {7, 7, 286, 48}, cs::None},
        {IDC_PUPIL_SCALE_CURRENT, K::Label, "", {14, 18, 272, 34}, cs::None},
        {-1, K::Label, "Disk diameter [mm]", {7, 66, 72, 8}, cs::None},
        {IDC_PUPIL_SCALE_DIAMETER, K::Edit, "", {82, 63, 44, 14}, cs::None},
        {IDC_PUPIL_SCALE_MEASURE, K::DefPushButton, "Measure", {134, 63, 50, 14}, cs::None},
        {-1, K::GroupBox, "Measurement", {7, 84, 286, 50}, cs::None},
        {IDC_PUPIL_SCALE_RESULT, K::Label, "", {14, 95, 272, 36}, cs::None},
        {IDC_PUPIL_SCALE_EYE_MODEL, K::PushButton, "Use Eye Model", {7, 140, 64, 14}, cs::None},
        {IDOK, K::PushButton, "OK", {186, 140, 50, 14}, cs::Disabled},
        {IDCANCEL, K::PushButton, "Cancel", {243, 140, 50, 14}, cs::None},
    };
    return d;
}

} // namespace

std::vector<DialogTemplate> operatorDialogTemplates()
{
    // The builders are local to this file, so a new dialog reaches callers only when it is added
    // to this list. Each call builds fresh templates, which the caller owns and may change without
    // affecting a later call.
    return {options(), objectMap(), calibration(), pupilScale()};
}

} // namespace ocu
