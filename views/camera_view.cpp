// SPDX-License-Identifier: GPL-3.0-or-later
// The camera view: the frame through a recoloured 256-entry palette, the overlays, the
// information lines, the search-rectangle drag and the threshold wheel.
#include "views/camera_view.h"

#include "platform/kernel/numbers.h"
#include "settings/setting_ranges.h"
#include "views/view_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <QEvent>
#include <QObject>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

namespace ocu {

namespace {

// Turns the newest 8-bit frame of the application's ring into an RGB32 off-screen image and shows
// it as a child window. A timer tick runs redraw(), which picks the frame, recolours it through a
// palette, paints the switched-on overlays on top and invalidates the window; onPaint() then
// copies the finished image. Input goes the other way: a left drag or a wheel turn with Shift or
// Ctrl changes the live search rectangle or a threshold through app.live.update. The surface has
// to be large enough before a frame is drawn, and the values of the last drawn frame may be
// replaced after the information lines have used them.
constexpr QRgb kGreen = 0xFF00FF00u;
constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kYellow = 0xFFFFFF00u;
constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kPlaceholder = 0xFF505050u;
// One wheel notch, in the units of QWheelEvent::angleDelta.
constexpr int kWheelNotch = 120;

// Whole pixels: add 0.5 and truncate toward zero; values no picture can show are
// clamped first so the conversion stays defined.
int roundPixel(double v)
{
    // NaN would pass through std::clamp unchanged and its conversion to int is undefined, so
    // non-finite values become a coordinate far off the picture.
    if (!std::isfinite(v)) {
        return -1000000;
    }
    return static_cast<int>(std::clamp(v, -1e6, 1e6) + 0.5);
}

// The mouse message carries 16-bit signed coordinates.
QPoint messagePoint(const platform::MouseEvent& e)
{
    // The narrowing restores the sign: a raw 65531 becomes -5. Captured drags need this when the
    // pointer goes left of or above the view.
    return {static_cast<std::int16_t>(e.x), static_cast<std::int16_t>(e.y)};
}

// The infinite line through (px, py) along (dx, dy), cut to [0, xMax] x [0, yMax]. False
// when it misses the rectangle.
bool clipLine(double px, double py, double dx, double dy, double xMax, double yMax, QPointF& a,
              QPointF& b)
{
    // The line is the set of points (px + t * dx, py + t * dy); t0 and t1 bound the part still
    // inside and start practically unlimited.
    double t0 = -1e300;
    double t1 = 1e300;
    // Applies one border as the inequality p * t <= q. A negative p raises the lower bound, a
    // positive p lowers the upper one, and p = 0 means the line runs parallel to that border, so q
    // alone decides.
    const auto clip = [&](double p, double q) {
        // p * t <= q
        if (p == 0.0) {
            return q >= 0.0;
        }
        const double t = q / p;
        if (p < 0.0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        return t0 <= t1;
    };
    // Left, right, top and bottom borders in turn. With px = 100, dx = 1 and xMax = 638 the first
    // two give t from -100 to 538, that is x from 0 to 638.
    if (!clip(-dx, px) || !clip(dx, xMax - px) || !clip(-dy, py) || !clip(dy, yMax - py)) {
        return false;
    }
    // A zero direction passes the four tests from an inside point without setting a bound; it has
    // no end points to return.
    if (t0 < -1e299 || t1 > 1e299) {
        return false;
    }
    a = {px + t0 * dx, py + t0 * dy};
    b = {px + t1 * dx, py + t1 * dy};
    return true;
}

} // namespace

// Hands the client area's wheel messages to the view.
class CameraView::WheelFilter final : public QObject
{
public:
    explicit WheelFilter(CameraView& view) : owner(view) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Other events take the normal path; the wheel is consumed here, so the client widget does
        // not handle it as well.
        if (event->type() != QEvent::Wheel) {
            return QObject::eventFilter(watched, event);
        }
        const auto* w = static_cast<QWheelEvent*>(event);
        // Some platforms turn Shift + wheel into a horizontal turn.
        const int delta = w->angleDelta().y() != 0 ? w->angleDelta().y() : w->angleDelta().x();
        // The keypad flag is masked out because the tests below compare for equality. With Shift
        // and Ctrl together neither test matches, and wheel() ignores the turn.
        const Qt::KeyboardModifiers mods = w->modifiers() & ~Qt::KeypadModifier;
        // A high-resolution wheel sends fractions of a notch: one step per whole notch.
        remainder += delta;
        // Three turns of 50 add up to 150: one step is sent and 30 stays for the next event.
        // Subtracting with the step's sign makes this work in both directions.
        while (std::abs(remainder) >= kWheelNotch) {
            const int step = remainder > 0 ? 1 : -1;
            remainder -= step * kWheelNotch;
            owner.wheel(step, mods == Qt::ShiftModifier, mods == Qt::ControlModifier,
                        w->buttons() != Qt::NoButton);
        }
        return true;
    }

private:
    CameraView& owner;
    // The part of a notch not yet sent, in angleDelta units; between events its size stays below
    // kWheelNotch.
    int remainder = 0;
};

// A width or height that is zero or negative falls back to the placeholder size, in the window and
// in the shown size alike. The surface must exist before the placeholder is painted on it, and
// both are ready before the timer starts.
CameraView::CameraView(AppState& appState, platform::Window& parent, int width, int height)
    : platform::Window(parent, 0, 0, width > 0 ? width : kPlaceholderWidth,
                       height > 0 ? height : kPlaceholderHeight, true),
      app(appState), parentWindow(parent), font(viewFont({"Courier New", "Liberation Mono"}))
{
    shownWidth = width > 0 ? width : kPlaceholderWidth;
    shownHeight = height > 0 ? height : kPlaceholderHeight;
    widget()->setObjectName(kClassName);
    ensureSurface(shownWidth, shownHeight);
    drawPlaceholder();
    wheelFilter = std::make_unique<WheelFilter>(*this);
    clientWidget()->installEventFilter(wheelFilter.get());
    setTimer(kTimerId, kTimerMs);
    invalidate();
}

CameraView::~CameraView()
{
    // Timer and event filter are disconnected while the members they use are still alive.
    killTimer(kTimerId);
    if (QWidget* area = clientWidget()) {
        area->removeEventFilter(wheelFilter.get());
    }
}

int CameraView::outerWidth() const
{
    const QWidget* w = widget();
    return w != nullptr ? w->width() : 0;
}

int CameraView::outerHeight() const
{
    const QWidget* w = widget();
    return w != nullptr ? w->height() : 0;
}

void CameraView::ensureSurface(int width, int height)
{
    // Each dimension grows separately: a 640 x 480 surface asked for 320 x 600 becomes 640 x 600.
    // Growing discards the old picture, so the caller has to draw afterwards, and earlier pointers
    // into the bits are no longer valid.
    if (surface.width() >= width && surface.height() >= height) {
        return;
    }
    // Grows only: a smaller region later is drawn into the same bitmap.
    surface = QImage(std::max(width, surface.width()), std::max(height, surface.height()),
                     QImage::Format_RGB32);
    surface.fill(kPlaceholder);
}

void CameraView::drawPlaceholder()
{
    // Before the first frame slot 0 holds no image: the view keeps the camera's size in
    // a neutral grey instead of shrinking to nothing.
    QPainter p(&surface);
    p.fillRect(0, 0, shownWidth, shownHeight, QColor::fromRgb(kPlaceholder));
}

void CameraView::onTimer(int id)
{
    if (id == kTimerId) {
        redraw();
    }
}

void CameraView::redraw()
{
    // After shutdown the ring is gone; the last picture stays.
    if (!app.ring) {
        invalidate();
        return;
    }
    // The sequence is read once, so the slot drawn and the number remembered below belong together
    // even if a newer frame is published meanwhile.
    const std::int64_t sequence = app.publishedSequence();
    const FrameRecord& rec = app.slot(sequence);
    const FrameImage& img = rec.image;
    // copyImage() uses a source byte as palette index, which fits 8-bit images alone. Leaving here
    // keeps the last picture and the seen values, so the next usable frame is compared with the
    // last one drawn.
    if (img.width <= 0 || img.height <= 0 || !img.pixels || img.bitsPerPixel != 8) {
        invalidate();
        return;
    }
    // The first frame has no predecessor to measure a rate against and does not count as new.
    const bool newSlot = haveSeen && sequence != seenSequence;
    ensureSurface(img.width, img.height);
    drawFrame(rec, app.cameraView, newSlot);
    // Updated after drawFrame(), because drawInformation() subtracts the previous values; earlier,
    // both differences would be zero.
    haveSeen = true;
    seenSequence = sequence;
    seenCameraTime = img.cameraTime;
    // The surface already holds the new frame at this point, so a repaint caused by the resize
    // finds a matching picture.
    if (img.width != shownWidth || img.height != shownHeight) {
        resizeTo(img.width, img.height);
    }
    invalidate();
}

// What the overlay steps of one frame share: the painter on the surface, the frame's
// size, the mirror switch and the two pens.
struct CameraView::Overlay
{
    QPainter& p;
    // Points into the surface for direct pixel writes; valid for this frame, until ensureSurface()
    // replaces the image.
    std::uint8_t* bits;
    qsizetype stride;
    int w;
    int h;
    bool mirror;
    // Width 0 makes a cosmetic pen, which draws one pixel wide whatever the painter's scale.
    QPen white;
    QPen black;

    // An x of the frame as drawn.
    double mx(double x) const { return mirror ? w - x : x; }
    // One pixel of the frame's x (mirrored), when it lies on the frame.
    void put(int x, int y, QRgb colour) const
    {
        if (mirror) {
            x = w - x;
        }
        // This write bypasses the painter and its clip rectangle, so it needs its own bounds test;
        // without it a stray point would write outside the frame's rows.
        if (x >= 0 && x < w && y >= 0 && y < h) {
            reinterpret_cast<std::uint32_t*>(bits + y * stride)[x] = colour;
        }
    }
    // A cross of 7 pixels each way, kept a pixel inside the frame's border.
    void cross(int x, int y) const
    {
        // A centre at y = 100 runs from 97 to 104, the second end exclusive. At y = 1 the upper
        // end is held at 1.
        halfOpenLine(p, x, std::max(y - 3, 1), x, std::min(y + 4, h - 2));
        halfOpenLine(p, std::max(x - 3, 1), y, std::min(x + 4, w - 2), y);
    }
};

// The palette has to be filled before copyImage() looks colours up in it, and the image has to be
// in place before the overlays, which it would overwrite.
void CameraView::drawFrame(const FrameRecord& rec, const CameraView_Parameter& view, bool newSlot)
{
    const FrameImage& img = rec.image;
    fillPalette(rec.imgProc, view);
    copyImage(img, view.IsMirrorImage);

    QPainter p(&surface);
    // The surface can be larger than the frame; the clip keeps painter output out of the unused
    // part.
    p.setClipRect(0, 0, img.width, img.height);
    p.setBrush(Qt::NoBrush);
    const Overlay o{p,
                    surface.bits(),
                    surface.bytesPerLine(),
                    img.width,
                    img.height,
                    view.IsMirrorImage,
                    QPen(QColor::fromRgb(kWhite), 0),
                    QPen(QColor::fromRgb(kBlack), 0)};
    p.setPen(o.white);

    // A nonzero extentX is the mark of a pupil found in this frame; overlays that depend on the
    // fit are skipped without it.
    const bool pupil = rec.pupil.extentX != 0.0;
    // The steps in their drawing order: later ones draw over earlier ones.
    if (view.IsPupilOutline && pupil) {
        drawPupilOutline(o, rec.pupil);
    }
    if (view.IsRoi) {
        drawSearchRectangle(o, rec.imgProc.roi);
    }
    if (view.IsPupilEdge && pupil) {
        drawEdgePoints(o, rec.edges);
    }
    if (view.IsPupilCenter && pupil) {
        o.cross(roundPixel(o.mx(rec.pupil.centerX)), roundPixel(rec.pupil.centerY));
    }
    // Not tied to the pupil here: drawAxisLines() also draws the lines of the pc transform, which
    // need no pupil.
    if (view.IsMinorAxis) {
        drawAxisLines(o, rec, pupil);
    }
    if (view.IsReflection && pupil) {
        drawReflection(o, rec.reflection);
    }
    // Cleared for each drawn frame, so timeText() and rateText() are empty once the information
    // switch is off.
    infoTime.clear();
    infoRate.clear();
    if (view.IsInformation) {
        drawInformation(rec, newSlot);
        drawInformationLines(p, img.width);
    }
    if (drag) {
        drawDragRectangle(p);
    }
}

void CameraView::fillPalette(const ImgProc_Parameter& imgProc, const CameraView_Parameter& view)
{
    // The threshold colouring lives in the palette: 256 entries, no work per pixel.
    const int pupilThreshold = imgProc.PupilThreshold;
    const int refThreshold = imgProc.RefThreshold;
    for (int i = 0; i < 256; ++i) {
        QRgb c = qRgb(i, i, i);
        // Green is tested first and wins where both ranges overlap. With both switches on and
        // thresholds 60 and 200, level 59 is green, 60 to 199 stay grey and 200 upward are red.
        if (view.IsUnderThreshold && i < pupilThreshold) {
            c = kGreen;
        } else if (view.IsReflection && i >= refThreshold) {
            c = kRed;
        }
        palette[static_cast<std::size_t>(i)] = c;
    }
}

void CameraView::copyImage(const FrameImage& img, bool mirror)
{
    const int w = img.width;
    const int h = img.height;
    std::uint8_t* bits = surface.bits();
    const qsizetype stride = surface.bytesPerLine();
    for (int y = 0; y < h; ++y) {
        // Source rows lie w bytes apart without padding, while surface rows lie bytesPerLine()
        // apart, since the surface may be wider than the frame.
        const std::uint8_t* src = img.pixels.get() + static_cast<std::ptrdiff_t>(y) * w;
        auto* dst = reinterpret_cast<std::uint32_t*>(bits + y * stride);
        if (mirror) {
            // Mirroring fills the row from its last pixel backwards: source column 0 lands at w -
            // 1 and column w - 1 at 0.
            std::uint32_t* end = dst + w - 1;
            for (int x = 0; x < w; ++x) {
                end[-x] = palette[src[x]];
            }
        } else {
            for (int x = 0; x < w; ++x) {
                dst[x] = palette[src[x]];
            }
        }
    }
}

void CameraView::drawPupilOutline(const Overlay& o, const PupilEllipse& e)
{
    // 360 vertices of the fitted conic around its centre.
    const double cx = e.centerX;
    const double cy = e.centerY;
    // The conic is x² + coefXY·xy + coefYY·y² + coefX·x + coefY·y + coef1 = 0, and g is its
    // negated value at the centre. Moving by (d, d·u) from the centre cancels the linear terms and
    // leaves d²·(1 + coefXY·u + coefYY·u²) = g.
    const double g = -(cx * cx + e.coefXY * cx * cy + e.coefYY * cy * cy + e.coefX * cx +
                       e.coefY * cy + e.coef1);
    bool ok = e.coefYY != 0.0 && g / e.coefYY > 0.0;
    if (ok) {
        // Straight up and down the slope is infinite, so these two vertices come from coefYY·dy² =
        // g instead of the tangent.
        const double dy = std::sqrt(g / e.coefYY);
        outline[0] = {roundPixel(o.mx(cx)), roundPixel(cy - dy)};
        outline[180] = {roundPixel(o.mx(cx)), roundPixel(cy + dy)};
        // One slope yields two opposite vertices. Indices 1 to 179 go down the right half and 181
        // to 359 up the left, so the polygon closes in order around 0 and 180. For a circle of
        // radius 50 at the origin g is 2500; at 45 degrees q is 2, d about 35.36 and the vertex
        // (35, 35).
        for (int a = -89; a <= 89 && ok; ++a) {
            const double u = std::tan(a * platform::kRadPerDeg);
            const double q = e.coefYY * u * u + e.coefXY * u + 1.0;
            const double r = g / q;
            // A q that is not positive means the curve does not close in this direction. One
            // failure ends the loop and suppresses the whole outline, so no vertices left from an
            // earlier frame are shown.
            ok = q > 0.0 && std::isfinite(r) && r >= 0.0;
            const double d = ok ? std::sqrt(r) : 0.0;
            outline[static_cast<std::size_t>(90 + a)] = {roundPixel(o.mx(cx + d)),
                                                         roundPixel(cy + d * u)};
            outline[static_cast<std::size_t>(270 + a)] = {roundPixel(o.mx(cx - d)),
                                                          roundPixel(cy - d * u)};
        }
    }
    if (ok) {
        o.p.drawPolygon(outline.data(), static_cast<int>(outline.size()));
    }
}

void CameraView::drawSearchRectangle(const Overlay& o, const tagRECT& r)
{
    // Mirroring swaps the edges, so left stays the smaller: at width 640 a rectangle from 100 to
    // 300 is drawn from 340 to 540.
    const int left = o.mirror ? o.w - r.right : r.left;
    const int right = o.mirror ? o.w - r.left : r.right;
    halfOpenRectangle(o.p, left, r.top, right, r.bottom);
}

void CameraView::drawEdgePoints(const Overlay& o, const EdgeStore& edges)
{
    // The edge points that the fit kept.
    if (edges.rows) {
        // The count is capped by the capacity, so the index stays within the allocated rows even
        // if more were counted.
        const int rows = std::min(edges.rowCount, edges.rowCapacity);
        for (int i = 0; i < rows; ++i) {
            const EdgeRow& row = edges.rows[static_cast<std::size_t>(i)];
            // The two sides of a row are judged separately; one may be drawn while the other was
            // rejected.
            if (row.leftRejected == 0) {
                o.put(row.leftX, row.leftY, kYellow);
            }
            if (row.rightRejected == 0) {
                o.put(row.rightX, row.rightY, kYellow);
            }
        }
    }
    if (edges.points) {
        const int points = std::min(edges.pointCount, edges.pointCapacity);
        for (int i = 0; i < points; ++i) {
            const EdgePoint& pt = edges.points[static_cast<std::size_t>(i)];
            if (pt.valid == 1) {
                o.put(pt.x, pt.y, kYellow);
            }
        }
    }
}

void CameraView::drawAxisLines(const Overlay& o, const FrameRecord& rec, bool pupil)
{
    // Clipped to (0, 0) - (width - 2, height - 2); their x mirror within that rectangle.
    const int w = o.w;
    const int h = o.h;
    const double xMax = w - 2;
    const double yMax = h - 2;
    const double cx = rec.pupil.centerX;
    const double cy = rec.pupil.centerY;
    const auto axisLine = [&](double dx, double dy) {
        QPointF a;
        QPointF b;
        if (!clipLine(cx, cy, dx, dy, xMax, yMax, a, b)) {
            return;
        }
        if (o.mirror) {
            a.setX(xMax - a.x());
            b.setX(xMax - b.x());
        }
        o.p.drawLine(roundPixel(a.x()), roundPixel(a.y()), roundPixel(b.x()), roundPixel(b.y()));
    };
    if (pupil) {
        const double s = rec.pupil.minorSlope;
        // A slope that is not finite cannot be used as a direction, so the axis is drawn
        // vertically.
        if (std::isfinite(s)) {
            axisLine(1.0, s);
        } else {
            axisLine(0.0, 1.0);
        }
        const pr_param& pr = rec.imgProc.pr;
        // With a nonzero pcl a second line joins the pupil centre to the reflection centre less
        // the pr offsets.
        if (pr.pcl != 0.0) {
            const double qx = rec.reflection.centerX - pr.offx;
            const double qy = rec.reflection.centerY - pr.offy;
            if (qx != cx) {
                axisLine(qx - cx, qy - cy);
            }
        }
    }
    const pc_param& pc = rec.imgProc.pc;
    // A zero radius means there is no pc centre to show. Otherwise a horizontal and a vertical
    // line cross the whole frame at (ox, oy).
    if (pc.radius != 0.0) {
        const int y = roundPixel(pc.oy);
        const int x = roundPixel(o.mx(pc.ox));
        halfOpenLine(o.p, 0, y, w, y);
        halfOpenLine(o.p, x, 0, x, h);
    }
}

void CameraView::drawReflection(const Overlay& o, const ReflectionSpot& r)
{
    // A black cross and box.
    const int w = o.w;
    const int h = o.h;
    o.p.setPen(o.black);
    o.cross(roundPixel(o.mx(r.centerX)), roundPixel(r.centerY));
    // The box includes its right and bottom pixel, hence the + 1. At width 640, edges 300 and 310
    // give 300 to 311 plain and 330 to 341 mirrored; the limits keep it off the frame's border.
    const int left = o.mirror ? std::max(w - r.right, 1) : std::max(r.left, 1);
    const int right = o.mirror ? std::min(w - r.left + 1, w - 2) : std::min(r.right + 1, w - 2);
    halfOpenRectangle(o.p, left, std::max(r.top, 1), right, std::min(r.bottom + 1, h - 2));
    // The later steps draw with whatever pen is set and rely on white being restored.
    o.p.setPen(o.white);
}

void CameraView::drawInformationLines(QPainter& p, int w)
{
    // Elapsed camera time and frame rate, right-aligned at the top.
    if (infoTime.empty() && infoRate.empty()) {
        return;
    }
    p.setFont(font);
    const int lineHeight = p.fontMetrics().height();
    // Half a line is centred about 10 pixels down: a line height of 16 puts the first text at 2
    // and the second at 18.
    const int top = lineHeight / 2 + 10 - lineHeight;
    const int flags = Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine;
    p.drawText(QRect(0, top, w - 5, lineHeight), flags, QString::fromStdString(infoTime));
    p.drawText(QRect(0, top + lineHeight, w - 5, lineHeight), flags,
               QString::fromStdString(infoRate));
}

void CameraView::drawDragRectangle(QPainter& p)
{
    // The rectangle being dragged, in window coordinates.
    halfOpenRectangle(
        p, std::min(dragStart.x(), dragCurrent.x()), std::min(dragStart.y(), dragCurrent.y()),
        std::max(dragStart.x(), dragCurrent.x()), std::max(dragStart.y(), dragCurrent.y()));
}

void CameraView::drawInformation(const FrameRecord& rec, bool newSlot)
{
    // Without a new frame the differences below would be zero, so both texts stay empty.
    if (!newSlot) {
        return;
    }
    char text[64];
    // Hundredths of a second since the first frame.
    const double d =
        static_cast<double>(rec.image.cameraTime - app.firstFrameCameraTime.load()) / 1e7;
    if (d > 0.0) {
        const auto hundredths = static_cast<long long>(std::floor(d));
        // An hour is 360000 hundredths and a minute 6000. For d = 372345.6 this gives 1 hour, 2
        // minutes and 3.456 seconds, printed as 01:02:03.46.
        const long long hours = hundredths / 360000;
        const long long minutes = hundredths % 360000 / 6000;
        const double seconds =
            (d - static_cast<double>(hours) * 360000.0 - static_cast<double>(minutes) * 6000.0) /
            100.0;
        std::snprintf(text, sizeof text, "%02d:%02d:%05.2f", static_cast<int>(hours),
                      static_cast<int>(minutes), seconds);
        infoTime = text;
    }
    const std::int64_t dt = rec.image.cameraTime - seenCameraTime;
    const std::int64_t ds = rec.image.sequence - seenSequence;
    if (dt > 0 && ds > 0) {
        // Camera time counts nanoseconds, and ds includes frames published between two ticks but
        // not drawn. Two frames in 4000000 ns give 500.00.
        const double rate = static_cast<double>(ds) * 1e9 / static_cast<double>(dt);
        std::snprintf(text, sizeof text, "%6.2f[Hz]", rate);
        infoRate = text;
    }
}

void CameraView::resizeTo(int width, int height)
{
    // Set before the window changes and the handler runs, because onPaint() and viewWidth() read
    // these values.
    shownWidth = width;
    shownHeight = height;
    setClientGeometry(0, 0, width, height);
    if (onResized) {
        onResized();
    }
}

void CameraView::onPaint(platform::Canvas& canvas)
{
    // The surface may be larger than the current image, so just its shown part is copied.
    canvas.painter().drawImage(QPoint(0, 0), surface, QRect(0, 0, shownWidth, shownHeight));
}

void CameraView::onMouse(const platform::MouseEvent& event)
{
    switch (event.action) {
    case platform::MouseAction::LeftDown:
        drag = true;
        setCursor(platform::Cursor::Cross);
        dragStart = messagePoint(event);
        dragCurrent = dragStart;
        // Capture keeps the moves and the release coming when the pointer leaves the view.
        captureMouse();
        break;
    case platform::MouseAction::Move:
        if (drag) {
            // Nothing is painted here; the next timer tick draws the rectangle at its new
            // position.
            dragCurrent = messagePoint(event);
        }
        break;
    case platform::MouseAction::LeftUp:
        // A release without a preceding press in this view changes nothing.
        if (drag) {
            drag = false;
            releaseMouseCapture();
            setCursor(platform::Cursor::Arrow);
            applyDrag();
        }
        break;
    default:
        break;
    }
}

void CameraView::applyDrag()
{
    const int x0 = std::min(dragStart.x(), dragCurrent.x());
    const int x1 = std::max(dragStart.x(), dragCurrent.x());
    const int y0 = std::min(dragStart.y(), dragCurrent.y());
    const int y1 = std::max(dragStart.y(), dragCurrent.y());
    // A drag must span at least 32 pixels both ways, so a plain click or a slip leaves the search
    // rectangle as it was.
    if (x1 - x0 <= 31 || y1 - y0 <= 31) {
        return;
    }
    const int w = shownWidth;
    const int h = shownHeight;
    tagRECT r;
    // The rectangle is kept off the outermost pixels: at width 640 a drag ending at 700 gives
    // right = 638.
    r.left = std::max(x0, 1);
    r.right = x1 < w - 1 ? x1 : w - 2;
    r.top = std::max(y0, 1);
    r.bottom = y1 < h - 1 ? y1 : h - 2;
    // The view switches are written on this thread only.
    if (app.cameraView.IsMirrorImage) {
        // Window coordinates go back to frame coordinates, the inverse of drawSearchRectangle():
        // 340 to 540 at width 640 becomes 100 to 300. The new left is held aside because the new
        // right still needs the old one.
        const std::int32_t left = w - r.right;
        r.right = w - r.left;
        r.left = left;
    }
    app.live.update([&r](LiveGroups& g) { g.imgProc.roi = r; });
}

void CameraView::wheel(int steps, bool shift, bool control, bool buttonsHeld)
{
    // Equal flags mean neither or both keys are down; exactly one has to choose the threshold.
    if (steps == 0 || buttonsHeld || shift == control) {
        return;
    }
    const int change = steps > 0 ? 1 : -1;
    // The new value is computed inside the update from the group handed in, so it builds on the
    // settings current at that moment, and the clamp holds it at the end of its range.
    app.live.update([shift, change](LiveGroups& g) {
        if (shift) {
            g.imgProc.PupilThreshold =
                setting_range::PupilThreshold.clamp(g.imgProc.PupilThreshold + change);
        } else {
            g.imgProc.RefThreshold =
                setting_range::RefThreshold.clamp(g.imgProc.RefThreshold + change);
        }
    });
}

} // namespace ocu
