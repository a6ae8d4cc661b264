// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing helpers the views share: their fixed-pitch fonts and lines and rectangles that
// leave out their last pixel row and column, so that the views' pixel rules hold.
#pragma once

#include <initializer_list>

#include <QColor>
#include <QFont>

class QPainter;

namespace ocu {

namespace platform {
class Window;
} // namespace platform

// The main window's client height as the views' layout rules count it: the status bar
// is a child of the client area there, and the rules leave it 22 pixels at the bottom.
// Here the status bar lies outside the client area, so those pixels are added back.
constexpr int kStatusBarAllowance = 22;
int layoutHeight(const platform::Window& mainWindow);

// The views' fixed-pitch font of cell height 14: the first installed of `families`,
// else the system's fixed-pitch font, 12 pixels to the em, so that a "%5.1f" label fits
// in the 40 pixels left of a plot.
QFont viewFont(std::initializer_list<const char*> families);

// The colours the time line and the XY graph share.
namespace palette {
inline const QColor kBackground(240, 240, 240);
inline const QColor kBlack(0, 0, 0);
inline const QColor kMinorGrid(230, 230, 230);
inline const QColor kMajorGrid(200, 200, 230);
inline const QColor kRed(255, 0, 0);
} // namespace palette

// A pixel offset truncated toward zero, clamped to +-1e7 first so that the conversion
// stays defined (an infinity goes to the clamp of its sign, nan to -1e7).
int truncPixels(double v);

// A line from (x0, y0) to (x1, y1) with the painter's pen; a horizontal or vertical line
// leaves out its end point.
void halfOpenLine(QPainter& p, int x0, int y0, int x1, int y1);

// The outline of the rectangle left..right - 1, top..bottom - 1 with the painter's pen
// and brush; nothing when it is empty.
void halfOpenRectangle(QPainter& p, int left, int top, int right, int bottom);

} // namespace ocu
