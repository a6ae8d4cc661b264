// SPDX-License-Identifier: GPL-3.0-or-later
// The XY graph (window class W_XY_Graph): the recent output positions as a scatter with
// equal scales, the newest as a red circle and older ones as dots fading with age; in
// object output also the targets and where their stored calibration data lands.
#pragma once

#include "core/app_state.h"
#include "platform/ui/window.h"
#include "views/view_scales.h"

#include <cstdint>
#include <vector>

#include <QFont>
#include <QImage>

class QPainter;

namespace ocu {

class CameraView;

// GUI thread only. The application state, the main window and the camera view outlive
// the graph.
class XYGraphView final : public platform::Window, public ViewWindow, public PlotArea
{
public:
    static constexpr const char* kClassName = "W_XY_Graph";
    static constexpr int kTimerId = 1200;
    static constexpr int kTimerMs = 33;
    static constexpr int kMaxSide = 1024;
    static constexpr int kMaxPoints = 5000;

    // A bordered child at x 10 and `top` with a 320 x 320 client area, then laid out.
    XYGraphView(AppState& appState, platform::Window& mainWindow, const CameraView& cameraView,
                int top);
    ~XYGraphView() override;

    // Places the graph under the camera view, or hides it when the side would be below
    // 480 pixels.
    void layout();
    // The same for a given main client height (the layout height of
    // views/view_drawing.h) and camera view outer size.
    void layoutIn(int mainHeight, int cameraWidth, int cameraHeight);

    // One timer tick: the redraw, then invalidate.
    void redraw();

    // What the last redraw used.
    const AxisScale& xScale() const { return axisX; }
    const AxisScale& yScale() const { return axisY; }
    std::size_t pointCount() const { return points.size(); }
    // The pixel of graph coordinates (h, v) under the last redraw's scales, rounded as
    // the circles are.
    QPoint pixelOf(double h, double v) const;

    const QImage& picture() const { return surface; }

protected:
    void onPaint(platform::Canvas& canvas) override;
    void onTimer(int id) override;

private:
    struct Point
    {
        double x = 0.0;
        double y = 0.0;
    };

    void drawAxes(QPainter& p);
    void drawTargets(QPainter& p);
    void drawCalibratedTargets(QPainter& p, std::int32_t method);

    AppState& app;
    platform::Window& mainWindowRef;
    const CameraView& camera;
    QImage surface; // 1024 x 1024, allocated once
    QFont font;
    AxisScale axisX;
    AxisScale axisY;
    std::vector<Point> points; // newest first; storage reused
};

} // namespace ocu
