// SPDX-License-Identifier: GPL-3.0-or-later
// The camera view (window class W_CameraView): the newest frame at its native size with
// the detection drawn over it, the threshold colouring through the palette, the search
// rectangle set by a left drag and the two thresholds by Shift/Ctrl + wheel.
#pragma once

#include "core/app_state.h"
#include "platform/ui/window.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QFont>
#include <QImage>
#include <QPoint>

class QObject;
class QPainter;

namespace ocu {

// GUI thread only. The application state and the parent window outlive the view.
class CameraView final : public platform::Window, public ViewWindow
{
public:
    static constexpr const char* kClassName = "W_CameraView";
    static constexpr int kTimerId = 10012;
    static constexpr int kTimerMs = 33;
    // Shown before the first frame when the camera reports no size.
    static constexpr int kPlaceholderWidth = 640;
    static constexpr int kPlaceholderHeight = 480;

    // A bordered child at (0, 0) of `parent` whose client area is width x height (the
    // camera's image size); starts its 33 ms timer.
    CameraView(AppState& appState, platform::Window& parent, int width, int height);
    ~CameraView() override;

    // One timer tick: draws the newest slot into the off-screen image, resizes to a new
    // image size and invalidates the window.
    void redraw();

    // The image size shown, and the window's outer size (client plus border).
    int viewWidth() const { return shownWidth; }
    int viewHeight() const { return shownHeight; }
    int outerWidth() const;
    int outerHeight() const;

    // The off-screen picture; its top-left viewWidth x viewHeight are shown.
    const QImage& picture() const { return surface; }
    // The two information lines of the last redraw; empty when not drawn.
    const std::string& timeText() const { return infoTime; }
    const std::string& rateText() const { return infoRate; }

    // Runs after the view changed its size, so that the other views can re-place
    // themselves.
    void setResizeHandler(std::function<void()> handler) { onResized = std::move(handler); }

    // A wheel turn: `steps` > 0 away from the operator. Shift alone changes
    // PupilThreshold, Ctrl alone RefThreshold, one per turn, within 0..255.
    void wheel(int steps, bool shift, bool control, bool buttonsHeld = false);

    bool dragging() const { return drag; }

protected:
    void onPaint(platform::Canvas& canvas) override;
    void onTimer(int id) override;
    void onMouse(const platform::MouseEvent& event) override;

private:
    class WheelFilter;

    void ensureSurface(int width, int height);
    void drawPlaceholder();
    // One frame: the palette, the image, then each overlay that the view switches ask
    // for, in this order.
    struct Overlay;
    void drawFrame(const FrameRecord& rec, const CameraView_Parameter& view, bool newSlot);
    void fillPalette(const ImgProc_Parameter& imgProc, const CameraView_Parameter& view);
    void copyImage(const FrameImage& img, bool mirror);
    void drawPupilOutline(const Overlay& o, const PupilEllipse& e);
    static void drawSearchRectangle(const Overlay& o, const tagRECT& r);
    static void drawEdgePoints(const Overlay& o, const EdgeStore& edges);
    static void drawAxisLines(const Overlay& o, const FrameRecord& rec, bool pupil);
    static void drawReflection(const Overlay& o, const ReflectionSpot& r);
    // The information texts for a new slot, then their two lines.
    void drawInformation(const FrameRecord& rec, bool newSlot);
    void drawInformationLines(QPainter& p, int w);
    void drawDragRectangle(QPainter& p);
    void resizeTo(int width, int height);
    void applyDrag();

    AppState& app;
    platform::Window& parentWindow;
    QImage surface; // RGB32, grows only
    QFont font;
    std::array<std::uint32_t, 256> palette{};
    std::array<QPoint, 360> outline{};
    int shownWidth = 0;
    int shownHeight = 0;

    // The previous tick's frame, for the information lines.
    bool haveSeen = false;
    std::int64_t seenSequence = -1;
    std::int64_t seenCameraTime = 0;
    std::string infoTime;
    std::string infoRate;

    bool drag = false;
    QPoint dragStart;
    QPoint dragCurrent;

    std::function<void()> onResized;
    std::unique_ptr<QObject> wheelFilter;
};

} // namespace ocu
