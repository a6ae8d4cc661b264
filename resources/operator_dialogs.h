// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's dialogs while tracking: Options (132), Object map (134), Calibration
// (135) and Pupil scale (137), with the ids of their controls.
#pragma once

#include "resources/resource_types.h"

#include <vector>

namespace ocu {

namespace res {

// Options (132).
constexpr int IDC_OPTIONS_TOP_FITTING = 1029;
constexpr int IDC_OPTIONS_BOTTOM_FITTING = 1030;
constexpr int IDC_OPTIONS_EDGE_GLEANING = 1031;
constexpr int IDC_OPTIONS_THRESHOLD = 1032;
constexpr int IDC_OPTIONS_REFLECTION_THRESHOLD = 1033;
constexpr int IDC_OPTIONS_PERMISSIVE_ANGLE = 1034;
constexpr int IDC_OPTIONS_PERMISSIVE_LENGTH = 1035;
constexpr int IDC_OPTIONS_SEARCH_EDGE = 1036;
// The labels 1037 to 1041 follow the order of the track bars 1032 to 1036, each five above its
// bar: 1034 goes with 1039. The other labels do not keep this distance.
constexpr int IDC_OPTIONS_THRESHOLD_LABEL = 1037;
constexpr int IDC_OPTIONS_REFLECTION_THRESHOLD_LABEL = 1038;
constexpr int IDC_OPTIONS_PERMISSIVE_ANGLE_LABEL = 1039;
constexpr int IDC_OPTIONS_PERMISSIVE_LENGTH_LABEL = 1040;
constexpr int IDC_OPTIONS_SEARCH_EDGE_LABEL = 1041;
constexpr int IDC_OPTIONS_MEDIAN = 1042;
constexpr int IDC_OPTIONS_MOVING_AVERAGE = 1043;
constexpr int IDC_OPTIONS_PASSIVE_SD = 1044;
constexpr int IDC_OPTIONS_FIXATION_PIXEL = 1045;
// The three noise reduction choices have consecutive ids, in the order in which the dialog lists
// them.
constexpr int IDC_OPTIONS_NR_NONE = 1046;
constexpr int IDC_OPTIONS_NR_MEDIAN = 1047;
constexpr int IDC_OPTIONS_NR_MOVING_AVERAGE = 1048;
constexpr int IDC_OPTIONS_METHOD = 1049;
// From here to 1055 the values also occur among the object map's edits, which start at 1050. An id
// is therefore unique only within its dialog, and a lookup has to start from the right one.
constexpr int IDC_OPTIONS_FIXATION_ANGLE = 1050;
constexpr int IDC_OPTIONS_FIXATION_DURATION = 1051;
constexpr int IDC_OPTIONS_BLINK_THRESHOLD = 1052;
constexpr int IDC_OPTIONS_MOVING_ROI = 1053;
constexpr int IDC_OPTIONS_BLINK_THRESHOLD_LABEL = 1054;
constexpr int IDC_OPTIONS_PREVIOUS_IMAGE = 1055;
// Outside the run above, because 1056 to 1094 belong to the object map's edits.
constexpr int IDC_OPTIONS_SMALL_PUPIL = 1147;
constexpr int IDC_OPTIONS_SAVE = 1097;
constexpr int IDC_OPTIONS_SAVE_DEV = 1098;
constexpr int IDC_OPTIONS_FIXATION_PIXEL_LABEL = 1099;
constexpr int IDC_OPTIONS_FIXATION_ANGLE_LABEL = 1100;
constexpr int IDC_OPTIONS_FIXATION_DURATION_LABEL = 1101;
constexpr int IDC_OPTIONS_PASSIVE_SD_LABEL = 1102;
constexpr int IDC_OPTIONS_FLIP_H = 1107;
constexpr int IDC_OPTIONS_FLIP_V = 1108;
// The validation grade's four limits, each a track bar with its label.
constexpr int IDC_OPTIONS_VALID_GOOD_MEAN = 1150;
// In this block each label's id is its track bar's plus one, so 1150 pairs with 1151.
constexpr int IDC_OPTIONS_VALID_GOOD_MEAN_LABEL = 1151;
constexpr int IDC_OPTIONS_VALID_GOOD_WORST = 1152;
constexpr int IDC_OPTIONS_VALID_GOOD_WORST_LABEL = 1153;
constexpr int IDC_OPTIONS_VALID_FAIR_MEAN = 1154;
constexpr int IDC_OPTIONS_VALID_FAIR_MEAN_LABEL = 1155;
constexpr int IDC_OPTIONS_VALID_FAIR_WORST = 1156;
constexpr int IDC_OPTIONS_VALID_FAIR_WORST_LABEL = 1157;
constexpr int IDC_OPTIONS_HISTORY_MEMORY = 1158;
constexpr int IDC_OPTIONS_HISTORY_MEMORY_LABEL = 1159;

// Object map (134): edit 1050 + 5k + column for row k (0-based), columns objx, objy,
// objz, objax, objay.
constexpr int IDC_OBJMAP_FIRST_EDIT = 1050;
// First id after the 45 edits, whose last one is 1050 + 5 * 8 + 4 = 1094. Another row or column of
// edits would run into this id and the next, so both would have to move first.
constexpr int IDC_OBJMAP_POSITION = 1095;
constexpr int IDC_OBJMAP_ANGLE = 1096;

// Calibration (135).
constexpr int IDC_CALIB_PICTURE = 1103;
constexpr int IDC_CALIB_SELECTION_TEXT = 1104;
constexpr int IDC_CALIB_TARGET_TEXT = 1105;
constexpr int IDC_CALIB_TARGET = 1106;

// Pupil scale (137).
constexpr int IDC_PUPIL_SCALE_CURRENT = 1160;
constexpr int IDC_PUPIL_SCALE_DIAMETER = 1161;
constexpr int IDC_PUPIL_SCALE_MEASURE = 1162;
constexpr int IDC_PUPIL_SCALE_RESULT = 1163;
// The highest control id in this header; a new control can continue from 1165.
constexpr int IDC_PUPIL_SCALE_EYE_MODEL = 1164;

} // namespace res

// The templates, for the resource tables.
std::vector<DialogTemplate> operatorDialogTemplates();

} // namespace ocu
