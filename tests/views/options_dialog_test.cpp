// SPDX-License-Identifier: GPL-3.0-or-later
// The Options dialog: track bar ranges, positions, ticks, pages and labels; check boxes,
// noise-reduction radio buttons and the method list acting on the live settings; both
// buttons keeping every change. Read back from the controls and the settings.
#include "views/options_dialog.h"

#include "platform/ui/dialog.h"
#include "resources/operator_dialogs.h"
#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

namespace ocu {
namespace {

using namespace res;

// Opens the Options dialog on a LiveSettings, works its controls with keys and clicks, and
// compares both the controls and the settings with what is expected. A test first puts stored
// values in place with update(), then calls run() with a callback that acts while the dialog is
// open and ends it with OK or Cancel. Controls can be read just inside that callback, so it copies
// what it sees into locals, and the checks follow after run() returns. The settings outlive the
// dialog and can be read at either time, which shows whether a change was stored at once or at the
// end.
struct Live
{
    LiveSettings settings;

    int run(std::function<void(QWidget*)> act)
    {
        // Registered before runOptions, which blocks until the dialog ends; a callback that clicks
        // neither button would leave the test waiting.
        testing::whenModal(std::move(act));
        return runOptions(nullptr, settings);
    }
};

// The casts here and in the helpers below are unchecked, so the id has to belong to a control of
// the type asked for.
QWidget* control(QWidget* dialog, int id)
{
    return static_cast<QWidget*>(platform::dialogItem(dialog, id));
}
QSlider* slider(QWidget* dialog, int id)
{
    return static_cast<QSlider*>(control(dialog, id));
}
std::string textOf(QWidget* dialog, int id)
{
    return platform::controlText(control(dialog, id));
}
bool checked(QWidget* dialog, int id)
{
    // QAbstractButton is the common base of check boxes and radio buttons, so one helper serves
    // both.
    return static_cast<QAbstractButton*>(control(dialog, id))->isChecked();
}
void click(QWidget* dialog, int id)
{
    // A real mouse event runs the dialog's own handling of a click, as it would for a user.
    QTest::mouseClick(control(dialog, id), Qt::LeftButton);
}
// Moves a track bar as the keyboard does (Home, End, arrows, Page Up/Down).
void key(QWidget* dialog, int id, Qt::Key k, int times = 1)
{
    for (int i = 0; i < times; ++i) {
        // One press per step, sent to the control itself, so a count of 3 moves the bar by three
        // steps one after the other.
        QTest::keyClick(control(dialog, id), k);
    }
}

// Serves both as the expected row and as the row read from the dialog, so that the two can be
// compared field by field.
struct Bar
{
    int id;
    // In track-bar units, which need not be the unit on the label: position 5 reads as 11 points
    // for the median and as 0.5 sec for the fixation duration.
    int minimum, maximum, position, ticks, page;
    int label;
    std::string text;
};

TEST(OptionsDialog, TrackBarsOpenWithTheirRangesAndLabels)
{
    Live live; // defaults
    // Label values follow from the positions in three ways: most show the position itself, the
    // median shows an odd window (0 is 1, 5 is 11), and the duration and the four grade limits
    // show tenths (15 is 1.5).
    const Bar expected[] = {
        {IDC_OPTIONS_THRESHOLD, 0, 255, 36, 50, 10, IDC_OPTIONS_THRESHOLD_LABEL, "Threshold [36]"},
        {IDC_OPTIONS_REFLECTION_THRESHOLD, 0, 255, 240, 50, 10,
         IDC_OPTIONS_REFLECTION_THRESHOLD_LABEL, "Reflection Threshold [240]"},
        {IDC_OPTIONS_PERMISSIVE_ANGLE, 1, 10, 3, 1, 5, IDC_OPTIONS_PERMISSIVE_ANGLE_LABEL,
         "Permissive angle [3]deg"},
        {IDC_OPTIONS_PERMISSIVE_LENGTH, 1, 10, 3, 1, 5, IDC_OPTIONS_PERMISSIVE_LENGTH_LABEL,
         "Permissive length [3]pixel"},
        {IDC_OPTIONS_SEARCH_EDGE, 5, 32, 16, 5, 5, IDC_OPTIONS_SEARCH_EDGE_LABEL,
         "Search edge range [16]pixel"},
        {IDC_OPTIONS_BLINK_THRESHOLD, 0, 100, 50, 10, 10, IDC_OPTIONS_BLINK_THRESHOLD_LABEL,
         "Blink Threshold [50]%"},
        {IDC_OPTIONS_MEDIAN, 0, 7, 5, 1, 1, IDC_OPTIONS_NR_MEDIAN, "Median [11]points"},
        {IDC_OPTIONS_MOVING_AVERAGE, 1, 15, 10, 1, 1, IDC_OPTIONS_NR_MOVING_AVERAGE,
         "Moving average [10]points"},
        {IDC_OPTIONS_FIXATION_PIXEL, 1, 10, 3, 1, 1, IDC_OPTIONS_FIXATION_PIXEL_LABEL,
         "Fixation range [3]pixel"},
        {IDC_OPTIONS_FIXATION_ANGLE, 1, 10, 1, 1, 1, IDC_OPTIONS_FIXATION_ANGLE_LABEL,
         "Fixation range [1]deg"},
        {IDC_OPTIONS_FIXATION_DURATION, 1, 10, 5, 1, 1, IDC_OPTIONS_FIXATION_DURATION_LABEL,
         "Fixation duration [0.5]sec"},
        {IDC_OPTIONS_PASSIVE_SD, 1, 10, 5, 1, 1, IDC_OPTIONS_PASSIVE_SD_LABEL,
         "Passive calibration sd [5]deg"},
        {IDC_OPTIONS_VALID_GOOD_MEAN, 1, 30, 5, 5, 5, IDC_OPTIONS_VALID_GOOD_MEAN_LABEL,
         "GOOD mean [0.5]deg"},
        {IDC_OPTIONS_VALID_GOOD_WORST, 1, 30, 10, 5, 5, IDC_OPTIONS_VALID_GOOD_WORST_LABEL,
         "GOOD worst [1.0]deg"},
        {IDC_OPTIONS_VALID_FAIR_MEAN, 1, 30, 10, 5, 5, IDC_OPTIONS_VALID_FAIR_MEAN_LABEL,
         "FAIR mean [1.0]deg"},
        {IDC_OPTIONS_VALID_FAIR_WORST, 1, 30, 15, 5, 5, IDC_OPTIONS_VALID_FAIR_WORST_LABEL,
         "FAIR worst [1.5]deg"},
    };
    std::vector<Bar> seen;
    std::string cancelText;
    live.run([&](QWidget* w) {
        // Rows are added in the order of the expected table, so equal indexes mean the same track
        // bar later on.
        for (const Bar& b : expected) {
            QSlider* s = slider(w, b.id);
            seen.push_back({b.id, s->minimum(), s->maximum(), s->value(), s->tickInterval(),
                            s->pageStep(), b.label, textOf(w, b.label)});
        }
        cancelText = textOf(w, IDCANCEL);
        click(w, IDOK);
    });
    // Has to stop the test on a mismatch because the loop indexes both lists; it also fails if the
    // callback did not run and left the list empty.
    ASSERT_EQ(seen.size(), std::size(expected));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(seen[i].minimum, expected[i].minimum);
        EXPECT_EQ(seen[i].maximum, expected[i].maximum);
        EXPECT_EQ(seen[i].position, expected[i].position);
        EXPECT_EQ(seen[i].ticks, expected[i].ticks);
        EXPECT_EQ(seen[i].page, expected[i].page);
        EXPECT_EQ(seen[i].text, expected[i].text);
    }
    EXPECT_EQ(cancelText, "Cancel");
}

TEST(OptionsDialog, MedianAndDurationPositionsAndWhatAMoveStores)
{
    Live live;
    live.settings.update([&](LiveGroups& g) {
        g.output.me_num = 11;
        // Lies between two positions and opens at 5, not 6: the duration is not rounded up,
        // whereas the validation limits go to the nearest tenth.
        g.calibration.FixationDuration = 0.55;
    });
    // No track bar has a position of -1, so a callback that did not run shows up as a failure.
    int medianAtStart = -1;
    int durationAtStart = -1;
    std::string durationLabel, medianAfter;
    live.run([&](QWidget* w) {
        medianAtStart = slider(w, IDC_OPTIONS_MEDIAN)->value();
        durationAtStart = slider(w, IDC_OPTIONS_FIXATION_DURATION)->value();
        durationLabel = textOf(w, IDC_OPTIONS_FIXATION_DURATION_LABEL);
        key(w, IDC_OPTIONS_MEDIAN, Qt::Key_Home);
        medianAfter = textOf(w, IDC_OPTIONS_NR_MEDIAN);
        // Two steps from position 5 give 7, stored as 0.7. Adding 0.2 to the stored 0.55 would
        // have given 0.75, so the position decides and not the old value.
        key(w, IDC_OPTIONS_FIXATION_DURATION, Qt::Key_Right, 2);
        click(w, IDOK);
    });
    EXPECT_EQ(medianAtStart, 5);
    EXPECT_EQ(live.settings.output().me_num, 1) << "position 0 is a window of one sample";
    EXPECT_EQ(medianAfter, "Median [1]points");
    EXPECT_EQ(durationAtStart, 5);
    EXPECT_EQ(durationLabel, "Fixation duration [0.5]sec");
    EXPECT_DOUBLE_EQ(live.settings.calibration().FixationDuration, 0.7) << "a multiple of 0.1";
}

// The grade's limits are tenths of a degree: a stored value opens at the nearest tenth
// (or the end of the span), and a move stores a multiple of 0.1 in each of the four.
TEST(OptionsDialog, ValidationLimitsMoveInTenthsOfADegree)
{
    Live live;
    live.settings.update([&](LiveGroups& g) {
        g.calibration.ValidationGoodMean = 0.44;  // nearest tenth 0.4
        g.calibration.ValidationGoodWorst = 0.29; // 0.3
        g.calibration.ValidationFairMean = 12.0;  // beyond the span: opens at 3.0
        g.calibration.ValidationFairWorst = 0.0;  // below it: opens at 0.1
    });
    std::vector<int> opened;
    std::vector<std::string> labels;
    const int bars[] = {IDC_OPTIONS_VALID_GOOD_MEAN, IDC_OPTIONS_VALID_GOOD_WORST,
                        IDC_OPTIONS_VALID_FAIR_MEAN, IDC_OPTIONS_VALID_FAIR_WORST};
    const int barLabels[] = {IDC_OPTIONS_VALID_GOOD_MEAN_LABEL, IDC_OPTIONS_VALID_GOOD_WORST_LABEL,
                             IDC_OPTIONS_VALID_FAIR_MEAN_LABEL, IDC_OPTIONS_VALID_FAIR_WORST_LABEL};
    live.run([&](QWidget* w) {
        for (int id : bars) {
            opened.push_back(slider(w, id)->value());
        }
        // The moves start from where the bars opened, not from the stored values: 4 + 3 = 7, 3 + 5
        // = 8, 30 - 1 = 29 and 1 + 1 = 2, each then divided by ten.
        key(w, IDC_OPTIONS_VALID_GOOD_MEAN, Qt::Key_Right, 3);
        key(w, IDC_OPTIONS_VALID_GOOD_WORST, Qt::Key_PageUp);
        key(w, IDC_OPTIONS_VALID_FAIR_MEAN, Qt::Key_Left);
        key(w, IDC_OPTIONS_VALID_FAIR_WORST, Qt::Key_Right);
        // Read after all four moves but before OK, while the labels still exist.
        for (int id : barLabels) {
            labels.push_back(textOf(w, id));
        }
        click(w, IDOK);
    });
    EXPECT_EQ(opened, (std::vector<int>{4, 3, 30, 1}));
    const Calibration_Parameter c = live.settings.calibration();
    EXPECT_DOUBLE_EQ(c.ValidationGoodMean, 0.7);
    EXPECT_DOUBLE_EQ(c.ValidationGoodWorst, 0.8) << "one page of 5 tenths";
    EXPECT_DOUBLE_EQ(c.ValidationFairMean, 2.9);
    EXPECT_DOUBLE_EQ(c.ValidationFairWorst, 0.2) << "one step from where it opened";
    EXPECT_EQ(labels, (std::vector<std::string>{"GOOD mean [0.7]deg", "GOOD worst [0.8]deg",
                                                "FAIR mean [2.9]deg", "FAIR worst [0.2]deg"}));
}

TEST(OptionsDialog, CancelKeepsEveryChange)
{
    Live live;
    std::string label;
    // The 0 expected at the end is what runOptions returns after Cancel. It tells the caller how
    // the dialog ended; the settings have already been written by the moves.
    EXPECT_EQ(live.run([&](QWidget* w) {
        // From the defaults: threshold 36 plus a page of 10 is 46, End takes the passive deviation
        // to its maximum of 10, and three steps left take the moving average from 10 to 7.
        key(w, IDC_OPTIONS_THRESHOLD, Qt::Key_PageUp);
        key(w, IDC_OPTIONS_PASSIVE_SD, Qt::Key_End);
        key(w, IDC_OPTIONS_MOVING_AVERAGE, Qt::Key_Left, 3);
        label = textOf(w, IDC_OPTIONS_THRESHOLD_LABEL);
        click(w, IDCANCEL);
    }),
              0);
    EXPECT_EQ(live.settings.imgProc().PupilThreshold, 46) << "one page of 10";
    EXPECT_EQ(label, "Threshold [46]");
    EXPECT_EQ(live.settings.calibration().PassiveCalibSd, 10.0);
    EXPECT_EQ(live.settings.output().mv_num, 7);
}

TEST(OptionsDialog, StoredValuesOutsideTheRangesOpenAtTheEnds)
{
    Live live;
    live.settings.update([&](LiveGroups& g) {
        g.imgProc.PupilThreshold = 400;
        // NaN compares false with every number, so it slips through a plain test for too small or
        // too large; the bar is expected to open at its minimum, 1.
        g.calibration.FixationRangePixel = std::nan("");
        // Far beyond what an int holds, and converting such a double to int is undefined in C++,
        // so the value has to be limited before the conversion. The bar opens at 10.
        g.calibration.PassiveCalibSd = 1e300;
    });
    int threshold = -1, fixation = -1, passive = -1;
    std::string thresholdLabel;
    live.run([&](QWidget* w) {
        threshold = slider(w, IDC_OPTIONS_THRESHOLD)->value();
        thresholdLabel = textOf(w, IDC_OPTIONS_THRESHOLD_LABEL);
        fixation = slider(w, IDC_OPTIONS_FIXATION_PIXEL)->value();
        passive = slider(w, IDC_OPTIONS_PASSIVE_SD)->value();
        // OK without any move must leave the stored 400 alone, although the bar and its label show
        // 255.
        click(w, IDOK);
    });
    EXPECT_EQ(threshold, 255);
    EXPECT_EQ(thresholdLabel, "Threshold [255]") << "the label shows the track bar";
    EXPECT_EQ(live.settings.imgProc().PupilThreshold, 400) << "nothing is written until a move";
    EXPECT_EQ(fixation, 1);
    EXPECT_EQ(passive, 10);
}

TEST(OptionsDialog, CheckBoxesToggleTheStoredValues)
{
    Live live;
    live.settings.update([&](LiveGroups& g) {
        g.imgProc.IsMovingROI = false;
        g.output.IsSaveDev = true;
        g.output.Flip = {-1.0, 1.0};
    });
    // Each flag starts as the opposite of what is expected below, so a callback that did not run
    // cannot pass.
    bool flipH = false, flipV = true, movingRoi = true, saveDev = false, smallPupil = false;
    live.run([&](QWidget* w) {
        // Read before the loop, as the clicks turn every one of these boxes over.
        smallPupil = checked(w, IDC_OPTIONS_SMALL_PUPIL);
        flipH = checked(w, IDC_OPTIONS_FLIP_H);
        flipV = checked(w, IDC_OPTIONS_FLIP_V);
        movingRoi = checked(w, IDC_OPTIONS_MOVING_ROI);
        saveDev = checked(w, IDC_OPTIONS_SAVE_DEV);
        for (int id :
             {IDC_OPTIONS_FLIP_H, IDC_OPTIONS_FLIP_V, IDC_OPTIONS_MOVING_ROI, IDC_OPTIONS_SAVE_DEV,
              IDC_OPTIONS_TOP_FITTING, IDC_OPTIONS_BOTTOM_FITTING, IDC_OPTIONS_EDGE_GLEANING,
              IDC_OPTIONS_PREVIOUS_IMAGE, IDC_OPTIONS_SAVE, IDC_OPTIONS_SMALL_PUPIL}) {
            click(w, id);
        }
        click(w, IDOK);
    });
    EXPECT_TRUE(flipH) << "Flip x of -1 shows ticked";
    EXPECT_TRUE(smallPupil) << "the small-pupil search is on by default";
    EXPECT_FALSE(flipV);
    EXPECT_FALSE(movingRoi);
    EXPECT_TRUE(saveDev);
    // Flip holds a factor per axis, with a tick standing for -1: x went from ticked to 1 and y
    // from clear to -1.
    EXPECT_EQ(live.settings.output().Flip.x, 1.0) << "clearing the tick makes it 1";
    EXPECT_EQ(live.settings.output().Flip.y, -1.0);
    EXPECT_TRUE(live.settings.imgProc().IsMovingROI);
    EXPECT_FALSE(live.settings.output().IsSaveDev);
    // These boxes were not preset, so they opened at the defaults, and one click each must leave a
    // value that differs from them.
    const ImgProc_Parameter defaults;
    EXPECT_NE(live.settings.imgProc().IsTopAcquisition, defaults.IsTopAcquisition);
    EXPECT_NE(live.settings.imgProc().IsBottomAcquisition, defaults.IsBottomAcquisition);
    EXPECT_NE(live.settings.imgProc().IsGleaningAcquisition, defaults.IsGleaningAcquisition);
    EXPECT_NE(live.settings.imgProc().IsUsePreviousImage, defaults.IsUsePreviousImage);
    EXPECT_NE(live.settings.imgProc().IsSmallPupilSearch, defaults.IsSmallPupilSearch);
    EXPECT_NE(live.settings.output().IsSave, Output_Parameter{}.IsSave);
}

TEST(OptionsDialog, NoiseReductionButtonsAreOneGroup)
{
    Live live;
    live.settings.update([&](LiveGroups& g) { g.output.nr_mode = noise_reduction::MovingAverage; });
    bool movingAtStart = false, movingAfter = true, noneAfter = true;
    int afterMedian = -1;
    live.run([&](QWidget* w) {
        movingAtStart = checked(w, IDC_OPTIONS_NR_MOVING_AVERAGE);
        click(w, IDC_OPTIONS_NR_MEDIAN);
        // Read while the dialog is still open: the click itself stores the mode, without waiting
        // for OK.
        afterMedian = live.settings.output().nr_mode;
        movingAfter = checked(w, IDC_OPTIONS_NR_MOVING_AVERAGE);
        noneAfter = checked(w, IDC_OPTIONS_NR_NONE);
        click(w, IDC_OPTIONS_NR_NONE);
        click(w, IDOK);
    });
    EXPECT_TRUE(movingAtStart);
    EXPECT_EQ(afterMedian, noise_reduction::Median);
    EXPECT_FALSE(movingAfter) << "the track bar between them does not split the group";
    EXPECT_FALSE(noneAfter);
    EXPECT_EQ(live.settings.output().nr_mode, noise_reduction::None);
}

// The history memory box: a valid number of MB is stored when the box loses the focus
// (not at each key: a lower limit releases history for good) or the dialog ends; anything
// else brings back the value in force.
TEST(OptionsDialog, HistoryMemoryBoxStoresValidValuesOnLeaving)
{
    struct Case
    {
        const char* typed;
        std::int32_t stored;
        const char* shownAfter;
    };
    // Text must be a number as a whole, so "12x" is refused and not taken as 12. "2000000" is a
    // proper number but too large, and 0 is accepted.
    const Case cases[] = {
        {"2048", 2048, "2048"}, {"0", 0, "0"},       {"abc", 512, "512"},
        {"-1", 512, "512"},     {"12x", 512, "512"}, {"2000000", 512, "512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Fresh settings for each case, so a value stored by one cannot pass for the result of the
        // next.
        Live live;
        live.settings.update([](LiveGroups& g) { g.output.HistoryMemoryMB = 512; });
        std::string opened;
        std::int32_t whileTyping = -1;
        std::int32_t afterLeaving = -1;
        std::string shown;
        live.run([&](QWidget* w) {
            QWidget* box = control(w, IDC_OPTIONS_HISTORY_MEMORY);
            opened = textOf(w, IDC_OPTIONS_HISTORY_MEMORY);
            // Selects the old text so that the typing replaces the 512 instead of being added to
            // it.
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, c.typed);
            whileTyping = live.settings.output().HistoryMemoryMB;
            // The focus moving on (the offscreen window is not active, so sent as the
            // event the box would get).
            QFocusEvent leaving(QEvent::FocusOut, Qt::TabFocusReason);
            QApplication::sendEvent(box, &leaving);
            // Taken before OK is clicked, so a new value here comes from the loss of focus and not
            // from the dialog ending.
            afterLeaving = live.settings.output().HistoryMemoryMB;
            shown = textOf(w, IDC_OPTIONS_HISTORY_MEMORY);
            click(w, IDOK);
        });
        EXPECT_EQ(opened, "512");
        EXPECT_EQ(whileTyping, 512) << "nothing stored at each key";
        EXPECT_EQ(afterLeaving, c.stored);
        EXPECT_EQ(shown, c.shownAfter);
        EXPECT_EQ(live.settings.output().HistoryMemoryMB, c.stored);
    }
}

TEST(OptionsDialog, MethodListMapsItemsToMethods)
{
    struct Case
    {
        int method;
        int item;
    };
    // The list order differs from the method numbers: method 1 is item 0 and method 0 is item 1.
    // Methods 3 and -1 have no item, so nothing is selected, which Qt reports as index -1.
    for (const Case c : {Case{1, 0}, Case{0, 1}, Case{2, 2}, Case{3, -1}, Case{-1, -1}}) {
        SCOPED_TRACE(c.method);
        Live live;
        live.settings.update([&](LiveGroups& g) { g.output.method = c.method; });
        // Not -1, as that is a valid answer here for a method without an item.
        int selected = -2;
        std::vector<std::string> items;
        live.run([&](QWidget* w) {
            auto* combo = static_cast<QComboBox*>(control(w, IDC_OPTIONS_METHOD));
            selected = combo->currentIndex();
            for (int i = 0; i < combo->count(); ++i) {
                items.push_back(combo->itemText(i).toStdString());
            }
            click(w, IDOK);
        });
        EXPECT_EQ(selected, c.item);
        const std::vector<std::string> expected{"Head free", "Head fixed(Pupil Center)",
                                                "Head fixed(Corneal eflection)"}; // sic
        EXPECT_EQ(items, expected);
    }

    Live live;
    std::vector<int> methods;
    live.run([&](QWidget* w) {
        auto* combo = static_cast<QComboBox*>(control(w, IDC_OPTIONS_METHOD));
        combo->setFocus();
        // The default method sits at item 0, so the keys visit items 1, 2, 1 and 0, which stand
        // for methods 0, 2, 0 and 1.
        for (Qt::Key k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up}) {
            QTest::keyClick(combo, k);
            // Collected after each key with the dialog still open, so the list shows that every
            // change of item is stored at once.
            methods.push_back(live.settings.output().method);
        }
        click(w, IDOK);
    });
    EXPECT_EQ(methods, (std::vector<int>{0, 2, 0, 1}));
}

} // namespace
} // namespace ocu
