// SPDX-License-Identifier: GPL-3.0-or-later
// The time-line view: layout, the tick, the four bands with grids, fixation bars,
// selection, blink line, data and titles, the time labels, and the click that starts a
// target calibration.
#include "views/time_line_view.h"

#include "gaze/calibrator.h"
#include "views/camera_view.h"
#include "views/main_window.h"
#include "views/view_drawing.h"

#include "platform/kernel/kernel.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <QPainter>
#include <QString>
#include <QWidget>

namespace ocu {

namespace {

// Pupil diameter in mm per unit of the pupil output (a semi-axis in pixels): 0 when
// there is no pupil scale or it was measured in a picture of another size.
double pupilMmPerOutput(const Calibration_Parameter& c, const HistoryEntry& newest)
{
    // Written as not greater than zero, the test also turns away a NaN scale. The picture size has
    // to match because the stored millimetres per pixel hold for the picture they were measured
    // in.
    if (c.PupilScaleSource == 0 || !(c.PupilScaleMmPerPixel > 0.0) ||
        c.PupilScaleWidth != static_cast<std::int32_t>(newest.imageWidth) ||
        c.PupilScaleHeight != static_cast<std::int32_t>(newest.imageHeight)) {
        return 0.0;
    }
    // The output is a semi-axis, so doubling it gives the diameter: at 0.05 mm per pixel the
    // factor is 0.1, and an output of 40 pixels reads as 4 mm.
    return 2.0 * c.PupilScaleMmPerPixel;
}

using namespace palette;
const QColor kBarOutline(85, 119, 85);
const QColor kBarFill(204, 255, 204);

// QPainter places text by its baseline, so the font's ascent is added to let callers pass the top
// edge of the text as y.
void textAt(QPainter& p, int x, int y, const QString& s)
{
    p.drawText(QPoint(x, y + p.fontMetrics().ascent()), s);
}

// The exact comparison of doubles is intended: a needless mismatch costs just one full redraw,
// whereas a missed change would leave an old grid on screen. A new TimeScale field that affects
// the grid or the time labels has to be compared here too.
bool sameTime(const TimeScale& a, const TimeScale& b)
{
    return a.minorStep == b.minorStep && a.minorPixels == b.minorPixels &&
           a.pixelsPerSecond == b.pixelsPerSecond && a.majorPixels == b.majorPixels &&
           a.seconds == b.seconds;
}

// Works like sameTime for one band's value axis. Since the value labels are part of the backdrop,
// the axis minimum counts as well as the pixel steps.
bool sameValues(const ValueScale& a, const ValueScale& b)
{
    return a.min == b.min && a.top == b.top && a.pixelsPerUnit == b.pixelsPerUnit &&
           a.minor == b.minor && a.major == b.major && a.minorPixels == b.minorPixels;
}

// The format must consume exactly one double. Text beyond 63 characters is cut off by snprintf,
// not written past the buffer.
std::string formatValue(const char* format, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

} // namespace

TimeLineView::TimeLineView(AppState& appState, platform::Window& mainWindow,
                           const CameraView& cameraView)
    : platform::Window(mainWindow, cameraView.outerWidth() + 10, 0, 256, 256, true), app(appState),
      mainWindowRef(mainWindow), camera(cameraView),
      surface(kMaxWidth, kMaxHeight, QImage::Format_RGB32), font(viewFont({"Consolas"}))
{
    widget()->setObjectName(kClassName);
    surface.fill(kBackground);
    // The row ranges are sized for the widest picture once, so any column below usedWidth is a
    // valid index after a resize. INT_MAX above INT_MIN stands for an empty range, and the first
    // min and max with a real row replace both.
    for (std::size_t k = 0; k < drawnLo.size(); ++k) {
        drawnLo[k].assign(kMaxWidth, INT_MAX);
        drawnHi[k].assign(kMaxWidth, INT_MIN);
    }
    setTimer(kTimerId, kTimerMs);
    layout();
}

TimeLineView::~TimeLineView()
{
    killTimer(kTimerId);
}

void TimeLineView::layout()
{
    layoutIn(mainWindowRef.clientWidth(), layoutHeight(mainWindowRef), camera.outerWidth());
}

// Sets the used size and the plot rectangle that drawing relies on. When the view is hidden it
// returns early and these keep their former values.
void TimeLineView::layoutIn(int mainWidth, int mainHeight, int cameraWidth)
{
    QWidget* w = widget();
    if (w == nullptr) {
        return;
    }
    const ViewPlacement place = timeLinePlacement(mainWidth, mainHeight, cameraWidth);
    if (!place.visible) {
        w->hide();
        return;
    }
    w->show();
    w->setGeometry(place.x, place.y, place.width, std::max(place.height, 1));
    // The surface has a fixed size, so the used area is capped to it; the raw pixel writers take
    // usedWidth and usedHeight as their bounds.
    usedWidth = std::min(clientWidth(), kMaxWidth);
    usedHeight = std::min(clientHeight(), kMaxHeight);
    // The margins leave room for the value labels on the left and the time labels below. A client
    // area of 800 x 600 gives a plot from 50 to 775 across and from 25 to 550 down.
    plot = {50, 25, usedWidth - 25, usedHeight - 50};
}

void TimeLineView::onTimer(int id)
{
    if (id == kTimerId) {
        tick();
    }
}

// The order matters: drawGraphs first resolves a pending click to a bar and draws the selection,
// then the click is acted on, and the passive calibration step comes last with the same newest
// sequence number as the drawing.
void TimeLineView::tick()
{
    // While a calibration started below is still running, a nested tick ends here, so the pending
    // click is not handled a second time and no passive step runs in between.
    if (!drawing) {
        invalidate();
        return;
    }
    const std::int64_t latest = app.publishedSequence();
    // Taken afresh each tick: bits() detaches the bitmap should a paint still share it.
    bits = surface.bits();
    stride = surface.bytesPerLine();
    if (!drawGraphs(latest)) {
        fillBackground();
    }
    if (pendingClick) {
        // A bar whose first and last index are equal counts as no hit, so the picker and the
        // calibrator are handed ranges of at least two entries.
        const bool hit = selected && selection.first < selection.last;
        // Tested before the picker and the calibrator, so that neither is given a range that
        // starts before the oldest entry held.
        if (hit && selection.first < app.gaze.history.oldest()) {
            // The fixation began in history the memory limit has released.
            showStatusMessage(mainWindowRef, releasedHistoryMessage(app.gaze.history));
        } else if (fixationPicker &&
                   fixationPicker(hit ? std::optional(std::pair(selection.first, selection.last))
                                      : std::nullopt)) {
            // A validation took it.
        } else if (hit && app.calibrator) {
            // The dialog opens over the picture with the selection drawn; the ticks in
            // between only repaint.
            invalidate();
            drawing = false;
            // Does not return until the calibration is over; drawing is switched back on only
            // then, and the selection stays in the picture meanwhile.
            app.calibrator->calibrateFixation(selection.first, selection.last);
            drawing = true;
        }
        // Cleared whatever became of the click, a miss included; otherwise the next tick would
        // test the same position again against bars that have moved on.
        pendingClick = false;
    }
    invalidate();
    if (app.calibrator && !app.shutdownDone) {
        app.calibrator->passiveStep(latest);
    }
}

std::string TimeLineView::releasedHistoryMessage(const SampleHistory& history)
{
    // The oldest entry still held, on the wall clock: its host ticks' distance from now.
    std::string when = "--:--:--";
    // With no entry to be found the message keeps its dashes in place of a time.
    if (const HistoryEntry* oldest = history.find(history.oldest())) {
        // The difference in counter ticks over the counter's frequency gives seconds: 30,000,000
        // ticks at 10 MHz are 3 seconds ago. This age is then taken off the wall clock, because
        // the entry itself is stamped with the counter.
        const double ago = static_cast<double>(platform::performanceCounter() - oldest->hostTicks) /
                           static_cast<double>(platform::performanceFrequency());
        const std::time_t then = std::chrono::system_clock::to_time_t(
            std::chrono::system_clock::now() -
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(ago)));
        std::tm local{};
        if (localtime_r(&then, &local) != nullptr) {
            char text[16];
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min,
                          local.tm_sec);
            when = text;
        }
    }
    return "History before " + when + " released (memory limit)";
}

// Goes through the mouse path, not straight to the calibration, so the target check in onMouse
// applies to Space too. At 100 pixels per second the press lands about 30 pixels left of the
// plot's right edge.
void TimeLineView::clickBack()
{
    const TimeScale scale = timeScale(plot.right - plot.left, spanSeconds);
    platform::MouseEvent e;
    e.x = plot.right - truncPixels(0.3 * scale.pixelsPerSecond);
    e.y = plot.top;
    e.action = platform::MouseAction::LeftDown;
    e.leftHeld = true;
    sendMouse(e);
    e.action = platform::MouseAction::LeftUp;
    e.leftHeld = false;
    sendMouse(e);
}

// Only notes the position of a press; the next tick does the hit test, against the bars as they
// lie in that tick. Releases and moves are ignored.
void TimeLineView::onMouse(const platform::MouseEvent& event)
{
    if (event.action != platform::MouseAction::LeftDown) {
        return;
    }
    // A negative x wraps to a large number, for example -1 to 65535, which is far right of a
    // picture at most 3840 pixels wide and so hits no bar.
    clickX = static_cast<std::uint16_t>(event.x);
    const Calibration_Parameter calibration = app.live.calibration();
    int targets = 0;
    for (int k = 0; k < Calibration_Parameter::kTargets; ++k) {
        // The map holds kMapValues numbers per target one after another; a target whose third
        // number is 0 is counted as absent.
        if (calibration.map[static_cast<std::size_t>(k * Calibration_Parameter::kMapValues + 2)] !=
            0.0) {
            ++targets;
        }
    }
    if (targets > 0) {
        pendingClick = true;
    } else {
        // Without a target the click (or Space) cannot calibrate: say so, not nothing.
        showStatusMessage(mainWindowRef, kNoTargetMessage);
    }
}

// Copies the finished picture and draws nothing itself, so a repaint between ticks shows the last
// tick's state.
void TimeLineView::onPaint(platform::Canvas& canvas)
{
    canvas.painter().drawImage(QPoint(0, 0), surface, QRect(0, 0, usedWidth, usedHeight));
}

void TimeLineView::fillBackground()
{
    for (int y = 0; y < usedHeight; ++y) {
        horizontalRun(y, 0, usedWidth - 1, kBackground.rgb());
    }
    // The picture no longer holds the backdrop nor anything drawn over it.
    backdropValid = false;
    drawnRects.clear();
    // The coverage records go together with the invalid backdrop: the next tick that can draw
    // takes the full path through paintBackdrop instead of undoing marks in a picture that has
    // been wiped.
    for (std::size_t k = 0; k < drawnLo.size(); ++k) {
        std::fill(drawnLo[k].begin(), drawnLo[k].end(), INT_MAX);
        std::fill(drawnHi[k].begin(), drawnHi[k].end(), INT_MIN);
    }
}

bool TimeLineView::drawGraphs(std::int64_t latest)
{
    // Decided anew in each redraw, so the red frame appears only in a redraw that has a pending
    // click on a bar.
    selected = false;
    const SampleHistory& history = app.gaze.history;
    // The published number is limited to the entries the history has, and the newest index must be
    // at least 5 before graphs are drawn.
    const std::int64_t last = std::min(latest, history.size() - 1);
    if (last <= 4) {
        return false;
    }

    // 1. Four bands of height M, 14 pixels apart.
    const int m = (plot.bottom - plot.top - 42) / 4;
    // A plot 525 pixels high gives bands of (525 - 42) / 4 = 120 pixels; from a top of 25 they
    // span 25 to 145, 159 to 279, 293 to 413 and 427 to 547, and the remainder of the division
    // stays free below.
    int top = plot.top;
    for (Band& b : bands) {
        b.top = top;
        b.bottom = top + m;
        top = b.bottom + 14;
    }

    // 2. The time scale.
    timeAxis = timeScale(plot.right - plot.left, spanSeconds);
    const double pps = timeAxis.pixelsPerSecond;

    // 3. The samples on the plot, newest first, with the range of each channel.
    const HistoryEntry& newest = history[last];
    const std::int64_t newestTime = newest.cameraTime;
    // One copy of the live settings serves the whole tick.
    const LiveGroups live = app.live.all();
    const double mmFactor = pupilMmPerOutput(live.calibration, newest);
    // Without a usable scale the factor is 1, so the curve stays in pixels of semi-axis.
    // buildTitles asks the same function, which keeps the title's unit in step with the curve.
    const double pupilFactor = mmFactor > 0.0 ? mmFactor : 1.0;
    samples.clear();
    std::array<double, 4> lo{};
    std::array<double, 4> hi{};
    bool anyPupil = false;
    const std::int64_t oldest = history.oldest();
    for (std::int64_t i = last; i >= oldest && last - i < kMaxWalk; --i) {
        const HistoryEntry& s = history[i];
        Listed e;
        // Camera times are nanoseconds. They are subtracted as integers first, since converting
        // large time stamps to double beforehand would lose precision.
        e.t = static_cast<double>(s.cameraTime - newestTime) / 1e9;
        // Time runs leftwards from the plot's right edge: at 72 pixels per second, a sample 2.5
        // seconds old lies 180 pixels left of it.
        e.x = plot.right + truncPixels(e.t * pps);
        // A frame without a pupil is listed all the same, so that drawData can see the gap and
        // break the line there.
        e.pupil = s.pupil.extentX != 0.0;
        e.value = {s.outX, s.outY, s.outPupil * pupilFactor, s.outOpenRatio};
        // Only frames with a pupil widen the ranges, and the first of them seeds both ends, so the
        // initial zeros do not pull an axis towards 0. With no pupil on the plot the ranges stay 0
        // to 0.
        if (e.pupil) {
            for (std::size_t c = 0; c < 4; ++c) {
                lo[c] = anyPupil ? std::min(lo[c], e.value[c]) : e.value[c];
                hi[c] = anyPupil ? std::max(hi[c], e.value[c]) : e.value[c];
            }
            anyPupil = true;
        }
        samples.push_back(e);
        // The test comes after the push, so the first sample at or beyond the left edge is still
        // listed and the curve reaches that edge.
        if (e.x <= plot.left) {
            break;
        }
    }

    // 4. The fixations: the one under way when it has lasted long enough, then the
    // completed ones from the newest back to the first one left of the plot.
    const Calibration_Parameter& calibration = live.calibration;
    tracker.update(history, calibration, last);
    bars.clear();
    const double newestSeconds = static_cast<double>(newestTime) / 1e9;
    // The start is held at the plot's left edge but the end is not, so that callers can tell a bar
    // that has left the plot. With edges 50 and 775 and 72 pixels per second, a fixation from 11
    // to 9.5 seconds ago spans 50 to 91.
    const auto barOf = [&](const Fixation& f) {
        Bar b;
        b.xEnd = plot.right + truncPixels((f.endTime - newestSeconds) * pps);
        b.xStart =
            std::max(plot.right + truncPixels((f.startTime - newestSeconds) * pps), plot.left);
        b.anchorX = f.anchorX;
        b.anchorY = f.anchorY;
        b.first = f.startIndex;
        b.last = f.endIndex;
        return b;
    };
    if (tracker.current.duration > calibration.FixationDuration) {
        const Bar b = barOf(tracker.current);
        if (b.xEnd >= plot.left) {
            bars.push_back(b);
        }
    }
    // Stopping at the first bar that ends left of the plot relies on the completed fixations being
    // in time order, and keeps the cost of a tick independent of the length of the run.
    for (auto it = tracker.completed.rbegin(); it != tracker.completed.rend(); ++it) {
        const Bar b = barOf(*it);
        if (b.xEnd < plot.left) {
            break;
        }
        bars.push_back(b);
    }

    // 5. The clicked bar.
    if (pendingClick) {
        // Only the column counts, so a click at any height can hit. The bars are listed newest
        // first, hence the newer one wins where two share a column. The bar is copied because the
        // list is refilled in the next redraw.
        for (const Bar& b : bars) {
            if (b.xStart <= clickX && clickX <= b.xEnd) {
                selection = b;
                selected = true;
                break;
            }
        }
    }

    // 6. Titles; 7. value scales.
    buildTitles(newest, live);
    bandScales[0] = valueScale(m, lo[0], hi[0]);
    bandScales[1] = valueScale(m, lo[1], hi[1]);
    shareValueScale(bandScales[0], bandScales[1]);
    bandScales[2] = valueScale(m, lo[2], hi[2]);
    // The eye-open ratio has a fixed axis from 0 to 100, whatever the samples are.
    bandScales[3] = valueScale(m, 0.0, 100.0);

    // Tested after the titles and scales are set, so their accessors are up to date even when the
    // view is too small to draw. A plot less than 46 pixels high gives bands of height 0 and ends
    // here.
    if (m < 1 || plot.right <= plot.left) {
        return false;
    }

    // 8. Each band: grid, fixation bars, selection, blink line, data and title. The grids,
    // labels and blink line are the backdrop: made afresh when they change, else the
    // picture is the backdrop already once the last tick's drawing over it is undone.
    BackdropKey key;
    key.width = usedWidth;
    key.height = usedHeight;
    key.plot = plot;
    key.bands = bands;
    key.time = timeAxis;
    key.scales = bandScales;
    // The threshold enters the key as a pixel row, so a change too small to move the line causes
    // no redraw.
    key.blinkY = valueToY(bandScales[3], bands[3].bottom, live.imgProc.BlinkThreshold);
    const auto sameBackdrop = [](const BackdropKey& a, const BackdropKey& b) {
        for (std::size_t k = 0; k < 4; ++k) {
            if (a.bands[k].top != b.bands[k].top || a.bands[k].bottom != b.bands[k].bottom ||
                !sameValues(a.scales[k], b.scales[k])) {
                return false;
            }
        }
        return a.width == b.width && a.height == b.height && a.plot.left == b.plot.left &&
               a.plot.top == b.plot.top && a.plot.right == b.plot.right &&
               a.plot.bottom == b.plot.bottom && sameTime(a.time, b.time) && a.blinkY == b.blinkY;
    };
    // Either branch leaves the surface equal to the backdrop for the present key, which the
    // drawing below requires: it paints over the picture without erasing anything.
    if (incremental && backdropValid && sameBackdrop(key, backdropKey)) {
        restoreDrawn();
    } else {
        paintBackdrop(key);
    }

    // The painter and the raw pixel writes of drawData work on the same bitmap, so the order of
    // calls decides what lies on top: bars, then the selection, then the data, then the title.
    QPainter p(&surface);
    p.setClipRect(0, 0, usedWidth, usedHeight);
    p.setFont(font);
    // The fixation range follows the unit of the newest gaze output, because the bar height is
    // worked out on the gaze axis: at 4 pixels per unit a range of 2.5 gives 10 rows either side
    // of the anchor.
    const double range =
        newest.outMode != 0 ? calibration.FixationRangeAngle : calibration.FixationRangePixel;
    for (std::size_t k = 0; k < 4; ++k) {
        const Band& band = bands[k];
        const ValueScale& scale = bandScales[k];
        if (k < 2) {
            const int half = truncPixels(scale.pixelsPerUnit * range);
            p.setPen(QPen(kBarOutline, 0));
            p.setBrush(kBarFill);
            for (const Bar& b : bars) {
                const int yc = valueToY(scale, band.bottom, k == 0 ? b.anchorX : b.anchorY);
                const int y0 = std::max(yc - half, band.top + 1);
                const int y1 = std::min(yc + half, band.bottom);
                // x1 and y1 are one past the last pixel. A one-pixel outline covers one column
                // more than the width given to drawRect, hence the further 1 taken off: a bar from
                // 100 to 120 is drawn with width 20 and fills columns 100 to 120.
                const int x1 = b.xEnd + 1;
                if (x1 > b.xStart && y1 > y0) {
                    p.drawRect(b.xStart, y0, x1 - b.xStart - 1, y1 - y0 - 1);
                    markDrawn(b.xStart, y0, x1, y1);
                }
            }
            p.setBrush(Qt::NoBrush);
        }
        if (selected) {
            // The same red as the blink line, so that it may lie under or over it.
            p.setPen(QPen(kRed, 3));
            p.drawRect(selection.xStart, band.top, selection.xEnd + 1 - selection.xStart,
                       band.bottom + 1 - band.top);
            // The 3-pixel pen reaches one pixel beyond the rectangle on each side, so the marked
            // area is wider than the rectangle. Marking too much only copies more backdrop;
            // marking too little would leave red traces.
            markDrawn(selection.xStart - 2, band.top - 2, selection.xEnd + 3, band.bottom + 3);
        }
        drawData(band, scale, static_cast<int>(k));
        p.setPen(QPen(kBlack, 0));
        const QString title = QString::fromStdString(bandTitles[k]);
        textAt(p, plot.left + 2, band.top, title);
        const QFontMetrics metrics = p.fontMetrics();
        // The area follows the width of the title just drawn, so that a shorter title in the next
        // tick leaves no remains of a longer one.
        markDrawn(plot.left, band.top - 2, plot.left + 6 + metrics.horizontalAdvance(title),
                  band.top + metrics.height() + 2);
    }
    return true;
}

void TimeLineView::paintBackdrop(const BackdropKey& key)
{
    if (backdrop.width() != usedWidth || backdrop.height() != usedHeight) {
        backdrop = QImage(std::max(usedWidth, 1), std::max(usedHeight, 1), QImage::Format_RGB32);
    }
    // The pixel runs write into the backdrop meanwhile.
    std::uint8_t* const surfaceBits = bits;
    const qsizetype surfaceStride = stride;
    // horizontalRun and verticalRuns write through these two members, so they are redirected here
    // and must be put back before the copy to the surface below.
    bits = backdrop.bits();
    stride = backdrop.bytesPerLine();
    for (int y = 0; y < usedHeight; ++y) {
        horizontalRun(y, 0, usedWidth - 1, kBackground.rgb());
    }
    {
        QPainter p(&backdrop);
        p.setClipRect(0, 0, usedWidth, usedHeight);
        p.setFont(font);
        for (std::size_t k = 0; k < 4; ++k) {
            drawGrid(p, bands[k], bandScales[k]);
        }
        // (d) The blink line across the last band.
        const Band& last = bands[3];
        // The line is left out when it would fall on or beyond the band's frame.
        if (key.blinkY > last.top && key.blinkY < last.bottom) {
            p.setPen(QPen(kRed, 0));
            p.drawLine(plot.left, key.blinkY, plot.right, key.blinkY);
        }
        // (f) The time labels under the last band.
        p.setPen(QPen(kBlack, 0));
        for (const TimeLabel& label : timeLabels(timeAxis, plot.right)) {
            textAt(p, label.x, last.bottom, QString::fromStdString(label.text));
        }
    }
    bits = surfaceBits;
    stride = surfaceStride;

    const qsizetype rowBytes = static_cast<qsizetype>(usedWidth) * 4;
    // Copied row by row because the strides differ: the surface is 3840 pixels wide, the backdrop
    // only as wide as the used area.
    for (int y = 0; y < usedHeight; ++y) {
        std::memcpy(bits + y * stride, backdrop.constScanLine(y),
                    static_cast<std::size_t>(rowBytes));
    }
    // The copy has overwritten the whole used area, so nothing from earlier ticks is left to undo.
    drawnRects.clear();
    for (std::size_t k = 0; k < drawnLo.size(); ++k) {
        std::fill(drawnLo[k].begin(), drawnLo[k].end(), INT_MAX);
        std::fill(drawnHi[k].begin(), drawnHi[k].end(), INT_MIN);
    }
    backdropKey = key;
    backdropValid = true;
    ++fullRedrawCount;
}

// Runs only while the backdrop key is unchanged, so the used size is the one the marks were
// clipped to and they lie inside both pictures.
void TimeLineView::restoreDrawn()
{
    const auto* from = backdrop.constBits();
    const qsizetype fromStride = backdrop.bytesPerLine();
    for (const Rect& r : drawnRects) {
        const auto bytes = static_cast<std::size_t>(r.right - r.left + 1) * 4;
        for (int y = r.top; y <= r.bottom; ++y) {
            std::memcpy(bits + y * stride + r.left * 4, from + y * fromStride + r.left * 4, bytes);
        }
    }
    drawnRects.clear();
    for (std::size_t k = 0; k < drawnLo.size(); ++k) {
        std::vector<int>& lo = drawnLo[k];
        std::vector<int>& hi = drawnHi[k];
        // The whole span from the lowest to the highest marked row is copied, including rows the
        // data skipped; those hold the backdrop already. An empty range runs no step, and
        // resetting it here prepares the column for this tick's data.
        for (int x = 0; x < usedWidth; ++x) {
            const auto c = static_cast<std::size_t>(x);
            for (int y = lo[c]; y <= hi[c]; ++y) {
                reinterpret_cast<QRgb*>(bits + y * stride)[x] =
                    reinterpret_cast<const QRgb*>(from + y * fromStride)[x];
            }
            lo[c] = INT_MAX;
            hi[c] = INT_MIN;
        }
    }
}

// Clipping here is what lets restoreDrawn copy without checks of its own; an area wholly outside
// the picture is dropped.
void TimeLineView::markDrawn(int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, usedWidth - 1);
    y1 = std::min(y1, usedHeight - 1);
    if (x1 >= x0 && y1 >= y0) {
        drawnRects.push_back({x0, y0, x1, y1});
    }
}

// Data pixels are recorded per band and column, not as rectangles, so a steep curve restores only
// the rows it touched. Pixels outside the picture are skipped, which allows dataLine to start or
// end just beyond the edge.
void TimeLineView::dataPixel(int x, int y, std::size_t band)
{
    if (x < 0 || x >= usedWidth || y < 0 || y >= usedHeight) {
        return;
    }
    reinterpret_cast<QRgb*>(bits + static_cast<std::ptrdiff_t>(y) * stride)[x] = qRgb(0, 0, 0);
    const auto c = static_cast<std::size_t>(x);
    drawnLo[band][c] = std::min(drawnLo[band][c], y);
    drawnHi[band][c] = std::max(drawnHi[band][c], y);
}

void TimeLineView::dataLine(int x0, int y0, int x1, int y1, std::size_t band)
{
    // Only the columns of the picture are walked: a sample far left of the plot (after a
    // long gap) would otherwise cost millions of steps.
    if ((x0 < 0 && x1 < 0) || (x0 >= usedWidth && x1 >= usedWidth)) {
        return;
    }
    // Moves one end along the line to a given column. The division cannot be by zero, since lines
    // with both ends off the same side have already returned. From (-401, 100) to (99, 200),
    // clipping at -1 gives y = 100 + 100 * 400 / 500 = 180.
    const auto clipTo = [](int& xa, int& ya, int xb, int yb, int edge) {
        ya = ya + static_cast<int>(std::lround(static_cast<double>(yb - ya) * (edge - xa) /
                                               static_cast<double>(xb - xa)));
        xa = edge;
    };
    if (x0 < -1) {
        clipTo(x0, y0, x1, y1, -1);
    } else if (x0 > usedWidth) {
        clipTo(x0, y0, x1, y1, usedWidth);
    }
    if (x1 < -1) {
        clipTo(x1, y1, x0, y0, -1);
    } else if (x1 > usedWidth) {
        clipTo(x1, y1, x0, y0, usedWidth);
    }
    // Bresenham, both ends included.
    const int dx = std::abs(x1 - x0);
    // dy is kept negative so that err can hold both distances. From (0, 0) to (3, 1) err starts at
    // 2 and the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        dataPixel(x0, y0, band);
        if (x0 == x1 && y0 == y1) {
            return;
        }
        // Both tests use the value from before either step, so one pass may move in x and y
        // together.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// The layers are painted in order: minor lines, major lines over them, then the frame and labels.
// It needs bits to point at the bitmap that p paints on, as paintBackdrop arranges.
void TimeLineView::drawGrid(QPainter& p, const Band& band, const ValueScale& scale)
{
    const int left = plot.left;
    const int right = plot.right;
    const QPen black(kBlack, 0);
    p.setBrush(Qt::NoBrush);
    p.setPen(black);
    p.drawRect(left, band.top, right - left, band.bottom - band.top);

    // The value lines: every minor step from the axis minimum up to the band's top.
    const bool valueLines = scale.minorPixels > 0;
    // The count is a generous upper bound, as the loops stop at the band's top: 120 rows with a
    // line every 24 give 7. With no minor spacing it is 0, and just the axis minimum is
    // considered.
    const int lines = valueLines ? (band.bottom - band.top) / scale.minorPixels + 2 : 0;
    const auto valueAt = [&](int k) {
        // Each value is computed from the minimum rather than summed up, so rounding errors do not
        // build up. Values within 1e-9 of zero become 0, as a tiny negative one would be printed
        // as -0.0.
        const double v = scale.min + k * scale.minor;
        return std::fabs(v) < 1e-9 ? 0.0 : v;
    };

    // The grid lines are plain runs of pixels, written straight into the bitmap: on a
    // large window they are most of what a tick draws.
    const QRgb minor = kMinorGrid.rgb();
    const QRgb major = kMajorGrid.rgb();
    verticalRuns(timeAxis.minorPixels, band.top, band.bottom, minor);
    for (int k = 1; k <= lines; ++k) {
        const int y = valueToY(scale, band.bottom, valueAt(k));
        if (y <= band.top) {
            break;
        }
        horizontalRun(y, left, right, minor);
    }
    verticalRuns(timeAxis.majorPixels, band.top, band.bottom, major);
    for (int k = 0; k <= lines; ++k) {
        const int y = valueToY(scale, band.bottom, valueAt(k));
        if (y <= band.top) {
            break;
        }
        if (onMajorLine(valueAt(k), scale.major)) {
            horizontalRun(y, left, right, major);
        }
    }

    // Drawn after the grid because the horizontal runs include the left and right edge columns and
    // have painted over the frame there.
    p.setPen(black);
    p.drawRect(left, band.top, right - left, band.bottom - band.top);
    for (int k = 0; k <= lines; ++k) {
        const double v = valueAt(k);
        const int y = valueToY(scale, band.bottom, v);
        if (y <= band.top) {
            break;
        }
        // A major line closer than 5 rows to the band's top gets no label, since the text starts
        // 10 rows above its line.
        if (onMajorLine(v, scale.major) && y - band.top >= 5) {
            textAt(p, left - 40, y - 10, QString::fromStdString(formatValue("%5.1f", v)));
        }
    }
}

void TimeLineView::horizontalRun(int y, int x0, int x1, QRgb colour)
{
    x0 = std::max(x0, 0);
    x1 = std::min(x1, usedWidth - 1);
    if (y < 0 || y >= usedHeight || x1 < x0) {
        return;
    }
    auto* row = reinterpret_cast<QRgb*>(bits + static_cast<std::ptrdiff_t>(y) * stride);
    // x1 is inclusive while std::fill stops before its end, hence the 1 added.
    std::fill(row + x0, row + x1 + 1, colour);
}

void TimeLineView::verticalRuns(int spacing, int y0, int y1, QRgb colour)
{
    // A spacing of 0 would keep the column loop below from ever ending.
    if (spacing <= 0) {
        return;
    }
    y0 = std::max(y0, 0);
    y1 = std::min(y1, usedHeight - 1);
    const int x0 = std::max(plot.left + 1, 0);
    const int x1 = std::min(plot.right, usedWidth);
    // Row by row, so that the writes run along the rows of the bitmap.
    for (int y = y0; y <= y1; ++y) {
        auto* row = reinterpret_cast<QRgb*>(bits + static_cast<std::ptrdiff_t>(y) * stride);
        // Columns are counted from the right edge, where the newest sample lies, so the grid
        // stands still while the data moves. With edges 50 and 775 and a spacing of 72 they run
        // 703, 631 and so on down to 55.
        for (int x = plot.right - spacing; x >= x0; x -= spacing) {
            if (x < x1) {
                row[x] = colour;
            }
        }
    }
}

void TimeLineView::drawData(const Band& band, const ValueScale& scale, int channel)
{
    // One-pixel black lines written straight into the bitmap, so that the rows each
    // column received are known and the next tick can undo exactly them.
    const auto bandIndex = static_cast<std::size_t>(channel);
    // Draws the run collected so far and empties it. A run of a single point draws nothing, as a
    // line needs two.
    const auto flush = [&] {
        for (std::size_t i = 1; i < polyline.size(); ++i) {
            dataLine(polyline[i - 1].x(), polyline[i - 1].y(), polyline[i].x(), polyline[i].y(),
                     bandIndex);
        }
        polyline.clear();
    };
    polyline.clear();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Listed& s = samples[i];
        if (!s.pupil) {
            continue;
        }
        // The neighbour in the full list is examined, not the last point drawn, so one frame
        // without a pupil or a step of more than 0.5 seconds starts a new run. When the run is not
        // broken, the neighbour has left a point in polyline, so back() is valid below.
        const bool broken =
            i == 0 || !samples[i - 1].pupil || std::fabs(s.t - samples[i - 1].t) > 0.5;
        // Keeps the curve off the band's frame. The inner max holds the upper limit at or above
        // the lower one in a band 1 pixel high, as std::clamp requires.
        const int y =
            std::clamp(valueToY(scale, band.bottom, s.value[static_cast<std::size_t>(channel)]),
                       band.top + 1, std::max(band.bottom - 1, band.top + 1));
        const QPoint pt(s.x, y);
        if (broken) {
            flush();
            polyline.push_back(pt);
        } else if (pt != polyline.back()) {
            // Samples that fall on the same pixel as the last point are dropped, which saves work
            // when there are more samples than columns.
            polyline.push_back(pt);
        }
    }
    // The last run has no break after it, so it has to be drawn here.
    flush();
}

void TimeLineView::buildTitles(const HistoryEntry& newest, const LiveGroups& live)
{
    static constexpr const char* kMethodText[3] = {" PC method ", " PR method ", " RC method "};
    static constexpr const char* kModeText[3][3] = {
        {"Pupil Center ", "Camera coordinates ", "Object coordinates "},
        {"Pupil Center", "Camera coordinates ", "Object coordinates "},
        {"Reflection Center ", "Camera coordinates ", "Object coordinates "},
    };
    static constexpr const char* kUnit[3] = {"[pixel]", "[deg]", "[deg]"};

    const std::int32_t method = live.output.method;
    std::string methodText;
    std::string unit;
    // A method or mode outside 0 to 2 leaves its text and unit empty instead of indexing past the
    // tables.
    if (method >= 0 && method <= 2) {
        // The three parameter sets are cast to their common base so that the conditional has a
        // single type and binds to the live copy.
        const trans_param& t = method == 0   ? static_cast<const trans_param&>(live.imgProc.pc)
                               : method == 1 ? static_cast<const trans_param&>(live.imgProc.pr)
                                             : static_cast<const trans_param&>(live.imgProc.rc);
        methodText = kMethodText[method];
        if (t.mode >= 0 && t.mode <= 2) {
            methodText += kModeText[method][t.mode];
            unit = kUnit[t.mode];
        }
    }
    const bool pupil = newest.pupil.extentX != 0.0;
    // The titles show the newest frame alone: without a pupil in it they read as dashes, even
    // while older samples are still plotted.
    const auto value = [&](double v) { return pupil ? formatValue("% 5.1f", v) : "---"; };
    bandTitles[0] = "Gaze_H" + value(newest.outX) + unit + methodText;
    bandTitles[1] = "Gaze_V" + value(newest.outY) + unit + methodText;
    const double mmFactor = pupilMmPerOutput(live.calibration, newest);
    bandTitles[2] = mmFactor > 0.0 ? "Pupil diameter " + value(newest.outPupil * mmFactor) + "[mm]"
                                   : "Pupil radius " + value(newest.outPupil) + "[pixel]";
    bandTitles[3] = "EyeOpenRatio " + value(newest.outOpenRatio) + "[%%]"; // sic
}

} // namespace ocu
