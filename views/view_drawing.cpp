// SPDX-License-Identifier: GPL-3.0-or-later
// Fonts, lines and rectangles of the views.
#include "views/view_drawing.h"

#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QString>
#include <QStringList>

namespace ocu {

int layoutHeight(const platform::Window& mainWindow)
{
    return mainWindow.clientHeight() + kStatusBarAllowance;
}

QFont viewFont(std::initializer_list<const char*> families)
{
    QStringList names;
    for (const char* f : families) {
        names << QString::fromLatin1(f);
    }
    // Tried after the caller's families, in this order. The style hint and fixed pitch guide Qt's
    // choice when none of the names is installed.
    names << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("monospace");
    QFont font;
    font.setFamilies(names);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    return font;
}

int truncPixels(double v)
{
    // Tested before the clamp, because std::clamp lets nan through and converting nan to int is
    // undefined.
    if (!std::isfinite(v)) {
        return v > 0.0 ? 10000000 : -10000000;
    }
    return static_cast<int>(std::clamp(v, -1e7, 1e7));
}

void halfOpenLine(QPainter& p, int x0, int y0, int x1, int y1)
{
    // Without this exit a line of no length would take the vertical branch and draw two pixels.
    if (x0 == x1 && y0 == y1) {
        return;
    }
    // drawLine paints both ends, so the end moves one pixel back towards the start: 0 to 10 covers
    // 0..9, and 10 to 0 covers 10..1.
    if (x0 == x1) {
        p.drawLine(x0, y0, x1, y1 > y0 ? y1 - 1 : y1 + 1);
    } else if (y0 == y1) {
        p.drawLine(x0, y0, x1 > x0 ? x1 - 1 : x1 + 1, y1);
    } else {
        p.drawLine(x0, y0, x1, y1);
    }
}

void halfOpenRectangle(QPainter& p, int left, int top, int right, int bottom)
{
    if (right <= left || bottom <= top) {
        return;
    }
    // A cosmetic pen's drawRect(x, y, w, h) covers x..x + w and y..y + h.
    p.drawRect(left, top, right - left - 1, bottom - top - 1);
}

} // namespace ocu
