// SPDX-License-Identifier: GPL-3.0-or-later
// The camera view on hand-made slots, read back from its off-screen picture: threshold
// colouring, mirroring, the overlays' geometry, the information lines, the search
// rectangle drag, the threshold wheel and the view's size before and after frames.
#include "views/camera_view.h"

#include "tests/views/view_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QWheelEvent>

namespace ocu {
namespace {

using testing::Rgb;
using testing::rgbAt;

const Rgb kGreen{0, 255, 0};
const Rgb kRed{255, 0, 0};
const Rgb kWhite{255, 255, 255};
const Rgb kYellow{255, 255, 0};
const Rgb kBlack{0, 0, 0};

Rgb grey(int level)
{
    return {level, level, level};
}

class CameraViewTest : public testing::ViewFixture
{
protected:
    std::unique_ptr<CameraView> view;

    void makeView(int width = 160, int height = 120)
    {
        view = std::make_unique<CameraView>(*app, *main, width, height);
    }
    void TearDown() override
    {
        view.reset();
        ViewFixture::TearDown();
    }

    // A frame whose pixel (x, y) is x, 256 wide.
    FrameRecord& gradientFrame(std::int64_t sequence)
    {
        FrameRecord& rec = publishFrame(sequence, 256, 8);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 256; ++x) {
                testing::setPixel(rec, x, y, static_cast<std::uint8_t>(x));
            }
        }
        return rec;
    }

    // A circular pupil of radius r around (cx, cy), as the conic fit describes it.
    static void circlePupil(FrameRecord& rec, double cx, double cy, double r)
    {
        PupilEllipse& e = rec.pupil;
        e.coefXY = 0.0;
        e.coefYY = 1.0;
        e.coefX = -2.0 * cx;
        e.coefY = -2.0 * cy;
        e.coef1 = cx * cx + cy * cy - r * r;
        e.centerX = cx;
        e.centerY = cy;
        e.majorAxis = e.minorAxis = r;
        e.extentX = e.extentY = 2.0 * r;
    }
};

// The palette does the colouring: green strictly below the frame's PupilThreshold, red
// from its RefThreshold, green winning where both hold, each switchable.
TEST_F(CameraViewTest, ThresholdColouringThroughThePalette)
{
    struct Case
    {
        const char* name;
        bool underThreshold;
        bool reflection;
        int pupilThreshold;
        int refThreshold;
        int level;
        Rgb expected;
    };
    const Case cases[] = {
        {"0 is below the pupil threshold", true, true, 36, 240, 0, kGreen},
        {"35 is below the pupil threshold", true, true, 36, 240, 35, kGreen},
        {"36 itself stays grey", true, true, 36, 240, 36, grey(36)},
        {"just below the reflection threshold", true, true, 36, 240, 239, grey(239)},
        {"the reflection threshold itself is red", true, true, 36, 240, 240, kRed},
        {"255 is red", true, true, 36, 240, 255, kRed},
        {"green wins where both hold", true, true, 36, 20, 25, kGreen},
        {"red above both thresholds", true, true, 36, 20, 36, kRed},
        {"under-threshold colouring off", false, true, 36, 240, 10, grey(10)},
        {"reflection colouring off", true, false, 36, 240, 250, grey(250)},
        {"only the reflection colouring, low red threshold", false, true, 36, 20, 25, kRed},
    };
    makeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        allOverlaysOff();
        app->cameraView.IsUnderThreshold = c.underThreshold;
        app->cameraView.IsReflection = c.reflection;
        FrameRecord& rec = gradientFrame(7);
        rec.imgProc.PupilThreshold = c.pupilThreshold;
        rec.imgProc.RefThreshold = c.refThreshold;
        view->redraw();
        EXPECT_EQ(rgbAt(view->picture(), c.level, 4), c.expected);
    }
}

TEST_F(CameraViewTest, MirrorModeFlipsTheImage)
{
    makeView();
    allOverlaysOff();
    app->cameraView.IsMirrorImage = true;
    gradientFrame(3);
    view->redraw();
    for (int x : {0, 1, 100, 254, 255}) {
        EXPECT_EQ(rgbAt(view->picture(), x, 2), grey(255 - x)) << "x " << x;
    }
}

// The 360-vertex outline passes through the ellipse's extreme points, mirrored as
// x -> width - x.
TEST_F(CameraViewTest, OutlinePassesThroughTheExtremePoints)
{
    makeView();
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirrored" : "plain");
        allOverlaysOff();
        app->cameraView.IsPupilOutline = true;
        app->cameraView.IsMirrorImage = mirror;
        FrameRecord& rec = publishFrame(5, 160, 120, 100);
        circlePupil(rec, 50.0, 60.0, 20.0);
        view->redraw();
        const auto mx = [&](int x) { return mirror ? 160 - x : x; };
        const QImage& img = view->picture();
        EXPECT_EQ(rgbAt(img, mx(50), 40), kWhite) << "top";
        EXPECT_EQ(rgbAt(img, mx(50), 80), kWhite) << "bottom";
        EXPECT_EQ(rgbAt(img, mx(70), 60), kWhite) << "right";
        EXPECT_EQ(rgbAt(img, mx(30), 60), kWhite) << "left";
        // Vertex 45: a = -45, u = -1, w = sqrt(400 / 2).
        const int dx = static_cast<int>(std::sqrt(200.0) + 0.5);
        EXPECT_EQ(rgbAt(img, mx(50 + dx), 60 - dx), kWhite) << "45 degrees";
        EXPECT_EQ(rgbAt(img, mx(50), 60), grey(100)) << "unfilled";
        EXPECT_EQ(rgbAt(img, mx(50), 38), grey(100)) << "outside";
    }
}

// The other overlays at their stated places: search rectangle (and its mirror), edge
// points that the fit kept, the centre cross, the reflection's black cross and box,
// and the eyeball centre's lines.
TEST_F(CameraViewTest, OverlaysDrawAtTheirPlaces)
{
    makeView();
    allOverlaysOff();
    CameraView_Parameter& v = app->cameraView;
    v.IsRoi = v.IsPupilEdge = v.IsPupilCenter = v.IsReflection = v.IsMinorAxis = true;
    FrameRecord& rec = publishFrame(9, 160, 120, 100);
    circlePupil(rec, 80.4, 60.6, 10.0);
    rec.pupil.minorSlope = 1.0;
    rec.imgProc.roi = {10, 20, 100, 110};
    rec.imgProc.RefThreshold = 255;
    rec.edges.prepare(160, 120);
    rec.edges.rows[0] = EdgeRow{30, 50, 60, 50, 45.0, 50.0, 0, 0, 1};
    rec.edges.rowCount = 1;
    rec.edges.points[0] = EdgePoint{40, 25, 1};
    rec.edges.points[1] = EdgePoint{41, 25, 0};
    rec.edges.pointCount = 2;
    rec.reflection = ReflectionSpot{122.0, 32.0, 4.0, 4.0, 120, 30, 124, 34};
    rec.imgProc.pc.radius = 100.0;
    rec.imgProc.pc.ox = 140.2;
    rec.imgProc.pc.oy = 100.0;
    view->redraw();
    const QImage& img = view->picture();

    // Search rectangle: left..right - 1, top..bottom - 1.
    EXPECT_EQ(rgbAt(img, 10, 40), kWhite);
    EXPECT_EQ(rgbAt(img, 99, 40), kWhite);
    EXPECT_EQ(rgbAt(img, 100, 40), grey(100));
    EXPECT_EQ(rgbAt(img, 30, 20), kWhite);
    EXPECT_EQ(rgbAt(img, 30, 109), kWhite);
    // Edge points: the kept left point and the valid point only.
    EXPECT_EQ(rgbAt(img, 30, 50), kYellow);
    EXPECT_EQ(rgbAt(img, 60, 50), grey(100)) << "a rejected right point";
    EXPECT_EQ(rgbAt(img, 40, 25), kYellow);
    EXPECT_EQ(rgbAt(img, 41, 25), grey(100)) << "an invalid point";
    // Centre cross at (80, 61): y 58..64 and x 77..83.
    EXPECT_EQ(rgbAt(img, 80, 58), kWhite);
    EXPECT_EQ(rgbAt(img, 80, 64), kWhite);
    EXPECT_EQ(rgbAt(img, 80, 57), grey(100));
    EXPECT_EQ(rgbAt(img, 77, 61), kWhite);
    EXPECT_EQ(rgbAt(img, 83, 61), kWhite);
    EXPECT_EQ(rgbAt(img, 84, 61), grey(100));
    // Minor axis of slope 1 through the centre, clipped to (0, 0) - (158, 118): from
    // (20, 0) to (138, 118).
    EXPECT_EQ(rgbAt(img, 20, 0), kWhite);
    EXPECT_EQ(rgbAt(img, 100, 80), kWhite);
    EXPECT_EQ(rgbAt(img, 137, 117), kWhite);
    EXPECT_EQ(rgbAt(img, 139, 119), grey(100)) << "not beyond (width - 2, height - 2)";
    // Reflection: black cross at (122, 32), box from (120, 30) to (125, 35) exclusive.
    EXPECT_EQ(rgbAt(img, 122, 32), kBlack);
    EXPECT_EQ(rgbAt(img, 120, 30), kBlack);
    EXPECT_EQ(rgbAt(img, 124, 34), kBlack);
    EXPECT_EQ(rgbAt(img, 126, 36), grey(100));
    // Eyeball centre lines at y 100 and x 140.
    EXPECT_EQ(rgbAt(img, 5, 100), kWhite);
    EXPECT_EQ(rgbAt(img, 140, 5), kWhite);

    // Mirrored, the search rectangle's horizontal bounds become width - right and
    // width - left.
    v.IsMirrorImage = true;
    view->redraw();
    EXPECT_EQ(rgbAt(view->picture(), 60, 40), kWhite);
    EXPECT_EQ(rgbAt(view->picture(), 149, 40), kWhite);
}

// Elapsed camera time and frame rate appear only when a new slot arrived since the last
// tick; the first tick only remembers its slot.
TEST_F(CameraViewTest, InformationLinesOnlyForANewSlot)
{
    makeView();
    allOverlaysOff();
    app->cameraView.IsInformation = true;
    app->firstFrameCameraTime = 1'000'000'000;
    const std::int64_t start = 1'000'000'000 + 3'723'450'000'000; // 1 h 2 min 3.45 s later
    const auto whiteInCorner = [&] {
        int count = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 60; x < 160; ++x) {
                count += rgbAt(view->picture(), x, y) == kWhite ? 1 : 0;
            }
        }
        return count;
    };

    publishFrame(10, 160, 120, 100).image.cameraTime = start;
    view->redraw();
    EXPECT_EQ(view->timeText(), "");
    EXPECT_EQ(view->rateText(), "");
    EXPECT_EQ(whiteInCorner(), 0);

    publishFrame(20, 160, 120, 100).image.cameraTime = start + 20'000'000;
    view->redraw();
    EXPECT_EQ(view->timeText(), "01:02:03.47");
    EXPECT_EQ(view->rateText(), "500.00[Hz]");
    EXPECT_GT(whiteInCorner(), 20);

    // No new frame (a paused capture): the text disappears, the picture stays.
    view->redraw();
    EXPECT_EQ(view->timeText(), "");
    EXPECT_EQ(view->rateText(), "");
    EXPECT_EQ(whiteInCorner(), 0);
}

// A drag sets the search rectangle when both sides exceed 31 pixels, clipped to the
// image less one pixel, and mirrored in mirror mode.
TEST_F(CameraViewTest, DragSetsTheSearchRectangle)
{
    struct Case
    {
        const char* name;
        bool mirror;
        int x0, y0, x1, y1;
        bool sets;
        tagRECT expected;
    };
    const Case cases[] = {
        {"31 x 100 changes nothing", false, 10, 10, 41, 110, false, {}},
        {"100 x 31 changes nothing", false, 10, 10, 110, 41, false, {}},
        {"32 x 32 sets", false, 10, 10, 42, 42, true, {10, 10, 42, 42}},
        {"dragged up and left", false, 42, 42, 10, 10, true, {10, 10, 42, 42}},
        {"beyond every edge", false, -20, -5, 300, 200, true, {1, 1, 158, 118}},
        {"to width - 2 and height - 2", false, 0, 0, 158, 118, true, {1, 1, 158, 118}},
        {"mirror: the left half sets the right half",
         true,
         10,
         20,
         70,
         100,
         true,
         {90, 20, 150, 100}},
    };
    makeView();
    publishFrame(1, 160, 120);
    view->redraw();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->cameraView.IsMirrorImage = c.mirror;
        const tagRECT before{5, 6, 7, 8};
        app->live.update([&](LiveGroups& g) { g.imgProc.roi = before; });
        platform::MouseEvent e;
        e.action = platform::MouseAction::LeftDown;
        e.x = c.x0;
        e.y = c.y0;
        view->sendMouse(e);
        EXPECT_TRUE(view->dragging());
        e.action = platform::MouseAction::Move;
        e.x = c.x1;
        e.y = c.y1;
        view->sendMouse(e);
        e.action = platform::MouseAction::LeftUp;
        view->sendMouse(e);
        EXPECT_FALSE(view->dragging());
        const tagRECT r = app->live.imgProc().roi;
        const tagRECT want = c.sets ? c.expected : before;
        EXPECT_EQ(r.left, want.left);
        EXPECT_EQ(r.top, want.top);
        EXPECT_EQ(r.right, want.right);
        EXPECT_EQ(r.bottom, want.bottom);
    }
}

TEST_F(CameraViewTest, RectangleBeingDraggedIsDrawn)
{
    makeView();
    allOverlaysOff();
    publishFrame(1, 160, 120, 100);
    platform::MouseEvent e;
    e.action = platform::MouseAction::LeftDown;
    e.x = 20;
    e.y = 30;
    view->sendMouse(e);
    e.action = platform::MouseAction::Move;
    e.x = 90;
    e.y = 100;
    view->sendMouse(e);
    view->redraw();
    EXPECT_EQ(rgbAt(view->picture(), 20, 30), kWhite);
    EXPECT_EQ(rgbAt(view->picture(), 50, 99), kWhite);
    EXPECT_EQ(rgbAt(view->picture(), 50, 60), grey(100));
    e.action = platform::MouseAction::LeftUp;
    view->sendMouse(e);
}

// Shift + wheel moves PupilThreshold, Ctrl + wheel RefThreshold, one step per notch,
// within 0..255; any other key state does nothing.
TEST_F(CameraViewTest, WheelChangesThresholdsWithinLimits)
{
    struct Case
    {
        const char* name;
        int steps;
        bool shift;
        bool control;
        bool buttons;
        int pupilBefore, refBefore;
        int pupilAfter, refAfter;
    };
    const Case cases[] = {
        {"Shift, away from the operator", 1, true, false, false, 36, 240, 37, 240},
        {"Shift, towards the operator", -1, true, false, false, 36, 240, 35, 240},
        {"Shift at 255 stays", 1, true, false, false, 255, 240, 255, 240},
        {"Shift at 0 stays", -1, true, false, false, 0, 240, 0, 240},
        {"Ctrl, away", 1, false, true, false, 36, 240, 36, 241},
        {"Ctrl at 255 stays", 1, false, true, false, 36, 255, 36, 255},
        {"Ctrl at 0 stays", -1, false, true, false, 36, 0, 36, 0},
        {"Shift and Ctrl together", 1, true, true, false, 36, 240, 36, 240},
        {"no key", 1, false, false, false, 36, 240, 36, 240},
        {"Shift with a button held", 1, true, false, true, 36, 240, 36, 240},
    };
    makeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->live.update([&](LiveGroups& g) {
            g.imgProc.PupilThreshold = c.pupilBefore;
            g.imgProc.RefThreshold = c.refBefore;
        });
        view->wheel(c.steps, c.shift, c.control, c.buttons);
        EXPECT_EQ(app->live.imgProc().PupilThreshold, c.pupilAfter);
        EXPECT_EQ(app->live.imgProc().RefThreshold, c.refAfter);
    }

    // Through the window: whole notches count, half notches add up.
    app->live.update([&](LiveGroups& g) { g.imgProc.PupilThreshold = 36; });
    const auto turn = [&](int delta, Qt::KeyboardModifiers mods) {
        QWheelEvent e(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, delta), Qt::NoButton,
                      mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->clientWidget(), &e);
    };
    turn(120, Qt::ShiftModifier);
    EXPECT_EQ(app->live.imgProc().PupilThreshold, 37);
    turn(60, Qt::ShiftModifier);
    EXPECT_EQ(app->live.imgProc().PupilThreshold, 37);
    turn(60, Qt::ShiftModifier);
    EXPECT_EQ(app->live.imgProc().PupilThreshold, 38);
    turn(-240, Qt::ShiftModifier);
    EXPECT_EQ(app->live.imgProc().PupilThreshold, 36);
    const int ref = app->live.imgProc().RefThreshold;
    turn(-120, Qt::ControlModifier);
    EXPECT_EQ(app->live.imgProc().RefThreshold, ref - 1);
    EXPECT_EQ(app->live.imgProc().PupilThreshold, 36);
}

// Before the first frame the view keeps a sensible size in a neutral grey; a frame of
// another size resizes the window to it and asks the other views to re-place
// themselves, once.
TEST_F(CameraViewTest, PlaceholderBeforeTheFirstFrameThenTheImageSize)
{
    makeView(200, 100);
    int resizes = 0;
    view->setResizeHandler([&] { ++resizes; });
    app->lastSequence = 0; // slot 0 holds no image yet
    view->redraw();
    EXPECT_EQ(view->viewWidth(), 200);
    EXPECT_EQ(view->viewHeight(), 100);
    EXPECT_EQ(view->clientWidth(), 200);
    const Rgb neutral = rgbAt(view->picture(), 100, 50);
    EXPECT_EQ(neutral.r, neutral.g);
    EXPECT_EQ(neutral.g, neutral.b);
    EXPECT_EQ(resizes, 0);

    publishFrame(1, 160, 120);
    view->redraw();
    EXPECT_EQ(view->viewWidth(), 160);
    EXPECT_EQ(view->viewHeight(), 120);
    EXPECT_EQ(view->clientWidth(), 160);
    EXPECT_EQ(view->clientHeight(), 120);
    EXPECT_EQ(view->outerWidth(), 162) << "a one-pixel border";
    EXPECT_EQ(resizes, 1);
    publishFrame(2, 160, 120);
    view->redraw();
    EXPECT_EQ(resizes, 1);

    // A camera that reports no size still gets a visible view.
    view.reset();
    makeView(0, 0);
    EXPECT_EQ(view->viewWidth(), CameraView::kPlaceholderWidth);
    EXPECT_EQ(view->viewHeight(), CameraView::kPlaceholderHeight);
    EXPECT_EQ(view->widget()->objectName(), "W_CameraView");
}

// Shutdown frees the ring while the view's timer still runs until the message loop ends:
// the last picture stays.
TEST_F(CameraViewTest, LastPictureStaysAfterTheRingIsFreed)
{
    makeView();
    allOverlaysOff();
    gradientFrame(4);
    view->redraw();
    app->ring.reset();
    view->redraw();
    EXPECT_EQ(rgbAt(view->picture(), 100, 2), grey(100));
    EXPECT_EQ(view->viewWidth(), 256);
}

} // namespace
} // namespace ocu
