// SPDX-License-Identifier: GPL-3.0-or-later
// The views' arithmetic: time and value scales of the time line, the XY graph's axis
// scales with equal scaling, and where the main window's size puts the two graphs.
#include "views/view_scales.h"

#include <gtest/gtest.h>

namespace ocu {
namespace {

TEST(TimeScale, EightHundredPixelsShowTenSeconds)
{
    const TimeScale s = timeScale(800, 10.0);
    EXPECT_DOUBLE_EQ(s.minorStep, 0.1);
    EXPECT_EQ(s.minorPixels, 8);
    EXPECT_DOUBLE_EQ(s.pixelsPerSecond, 80.0);
    EXPECT_EQ(s.majorPixels, 80);
    EXPECT_NEAR(s.seconds, 10.0, 1e-9);

    const std::vector<TimeLabel> labels = timeLabels(s, 850);
    ASSERT_EQ(labels.size(), 11u);
    EXPECT_EQ(labels.front().text, "0");
    EXPECT_EQ(labels.front().x, 845);
    EXPECT_EQ(labels[1].text, "-1");
    EXPECT_EQ(labels[1].x, 765);
    EXPECT_EQ(labels.back().text, "-10");
    EXPECT_EQ(labels.back().x, 45);
}

TEST(TimeScale, NarrowerPlotsTakeLongerMinorSteps)
{
    struct Case
    {
        int width;
        double minor;
        int minorPixels;
        int majorPixels;
    };
    const Case cases[] = {
        {500, 0.1, 5, 50},  // 5 pixels is enough
        {499, 0.2, 9, 45},  // 0.1 s would give 4
        {200, 0.5, 10, 20}, // 0.2 s would give 4
        {90, 1.0, 9, 9},    // 0.5 s would give 4
        {40, 1.0, 4, 4},    // none reaches 5: one second stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const TimeScale s = timeScale(c.width, 10.0);
        EXPECT_DOUBLE_EQ(s.minorStep, c.minor);
        EXPECT_EQ(s.minorPixels, c.minorPixels);
        EXPECT_EQ(s.majorPixels, c.majorPixels);
    }
}

TEST(ValueScale, PupilBandExample)
{
    const ValueScale s = valueScale(100, 12.3, 14.1);
    EXPECT_DOUBLE_EQ(s.min, 12.0);
    EXPECT_DOUBLE_EQ(s.top, 14.5);
    EXPECT_DOUBLE_EQ(s.minor, 0.1);
    EXPECT_DOUBLE_EQ(s.major, 0.5);
    EXPECT_EQ(s.minorPixels, 4);
    EXPECT_DOUBLE_EQ(s.pixelsPerUnit, 40.0);
    EXPECT_EQ(valueToY(s, 300, 12.0), 300);
    EXPECT_EQ(valueToY(s, 300, 13.0), 260);
}

TEST(ValueScale, RangesWidenToTwoMajorSteps)
{
    struct Case
    {
        const char* name;
        double lo, hi;
        double min, top, minor;
    };
    const Case cases[] = {
        // Empty data (0, 0): one major step either side.
        {"no data", 0.0, 0.0, -0.5, 0.5, 0.1},
        // The fixed eye-open band.
        {"0 to 100", 0.0, 100.0, 0.0, 100.0, 5.0},
        // One value on a major line: a major step either side.
        {"all at 10", 10.0, 10.0, 9.5, 10.5, 0.1},
        // 0.1 would give 2 pixels per minor step over -7.5..-3.0.
        {"negative range", -7.2, -3.1, -8.0, -3.0, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ValueScale s = valueScale(100, c.lo, c.hi);
        EXPECT_NEAR(s.min, c.min, 1e-9);
        EXPECT_NEAR(s.top, c.top, 1e-9);
        EXPECT_DOUBLE_EQ(s.minor, c.minor);
        EXPECT_GT(s.minorPixels, 3);
        EXPECT_LE(s.min, c.lo);
        EXPECT_GE(s.top, c.hi);
    }
}

TEST(ValueScale, GazeBandsShareTheWiderScale)
{
    ValueScale h = valueScale(100, 0.0, 40.0);  // 0..40 in steps of 2 / 10
    ValueScale v = valueScale(100, 12.3, 14.1); // 12.0..14.5
    shareValueScale(h, v);
    EXPECT_DOUBLE_EQ(v.pixelsPerUnit, h.pixelsPerUnit);
    EXPECT_DOUBLE_EQ(v.major, h.major);
    EXPECT_DOUBLE_EQ(v.minor, h.minor);
    EXPECT_DOUBLE_EQ(h.min, 0.0);
    EXPECT_DOUBLE_EQ(v.min, 10.0) << "its own minimum lowered to a multiple of 10";

    // The other way round: the second band is the wider one.
    ValueScale narrow = valueScale(100, 3.3, 3.4);
    ValueScale wide = valueScale(100, -40.0, 0.0);
    shareValueScale(narrow, wide);
    EXPECT_DOUBLE_EQ(narrow.pixelsPerUnit, wide.pixelsPerUnit);
    EXPECT_DOUBLE_EQ(narrow.min, 0.0);
    EXPECT_DOUBLE_EQ(wide.min, -40.0);
}

TEST(AxisScale, ExamplesOfTheXYGraph)
{
    const AxisScale same = axisScale(10.0, 10.0, 245);
    EXPECT_DOUBLE_EQ(same.min, 9.5);
    EXPECT_DOUBLE_EQ(same.span, 1.0);
    EXPECT_DOUBLE_EQ(same.minor, 0.1);
    EXPECT_DOUBLE_EQ(same.major, 0.5);
    EXPECT_EQ(same.pixelsPerMinor, 24);
    EXPECT_EQ(same.pixelsPerMajor, 120);
    EXPECT_NEAR(same.pixelsPerUnit, 240.0, 1e-9);

    const AxisScale spread = axisScale(-20.0, 20.0, 245);
    EXPECT_DOUBLE_EQ(spread.min, -20.0);
    EXPECT_DOUBLE_EQ(spread.span, 40.0);
    EXPECT_DOUBLE_EQ(spread.minor, 2.0);
    EXPECT_DOUBLE_EQ(spread.major, 10.0);
    EXPECT_EQ(spread.pixelsPerMinor, 12);
    EXPECT_EQ(spread.length, 245);
}

TEST(AxisScale, EqualScalesTakeTheLargerSpan)
{
    AxisScale x = axisScale(-20.0, 20.0, 245);
    AxisScale y = axisScale(3.0, 4.0, 245);
    equaliseScales(x, y);
    EXPECT_DOUBLE_EQ(y.pixelsPerUnit, x.pixelsPerUnit);
    EXPECT_DOUBLE_EQ(y.span, 40.0);
    EXPECT_DOUBLE_EQ(y.major, 10.0);
    EXPECT_DOUBLE_EQ(y.min, 0.0) << "3 lowered to a multiple of 10";
    EXPECT_DOUBLE_EQ(x.min, -20.0);

    AxisScale a = axisScale(0.0, 1.0, 245);
    AxisScale b = axisScale(-37.0, 12.0, 245);
    equaliseScales(a, b);
    EXPECT_DOUBLE_EQ(a.pixelsPerUnit, b.pixelsPerUnit);
    EXPECT_DOUBLE_EQ(a.min, 0.0);
}

TEST(MajorLine, MultiplesWithinATenThousandth)
{
    EXPECT_TRUE(onMajorLine(12.5, 0.5));
    EXPECT_TRUE(onMajorLine(-12.5, 0.5));
    EXPECT_TRUE(onMajorLine(0.0, 0.5));
    EXPECT_TRUE(onMajorLine(12.0 + 7 * 0.1 - 0.2, 0.5)) << "sums of minor steps";
    EXPECT_FALSE(onMajorLine(12.1, 0.5));
    EXPECT_FALSE(onMajorLine(-0.3, 0.5));
}

TEST(Placement, TimeLineRightOfTheCameraViewOrHidden)
{
    // A 642-pixel camera view (640 plus border) in a 1280-wide window.
    ViewPlacement p = timeLinePlacement(1280, 878, 642);
    EXPECT_TRUE(p.visible);
    EXPECT_EQ(p.x, 652);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.width, 628);
    EXPECT_EQ(p.height, 856);
    // A small camera view: the time line starts at 490.
    p = timeLinePlacement(1280, 878, 162);
    EXPECT_EQ(p.x, 490);
    // 256 pixels are enough, 255 are not.
    EXPECT_TRUE(timeLinePlacement(652 + 256, 878, 642).visible);
    EXPECT_FALSE(timeLinePlacement(652 + 255, 878, 642).visible);
    // A 1440-wide camera view leaves nothing in a 1280 window.
    EXPECT_FALSE(timeLinePlacement(1280, 878, 1442).visible);
}

TEST(Placement, XYGraphBelowTheCameraViewOrHidden)
{
    // 482 + 32 + 480 = 994: the least height that shows it.
    EXPECT_FALSE(xyGraphPlacement(993, 642, 482).visible);
    ViewPlacement p = xyGraphPlacement(994, 642, 482);
    EXPECT_TRUE(p.visible);
    EXPECT_EQ(p.width, 480);
    EXPECT_EQ(p.height, 480);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 994 - 480 - 22);
    // More room: the side is limited to the camera view's width (at least 480).
    p = xyGraphPlacement(1400, 642, 482);
    EXPECT_EQ(p.width, 642);
    EXPECT_EQ(p.y, 1400 - 642 - 22);
    p = xyGraphPlacement(1400, 162, 122);
    EXPECT_EQ(p.width, 480);
}

} // namespace
} // namespace ocu
