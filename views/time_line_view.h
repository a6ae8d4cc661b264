// SPDX-License-Identifier: GPL-3.0-or-later
// The time-line view (window class W_TimeLine): four stacked graphs of the last seconds
// of the sample history (horizontal and vertical gaze, pupil radius, eye-open ratio)
// with the fixations as bars; a click on a bar calibrates a target with that fixation.
// Its tick also drives the passive calibration.
#pragma once

#include "core/app_state.h"
#include "gaze/fixation_tracker.h"
#include "platform/ui/window.h"
#include "views/view_scales.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFont>
#include <QImage>
#include <QPoint>

class QPainter;

namespace ocu {

class CameraView;
struct LiveGroups;

// GUI thread only. The application state, the main window and the camera view outlive
// the view.
class TimeLineView final : public platform::Window, public ViewWindow, public PlotArea
{
public:
    static constexpr const char* kClassName = "W_TimeLine";
    static constexpr int kTimerId = 1100;
    static constexpr int kTimerMs = 33;
    static constexpr int kMaxWidth = 3840;
    static constexpr int kMaxHeight = 2160;
    // A tick walks at most this many samples back, whatever the camera times say (a
    // camera whose time stamps stand still would otherwise send it down the whole run).
    static constexpr std::int64_t kMaxWalk = 50000;
    // The status-bar message of a click (or Space) while the object map has no target.
    static constexpr const char* kNoTargetMessage = "No target in the object map";

    // Created at x = camera view width + 10, y = 0, then laid out.
    TimeLineView(AppState& appState, platform::Window& mainWindow, const CameraView& cameraView);
    ~TimeLineView() override;

    // Places the view right of the camera view in the main window's client area, or
    // hides it when less than 256 pixels are left.
    void layout();
    // The same for a given main client size (the layout height of views/view_drawing.h)
    // and camera view width; for the main window's resize and the tests.
    void layoutIn(int mainWidth, int mainHeight, int cameraWidth);

    // One timer tick: redraw unless drawing is disabled, a pending click's calibration,
    // invalidate, the passive calibration step.
    void tick();

    // Space: a left press and release 0.3 seconds before the newest sample, at plotTop.
    void clickBack();
    // The status-bar message of a click on a fixation that began before the oldest entry
    // the memory limit left: "History before HH:MM:SS released (memory limit)", with the
    // local time of that oldest entry.
    static std::string releasedHistoryMessage(const SampleHistory& history);

    // Takes the clicks before the calibration does: called with the clicked fixation's
    // history indices (inclusive), or none when the click hit no fixation bar; true when
    // it took the click (a validation under way), false to leave it to the calibration.
    using FixationPicker =
        std::function<bool(std::optional<std::pair<std::int64_t, std::int64_t>>)>;
    void setFixationPicker(FixationPicker picker) { fixationPicker = std::move(picker); }

    // The displayed span S in seconds (10).
    double span() const { return spanSeconds; }

    bool drawingEnabled() const { return drawing; }
    bool clickPending() const { return pendingClick; }
    const FixationTracker& fixations() const { return tracker; }

    // What the last redraw used: the titles of the four bands, their value scales and
    // top and bottom edges, and the time scale.
    const std::array<std::string, 4>& titles() const { return bandTitles; }
    const std::array<ValueScale, 4>& scales() const { return bandScales; }
    int bandTop(int band) const { return bands[static_cast<std::size_t>(band)].top; }
    int bandBottom(int band) const { return bands[static_cast<std::size_t>(band)].bottom; }
    const TimeScale& time() const { return timeAxis; }

    // The off-screen picture; its top-left clientWidthUsed x clientHeightUsed are shown.
    const QImage& picture() const { return surface; }

    // Drawing only what changed (the default): the frames, grids, value and time labels
    // and the blink line are kept in a backdrop picture that is made afresh only when one
    // of them moves (layout, scales, blink threshold); a tick copies back from it the
    // pixels its previous tick drew over it, then draws the data, fixation bars,
    // selection and titles. Off, every tick redraws the whole picture; both give the
    // same pixels.
    void setIncrementalDrawing(bool on)
    {
        incremental = on;
        backdropValid = false;
    }
    // Ticks that redrew the whole picture, the backdrop included.
    std::int64_t fullRedraws() const { return fullRedrawCount; }

protected:
    void onPaint(platform::Canvas& canvas) override;
    void onTimer(int id) override;
    void onMouse(const platform::MouseEvent& event) override;

private:
    using Rect = PixelEdges;
    struct Band
    {
        int top = 0;
        int bottom = 0;
    };
    // What the backdrop was drawn for; a change of any part redraws it.
    struct BackdropKey
    {
        int width = 0;
        int height = 0;
        Rect plot;
        std::array<Band, 4> bands{};
        TimeScale time;
        std::array<ValueScale, 4> scales{};
        int blinkY = 0;
    };
    struct Bar
    {
        int xStart = 0;
        int xEnd = 0;
        double anchorX = 0.0;
        double anchorY = 0.0;
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    struct Listed
    {
        double t = 0.0; // seconds before the newest sample (<= 0)
        int x = 0;
        bool pupil = false;
        std::array<double, 4> value{};
    };

    // False when there is nothing to draw but the background.
    bool drawGraphs(std::int64_t latest);
    void drawGrid(QPainter& p, const Band& band, const ValueScale& scale);
    void drawData(const Band& band, const ValueScale& scale, int channel);
    // The backdrop for `key`, then copied whole to the picture.
    void paintBackdrop(const BackdropKey& key);
    // Copies back from the backdrop every pixel the previous tick drew over it.
    void restoreDrawn();
    // Marks x0..x1 x y0..y1 (inclusive, clipped) as drawn over the backdrop.
    void markDrawn(int x0, int y0, int x1, int y1);
    // A black data pixel of `band`, and a data line with both ends.
    void dataPixel(int x, int y, std::size_t band);
    void dataLine(int x0, int y0, int x1, int y1, std::size_t band);
    void fillBackground();
    // Pixels x0..x1 of row y, within the used area.
    void horizontalRun(int y, int x0, int x1, QRgb colour);
    // Rows y0..y1 of the columns every `spacing` pixels left of the plot's right edge,
    // right of its left edge.
    void verticalRuns(int spacing, int y0, int y1, QRgb colour);
    void buildTitles(const HistoryEntry& newest, const LiveGroups& live);

    AppState& app;
    platform::Window& mainWindowRef;
    const CameraView& camera;
    QImage surface;               // 3840 x 2160, allocated once
    std::uint8_t* bits = nullptr; // its pixels during a tick
    qsizetype stride = 0;
    QFont font;
    double spanSeconds = 10.0;
    FixationTracker tracker;

    bool pendingClick = false;
    FixationPicker fixationPicker;
    int clickX = 0; // 16-bit unsigned, as the mouse message carries it
    bool selected = false;
    Bar selection;
    bool drawing = true;

    // Work lists of a redraw, kept so that their storage is reused.
    std::vector<Listed> samples;
    std::vector<Bar> bars;
    std::vector<QPoint> polyline;

    // Drawing only what changed. Per band and column, the rows that data pixels covered
    // (lo > hi: none); rectangles that bars, selection and titles covered.
    QImage backdrop;
    BackdropKey backdropKey;
    bool backdropValid = false;
    bool incremental = true;
    std::int64_t fullRedrawCount = 0;
    std::array<std::vector<int>, 4> drawnLo;
    std::array<std::vector<int>, 4> drawnHi;
    std::vector<Rect> drawnRects;
    std::array<Band, 4> bands{};
    std::array<ValueScale, 4> bandScales{};
    std::array<std::string, 4> bandTitles;
    TimeScale timeAxis;
};

} // namespace ocu
