// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of the views, apart from any drawing: the time line's time and value
// scales, the XY graph's axis scales, where the main window's size puts the time line
// and the XY graph, and the plot area the two graphs share. No Qt.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ocu {

// The time axis of the time line for a plot `plotWidth` pixels wide showing
// `spanSeconds`.
struct TimeScale
{
    double minorStep = 1.0;       // seconds between minor ticks
    int minorPixels = 0;          // pixels between minor ticks
    double pixelsPerSecond = 0.0; // minorPixels / minorStep
    int majorPixels = 0;          // pixels between major ticks (one second)
    double seconds = 0.0;         // seconds that fit on the plot
};
TimeScale timeScale(int plotWidth, double spanSeconds);

// One time label under the last band: its text and left x.
struct TimeLabel
{
    int x = 0;
    std::string text;
};
// "0" at plotRight - 5, then "-1", "-2", ... at each further major tick to the left, up
// to the whole seconds on the plot.
std::vector<TimeLabel> timeLabels(const TimeScale& scale, int plotRight);

// The value axis of one band of the time line.
struct ValueScale
{
    double min = 0.0; // axis minimum (the band's bottom edge)
    double top = 0.0; // axis maximum
    double pixelsPerUnit = 0.0;
    double minor = 0.1;
    double major = 0.5;
    int minorPixels = 0;
};
// The scale for data in [lo, hi] on a band `bandHeight` pixels high.
ValueScale valueScale(int bandHeight, double lo, double hi);
// The two gaze bands share one scale: the one with the larger range (the second on a
// tie) is used for both; the other keeps its own minimum, lowered to a multiple of the
// shared major step.
void shareValueScale(ValueScale& first, ValueScale& second);

// The y of `value` in a band whose bottom edge is `bandBottom`. Inline: the time line
// maps every sample of every band through it on each tick.
inline int valueToY(const ValueScale& scale, int bandBottom, double value)
{
    // Clamped before the conversion: a wild value draws at the band's limits anyway. The
    // allowance keeps a value on a grid step (12.0 + 0.1) on its pixel despite rounding.
    double offset = (value - scale.min) * scale.pixelsPerUnit + 1e-7;
    offset = std::isfinite(offset) ? std::clamp(offset, -1e6, 1e6) : 0.0;
    return bandBottom - static_cast<int>(offset);
}

// The XY graph's scale of one axis; the members in the stored order.
struct AxisScale
{
    double span = 0.0; // axis maximum - minimum
    double major = 0.0;
    double minor = 0.0;
    double pixelsPerUnit = 0.0;
    double min = 0.0;
    std::int32_t length = 0; // plot length in pixels
    std::int32_t pixelsPerMajor = 0;
    std::int32_t pixelsPerMinor = 0;
};
AxisScale axisScale(double lo, double hi, std::int32_t length);
// Equal scales on both axes: the one with the larger span keeps its scale; the other
// takes it too, with its own minimum lowered to a multiple of the shared major step.
void equaliseScales(AxisScale& x, AxisScale& y);

// |floor(|value| / step + 0.0001) * step - |value|| < 0.0001: the grid's test for a
// value on a major line.
bool onMajorLine(double value, double step);

// Where a child view goes in the main window's client area (outer rectangle).
struct ViewPlacement
{
    bool visible = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// The time line right of a camera view `cameraWidth` pixels wide (outer width), in a
// main client area of mainWidth x mainHeight.
ViewPlacement timeLinePlacement(int mainWidth, int mainHeight, int cameraWidth);
// The square XY graph below a camera view of cameraWidth x cameraHeight (outer size).
ViewPlacement xyGraphPlacement(int mainHeight, int cameraWidth, int cameraHeight);

// A rectangle of a view's pixels by its four edges.
struct PixelEdges
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// What the last redraw of a graph view (the time line, the XY graph) used of its client
// area, and its plot rectangle; the view sets them when it lays itself out.
class PlotArea
{
public:
    int clientWidthUsed() const { return usedWidth; }
    int clientHeightUsed() const { return usedHeight; }
    int plotLeft() const { return plot.left; }
    int plotTop() const { return plot.top; }
    int plotRight() const { return plot.right; }
    int plotBottom() const { return plot.bottom; }

protected:
    int usedWidth = 0;
    int usedHeight = 0;
    PixelEdges plot;
};

} // namespace ocu
