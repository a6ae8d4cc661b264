// SPDX-License-Identifier: GPL-3.0-or-later
// Identifiers of the program's resources, menu commands and dialog controls.
#pragma once

namespace ocu::res {

// Strings.
constexpr int IDS_APP_TITLE = 103;
constexpr int IDC_OCUMETRA = 109; // window class name string, menu and accelerator table

// Icons.
constexpr int IDI_OCUMETRA = 107;
// loadIcon accepts the three icon ids of this group and draws the same eye for each. Another icon
// id has to be added to its test, or it returns an empty image.
constexpr int IDI_SMALL = 108;
constexpr int IDR_MAINFRAME = 128; // shown in the About box

// Dialogs.
constexpr int IDD_ABOUTBOX = 103;
// Dialog ids are numbered apart from strings and icons: 103 is both the title string and the About
// box. The numbers in brackets above the groups of control ids are these dialog ids.
constexpr int IDD_CAMERA_SELECTION = 129;
constexpr int IDD_INPUT_REGION = 130;
constexpr int IDD_CAMERA_PARAMETERS = 131;
constexpr int IDD_OPTIONS = 132;
constexpr int IDD_OBJECT_MAP = 134;
constexpr int IDD_CALIBRATION = 135;
constexpr int IDD_DAC_SETTINGS = 136;
constexpr int IDD_PUPIL_SCALE = 137;

// Standard dialog buttons; a button with id IDOK or IDCANCEL ends a dialog by default.
constexpr int IDOK = 1;
// These names are macros in the Windows headers, so including those before this header would break
// the two declarations.
constexpr int IDCANCEL = 2;

// Controls.
constexpr int IDC_CAMERA_LIST = 1000;

// Camera input region (130).
constexpr int IDC_REGION_OFFSET_X = 1001;
constexpr int IDC_REGION_OFFSET_Y = 1002;
constexpr int IDC_REGION_WIDTH = 1003;
constexpr int IDC_REGION_HEIGHT = 1004;
// Each spin control's id is four above that of its field: the width 1003 goes with 1007.
constexpr int IDC_REGION_OFFSET_X_SPIN = 1005;
constexpr int IDC_REGION_OFFSET_Y_SPIN = 1006;
constexpr int IDC_REGION_WIDTH_SPIN = 1007;
constexpr int IDC_REGION_HEIGHT_SPIN = 1008;
constexpr int IDC_REGION_PREVIEW = 1009;

// Camera parameters (131): Auto box, track bar and edit box of each row.
constexpr int IDC_COMPENSATION_AUTO = 1010;
constexpr int IDC_COMPENSATION_BAR = 1011;
constexpr int IDC_FRAME_RATE_AUTO = 1012;
constexpr int IDC_FRAME_RATE_BAR = 1013;
// The ids do not follow the rows, so no fixed distance leads from a bar to its edit box: 1011 goes
// with 1022, but 1013 with 1016. Use the names, not arithmetic.
constexpr int IDC_FRAME_RATE_EDIT = 1016;
constexpr int IDC_EXPOSURE_AUTO = 1017;
constexpr int IDC_EXPOSURE_BAR = 1018;
constexpr int IDC_GAIN_AUTO = 1019;
constexpr int IDC_GAIN_BAR = 1021;
constexpr int IDC_COMPENSATION_EDIT = 1022;
// Black level has a bar and an edit box but no id for an Auto box.
constexpr int IDC_BLACK_LEVEL_BAR = 1024;
constexpr int IDC_EXPOSURE_EDIT = 1025;
constexpr int IDC_GAIN_EDIT = 1026;
constexpr int IDC_BLACK_LEVEL_EDIT = 1027;
constexpr int IDC_CAMERA_PREVIEW = 1028;

// DAC settings (136).
constexpr int IDC_DAC_FAILURE_MODE = 1117;
constexpr int IDC_DAC_PUPIL = 1120;
constexpr int IDC_DAC_HALF = 1121;
constexpr int IDC_DAC_PUPIL_AMP_TEXT = 1124;
constexpr int IDC_DAC_RANGE_TEXT = 1125;
constexpr int IDC_DAC_BOARD = 1126;
constexpr int IDC_DAC_PIXEL_H = 1127;
constexpr int IDC_DAC_PIXEL_AMP = 1128;
constexpr int IDC_DAC_PIXEL_V = 1129;
constexpr int IDC_DAC_PIXEL_POSITION_TEXT = 1133;
constexpr int IDC_DAC_PIXEL_AMP_TEXT = 1134;
constexpr int IDC_DAC_PUPIL_AMP = 1135;
constexpr int IDC_DAC_OBJ_AMP = 1136;
constexpr int IDC_DAC_OBJ_V = 1137;
constexpr int IDC_DAC_OBJ_POSITION_TEXT = 1138;
constexpr int IDC_DAC_OBJ_AMP_TEXT = 1139;
constexpr int IDC_DAC_CAM_H = 1140;
constexpr int IDC_DAC_CAM_AMP = 1141;
constexpr int IDC_DAC_CAM_V = 1142;
constexpr int IDC_DAC_CAM_POSITION_TEXT = 1143;
constexpr int IDC_DAC_CAM_AMP_TEXT = 1144;
constexpr int IDC_DAC_OBJ_H = 1145;
constexpr int IDC_DAC_PUPIL_TEXT = 1146;
// Far above the dialog controls, so new ones can be numbered on without reaching it.
constexpr int IDC_STATUS_BAR = 10000;

// Menu commands.
constexpr int IDM_ABOUT = 104;
constexpr int IDM_EXIT = 105;
// From here on the command ids exceed 32767, the largest signed 16-bit value. They still fit 16
// unsigned bits, so code that narrows a command id must keep it unsigned, or 32774 turns negative
// and matches no constant.
constexpr int ID_PUPIL_OUTLINE = 32774;
constexpr int ID_PUPIL_CENTER = 32775;
constexpr int ID_PUPIL_EDGE = 32777;
constexpr int ID_INFORMATION = 32780;
constexpr int ID_REFLECTION = 32781;
constexpr int ID_REGION_OF_INTEREST = 32782;
constexpr int ID_UNDER_THRESHOLD = 32783;
constexpr int ID_MINOR_AXIS = 32784;
constexpr int ID_MIRROR_IMAGE = 32785;
constexpr int ID_INPUT_REGION = 32786;
constexpr int ID_CAMERA_CONTROL = 32787;
constexpr int ID_RESET_CALIBRATION = 32788;
// The four output choices are consecutive, 32793 to 32796; keep them so if they are handled as a
// range.
constexpr int ID_OUTPUT_AUTO = 32793;
constexpr int ID_OUTPUT_PUPIL_CENTER = 32794;
constexpr int ID_OUTPUT_CAMERA_ANGLE = 32795;
constexpr int ID_OUTPUT_OBJECT_ANGLE = 32796;
constexpr int ID_OPTIONS = 32800;
constexpr int ID_OBJECT_MAP = 32801;
constexpr int ID_PAUSE = 32802;
constexpr int ID_ESCAPE = 32804;
constexpr int ID_SPACE = 32805;
constexpr int ID_RECORD_VIDEO = 32820;
constexpr int ID_VALIDATE = 32830;
constexpr int ID_PUPIL_SCALE = 32831;

} // namespace ocu::res
