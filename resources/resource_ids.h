// SPDX-License-Identifier: GPL-3.0-or-later
// Identifiers of the program's resources, menu commands and dialog controls.
#pragma once

namespace ocu::res {

// Strings.
constexpr int IDS_APP_TITLE = 103;
constexpr int IDC_OCUMETRA = 109; // window class name string, menu and accelerator table

// Icons.
constexpr int IDI_OCUMETRA = 107;
constexpr int IDI_SMALL = 108;
constexpr int IDR_MAINFRAME = 128; // shown in the About box

// Dialogs.
constexpr int IDD_ABOUTBOX = 103;
constexpr int IDD_CAMERA_SELECTION = 129;
constexpr int IDD_INPUT_REGION = 130;
constexpr int IDD_CAMERA_PARAMETERS = 131;
constexpr int IDD_OPTIONS = 132;
constexpr int IDD_OBJECT_MAP = 134;
constexpr int IDD_CALIBRATION = 135;
constexpr int IDD_DAC_SETTINGS = 136;

// Standard dialog buttons; a button with id IDOK or IDCANCEL ends a dialog by default.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Controls.
constexpr int IDC_CAMERA_LIST = 1000;
constexpr int IDC_STATUS_BAR = 10000;

// Menu commands.
constexpr int IDM_ABOUT = 104;
constexpr int IDM_EXIT = 105;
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
constexpr int ID_OUTPUT_AUTO = 32793;
constexpr int ID_OUTPUT_PUPIL_CENTER = 32794;
constexpr int ID_OUTPUT_CAMERA_ANGLE = 32795;
constexpr int ID_OUTPUT_OBJECT_ANGLE = 32796;
constexpr int ID_OPTIONS = 32800;
constexpr int ID_OBJECT_MAP = 32801;
constexpr int ID_PAUSE = 32802;
constexpr int ID_ESCAPE = 32804;
constexpr int ID_SPACE = 32805;

} // namespace ocu::res
