// SPDX-License-Identifier: GPL-3.0-or-later
// The time line on hand-made histories, read back from its off-screen picture: layout,
// grid on the time and value scales, titles, broken data lines, and the click (or
// Space) on a fixation bar that starts a target calibration.
#include "views/time_line_view.h"

#include "core/startup.h"
#include "gaze/calibrator.h"
#include "tests/views/view_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <regex>

namespace ocu {
namespace {

using testing::Rgb;
using testing::rgbAt;
using testing::SyntheticSample;

const Rgb kBackground{240, 240, 240};
const Rgb kMinorGrid{230, 230, 230};
const Rgb kMajorGrid{200, 200, 230};
const Rgb kBlack{0, 0, 0};
const Rgb kRed{255, 0, 0};

// Samples every 2 ms (500 Hz) from `fromS` up to but excluding `toS` seconds, each made
// by `make` from its time in seconds.
std::vector<SyntheticSample> at500Hz(double fromS, double toS,
                                     const std::function<SyntheticSample(double)>& make)
{
    std::vector<SyntheticSample> out;
    for (int i = 0;; ++i) {
        const double t = fromS + i / 500.0;
        if (t >= toS - 1e-9) {
            break;
        }
        SyntheticSample s = make(t);
        s.timeMs = t * 1000.0;
        out.push_back(s);
    }
    return out;
}

void add(std::vector<SyntheticSample>& to, const std::vector<SyntheticSample>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// Records what the calibration was started with.
class RecordingDialog final : public CalibrationDialog
{
public:
    std::function<void(Calibrator&)> onExec;
    int calls = 0;
    std::int64_t first = -1;
    std::int64_t last = -1;
    int exec(Calibrator& c) override
    {
        ++calls;
        first = c.selection.empty() ? -1 : c.selection.front().sequence;
        last = c.selection.empty() ? -1 : c.selection.back().sequence;
        if (onExec) {
            onExec(c);
        }
        return 0;
    }
};

class TimeLineViewTest : public testing::ViewFixture
{
protected:
    std::unique_ptr<CameraView> camera;
    std::unique_ptr<TimeLineView> view;
    RecordingDialog dialog;

    void SetUp() override
    {
        ViewFixture::SetUp();
        camera = std::make_unique<CameraView>(*app, *main, 640, 480);
        view = std::make_unique<TimeLineView>(*app, *main, *camera);
        // Outer 877 x 519: client 875 x 517, plot 800 wide, bands 100 high.
        view->layoutIn(652 + 877, 519 + 22, camera->outerWidth());
    }
    void TearDown() override
    {
        view.reset();
        camera.reset();
        app->calibrator.reset();
        ViewFixture::TearDown();
    }

    // The first y in the band whose pixel at column x has `colour`; -1 when none.
    int rowWith(int band, int x, const Rgb& colour) const
    {
        for (int y = view->bandTop(band) + 1; y < view->bandBottom(band); ++y) {
            if (rgbAt(view->picture(), x, y) == colour) {
                return y;
            }
        }
        return -1;
    }
    bool blackNear(int x, int y) const
    {
        for (int dy = -1; dy <= 1; ++dy) {
            if (rgbAt(view->picture(), x, y + dy) == kBlack) {
                return true;
            }
        }
        return false;
    }
    void click(int x)
    {
        platform::MouseEvent e;
        e.action = platform::MouseAction::LeftDown;
        e.x = x;
        e.y = 100;
        e.leftHeld = true;
        view->sendMouse(e);
        e.action = platform::MouseAction::LeftUp;
        e.leftHeld = false;
        view->sendMouse(e);
    }
};

TEST_F(TimeLineViewTest, LayoutPlotAndBands)
{
    EXPECT_EQ(view->widget()->objectName(), "W_TimeLine");
    EXPECT_EQ(view->clientWidthUsed(), 875);
    EXPECT_EQ(view->clientHeightUsed(), 517);
    EXPECT_EQ(view->plotLeft(), 50);
    EXPECT_EQ(view->plotTop(), 25);
    EXPECT_EQ(view->plotRight(), 850);
    EXPECT_EQ(view->plotBottom(), 467);
    EXPECT_EQ(view->widget()->x(), 652);

    appendSamples(at500Hz(0.0, 0.1, [](double) { return SyntheticSample{}; }));
    view->tick();
    EXPECT_EQ(view->bandTop(0), 25);
    EXPECT_EQ(view->bandBottom(0), 125);
    EXPECT_EQ(view->bandTop(1), 139);
    EXPECT_EQ(view->bandBottom(3), 467) << "four bands of 100 with 14 between";
}

// A main window too narrow to leave 256 pixels right of the camera view hides the time
// line; widening it shows it again. The main window's own size is used by layout().
TEST_F(TimeLineViewTest, HiddenBelow256PixelsAndShownAgain)
{
    setMainClient(652 + 255, 900);
    view->layout();
    EXPECT_TRUE(view->widget()->isHidden());
    setMainClient(652 + 400, 900);
    view->layout();
    EXPECT_FALSE(view->widget()->isHidden());
    EXPECT_EQ(view->widget()->width(), 400);
    EXPECT_EQ(view->widget()->height(), 900 - 22);
    EXPECT_EQ(view->clientWidthUsed(), 398);
    EXPECT_EQ(view->plotRight(), 398 - 25);
}

// On an 800-pixel plot: minor time lines every 8 pixels from the right edge, major ones
// every 80, in their colours; with no pupil in the newest sample every title reads
// "---".
TEST_F(TimeLineViewTest, TimeGridAndTitlesWithoutPupil)
{
    appendSamples(at500Hz(0.0, 0.1, [](double) {
        SyntheticSample s;
        s.pupil = false;
        return s;
    }));
    view->tick();
    const TimeScale& t = view->time();
    EXPECT_DOUBLE_EQ(t.pixelsPerSecond, 80.0);
    EXPECT_EQ(t.minorPixels, 8);

    // A row of band 1 between the value lines.
    const int y = rowWith(0, 846, kBackground);
    ASSERT_GT(y, 0);
    EXPECT_EQ(rgbAt(view->picture(), 842, y), kMinorGrid);
    EXPECT_EQ(rgbAt(view->picture(), 834, y), kMinorGrid);
    EXPECT_EQ(rgbAt(view->picture(), 770, y), kMajorGrid);
    EXPECT_EQ(rgbAt(view->picture(), 690, y), kMajorGrid);
    EXPECT_EQ(rgbAt(view->picture(), 850, y), kBlack) << "the frame";

    const std::array<std::string, 4> want = {
        "Gaze_H---[pixel] PR method Pupil Center", "Gaze_V---[pixel] PR method Pupil Center",
        "Pupil radius ---[pixel]",
        "EyeOpenRatio ---[%%]", // sic
    };
    EXPECT_EQ(view->titles(), want);
}

// Pupil radii between 12.3 and 14.1 in a 100-pixel band: axis 12.0 to 14.5, minor lines
// every 0.1 (4 pixels), major every 0.5 (20 pixels). The newest sample has no pupil: the
// titles read "---" while the older data stays drawn.
TEST_F(TimeLineViewTest, PupilBandScaleAndOlderDataUnderDashes)
{
    std::vector<SyntheticSample> samples = at500Hz(0.0, 4.0, [](double t) {
        SyntheticSample s;
        s.pupilSize = 12.3 + 0.45 * t; // 12.3 up to 14.1
        return s;
    });
    add(samples, at500Hz(4.0, 9.002, [](double) {
            SyntheticSample s;
            s.pupil = false;
            return s;
        }));
    appendSamples(samples);
    view->tick();

    const ValueScale& pupil = view->scales()[2];
    EXPECT_NEAR(pupil.min, 12.0, 1e-9);
    EXPECT_NEAR(pupil.top, 14.5, 1e-9);
    EXPECT_DOUBLE_EQ(pupil.minor, 0.1);
    EXPECT_DOUBLE_EQ(pupil.major, 0.5);
    EXPECT_EQ(pupil.minorPixels, 4);

    // Band 3 from y 253 to 353, right of the data (the last 5 seconds have no pupil).
    const int bottom = view->bandBottom(2);
    ASSERT_EQ(bottom, 353);
    EXPECT_EQ(rgbAt(view->picture(), 846, bottom - 20), kMajorGrid) << "12.5";
    EXPECT_EQ(rgbAt(view->picture(), 846, bottom - 40), kMajorGrid) << "13.0";
    EXPECT_EQ(rgbAt(view->picture(), 846, bottom - 4), kMinorGrid) << "12.1";
    EXPECT_EQ(rgbAt(view->picture(), 846, bottom - 8), kMinorGrid) << "12.2";
    EXPECT_EQ(rgbAt(view->picture(), 846, bottom - 2), kBackground);

    // The data: the radius at 2 s (13.2) is 48 pixels above the bottom, 7 s left of the
    // right edge.
    const int x = 850 - 7 * 80;
    EXPECT_TRUE(blackNear(x, bottom - 48));
    EXPECT_EQ(view->titles()[2], "Pupil radius ---[pixel]");
    EXPECT_EQ(view->titles()[0].substr(0, 9), "Gaze_H---");
}

TEST_F(TimeLineViewTest, TitlesFollowMethodAndMode)
{
    struct Case
    {
        std::int32_t method;
        std::int32_t mode;
        const char* gazeH;
    };
    const Case cases[] = {
        {0, 0, "Gaze_H 12.3[pixel] PC method Pupil Center "},
        {0, 1, "Gaze_H 12.3[deg] PC method Camera coordinates "},
        {1, 0, "Gaze_H 12.3[pixel] PR method Pupil Center"},
        {1, 2, "Gaze_H 12.3[deg] PR method Object coordinates "},
        {2, 0, "Gaze_H 12.3[pixel] RC method Reflection Center "},
        {2, 1, "Gaze_H 12.3[deg] RC method Camera coordinates "},
        {1, 7, "Gaze_H 12.3 PR method "},
        {5, 0, "Gaze_H 12.3"},
    };
    appendSamples(at500Hz(0.0, 0.1, [](double) {
        SyntheticSample s;
        s.x = 12.34;
        s.y = -3.25;
        s.pupilSize = 17.0;
        s.openRatio = 88.88;
        return s;
    }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gazeH);
        app->live.update([&](LiveGroups& g) {
            g.output.method = c.method;
            g.imgProc.pc.mode = g.imgProc.pr.mode = g.imgProc.rc.mode = c.mode;
        });
        view->tick();
        EXPECT_EQ(view->titles()[0], c.gazeH);
    }
    EXPECT_EQ(view->titles()[1], "Gaze_V -3.2");
    EXPECT_EQ(view->titles()[2], "Pupil radius  17.0[pixel]");
    EXPECT_EQ(view->titles()[3], "EyeOpenRatio  88.9[%%]"); // sic

    // A pupil scale of the samples' picture size: the band shows the diameter in mm; a
    // scale of another picture size is not used.
    app->live.update([](LiveGroups& g) {
        g.calibration.PupilScaleMmPerPixel = 0.1;
        g.calibration.PupilScaleSource = 1;
        g.calibration.PupilScaleWidth = 0; // the synthetic samples' image size
        g.calibration.PupilScaleHeight = 0;
    });
    view->tick();
    EXPECT_EQ(view->titles()[2], "Pupil diameter   3.4[mm]");
    app->live.update([](LiveGroups& g) { g.calibration.PupilScaleWidth = 640; });
    view->tick();
    EXPECT_EQ(view->titles()[2], "Pupil radius  17.0[pixel]");
}

// A gap of more than half a second breaks the data line.
TEST_F(TimeLineViewTest, GapBreaksTheDataLine)
{
    std::vector<SyntheticSample> samples = at500Hz(0.0, 3.0, [](double t) {
        SyntheticSample s;
        s.x = 100.0 + t; // a slow drift, so no fixation bar hides the line's row
        return s;
    });
    add(samples, at500Hz(4.0, 6.002, [](double t) {
            SyntheticSample s;
            s.x = 100.0 + t;
            return s;
        }));
    // No fixation bars.
    app->live.update([](LiveGroups& g) { g.calibration.FixationRangePixel = 0.0; });
    appendSamples(samples);
    view->tick();
    // Newest at 6 s: 3 s is x 610, 4 s is x 690.
    int drawnBefore = 0;
    int drawnAfter = 0;
    int drawnInGap = 0;
    for (int y = view->bandTop(0) + 1; y < view->bandBottom(0); ++y) {
        drawnBefore += rgbAt(view->picture(), 600, y) == kBlack ? 1 : 0;
        drawnAfter += rgbAt(view->picture(), 700, y) == kBlack ? 1 : 0;
        for (int x = 613; x < 688; ++x) {
            drawnInGap += rgbAt(view->picture(), x, y) == kBlack ? 1 : 0;
        }
    }
    EXPECT_GT(drawnBefore, 0);
    EXPECT_GT(drawnAfter, 0);
    EXPECT_EQ(drawnInGap, 0);
}

// Three fixations: gaze at 100 (0..3 s), 200 (3..6 s), 300 (6..8 s); the newest sample
// at 8 s. Their bars: about x 211..450, 450..690, 690..850.
class TimeLineClickTest : public TimeLineViewTest
{
protected:
    void SetUp() override
    {
        TimeLineViewTest::SetUp();
        appendSamples(at500Hz(0.0, 8.002, [](double t) {
            SyntheticSample s;
            s.x = t < 3.0 ? 100.0 : t < 6.0 ? 200.0 : 300.0;
            s.y = 50.0;
            return s;
        }));
        app->calibrator = makeCalibrator(*app, &dialog);
        view->tick();
    }

    void defineTarget()
    {
        app->live.update([](LiveGroups& g) { g.calibration.map[2] = 500.0; }); // row 0's objz
    }
};

// A click or Space while the object map has no target calibrates nothing and says why
// in the status bar's last part.
TEST_F(TimeLineClickTest, ClickOrSpaceWithoutTargetsSaysWhyInTheStatusBar)
{
    platform::StatusBar& bar = main->createStatusBar();
    bar.setParts({300, -1});
    const std::function<void()> actions[] = {[&] { click(600); }, [&] { view->clickBack(); }};
    for (const auto& act : actions) {
        bar.setText(1, "");
        act();
        EXPECT_FALSE(view->clickPending());
        view->tick();
        EXPECT_EQ(dialog.calls, 0);
        EXPECT_EQ(bar.text(1), TimeLineView::kNoTargetMessage);
        EXPECT_EQ(bar.text(0), "");
    }
    // With a target the same click calibrates and leaves the bar alone.
    defineTarget();
    bar.setText(1, "");
    click(600);
    view->tick();
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_EQ(bar.text(1), "");
}

TEST_F(TimeLineClickTest, ClickOutsideEveryBarDoesNothing)
{
    defineTarget();
    click(100);
    EXPECT_TRUE(view->clickPending());
    view->tick();
    EXPECT_FALSE(view->clickPending());
    EXPECT_EQ(dialog.calls, 0);
}

TEST_F(TimeLineClickTest, ClickInsideABarCalibratesWithItsFixation)
{
    defineTarget();
    struct Case
    {
        int x;
        std::int64_t first;
        std::int64_t last;
    };
    // Index 0 is never examined; a fixation ends with the sample before the jump.
    const Case cases[] = {{300, 1, 1499}, {600, 1500, 2999}, {800, 3000, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        dialog.calls = 0;
        bool drawingWhileOpen = true;
        Rgb selectionColour;
        dialog.onExec = [&](Calibrator&) {
            drawingWhileOpen = view->drawingEnabled();
            selectionColour = rgbAt(view->picture(), c.x, view->bandTop(3));
        };
        click(c.x);
        view->tick();
        EXPECT_EQ(dialog.calls, 1);
        EXPECT_EQ(dialog.first, c.first);
        EXPECT_EQ(dialog.last, c.last);
        EXPECT_FALSE(drawingWhileOpen) << "the ticks do not redraw while the dialog is open";
        EXPECT_EQ(selectionColour, kRed) << "the selection frame, drawn before the dialog";
        EXPECT_TRUE(view->drawingEnabled());
        EXPECT_FALSE(view->clickPending());
    }
}

// Space clicks 0.3 seconds before the newest sample: x = 850 - 24, in the newest bar.
TEST_F(TimeLineClickTest, SpaceClicksThreeTenthsOfASecondBack)
{
    defineTarget();
    view->clickBack();
    EXPECT_TRUE(view->clickPending());
    view->tick();
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_EQ(dialog.first, 3000);
    EXPECT_EQ(dialog.last, 4000);
}

// A fixation that began in history the memory limit has released since: the click says
// so in the status bar and calibrates nothing, while the bands go on drawing what is held.
TEST_F(TimeLineViewTest, ClickOnAFixationThatBeganInReleasedHistorySaysSo)
{
    platform::StatusBar& bar = main->createStatusBar();
    bar.setParts({300, -1});
    SampleHistory& history = app->gaze.history;
    history.setMemoryLimit(3 * static_cast<std::int64_t>(SampleHistory::kSegmentBytes));
    history.setReleaseGrace(std::chrono::milliseconds{0});
    app->calibrator = makeCalibrator(*app, &dialog);
    app->live.update([](LiveGroups& g) { g.calibration.map[2] = 500.0; }); // a target
    // One fixation of 40 s, the window ticking every second as it goes.
    for (int second = 0; second < 40; ++second) {
        appendSamples(at500Hz(second, second + 1.0, [](double) {
            SyntheticSample s;
            s.x = 100.0;
            s.y = 50.0;
            return s;
        }));
        view->tick();
    }
    ASSERT_GT(history.oldest(), view->fixations().current.startIndex);
    EXPECT_GE(rowWith(0, 600, kBlack), 0) << "the held samples are drawn";

    click(600);
    view->tick();
    EXPECT_EQ(dialog.calls, 0);
    EXPECT_TRUE(std::regex_match(
        bar.text(1), std::regex(R"(History before \d\d:\d\d:\d\d released \(memory limit\))")))
        << bar.text(1);
}

// The picture drawn tick by tick, each tick undoing what the previous one drew over the
// backdrop, equals a full redraw pixel for pixel: while the history scrolls through
// fixations, saccades, blinks and a gap, across scale changes, a blink threshold
// change, a click that selects a fixation, and a resize.
TEST_F(TimeLineClickTest, DrawingOnlyWhatChangedEqualsAFullRedraw)
{
    defineTarget();
    TimeLineView full(*app, *main, *camera);
    full.setIncrementalDrawing(false);
    const auto layoutBoth = [&](int width, int height) {
        view->layoutIn(652 + width, height + 22, camera->outerWidth());
        full.layoutIn(652 + width, height + 22, camera->outerWidth());
    };
    layoutBoth(877, 519);
    // The first pixel where the two pictures differ, or (-1, -1).
    const auto firstDifference = [&] {
        const QImage& a = view->picture();
        const QImage& b = full.picture();
        for (int y = 0; y < view->clientHeightUsed(); ++y) {
            const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < view->clientWidthUsed(); ++x) {
                if (ra[x] != rb[x]) {
                    return QPoint(x, y);
                }
            }
        }
        return QPoint(-1, -1);
    };

    // 17 samples (34 ms at 500 Hz) per tick: fixations of 0.4 to 1 s at places that
    // sometimes leave the value range (new scales), small jitter, a blink every 2.5 s,
    // and 0.7 s without samples after tick 150.
    double t = 8.002;
    int ticks = 0;
    const int kTicks = 420;
    const std::int64_t fullBefore = view->fullRedraws();
    for (int tick = 0; tick < kTicks; ++tick) {
        if (tick == 150) {
            t += 0.7;
        }
        std::vector<SyntheticSample> more;
        for (int i = 0; i < 17; ++i, t += 0.002) {
            SyntheticSample s;
            s.timeMs = t * 1000.0;
            const int fixation = static_cast<int>(t / 0.7);
            s.x = 100.0 + (fixation * 37) % 160 + 0.8 * std::sin(t * 90.0);
            s.y = 50.0 + (fixation * 53) % 90 + 0.8 * std::cos(t * 70.0);
            s.pupilSize = 20.0 + 3.0 * std::sin(t);
            s.pupil = std::fmod(t, 2.5) >= 0.12;
            s.openRatio = s.pupil ? 92.0 : 8.0;
            more.push_back(s);
        }
        appendSamples(more);
        if (tick == 200) {
            app->live.update([](LiveGroups& g) { g.imgProc.BlinkThreshold = 35.0; });
        }
        if (tick == 250) {
            click(600);
            full.sendMouse([] {
                platform::MouseEvent e;
                e.action = platform::MouseAction::LeftDown;
                e.x = 600;
                e.y = 100;
                e.leftHeld = true;
                return e;
            }());
        }
        if (tick == 330) {
            layoutBoth(1100, 600);
        }
        view->tick();
        full.tick();
        ++ticks;
        const QPoint at = firstDifference();
        ASSERT_EQ(at, QPoint(-1, -1)) << "tick " << tick << ": pixel " << at.x() << ", " << at.y();
    }
    EXPECT_EQ(dialog.calls, 2) << "both views opened the calibration for the clicked fixation";
    EXPECT_EQ(full.fullRedraws(), ticks);
    // Most ticks only drew what changed; new scales, the threshold and the resize made
    // the backdrop afresh now and then.
    EXPECT_GT(view->fullRedraws() - fullBefore, 3);
    EXPECT_LT(view->fullRedraws() - fullBefore, ticks / 3);
}

} // namespace
} // namespace ocu
