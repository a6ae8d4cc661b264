// SPDX-License-Identifier: GPL-3.0-or-later
// The XY graph: layout, the walk over the newest samples, equal axis scales, grid and
// labels, the fading points, the target boxes and the calibrated-target circles.
#include "views/xy_graph_view.h"

#include "platform/kernel/numbers.h"
#include "views/camera_view.h"
#include "views/view_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QPainter>
#include <QString>
#include <QWidget>

namespace ocu {

namespace {

using namespace palette;

// QPainter places text by its baseline, so the font's ascent is added to let callers give the top
// edge of the text in y.
void textAt(QPainter& p, int x, int y, const char* text)
{
    p.drawText(QPoint(x, y + p.fontMetrics().ascent()), QString::fromLatin1(text));
}

// The map is one flat array stored row after row, so row 2, column 3 is element 2 * kMapValues +
// 3. Nothing checks the range here; callers keep row below kTargets.
double mapValue(const Calibration_Parameter& c, int row, int column)
{
    return c.map[static_cast<std::size_t>(row * Calibration_Parameter::kMapValues + column)];
}

// A target counts as present only when column 2 of its row is non-zero; rows left at exactly zero
// are skipped by the scaling and by the boxes.
bool definedTarget(const Calibration_Parameter& c, int row)
{
    return mapValue(c, row, 2) != 0.0; // objz
}

} // namespace

XYGraphView::XYGraphView(AppState& appState, platform::Window& mainWindow,
                         const CameraView& cameraView, int top)
    : platform::Window(mainWindow, 10, top, 320, 320, true), app(appState),
      mainWindowRef(mainWindow), camera(cameraView),
      surface(kMaxSide, kMaxSide, QImage::Format_RGB32), font(viewFont({"Consolas"}))
{
    widget()->setObjectName(kClassName);
    // A new QImage holds undefined pixels, so it is filled here in case a paint arrives before the
    // first redraw.
    surface.fill(kBackground);
    setTimer(kTimerId, kTimerMs);
    layout();
}

XYGraphView::~XYGraphView()
{
    killTimer(kTimerId);
}

void XYGraphView::layout()
{
    layoutIn(layoutHeight(mainWindowRef), camera.outerWidth(), camera.outerHeight());
}

// Hiding returns early and leaves the used size and plot rectangle at their former values; redraw
// does nothing while the widget is hidden, so they are not drawn with until a later layout shows
// it again.
void XYGraphView::layoutIn(int mainHeight, int cameraWidth, int cameraHeight)
{
    QWidget* w = widget();
    if (w == nullptr) {
        return;
    }
    const ViewPlacement place = xyGraphPlacement(mainHeight, cameraWidth, cameraHeight);
    if (!place.visible) {
        w->hide();
        return;
    }
    w->show();
    w->setGeometry(place.x, place.y, place.width, place.height);
    // Read after setGeometry, because the client size follows from it. The cap matches the fixed
    // surface, so the drawing and the direct pixel writes stay inside the image. A 320 x 320
    // client gives a plot from (50, 25) to (295, 270).
    usedWidth = std::min(clientWidth(), kMaxSide);
    usedHeight = std::min(clientHeight(), kMaxSide);
    plot = {50, 25, usedWidth - 25, usedHeight - 50};
}

void XYGraphView::onTimer(int id)
{
    if (id == kTimerId) {
        redraw();
    }
}

void XYGraphView::onPaint(platform::Canvas& canvas)
{
    // Only copies the part of the surface in use; all drawing happens in redraw, so a repaint
    // between ticks needs no sample data.
    canvas.painter().drawImage(QPoint(0, 0), surface, QRect(0, 0, usedWidth, usedHeight));
}

// Values grow upwards while pixel rows grow downwards, hence the subtraction from the bottom edge.
// With left 50, minimum -10 and 12 pixels per unit, h = 0 gives 50 + 120 + 0.5 before truncPixels.
// The result may lie outside the plot, so callers test it where that matters.
QPoint XYGraphView::pixelOf(double h, double v) const
{
    return {truncPixels(plot.left + (h - axisX.min) * axisX.pixelsPerUnit + 0.5),
            truncPixels(plot.bottom - (v - axisY.min) * axisY.pixelsPerUnit + 0.5)};
}

void XYGraphView::redraw()
{
    // A hidden graph shows nothing; it draws again once a resize makes room.
    if (widget() == nullptr || widget()->isHidden()) {
        return;
    }
    const std::int64_t newestIndex = app.publishedSequence();
    // bits() detaches the image if a copy shares its data, so the pointer is taken before any
    // painter opens on the surface and is reused for the dots below.
    std::uint8_t* bits = surface.bits();
    {
        // The inner scope ends this painter before the second one begins, since an image accepts
        // only one active painter at a time.
        QPainter p(&surface);
        p.fillRect(0, 0, usedWidth, usedHeight, kBackground);
    }
    points.clear();
    const SampleHistory& history = app.gaze.history;
    // The smaller of the two keeps the index inside the history. An empty history gives -1 and
    // takes the early exit, which shows a blank background with no points and leaves the axis
    // scales of the previous redraw in place.
    const std::int64_t last = std::min(newestIndex, history.size() - 1);
    if (last <= 4 || plot.right <= plot.left || plot.bottom <= plot.top) {
        invalidate();
        return;
    }

    // a. The newest samples of the newest sample's output unit.
    const HistoryEntry& newest = history[last];
    const std::int32_t unit = newest.outMode;
    const std::int32_t method = newest.method;
    double lx = 0.0;
    double hx = 0.0;
    double ly = 0.0;
    double hy = 0.0;
    bool any = false;
    const auto widen = [&](double x, double y) {
        // The first call seeds all four limits, so zero is not forced into the range when every
        // value lies far from it. With no call at all the range stays 0 to 0.
        lx = any ? std::min(lx, x) : x;
        hx = any ? std::max(hx, x) : x;
        ly = any ? std::min(ly, y) : y;
        hy = any ? std::max(hy, y) : y;
        any = true;
    };
    // Not below the oldest entry the memory limit left.
    const std::int64_t oldest = std::max<std::int64_t>(last - (kMaxPoints - 1), history.oldest());
    // With last at 12000 and nothing dropped, the walk covers 12000 down to 7001, exactly
    // kMaxPoints entries.
    for (std::int64_t i = last; i >= oldest; --i) {
        const HistoryEntry& s = history[i];
        // Entries with a zero pupil extent or another output unit are passed over without ending
        // the walk, so fewer than kMaxPoints points may result and the front point need not be the
        // entry at last.
        if (s.pupil.extentX != 0.0 && s.outMode == unit) {
            points.push_back({s.outX, s.outY});
            widen(s.outX, s.outY);
        }
    }

    // b. In object angles the targets widen the range.
    const Calibration_Parameter calibration = app.live.calibration();
    if (unit == 2) {
        for (int k = 0; k < Calibration_Parameter::kTargets; ++k) {
            if (definedTarget(calibration, k)) {
                const double ax = mapValue(calibration, k, 3);
                const double ay = mapValue(calibration, k, 4);
                // One unit on each side makes room for the whole box that drawTargets draws: a
                // target at (10, -5) widens the range to 9..11 and -6..-4.
                widen(ax - 1.0, ay - 1.0);
                widen(ax + 1.0, ay + 1.0);
            }
        }
    }

    // c, d. Equal scales on both axes.
    axisX = axisScale(lx, hx, plot.right - plot.left);
    axisY = axisScale(ly, hy, plot.bottom - plot.top);
    // Must come before the first pixelOf call, as axes, dots and boxes all have to use the
    // equalised scales.
    equaliseScales(axisX, axisY);

    // e. Axes, points and target boxes; f. the calibrated targets.
    QPainter p(&surface);
    p.setClipRect(0, 0, usedWidth, usedHeight);
    p.setFont(font);
    p.setBrush(Qt::NoBrush);
    drawAxes(p);
    if (!points.empty()) {
        p.setPen(QPen(kRed, 0));
        p.drawEllipse(pixelOf(points.front().x, points.front().y), 5, 5);
        // From the oldest to the newest, each a little darker: the newest is black.
        const qsizetype stride = surface.bytesPerLine();
        const auto n = static_cast<double>(points.size());
        // 5000 steps of 0.051 span 255. A full set starts at 255; 1000 points start at 255 - 4000
        // * 0.051 = 51, and both end at about 0.05, which becomes 0. The shade steps on even for a
        // dot outside the plot.
        double grey = 255.0 - (kMaxPoints - n) * 0.051;
        for (auto it = points.rbegin(); it != points.rend(); ++it, grey -= 0.051) {
            const QPoint q = pixelOf(it->x, it->y);
            if (q.x() > plot.left && q.x() < plot.right && q.y() > plot.top &&
                q.y() < plot.bottom) {
                const int g = std::clamp(static_cast<int>(grey), 0, 255);
                // Format_RGB32 stores one 32-bit value per pixel, and the row offset uses
                // bytesPerLine. The strict bounds test above keeps the write inside the image and
                // off the frame.
                reinterpret_cast<std::uint32_t*>(bits + q.y() * stride)[q.x()] = qRgb(g, g, g);
            }
        }
    }
    drawTargets(p);
    if (unit == 2) {
        drawCalibratedTargets(p, method);
    }
    invalidate();
}

void XYGraphView::drawAxes(QPainter& p)
{
    const QPen black(kBlack, 0);
    p.setPen(black);
    p.drawRect(plot.left, plot.top, plot.right - plot.left, plot.bottom - plot.top);

    p.setPen(QPen(kMinorGrid, 0));
    // A step of zero would make the loop below run forever.
    if (axisX.pixelsPerMinor > 0) {
        for (int x = plot.left; x < plot.right; x += axisX.pixelsPerMinor) {
            p.drawLine(x, plot.top, x, plot.bottom);
        }
    }
    if (axisY.pixelsPerMinor > 0) {
        for (int y = plot.bottom; y > plot.top; y -= axisY.pixelsPerMinor) {
            p.drawLine(plot.left, y, plot.right, y);
        }
    }

    // The values on minor steps from the minimum; those on a major step get a major
    // line and a label.
    const auto valueAt = [](const AxisScale& a, int k) {
        // Multiplying by k instead of adding the step repeatedly keeps rounding errors from
        // building up. Snapping tiny values to zero avoids a label such as -0.0.
        const double v = a.min + k * a.minor;
        return std::fabs(v) < 1e-9 ? 0.0 : v;
    };
    // The allowance keeps a value on a grid step on its pixel despite rounding.
    const auto xOf = [&](double v) {
        return plot.left + truncPixels(std::floor((v - axisX.min) * axisX.pixelsPerUnit + 1e-7));
    };
    const auto yOf = [&](double v) {
        return plot.bottom - truncPixels(std::floor((v - axisY.min) * axisY.pixelsPerUnit + 1e-7));
    };
    // The count runs slightly past the end and the loops break at the edge. For a length of 245
    // and 12 pixels per minor step it is 21: step 20 lies at 240, step 21 at 252 ends the loop.
    // Without a minor step only the minimum is tried.
    const int columns = axisX.pixelsPerMinor > 0 ? axisX.length / axisX.pixelsPerMinor + 1 : 0;
    const int rows = axisY.pixelsPerMinor > 0 ? axisY.length / axisY.pixelsPerMinor + 1 : 0;

    p.setPen(QPen(kMajorGrid, 0));
    for (int k = 0; k <= columns; ++k) {
        const double v = valueAt(axisX, k);
        const int x = xOf(v);
        if (x >= plot.right) {
            break;
        }
        if (onMajorLine(v, axisX.major)) {
            p.drawLine(x, plot.top, x, plot.bottom);
        }
    }
    for (int k = 0; k <= rows; ++k) {
        const double v = valueAt(axisY, k);
        const int y = yOf(v);
        if (y <= plot.top) {
            break;
        }
        if (onMajorLine(v, axisY.major)) {
            p.drawLine(plot.left, y, plot.right, y);
        }
    }

    p.setPen(black);
    // The frame is drawn again because grid lines starting at the left and bottom edges have
    // painted over it.
    p.drawRect(plot.left, plot.top, plot.right - plot.left, plot.bottom - plot.top);
    char text[32];
    for (int k = 0; k <= columns; ++k) {
        const double v = valueAt(axisX, k);
        const int x = xOf(v);
        // Labels may sit exactly on the far edge, whereas the grid loops stop before it.
        if (x > plot.right) {
            break;
        }
        if (onMajorLine(v, axisX.major)) {
            std::snprintf(text, sizeof text, "%5.1f", v);
            textAt(p, x - 18, plot.bottom + 10, text);
        }
    }
    for (int k = 0; k <= rows; ++k) {
        const double v = valueAt(axisY, k);
        const int y = yOf(v);
        if (y < plot.top) {
            break;
        }
        if (onMajorLine(v, axisY.major)) {
            std::snprintf(text, sizeof text, "%5.1f", v);
            textAt(p, plot.left - 40, y - 10, text);
        }
    }
}

void XYGraphView::drawTargets(QPainter& p)
{
    const Calibration_Parameter calibration = app.live.calibration();
    p.setPen(QPen(kRed, 0));
    p.setBrush(Qt::NoBrush);
    char text[16];
    for (int k = 0; k < Calibration_Parameter::kTargets; ++k) {
        if (!definedTarget(calibration, k)) {
            continue;
        }
        const double ax = mapValue(calibration, k, 3);
        const double ay = mapValue(calibration, k, 4);
        const QPoint a = pixelOf(ax - 1.0, ay + 1.0); // upper left
        const QPoint b = pixelOf(ax + 1.0, ay - 1.0); // lower right
        // A box that does not fit wholly inside the plot is left out together with its number, not
        // cut off.
        if (a.x() > plot.left && b.x() < plot.right && a.y() > plot.top && b.y() < plot.bottom) {
            halfOpenRectangle(p, a.x(), a.y(), b.x(), b.y());
            std::snprintf(text, sizeof text, "%d", k + 1);
            textAt(p, b.x(), a.y(), text);
        }
    }
}

void XYGraphView::drawCalibratedTargets(QPainter& p, std::int32_t method)
{
    // One local copy supplies the calibration, transform and flip setting for the whole pass; t
    // points into it and must not outlive this function.
    const LiveGroups live = app.live.all();
    const Calibration_Parameter& calibration = live.calibration;
    const trans_param* t = nullptr;
    switch (method) {
    case gaze_method::PupilCenter:
        t = &live.imgProc.pc;
        break;
    case gaze_method::PupilReflection:
        t = &live.imgProc.pr;
        break;
    case gaze_method::ReflectionCenter:
        t = &live.imgProc.rc;
        break;
    default:
        break;
    }
    p.setPen(QPen(kBlack, 0));
    p.setBrush(Qt::NoBrush);
    for (int k = 0; k < Calibration_Parameter::kTargets; ++k) {
        const PointData& point = calibration.pd[static_cast<std::size_t>(k)];
        if (point.num == 0) {
            continue;
        }
        XY_double object; // (0, 0) unless the transform places it
        if (t != nullptr) {
            Vec3 v{};
            // A point without an eye vector gets no circle, unlike a failed mapping below, which
            // leaves the circle at the origin.
            if (!t->eyeVectorFromPoint(point, v)) {
                continue;
            }
            const XY_double cam = cameraAngles(v, live.output.Flip);
            if (t->mode_enabled == 2 || t->mode_enabled == 3) {
                XY_double mapped;
                // The result goes to a separate variable so that a failed call cannot leave a
                // partial value in object.
                if (t->cameraToObject(cam, mapped)) {
                    object = mapped;
                }
            } else if (t->mode_enabled == 4) {
                const auto& r = t->tr;
                // Here tr is used as a 3 x 3 matrix stored by rows: the first two rows give x and
                // y, the third the depth d. Equal x and positive d give 45 degrees. A zero depth
                // keeps the origin.
                const double d = r[6] * v[0] + r[7] * v[1] + r[8] * v[2];
                if (d != 0.0) {
                    object.x = std::atan2(r[0] * v[0] + r[1] * v[1] + r[2] * v[2], d) *
                               platform::kDegPerRad;
                    object.y = std::atan2(r[3] * v[0] + r[4] * v[1] + r[5] * v[2], d) *
                               platform::kDegPerRad;
                }
            }
        }
        // The circle is not tested against the plot rectangle; only the clip to the used area
        // limits it, so it can appear in the margins.
        p.drawEllipse(pixelOf(object.x, object.y), 5, 5);
    }
}

} // namespace ocu
