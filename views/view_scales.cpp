// SPDX-License-Identifier: GPL-3.0-or-later
// Scales and placements of the views.
#include "views/view_scales.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace ocu {

namespace {

// The value axes try these minor steps in turn; the major step is five of them.
constexpr std::array<double, 15> kMinorSteps = {0.1, 0.2, 0.5, 1,   2,    5,    10,  20,
                                                50,  100, 200, 500, 1000, 2000, 5000};

// Guards the tick arithmetic against values no axis can show.
double finiteOr0(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// The largest multiple of `step` not above `value`; the small allowance keeps a value
// that is a multiple except for rounding (0.3 / 0.1) on its own multiple.
double floorToMultiple(double value, double step)
{
    return std::floor(value / step + 1e-9) * step;
}

} // namespace

TimeScale timeScale(int plotWidth, double spanSeconds)
{
    TimeScale s;
    // Written as a negation so that a nan span is caught too. The default scale has majorPixels 0,
    // for which timeLabels() returns no labels.
    if (plotWidth <= 0 || !(spanSeconds > 0.0)) {
        return s;
    }
    const double a = plotWidth;
    constexpr std::array<double, 4> kSteps = {0.1, 0.2, 0.5, 1.0};
    for (double v : kSteps) {
        // Takes the first step at least 5 pixels wide, or 1 second if none is. For 600 pixels and
        // 60 seconds the steps give 1, 2 and then 5 pixels, so 0.5 seconds is chosen.
        const int c = static_cast<int>(std::floor(a * v / spanSeconds + 0.0001));
        s.minorStep = v;
        s.minorPixels = c;
        if (c >= 5) {
            break;
        }
    }
    const double v = s.minorStep;
    s.pixelsPerSecond = s.minorPixels / v;
    // Built from the rounded minor step, so that minor ticks fall exactly on the major ones: 5
    // pixels per 0.5 seconds make 10 per second.
    s.majorPixels = s.minorPixels * static_cast<int>(std::floor(1.0 / v + 0.0001));
    // Rounding the pixels down can make the plot hold more than the span asked for: 610 pixels at
    // 10 per second hold 61 seconds.
    s.seconds = s.pixelsPerSecond > 0.0 ? a / s.pixelsPerSecond : 0.0;
    return s;
}

std::vector<TimeLabel> timeLabels(const TimeScale& scale, int plotRight)
{
    std::vector<TimeLabel> labels;
    if (scale.majorPixels <= 0) {
        return labels;
    }
    const int whole = static_cast<int>(std::floor(scale.seconds + 1e-6));
    labels.reserve(static_cast<std::size_t>(whole) + 1);
    for (int k = 0; k <= whole; ++k) {
        char text[16];
        if (k == 0) {
            std::snprintf(text, sizeof text, "0");
        } else {
            std::snprintf(text, sizeof text, "-%d", k);
        }
        labels.push_back({plotRight - k * scale.majorPixels - 5, text});
    }
    return labels;
}

ValueScale valueScale(int bandHeight, double lo, double hi)
{
    lo = finiteOr0(lo);
    hi = finiteOr0(hi);
    ValueScale s;
    for (double v : kMinorSteps) {
        const double d = 5.0 * v;
        double top = std::ceil(hi / d) * d;
        while (hi > top) {
            top += d;
        }
        // Rounds up first and then steps down until lo is covered: 0.7 with a major step of 0.5
        // goes to 1.0 and then to 0.5.
        double bottom = std::ceil(lo / d) * d;
        while (lo < bottom) {
            bottom -= d;
        }
        // Equal lo and hi on a multiple leave no range, which would make the division below one by
        // zero. Data flat at 1.0 gets 0.5 to 1.5.
        if (top - bottom < d) {
            top += d;
            bottom -= d;
        }
        // An axis of a single major step gets a second one on the side where the data lies nearer
        // the edge. Data from 0.2 to 0.4 on 0 to 0.5 extends the top to 1.0; a tie extends the
        // bottom.
        if (top - bottom < 2.0 * d) {
            if (std::fabs(bottom - lo) > std::fabs(top - hi)) {
                top += d;
            } else {
                bottom -= d;
            }
        }
        const int c = static_cast<int>(std::floor(bandHeight * v / (top - bottom) + 0.0001));
        s.min = bottom;
        s.top = top;
        s.minor = v;
        s.major = d;
        s.minorPixels = c;
        s.pixelsPerUnit = c / v;
        // If no step reaches 4 pixels, the last and coarsest one stays in s.
        if (c > 3) {
            break;
        }
    }
    return s;
}

void shareValueScale(ValueScale& first, ValueScale& second)
{
    const bool firstWider = first.top - first.min > second.top - second.min;
    const ValueScale& shared = firstWider ? first : second;
    ValueScale& other = firstWider ? second : first;
    // Saved first, because the assignment below overwrites it.
    const double ownMin = other.min;
    other = shared;
    other.min = floorToMultiple(ownMin, shared.major);
    // A band starting at 2.5 that takes over a scale from -10 to 10 with major step 5 runs from 0
    // to 20.
    other.top = other.min + (shared.top - shared.min);
}

AxisScale axisScale(double lo, double hi, std::int32_t length)
{
    lo = finiteOr0(lo);
    hi = finiteOr0(hi);
    AxisScale a;
    a.length = length;
    for (double s : kMinorSteps) {
        const double m = 5.0 * s;
        // The allowance mirrors the one in floorToMultiple(): a maximum that is a multiple except
        // for rounding does not gain an extra major step.
        double top = std::ceil(hi / m - 1e-9) * m;
        double bottom = floorToMultiple(lo, m);
        if (top == bottom) {
            top += m;
            bottom -= m;
        }
        if (top - bottom < 2.0 * m) {
            if (std::fabs(bottom - lo) > std::fabs(top - hi)) {
                top += m;
            } else {
                bottom -= m;
            }
        }
        a.min = bottom;
        a.span = top - bottom;
        a.minor = s;
        a.major = m;
        // The cast cuts to whole pixels. For -10 to 10 on 300 pixels the steps 0.1, 0.2, 0.5 and 1
        // give 1, 3, 7 and 15, so step 1 is the first above 10 and is kept.
        a.pixelsPerMinor = static_cast<std::int32_t>(length * s / a.span + 0.0001);
        a.pixelsPerMajor = 5 * a.pixelsPerMinor;
        a.pixelsPerUnit = a.pixelsPerMinor / s;
        if (a.pixelsPerMinor > 10) {
            break;
        }
    }
    return a;
}

void equaliseScales(AxisScale& x, AxisScale& y)
{
    const bool xKeeps = x.span >= y.span;
    const AxisScale& kept = xKeeps ? x : y;
    AxisScale& other = xKeeps ? y : x;
    const double ownMin = other.min;
    // Copies every member, the plot length included, so afterwards the axes differ only in their
    // minimum.
    other = kept;
    other.min = floorToMultiple(ownMin, kept.major);
}

bool onMajorLine(double value, double step)
{
    const double a = std::fabs(value);
    // For -1.5 and step 0.5 the difference is 0 and the value is on a line; for 1.6 it is 0.1 and
    // it is not.
    return std::fabs(std::floor(a / step + 0.0001) * step - a) < 0.0001;
}

ViewPlacement timeLinePlacement(int mainWidth, int mainHeight, int cameraWidth)
{
    ViewPlacement p;
    p.x = cameraWidth + 10 < 480 ? 490 : cameraWidth + 10;
    p.width = mainWidth - p.x;
    p.height = mainHeight - 22;
    // The position and size are filled in even when the view is too narrow to be shown.
    p.visible = p.width >= 256;
    return p;
}

ViewPlacement xyGraphPlacement(int mainHeight, int cameraWidth, int cameraHeight)
{
    ViewPlacement p;
    // The 32 pixels are the 22 kept free at the bottom and a gap of 10 under the camera view. A
    // main height of 1000 with a 640 x 400 camera view gives a side of 568 and y = 410.
    int side = mainHeight - cameraHeight - 32;
    if (side < 480) {
        return p;
    }
    // The graph grows no wider than the camera view above it, but a narrow camera view does not
    // push it below 480.
    side = std::min(side, std::max(cameraWidth, 480));
    p.visible = true;
    p.x = 0;
    p.y = mainHeight - side - 22;
    p.width = side;
    p.height = side;
    return p;
}

} // namespace ocu
