// SPDX-License-Identifier: GPL-3.0-or-later
// The validation grade and its reply line.
#include "quality/validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ocu::quality {
namespace {

// Checks how a mean and a worst error become a grade, and how a set of target results becomes a
// summary, a reply line and file rows. The grade tests feed figures straight to grade(), with
// default, custom and stored limits. The summary test builds results with target(), runs
// summarize() and then reads the texts made from them. It changes one ValidationResult step by
// step, so each expected text depends on the steps before it.
struct GradeCase
{
    double mean, worst;
    Grade expected;
    const char* why;
};

class ValidationGrade : public ::testing::TestWithParam<GradeCase>
{
};

// The limits are exclusive: GOOD needs a mean below 0.5 and a worst below 1.0, FAIR a mean below
// 1.0 and a worst below 1.5, and both figures must pass.
TEST_P(ValidationGrade, FollowsTheDefaultLimits)
{
    const GradeCase& c = GetParam();
    EXPECT_EQ(grade(c.mean, c.worst, GradeThresholds{}), c.expected) << c.why;
}

// The NaN row guards the direction of the comparisons. NaN < limit is false, so a grade must be
// earned by being below a limit; rejecting on >= instead would let NaN through as GOOD.
INSTANTIATE_TEST_SUITE_P(
    Limits, ValidationGrade,
    ::testing::Values(GradeCase{0.43, 0.63, Grade::Good, "well inside both GOOD limits"},
                      GradeCase{0.5, 0.6, Grade::Fair, "a mean of exactly 0.5 is no longer GOOD"},
                      GradeCase{0.3, 1.0, Grade::Fair, "one bad target spoils GOOD"},
                      GradeCase{0.99, 1.49, Grade::Fair, "just inside FAIR"},
                      GradeCase{1.0, 1.2, Grade::Poor, "a mean of exactly 1.0 is POOR"},
                      GradeCase{0.4, 1.5, Grade::Poor, "a worst target of 1.5 is POOR"},
                      GradeCase{std::numeric_limits<double>::quiet_NaN(), 0.1, Grade::Poor,
                                "a figure that is no number never passes"}));

TEST(ValidationGrade, ThresholdsAreTheOperators)
{
    const GradeThresholds strict{0.25, 0.5, 0.5, 0.75};
    // The limits are in the order good mean, good worst, fair mean, fair worst. Here 0.43 misses
    // 0.25, but 0.43 < 0.5 and 0.63 < 0.75 give FAIR.
    EXPECT_EQ(grade(0.43, 0.63, strict), Grade::Fair);
    EXPECT_EQ(grade(0.2, 0.4, strict), Grade::Good);
    EXPECT_EQ(grade(0.6, 0.7, strict), Grade::Poor);

    Calibration_Parameter stored;
    stored.ValidationGoodMean = 0.25;
    stored.ValidationGoodWorst = 0.5;
    stored.ValidationFairMean = 0.5;
    stored.ValidationFairWorst = 0.75;
    const GradeThresholds fromSettings = gradeThresholds(stored);
    EXPECT_EQ(grade(0.43, 0.63, fromSettings), Grade::Fair) << "the settings' limits apply";
    EXPECT_EQ(grade(0.43, 0.63, gradeThresholds(Calibration_Parameter{})), Grade::Good)
        << "the default limits are the built-in ones";
}

TargetResult target(double h, double v, double offsetX, double offsetY)
{
    TargetResult t;
    t.targetX = h;
    t.targetY = v;
    t.taken = true;
    t.accuracy.samples = 100;
    t.accuracy.offsetX = offsetX;
    t.accuracy.offsetY = offsetY;
    t.accuracy.offset = std::hypot(offsetX, offsetY);
    return t;
}

TEST(ValidationSummary, MeanWorstGradeAndReplyLine)
{
    ValidationResult r;
    r.unit = Unit::ObjectDegrees;
    // The offsets have lengths 0.5, 0.2 and 0.3, so the mean is 0.333 and the worst 0.5, both
    // under the GOOD limits.
    r.targets = {target(-15, 0, 0.3, 0.4), target(15, 0, 0.0, 0.2), target(0, 15, -0.3, 0.0)};
    summarize(r, GradeThresholds{});
    EXPECT_NEAR(r.meanError, (0.5 + 0.2 + 0.3) / 3.0, 1e-12);
    EXPECT_NEAR(r.worstError, 0.5, 1e-12);
    EXPECT_EQ(r.grade, Grade::Good);
    EXPECT_EQ(r.targets[0].grade, Grade::Fair) << "a single 0.5 deg target is FAIR on its own";
    EXPECT_EQ(r.targets[1].grade, Grade::Good);
    EXPECT_EQ(validationReply(r), "validation_result GOOD mean=0.333 worst=0.500 unit=object_deg "
                                  "targets=3 missing=0 errors=0.500,0.200,0.300\n");

    // A target without a fixation is reported, never filled in, and the whole
    // validation cannot vouch for that part of the field.
    r.targets.push_back(TargetResult{});
    // Summarizing again works the figures out afresh; the mean is still 1.0 / 3, since the missing
    // target is not counted as a zero error.
    summarize(r, GradeThresholds{});
    EXPECT_EQ(r.taken, 3);
    EXPECT_EQ(r.missing, 1);
    EXPECT_NEAR(r.meanError, 1.0 / 3.0, 1e-12);
    EXPECT_EQ(r.grade, Grade::Poor);
    EXPECT_EQ(validationReply(r), "validation_result POOR mean=0.333 worst=0.500 unit=object_deg "
                                  "targets=4 missing=1 errors=0.500,0.200,0.300,none\n");

    // The file rows: one per target and a summary, every row as wide as the header.
    r.targets[0].startTime = 12.5;
    r.targets[0].endTime = 13.0;
    r.targets[0].firstFrameId = 1100;
    r.targets[0].lastFrameId = 1225;
    // The last two arguments are the run's start time and first frame, which the rows subtract:
    // 12.5 - 10.0 = 2.5 s and frame 1100 - 1000 = 100.
    const std::string rows = validationFileRows(r, 2, 10.0, 1000);
    auto fields = [](const std::string& line) {
        return static_cast<int>(std::count(line.begin(), line.end(), ',')) + 1;
    };
    const int width = fields(std::string(validationFileHeader()));
    EXPECT_EQ(width, 20);
    std::vector<std::string> lines;
    // The split relies on each row, the last one too, ending in a newline, so that at lands on
    // rows.size() after it.
    for (std::size_t at = 0; at < rows.size();) {
        const std::size_t end = rows.find('\n', at);
        lines.push_back(rows.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string& line : lines) {
        EXPECT_EQ(fields(line), width) << line;
    }
    EXPECT_EQ(lines[0].substr(0, 61),
              "2,1,-15.000000,0.000000,1,0.500000,0.500000,0.300000,0.400000");
    EXPECT_NE(lines[0].find(",2.500000,3.000000,100,225,FAIR,object_deg"), std::string::npos)
        << "times and frames from the run's first frame: " << lines[0];
    // Figures of a missing target are left empty, not written as 0, and the commas stay so that
    // the columns keep their places.
    EXPECT_EQ(lines[3], "2,4,0.000000,0.000000,0,,,,,,,,,,,,,,POOR,object_deg");
    EXPECT_EQ(lines[4], "2,summary,,,3,0.333333,0.500000,,,,,,,,,,,,POOR,object_deg");

    ValidationResult none;
    none.targets.resize(2);
    // With no target taken the mean is 0.0, not a division by zero. That figure alone would pass
    // as GOOD, so the missing targets must decide the grade.
    summarize(none, GradeThresholds{});
    EXPECT_EQ(none.grade, Grade::Poor);
    EXPECT_EQ(none.meanError, 0.0);
}

} // namespace
} // namespace ocu::quality
