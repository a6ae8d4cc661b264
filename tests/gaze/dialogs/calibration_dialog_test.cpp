// SPDX-License-Identifier: GPL-3.0-or-later
// The Calibration dialog: statistics texts, the line picture and its layout, choosing a
// target row, OK and Cancel, read back from the controls and the picture.
#include "gaze/dialogs/calibration_dialog.h"

#include "platform/ui/dialog.h"
#include "resources/operator_dialogs.h"
#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace ocu {
namespace {

using platform::Colour;
using platform::rgb;

// The parts of the application state the calibration works on.
struct Harness
{
    // Members are constructed in this order: context is built from live and gaze, calibrator from
    // context, and dialog from live. Moving context above live or gaze would hand it objects that
    // do not exist yet.
    LiveSettings live;
    GazeEngine gaze{4};
    std::vector<std::string> console;
    // The callables capture this, so a Harness has to stay where it was built: a copy or move
    // would carry lambdas that still point at the old object. The first callable gives the index
    // of the newest frame, 19 after twenty frames, and the last one collects the text that tests
    // read back from console.
    CalibrationContext context{
        live,  gaze,  [this] { return gaze.history.size() - 1; },
        [] {}, [] {}, [this](std::string_view text) { console.emplace_back(text); }};
    Calibrator calibrator{context};
    CalibrationDialogBox dialog{nullptr, live};

    // The dialog is attached before a test can reach calibrateFixation, which runs it.
    Harness() { calibrator.setDialog(&dialog); }

    // `count` frames with the same pupil, appended to the history.
    void addFrames(int count, double cx, double cy, double minorSlope, double majorSlope,
                   double width = 640.0, double height = 480.0)
    {
        for (int i = 0; i < count; ++i) {
            OutputSample s;
            s.pupil.centerX = cx;
            s.pupil.centerY = cy;
            s.pupil.minorSlope = minorSlope;
            s.pupil.majorSlope = majorSlope;
            s.pupil.majorAxis = 20.0;
            s.pupil.minorAxis = 16.0;
            s.pupil.extentX = 40.0;
            // The reflection keeps a fixed offset of (+5, -3) from the pupil centre, so a pupil at
            // (200, 100) has its reflection at (205, 97) and the frames of one call do not spread
            // at all.
            s.reflection.centerX = cx + 5.0;
            s.reflection.centerY = cy - 3.0;
            s.reflection.width = 4.0;
            s.imageWidth = width;
            s.imageHeight = height;
            // Read before the append, the size equals the index this frame is about to get, so the
            // numbering also continues over several addFrames calls.
            s.sequence = gaze.history.size();
            gaze.history.append(s);
        }
    }
};

// What a run of the dialog showed.
struct Shown
{
    std::string selectionText;
    std::string targetText;
    std::vector<std::string> items;
    // QComboBox reports -1 when no row is selected; -2 therefore marks a run in which the dialog
    // was never read.
    int selectedItem = -2;
    platform::PixelRect picture;
    platform::PixelRect selectionBox;
    platform::PixelRect ok;
    platform::PixelRect cancel;
    int clientWidth = 0;
    std::vector<std::pair<std::pair<int, int>, Colour>> probes; // pixels asked for
};

QWidget* control(QWidget* dialog, int id)
{
    return static_cast<QWidget*>(platform::dialogItem(dialog, id));
}

// Runs calibrateFixation(start, end); `act` gets the dialog after `shown` was filled.
int runDialog(Harness& h, std::int64_t start, std::int64_t end, Shown& shown,
              const std::vector<std::pair<int, int>>& probes, std::function<void(QWidget*)> act)
{
    // The callback has to be registered first, because calibrateFixation does not return until the
    // dialog has ended. Capturing shown and probes by reference works since the callback runs
    // inside that call, while this frame is still alive.
    testing::whenModal([&, act](QWidget* w) {
        shown.selectionText = platform::controlText(control(w, res::IDC_CALIB_SELECTION_TEXT));
        shown.targetText = platform::controlText(control(w, res::IDC_CALIB_TARGET_TEXT));
        auto* combo = static_cast<QComboBox*>(control(w, res::IDC_CALIB_TARGET));
        for (int i = 0; i < combo->count(); ++i) {
            shown.items.push_back(combo->itemText(i).toStdString());
        }
        shown.selectedItem = combo->currentIndex();
        shown.picture = platform::controlRect(w, control(w, res::IDC_CALIB_PICTURE));
        shown.selectionBox = platform::controlRect(w, control(w, res::IDC_CALIB_SELECTION_TEXT));
        shown.ok = platform::controlRect(w, control(w, res::IDOK));
        shown.cancel = platform::controlRect(w, control(w, res::IDCANCEL));
        shown.clientWidth = w->width();
        // The surface pointer may be null. Each probe then records 0xFFFFFFFF, so shown.probes
        // keeps one entry per requested pixel and a test can index it by the order of its request.
        const platform::Surface* surface =
            platform::pictureSurface(control(w, res::IDC_CALIB_PICTURE));
        for (auto [x, y] : probes) {
            shown.probes.push_back(
                {{x, y}, surface != nullptr ? surface->pixel(x, y) : 0xFFFFFFFF});
        }
        // The action comes last because it normally closes the dialog; texts, rectangles and
        // pixels above show the state the dialog opened with, before a key or click changed it.
        act(w);
    });
    // The result tells how the dialog ended: the tests expect 1 after OK and 0 after Cancel or
    // Escape. Both start and end belong to the selection, so 2 to 21 is 20 frames.
    return h.calibrator.calibrateFixation(start, end);
}

void click(QWidget* dialog, int id)
{
    QTest::mouseClick(control(dialog, id), Qt::LeftButton);
}

TEST(CalibrationStatistics, TextOfAKnownSelectionAndEmpty)
{
    EXPECT_EQ(sampleStatsText(SampleStats{}), "Empty");

    // Two frames: pupil (100, 50) and (104, 54), minor slope 1 (45 degrees) in both.
    SampleStats stats;
    for (int i = 0; i < 2; ++i) {
        OutputSample s;
        s.pupil.centerX = 100.0 + 4.0 * i;
        s.pupil.centerY = 50.0 + 4.0 * i;
        s.reflection.centerX = 110.0;
        // The reflection rows are 40 and 42: the mean is 41 and the deviation divides by n - 1, so
        // sqrt((1 + 1) / 1) = 1.41, shown as 1.4. The column is 110 in both frames and gives 0.0.
        s.reflection.centerY = 40.0 + 2.0 * i;
        s.pupil.minorSlope = 1.0;
        s.pupil.majorSlope = -1.0;
        s.pupil.minorAxis = 10.0;
        s.pupil.majorAxis = 20.0;
        stats.add(s);
    }
    // finish() has to follow the last add(), since the text below shows means and deviations taken
    // over the whole set.
    stats.finish();
    const std::string sd = "2.8"; // sd of {100, 104}: sqrt(8)
    // Both frames have axes of 10 and 20, so the mean of the single angles and the angle of the
    // mean axes agree: acos(10 / 20) = 60 degrees. Tabs, padding and line ends are part of the
    // comparison.
    EXPECT_EQ(sampleStatsText(stats),
              "pupil center mean \t\t: (102.0, 52.0) pixel [sd   2.8,  2.8] \r\n"
              "reflecton center mean \t: (110.0, 41.0) pixel [sd   0.0,  1.4] \r\n" // sic
              "pupil minor axis slope\t:   45.0 deg [sd   0.0]\r\n"
              "minor axis(s)\t\t:   10.0 pixel [sd   0.0]\r\n"
              "major axis(l)\t\t:   20.0 pixel [sd   0.0]\r\n"
              "acos(s/l).mean\t\t:  60.00 deg [sd  0.00]\r\n"
              "acos(s.mean/l.mean)\t:  60.00 deg \r\n");
}

TEST(CalibrationStatistics, MinorAngleFromTheMajorAxisWhenItSpreadsLess)
{
    // Minor slopes of +-100 flip between +89.4 and -89.4 degrees (a large spread); the
    // major axis is steady near 0.6 degrees, so the minor axis is taken as 90.6, shown
    // as -89.4 after bringing it into -90..90.
    SampleStats stats;
    // Averaging the two minor angles directly would give 0.0 degrees with a deviation of about
    // 126, a direction neither frame has. The major slope is the same in both frames, which is why
    // the expected deviation is 0.0.
    for (double sign : {1.0, -1.0}) {
        OutputSample s;
        s.pupil.minorSlope = 100.0 * sign;
        s.pupil.majorSlope = 0.01;
        s.pupil.minorAxis = 10.0;
        s.pupil.majorAxis = 20.0;
        stats.add(s);
    }
    stats.finish();
    const std::string text = sampleStatsText(stats);
    EXPECT_NE(text.find("pupil minor axis slope\t:  -89.4 deg [sd   0.0]\r\n"), std::string::npos)
        << text;
}

TEST(CalibrationPicture, IdenticalLinesMakeOneLineBrighterPerVisitUpTo255)
{
    const int w = 64;
    const int h = 48;
    // The counts cover the first visit, the growth and the limit: one line gives 32, five give 36,
    // and 300 would give 331 but stop at 255. The limit is reached at the 224th visit, as 32 + 223
    // = 255; without it an 8-bit pixel would wrap round to dark.
    for (int count : {1, 5, 300}) {
        SCOPED_TRACE(count);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h), 0);
        for (int i = 0; i < count; ++i) {
            const auto line = clipPictureLine(20.0, 10.0, 0.5, w, h);
            ASSERT_TRUE(line.has_value());
            addPictureLine(pixels, w, h, *line);
        }
        const int expected = std::min(255, 32 + count - 1);
        int lit = 0;
        for (std::uint8_t p : pixels) {
            if (p != 0) {
                EXPECT_EQ(p, expected);
                ++lit;
            }
        }
        // y = 0.5 x from (0, 0) to (64, 32): one pixel per column.
        EXPECT_EQ(lit, 64);
        EXPECT_EQ(pixels[static_cast<std::size_t>(0)], expected);
        // The error term starts at half a step, so the line steps up one column after
        // the exact half: (41, 20), not (40, 20).
        EXPECT_EQ(pixels[static_cast<std::size_t>(20 * w + 41)], expected);
    }
}

TEST(CalibrationPicture, ClippingByTheEdges)
{
    struct Case
    {
        double cx, cy, slope;
        PictureLine expected;
        const char* why;
    };
    // An end may lie on 64 or 48, one past the last pixel. For the rising line, y = 24 + (x - 32)
    // is 0 at x = 8 and 48 at x = 56. For the near vertical one, x differs from 32 by 24 / 1e12 at
    // either end, so the upper end falls just below 32 and truncates to 31.
    const Case cases[] = {
        {10.0, 7.0, 0.0, {0, 7, 64, 7}, "horizontal: across the whole width"},
        {32.0, 24.0, 1.0, {8, 0, 56, 48}, "rising: enters at the top, leaves at the bottom"},
        {32.0, 24.0, -1.0, {56, 0, 8, 48}, "falling: upper end first"},
        {0.0, 10.0, 2.0, {0, 10, 19, 48}, "starts on the left edge"},
        {32.0, 24.0, 1e12, {31, 0, 32, 48}, "near vertical: ends truncated toward zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto line = clipPictureLine(c.cx, c.cy, c.slope, 64, 48);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->x0, c.expected.x0);
        EXPECT_EQ(line->y0, c.expected.y0);
        EXPECT_EQ(line->x1, c.expected.x1);
        EXPECT_EQ(line->y1, c.expected.y1);
    }
    // A centre that is not a number or an infinite slope yields no line at all, so a caller has to
    // test the result before using it.
    EXPECT_FALSE(clipPictureLine(std::nan(""), 1.0, 1.0, 64, 48).has_value());
    EXPECT_FALSE(clipPictureLine(1.0, 1.0, INFINITY, 64, 48).has_value());
}

// A line far outside the picture (tiny slope, centre just above it) clips to ends a
// hundred million pixels apart: the walk must take no time and write nothing outside the
// buffer, and a long line through the picture still lights exactly its pixels.
TEST(CalibrationPicture, LongLinesAreWalkedOnlyInsideThePicture)
{
    std::vector<std::uint8_t> pixels(64 * 48, 0);
    // Between columns 0 and 64 this line stays at about y = -0.5, just above the first row, so it
    // may not light a pixel although it passes so close.
    const auto line = clipPictureLine(10.0, -0.5, 1e-12, 64, 48);
    ASSERT_TRUE(line.has_value());
    addPictureLine(pixels, 64, 48, *line);
    // These two lie wholly outside, one five rows above the picture and one three columns to its
    // left, and both are far longer than the picture. Indexing the buffer with their coordinates
    // would write out of bounds.
    addPictureLine(pixels, 64, 48, PictureLine{-100000000, -5, 100000000, -5});
    addPictureLine(pixels, 64, 48, PictureLine{-3, -100000000, -3, 100000000});
    for (std::uint8_t p : pixels) {
        ASSERT_EQ(p, 0);
    }
    addPictureLine(pixels, 64, 48, PictureLine{-100000000, 24, 100000000, 24});
    int lit = 0;
    for (int x = 0; x < 64; ++x) {
        // Row 24 has been crossed once, so each of its 64 pixels holds the value of a first visit,
        // 32.
        lit += pixels[static_cast<std::size_t>(24 * 64 + x)] == 32 ? 1 : 0;
    }
    EXPECT_EQ(lit, 64);
}

TEST(CalibrationDialog, PictureLayoutFollowsTheImageSize)
{
    struct Case
    {
        double width, height;
        int pictureX, content;
    };
    // The content is never narrower than 340 in these cases: a 640 image fills it and starts at
    // the margin of 10, while a 320 image is centred in it, at 10 + (340 - 320) / 2 = 20. The
    // client width adds a margin of 10 on both sides, giving 660 and 360.
    for (const Case& c : {Case{640, 480, 10, 640}, Case{320, 240, 20, 340}}) {
        SCOPED_TRACE(c.width);
        Harness h;
        h.addFrames(20, 100.0, 100.0, 0.0, 1.0, c.width, c.height);
        Shown shown;
        EXPECT_EQ(runDialog(h, 0, 19, shown, {}, [](QWidget* w) { click(w, res::IDCANCEL); }), 0);
        EXPECT_EQ(shown.picture.x, c.pictureX);
        EXPECT_EQ(shown.picture.y, 10);
        EXPECT_EQ(shown.picture.width, static_cast<int>(c.width));
        EXPECT_EQ(shown.picture.height, static_cast<int>(c.height));
        EXPECT_EQ(shown.selectionBox.x, 10);
        EXPECT_EQ(shown.selectionBox.y, 10 + static_cast<int>(c.height) + 3);
        EXPECT_EQ(shown.selectionBox.width, c.content);
        EXPECT_EQ(shown.cancel.x, 10);
        EXPECT_EQ(shown.ok.x + shown.ok.width, 10 + c.content) << "OK's right edge";
        EXPECT_EQ(shown.ok.y, shown.cancel.y);
        EXPECT_EQ(shown.clientWidth, c.content + 20);
    }
}

TEST(CalibrationDialog, PictureShowsTheLinesTheEyeballCentreAndTheMeanAxis)
{
    Harness h;
    h.live.update([&](LiveGroups& g) {
        g.imgProc.pc.radius = 100.0;
        g.imgProc.pc.ox = 300.2;
        g.imgProc.pc.oy = 250.7;
    });
    // Five identical horizontal minor axes at y = 100 through (200, 100); a major slope of
    // exactly 0 makes the red mean line vertical (slope 100000).
    h.addFrames(5, 200.0, 100.0, 0.0, 0.0);
    Shown shown;
    // Each probe is placed to meet one feature alone: (50, 100) is on the axis lines but clear of
    // columns 200 and 300, and (30, 30) is on none of them. The red line moves 200 / 100000 =
    // 0.002 pixels sideways between rows 100 and 300, so it is still in column 200.
    runDialog(h, 0, 4, shown, {{50, 100}, {50, 101}, {500, 251}, {300, 400}, {200, 300}, {30, 30}},
              [](QWidget* w) { click(w, res::IDCANCEL); });
    // The later checks index probes, so a dialog that never ran has to stop the test here.
    ASSERT_EQ(shown.probes.size(), 6U);
    EXPECT_EQ(shown.probes[0].second, rgb(36, 36, 36)) << "one line, 32 + (5 - 1)";
    EXPECT_EQ(shown.probes[1].second, rgb(0, 0, 0));
    EXPECT_EQ(shown.probes[2].second, rgb(128, 128, 128)) << "centre row: 250.7 + 0.5 truncated";
    EXPECT_EQ(shown.probes[3].second, rgb(128, 128, 128)) << "centre column 300";
    EXPECT_EQ(shown.probes[4].second, rgb(255, 0, 0)) << "red mean line";
    EXPECT_EQ(shown.probes[5].second, rgb(0, 0, 0));
}

TEST(CalibrationDialog, ChoosingAnotherRowStoresThereAndProposesTheNextEmptyRow)
{
    Harness h;
    h.live.update([&](LiveGroups& g) {
        // The map holds five values per row, so these are entries 17 to 19. The last two appear in
        // the row's list text, where -1.25 is an exact tie at one decimal and rounds to the even
        // digit, -1.2.
        g.calibration.map[3 * 5 + 2] = 57.0;
        g.calibration.map[3 * 5 + 3] = 2.5;
        g.calibration.map[3 * 5 + 4] = -1.25;
    });
    h.addFrames(30, 200.0, 100.0, 0.5, -2.0);
    Shown shown;
    std::string afterChoice;
    EXPECT_EQ(runDialog(h, 2, 21, shown, {},
                        [&](QWidget* w) {
                            auto* combo =
                                static_cast<QComboBox*>(control(w, res::IDC_CALIB_TARGET));
                            combo->setFocus();
                            // The list opens on row 0, so three steps down select row 3. The
                            // target text is read before OK, while it still describes the row as
                            // it was before storing.
                            for (int i = 0; i < 3; ++i) {
                                QTest::keyClick(combo, Qt::Key_Down);
                            }
                            afterChoice =
                                platform::controlText(control(w, res::IDC_CALIB_TARGET_TEXT));
                            click(w, res::IDOK);
                        }),
              1);
    ASSERT_EQ(shown.items.size(), 9U);
    EXPECT_EQ(shown.items[0], "No.1 : Gaze point viewing angle (h,v)=[  0.0,  0.0] deg");
    EXPECT_EQ(shown.items[3], "No.4 : Gaze point viewing angle (h,v)=[  2.5, -1.2] deg");
    EXPECT_EQ(shown.selectedItem, 0) << "currentPoint starts at row 0";
    EXPECT_EQ(shown.targetText, "Empty");
    EXPECT_EQ(afterChoice, "Empty") << "row 3 has no data yet";
    EXPECT_EQ(h.calibrator.pointStats[3].channels[SampleStats::PupilX].n, 20.0);
    // The row offered at the start stays empty, which shows that OK stores to the row chosen in
    // the list. The proposal then moves on from row 3 to row 4.
    EXPECT_TRUE(h.calibrator.pointStats[0].empty());
    EXPECT_EQ(h.live.calibration().pd[3].num, 20) << "a defined row takes part in the fit";
    EXPECT_EQ(h.calibrator.currentPoint, 4);
    EXPECT_EQ(h.console.back(), "4\n");

    // The next dialog offers row 4 and shows row 4's (empty) data; choosing row 3 again
    // shows what is stored there.
    Shown again;
    std::string row3;
    runDialog(h, 2, 21, again, {}, [&](QWidget* w) {
        auto* combo = static_cast<QComboBox*>(control(w, res::IDC_CALIB_TARGET));
        combo->setFocus();
        // One step up from the proposed row 4 returns to row 3. This run ends with Cancel, so
        // pointStats[3] still holds what the first run stored and can be compared with the text.
        QTest::keyClick(combo, Qt::Key_Up);
        row3 = platform::controlText(control(w, res::IDC_CALIB_TARGET_TEXT));
        click(w, res::IDCANCEL);
    });
    EXPECT_EQ(again.selectedItem, 4);
    EXPECT_EQ(row3, sampleStatsText(h.calibrator.pointStats[3]));
    EXPECT_EQ(again.selectionText, sampleStatsText(h.calibrator.selectionStats));
}

// Enter in a statistics box is the dialog's OK, as in a dialog text box without typed
// line breaks; the box keeps its text.
TEST(CalibrationDialog, EnterInATextBoxIsOk)
{
    Harness h;
    h.addFrames(10, 200.0, 100.0, 0.5, -2.0);
    Shown shown;
    std::string after;
    EXPECT_EQ(runDialog(h, 0, 9, shown, {},
                        [&](QWidget* w) {
                            QWidget* box = control(w, res::IDC_CALIB_SELECTION_TEXT);
                            box->setFocus();
                            QTest::keyClick(box, Qt::Key_Return);
                            after = platform::controlText(box);
                            // A dialog left open here would keep calibrateFixation from returning.
                            // Cancel ends it with 0, so the test fails on the expected 1 instead
                            // of hanging.
                            if (w->isVisible()) { // the fault: Enter stayed in the box
                                click(w, res::IDCANCEL);
                            }
                        }),
              1);
    EXPECT_EQ(after, shown.selectionText);
    EXPECT_FALSE(h.calibrator.pointStats[0].empty());
}

TEST(CalibrationDialog, CancelStoresNothing)
{
    Harness h;
    h.live.update([&](LiveGroups& g) {
        // Row 0 is a defined row and the pc mode is already on, so a result stored by mistake
        // would have settings to change.
        g.calibration.map[0 * 5 + 2] = 57.0;
        g.imgProc.pc.mode_enabled = 1;
        g.imgProc.pc.radius = 100.0;
        g.imgProc.pc.ox = 320.0;
        g.imgProc.pc.oy = 240.0;
    });
    h.addFrames(30, 200.0, 100.0, 0.5, -2.0);
    const ImgProc_Parameter before = h.live.imgProc();
    // Both passes share one harness, so the second also starts from whatever the first left
    // behind.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        Shown shown;
        EXPECT_EQ(runDialog(h, 0, 29, shown, {},
                            [escape](QWidget* w) {
                                auto* combo =
                                    static_cast<QComboBox*>(control(w, res::IDC_CALIB_TARGET));
                                combo->setFocus();
                                QTest::keyClick(combo, Qt::Key_Down);
                                QTest::keyClick(combo, Qt::Key_Down);
                                if (escape) {
                                    QTest::keyClick(w, Qt::Key_Escape);
                                } else {
                                    // Enter on the focused cancel button is Cancel too.
                                    auto* cancel = control(w, res::IDCANCEL);
                                    cancel->setFocus();
                                    QTest::keyClick(cancel, Qt::Key_Return);
                                }
                            }),
                  0);
        for (const SampleStats& s : h.calibrator.pointStats) {
            EXPECT_TRUE(s.empty());
        }
        for (const PointData& p : h.live.calibration().pd) {
            EXPECT_EQ(p.num, 0);
        }
        EXPECT_EQ(h.live.imgProc().pc.mode_enabled, before.pc.mode_enabled);
        EXPECT_EQ(h.live.imgProc().pc.offset_ax, before.pc.offset_ax);
        EXPECT_EQ(h.live.imgProc().pr.mode_enabled, before.pr.mode_enabled);
        EXPECT_EQ(h.live.imgProc().rc.mode_enabled, before.rc.mode_enabled);
        EXPECT_EQ(h.calibrator.currentPoint, 2) << "the row last chosen stays";
        EXPECT_TRUE(h.console.empty());
        // Without this reset the second pass would open on row 2, and its two steps down would end
        // on row 4 instead of row 2.
        h.calibrator.currentPoint = 0;
    }
}

} // namespace
} // namespace ocu
