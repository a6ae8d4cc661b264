// SPDX-License-Identifier: GPL-3.0-or-later
#include "quality/validation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ocu::quality {
namespace {

// Grades a validation from its targets' offset errors and turns the result into text. summarize
// goes first: it reads each target's taken flag and offset, then stores the per-target grades, the
// counts, the mean and worst error and the overall grade in the result. validationReply and
// validationFileRows only read those stored values, so calling them before summarize writes stale
// or default ones. Both name the unit through unitToken, which falls back to "pixel" for a value
// outside the enumerators.
const char* unitToken(Unit unit)
{
    switch (unit) {
    case Unit::Pixels:
        return "pixel";
    case Unit::CameraDegrees:
        return "camera_deg";
    case Unit::ObjectDegrees:
        return "object_deg";
    }
    return "pixel";
}

// snprintf never writes past the 64 bytes and always ends the text, so a very large value is cut
// short rather than overrunning the buffer.
std::string fixed3(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

const char* gradeName(Grade g)
{
    switch (g) {
    case Grade::Good:
        return "GOOD";
    case Grade::Fair:
        return "FAIR";
    case Grade::Poor:
        return "POOR";
    }
    return "POOR";
}

GradeThresholds gradeThresholds(const Calibration_Parameter& calibration)
{
    // The braces fill GradeThresholds by position, so this order must follow its fields:
    // reordering them there would swap limits without a compile error.
    return {calibration.ValidationGoodMean, calibration.ValidationGoodWorst,
            calibration.ValidationFairMean, calibration.ValidationFairWorst};
}

Grade grade(double meanError, double worstError, const GradeThresholds& limits)
{
    if (meanError < limits.goodMean && worstError < limits.goodWorst) {
        return Grade::Good;
    }
    // With the default limits, mean 0.4 and worst 1.2 miss GOOD on the worst error alone and land
    // here as FAIR; a worst of 1.6 would make them POOR.
    if (meanError < limits.fairMean && worstError < limits.fairWorst) {
        return Grade::Fair;
    }
    return Grade::Poor; // also NaN, which fails every comparison
}

void summarize(ValidationResult& result, const GradeThresholds& limits)
{
    // Starting from zero lets the same result be summarized again after its targets change.
    result.taken = 0;
    result.missing = 0;
    result.meanError = 0.0;
    result.worstError = 0.0;
    double sum = 0.0;
    for (TargetResult& t : result.targets) {
        if (!t.taken) {
            t.grade = Grade::Poor;
            ++result.missing;
            continue;
        }
        const double e = t.accuracy.offset;
        // One error serves as both mean and worst, so the smaller limit of each pair decides: by
        // default 0.7 is FAIR and 1.2 is POOR.
        t.grade = grade(e, e, limits);
        sum += e;
        // A NaN error leaves the worst error as it was, because std::max keeps its first argument
        // then, but it turns the sum and so the mean into NaN, which grades POOR.
        result.worstError = std::max(result.worstError, e);
        ++result.taken;
    }
    // With no target taken the mean stays 0.0, so a zero mean alone does not show a good result;
    // the grade is POOR.
    if (result.taken > 0) {
        result.meanError = sum / static_cast<double>(result.taken);
    }
    result.grade = result.taken > 0 && result.missing == 0
                       ? grade(result.meanError, result.worstError, limits)
                       : Grade::Poor;
}

std::string validationReply(const ValidationResult& result)
{
    std::string line = "validation_result ";
    line += gradeName(result.grade);
    line += " mean=" + fixed3(result.meanError);
    line += " worst=" + fixed3(result.worstError);
    line += " unit=";
    line += unitToken(result.unit);
    line += " targets=" + std::to_string(result.targets.size());
    line += " missing=" + std::to_string(result.missing);
    line += " errors=";
    for (std::size_t i = 0; i < result.targets.size(); ++i) {
        const TargetResult& t = result.targets[i];
        if (i > 0) {
            line += ',';
        }
        line += t.taken ? fixed3(t.accuracy.offset) : std::string("none");
    }
    line += '\n';
    return line;
}

std::string_view validationFileHeader()
{
    // The column order is shared with validationFileRows, which must write the same twenty fields.
    return "validation,target,h,v,fixation,error,worst,offset_h,offset_v,rms_s2s,std,bcea,"
           "data_loss,samples,start_time,end_time,first_frame,last_frame,grade,unit\n";
}

std::string validationFileRows(const ValidationResult& result, int number, double firstTimeSeconds,
                               std::int64_t firstFrameId)
{
    auto f6 = [](double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", value);
        return std::string(text);
    };
    const std::string unit = unitToken(result.unit);
    const std::string prefix = std::to_string(number) + ",";
    std::string rows;
    // Errors, grades and angles stay in target order, and a target without fixation still writes
    // its angle and grade.
    for (std::size_t i = 0; i < result.targets.size(); ++i) {
        const TargetResult& t = result.targets[i];
        rows += prefix + std::to_string(i + 1) + "," + f6(t.targetX) + "," + f6(t.targetY) + ",";
        if (!t.taken) {
            rows += "0,,,,,,,,,,,,,,";
        } else {
            const Precision& p = t.figures.precision;
            // A single target has one error, so the error and worst columns repeat it.
            rows += "1," + f6(t.accuracy.offset) + "," + f6(t.accuracy.offset) + "," +
                    f6(t.accuracy.offsetX) + "," + f6(t.accuracy.offsetY) + "," + f6(p.rmsS2S) +
                    "," + f6(p.std) + "," + f6(p.bcea) + "," + f6(t.figures.dataLoss) + "," +
                    std::to_string(t.figures.validSamples) + "," +
                    f6(t.startTime - firstTimeSeconds) + "," + f6(t.endTime - firstTimeSeconds) +
                    "," + std::to_string(t.firstFrameId - firstFrameId) + "," +
                    std::to_string(t.lastFrameId - firstFrameId) + ",";
        }
        rows += std::string(gradeName(t.grade)) + "," + unit + "\n";
    }
    rows += prefix + "summary,,," + std::to_string(result.taken) + "," + f6(result.meanError) +
            "," + f6(result.worstError) + ",,,,,,,,,,,," + gradeName(result.grade) + "," + unit +
            "\n";
    return rows;
}

} // namespace ocu::quality
