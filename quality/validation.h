// SPDX-License-Identifier: GPL-3.0-or-later
// Validation of a calibration: each target's fixation compared with the target's
// angle, the per-target and overall figures and the GOOD / FAIR / POOR grade.
#pragma once

#include "quality/quality_figures.h"
#include "settings/settings_groups.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ocu::quality {

enum class Grade : int {
    Good = 0,
    Fair = 1,
    Poor = 2,
};

// "GOOD", "FAIR", "POOR".
const char* gradeName(Grade grade);

// The grade's limits, degrees (strict: a mean of exactly goodMean is no longer GOOD).
struct GradeThresholds
{
    double goodMean = 0.5;
    double goodWorst = 1.0;
    double fairMean = 1.0;
    double fairWorst = 1.5;
};

// The limits stored in the calibration settings.
GradeThresholds gradeThresholds(const Calibration_Parameter& calibration);

// GOOD when mean < goodMean and worst < goodWorst, else FAIR when mean < fairMean and
// worst < fairWorst, else POOR. Values that are not numbers grade POOR.
Grade grade(double meanError, double worstError, const GradeThresholds& limits);

// One target of a validation.
struct TargetResult
{
    double targetX = 0.0; // the target's angle (h, v), in the unit
    double targetY = 0.0;
    bool taken = false; // a fixation was found for it in time
    // The fixation, when taken: history indices (inclusive) and seconds of camera time.
    std::int64_t startIndex = 0;
    std::int64_t endIndex = 0;
    double startTime = 0.0;
    double endTime = 0.0;
    std::int64_t firstFrameId = 0; // camera frame ids of its first and last sample
    std::int64_t lastFrameId = 0;
    Accuracy accuracy;
    StretchFigures figures;
    Grade grade = Grade::Poor; // of this target alone (its error as mean and worst)
};

struct ValidationResult
{
    Unit unit = Unit::Pixels;
    std::vector<TargetResult> targets;
    std::int32_t taken = 0;
    std::int32_t missing = 0;
    double meanError = 0.0; // over the taken targets
    double worstError = 0.0;
    // POOR when a target got no fixation: a validation with a hole cannot vouch for
    // that part of the field.
    Grade grade = Grade::Poor;
};

// Sets each target's grade and the summary from the targets' accuracy.
void summarize(ValidationResult& result, const GradeThresholds& limits);

// The one reply line of a validation driven over the network, line feed included:
// "validation_result GRADE mean=M worst=W unit=U targets=N missing=K errors=E1,E2,..."
// with errors in degrees (or pixels) to 3 decimals, "none" for a target without fixation.
std::string validationReply(const ValidationResult& result);

// The header line of the validation file HHMMSSval.csv, line break included:
// "validation,target,h,v,fixation,error,worst,offset_h,offset_v,rms_s2s,std,bcea,
//  data_loss,samples,start_time,end_time,first_frame,last_frame,grade,unit".
std::string_view validationFileHeader();

// The rows of one validation in that file: one per target (target 1, 2, ...; fixation 1
// or 0; a target without fixation leaves its figures empty), then the summary row (target
// "summary", fixation = targets taken, error = mean, worst = worst, the overall grade).
// `number` counts the run's accepted validations from 1. Times and frames are relative to
// the run's first frame, as in the gaze data file: start_time = camera seconds minus
// `firstTimeSeconds`, first_frame = camera frame id minus `firstFrameId`. Numbers in fixed
// notation with 6 decimals.
std::string validationFileRows(const ValidationResult& result, int number, double firstTimeSeconds,
                               std::int64_t firstFrameId);

} // namespace ocu::quality
