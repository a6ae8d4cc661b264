// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs from templates: dialog units, control access by id, notifications.
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_helpers.h"
#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace ocu {
namespace {

namespace fs = std::filesystem;

using platform::BaseUnits;
using platform::PixelRect;

// Builds dialogs from one in-memory template and checks their layout, the helpers that read and
// change their controls, and the notices they send. Controls are found by the ids below, either
// through the attach helpers or directly through the dialog. A recording subclass keeps the
// notices in order of arrival, so tests act on a widget and then look at the newest entry. Apart
// from the pure arithmetic and parsing checks, the tests create real Qt widgets and need a
// QApplication.
constexpr int kEdit = 1001;
constexpr int kOther = 1002;
constexpr int kCombo = 1003;
constexpr int kTrack = 1004;
constexpr int kCheck = 1005;
constexpr int kUpDown = 1006;
constexpr int kPicture = 1007;

// Rectangles are x, y, width and height in dialog units, not pixels. Tests repeat some of these
// numbers, such as the 200 x 120 size and the rectangles of OK and kCheck, so a change here must
// be made there too. The up-down control directly follows kEdit, the field its test expects it to
// write to.
DialogTemplate testTemplate(int pointSize = 8)
{
    return DialogTemplate{
        900,
        "Test",
        200,
        120,
        "MS Shell Dlg",
        pointSize,
        false,
        {
            {kEdit, ControlKind::Edit, "", {7, 7, 60, 12}, control_style::None},
            {kUpDown, ControlKind::UpDown, "", {67, 7, 10, 12}, control_style::AutoBuddy},
            {kOther, ControlKind::Edit, "", {7, 23, 60, 12}, control_style::None},
            {kCombo, ControlKind::ComboBox, "", {90, 7, 80, 60}, control_style::None},
            {kTrack, ControlKind::Trackbar, "", {90, 25, 100, 15}, control_style::None},
            {kCheck, ControlKind::CheckBox, "Check", {7, 40, 60, 10}, control_style::None},
            {kPicture, ControlKind::Picture, "", {100, 50, 40, 30}, control_style::None},
            {res::IDOK, ControlKind::DefPushButton, "OK", {87, 99, 50, 14}, control_style::None},
            {res::IDCANCEL,
             ControlKind::PushButton,
             "Cancel",
             {143, 99, 50, 14},
             control_style::None},
        }};
}

// The meaning of the second field depends on the list: a notification code in commands, a position
// in trackbar and upDown.
struct Notice
{
    int id;
    int code;
};

// Records what the dialog is told.
class RecordingDialog final : public platform::Dialog
{
public:
    explicit RecordingDialog(const DialogTemplate& t) : platform::Dialog(t, nullptr) {}
    std::vector<Notice> commands;
    std::vector<Notice> trackbar; // id, position
    std::vector<Notice> upDown;   // id, position

protected:
    // Records before forwarding, so the notice is kept even when the base class reacts by ending
    // the dialog. Without the forwarding, the base class would never see OK or Cancel.
    void onCommand(int id, int code) override
    {
        commands.push_back({id, code});
        platform::Dialog::onCommand(id, code);
    }
    void onTrackbar(int id, int position) override { trackbar.push_back({id, position}); }
    void onUpDown(int id, int position, int) override { upDown.push_back({id, position}); }
};

// Results are a * b / c with halves rounded away from zero, so 10.5 gives 11 and -10.5 gives -11.
// Adding a half and truncating would fail the negative row, giving -10.
TEST(DialogUnits, RoundLikeTheDialogManager)
{
    struct Case
    {
        int a, b, c, expected;
        const char* why;
    };
    const Case cases[] = {
        {10, 6, 4, 15, "exact"},
        {7, 6, 4, 11, "10.5 rounds half away from zero"},
        {5, 7, 4, 9, "8.75 rounds up"},
        {9, 13, 8, 15, "14.625 rounds up"},
        {3, 13, 8, 5, "4.875"},
        {-7, 6, 4, -11, "negative halves round away from zero too"},
        {5, 6, 0, 0, "no divisor gives 0, not a crash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platform::mulDivRound(c.a, c.b, c.c), c.expected);
    }
    // Horizontal units are quarters of the base width and vertical units are eighths of the base
    // height, hence the divisors 4 and 8. The width is exact: 50 * 6 / 4 = 75.
    const PixelRect r = platform::dialogUnitsToPixels({7, 9, 50, 14}, BaseUnits{6, 13});
    EXPECT_EQ(r.x, 11); // 7 * 6 / 4 = 10.5
    EXPECT_EQ(r.y, 15); // 9 * 13 / 8 = 14.625
    EXPECT_EQ(r.width, 75);
    EXPECT_EQ(r.height, 23); // 14 * 13 / 8 = 22.75
}

TEST(DialogUnits, FollowTheDialogFont)
{
    // Two dialogs that differ only in point size, so larger base units can come only from the
    // font.
    RecordingDialog small(testTemplate(8));
    RecordingDialog large(testTemplate(16));
    const BaseUnits s = small.baseUnits();
    const BaseUnits l = large.baseUnits();
    EXPECT_EQ(s.x, platform::dialogBaseUnits(small.widget()->font()).x);
    EXPECT_GT(s.x, 0);
    EXPECT_GT(l.x, s.x);
    EXPECT_GT(l.y, s.y);
    // Dialog and controls are laid out with the dialog's own base units.
    EXPECT_EQ(small.widget()->width(), platform::mulDivRound(200, s.x, 4));
    EXPECT_EQ(small.widget()->height(), platform::mulDivRound(120, s.y, 8));
    // The numbers below are the template rectangle of OK. Position and size are each converted and
    // rounded on their own; deriving the width from a rounded right edge could differ by a pixel.
    const PixelRect ok = platform::controlRect(small.handle(), small.item(res::IDOK));
    EXPECT_EQ(ok.x, platform::mulDivRound(87, s.x, 4));
    EXPECT_EQ(ok.y, platform::mulDivRound(99, s.y, 8));
    EXPECT_EQ(ok.width, platform::mulDivRound(50, s.x, 4));
    EXPECT_EQ(ok.height, platform::mulDivRound(14, s.y, 8));
}

TEST(DialogHelpers, AttachControlReportsClientCoordinates)
{
    // A dialog away from the screen origin shows screen and client coordinates apart.
    RecordingDialog d(testTemplate());
    d.widget()->move(300, 200);
    d.widget()->show();
    DlgControl ctl;
    ASSERT_TRUE(attachControl(ctl, d.handle(), kCheck));
    // Repeats the template rectangle of kCheck. Screen coordinates would miss these values by
    // roughly the 300 and 200 the dialog was moved.
    const PixelRect expected = platform::dialogUnitsToPixels({7, 40, 60, 10}, d.baseUnits());
    EXPECT_EQ(ctl.x, expected.x);
    EXPECT_EQ(ctl.y, expected.y);
    EXPECT_EQ(ctl.width, expected.width);
    EXPECT_EQ(ctl.height, expected.height);
    EXPECT_EQ(ctl.id, kCheck);
    EXPECT_EQ(ctl.owner, d.handle());
    d.widget()->hide();

    // No control has the id 4242. A failed attach leaves the control pointer null, and later
    // helpers must accept such an object and return false.
    DlgControl missing;
    EXPECT_FALSE(attachControl(missing, d.handle(), 4242));
    EXPECT_EQ(missing.control, nullptr);
    EXPECT_FALSE(setText(missing, "x")) << "operations on a missing control report failure";
}

TEST(DialogHelpers, EditNumberReadsTheLeadingNumber)
{
    struct Case
    {
        const char* text;
        double expected;
        const char* why;
    };
    // 3.4028234663852886e38 is the largest finite float widened to double, so overflow stops at
    // that limit, with its sign, and never becomes infinity.
    const Case cases[] = {
        {"12.5 mm", 12.5, "a unit after the number is ignored"},
        {"abc", 0.0, "letters give 0"},
        {"", 0.0, "empty text gives 0"},
        {"  -3e2x", -300.0, "leading blanks, sign and exponent"},
        {"+.5", 0.5, "no integer digits"},
        {"7e", 7.0, "an exponent without digits is not part of the number"},
        {"12,5", 12.0, "the decimal point is '.', whatever the locale"},
        {"0.1", static_cast<double>(0.1F), "read in single precision, then widened"},
        {"-", 0.0, "a sign alone is no number"},
        {"1e39", 3.4028234663852886e38, "beyond single precision saturates, no crash"},
        {"-1e999", -3.4028234663852886e38, "beyond double precision saturates too"},
        {"1e-999", 0.0, "too small for double gives 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Compared exactly, because the difference between the precisions is tiny: 0.1F widened is
        // about 0.1000000015, not 0.1.
        EXPECT_EQ(parseEditNumber(c.text), c.expected) << c.text;
    }

    RecordingDialog d(testTemplate());
    DlgControl edit;
    ASSERT_TRUE(attachControl(edit, d.handle(), kEdit));
    // The format pads to six characters, so 3.14159 becomes two blanks and "3.14". Reading it back
    // must skip the blanks and yields the rounded value, not the original.
    ASSERT_TRUE(setEditNumber(edit, "%6.2f", 3.14159));
    EXPECT_EQ(text(edit), "  3.14");
    EXPECT_DOUBLE_EQ(editNumber(edit), static_cast<double>(3.14F));
    ASSERT_TRUE(setText(edit, "12.5 mm"));
    EXPECT_DOUBLE_EQ(editNumber(edit), 12.5);
}

// A program that takes its locale from the environment (the GUI does) formats "%6.2f"
// with a decimal comma under a German locale; read back, "3,14" would give 3.
TEST(DialogHelpers, EditNumberRoundTripsUnderADecimalCommaLocale)
{
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("ocu_locale_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The quotes keep a temporary path with blanks in one piece. Output is discarded, since only
    // the exit status is used.
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // Puts locale, LOCPATH and the folder back however the test ends.
    struct Restore
    {
        // A null locale argument only queries. The name is copied because a later setlocale call
        // may overwrite the returned string.
        std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
        // After LOCPATH is changed this pointer serves only to tell "was set" from "was not set";
        // the text itself is taken from savedPath. It must stay declared before savedPath, which
        // is initialised from it.
        const char* path = std::getenv("LOCPATH");
        std::string savedPath = path != nullptr ? path : "";
        fs::path folder;
        ~Restore()
        {
            std::setlocale(LC_NUMERIC, numeric.c_str());
            // A variable that was not set is removed again, not left behind as an empty one.
            path != nullptr ? ::setenv("LOCPATH", savedPath.c_str(), 1) : ::unsetenv("LOCPATH");
            fs::remove_all(folder);
        }
    } restore{.folder = dir};
    ::setenv("LOCPATH", dir.c_str(), 1);
    // The order matters: LOCPATH is already set, the locale is then built, and only on success
    // does setlocale look for it. Only the numeric category changes.
    if (std::system(command.c_str()) != 0 || std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no German locale can be made here";
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // Without this check the rest could pass under a locale that writes a dot and would prove
    // nothing.
    EXPECT_STREQ(probe, "0,5") << "the locale in force writes a decimal comma";

    RecordingDialog d(testTemplate());
    DlgControl edit;
    ASSERT_TRUE(attachControl(edit, d.handle(), kEdit));
    // A plain printf with this format would now write "  3,14". The helper must produce a dot
    // regardless of the locale in force.
    ASSERT_TRUE(setEditNumber(edit, "%6.2f", 3.14159));
    EXPECT_EQ(text(edit), "  3.14");
    EXPECT_DOUBLE_EQ(editNumber(edit), static_cast<double>(3.14F));
}

TEST(DialogHelpers, ComboSelection)
{
    RecordingDialog d(testTemplate());
    DlgControl combo;
    ASSERT_TRUE(attachCombo(combo, d.handle(), kCombo));
    for (const char* item : {"Continuous", "Off", "Once", "OnlyThis"}) {
        ASSERT_TRUE(addComboItem(combo, item));
    }
    EXPECT_EQ(comboSelection(combo), -1) << "a filled combo box starts without selection";
    // "Continuous" contains "on" but does not begin with it. "Once" at index 2 and "OnlyThis" at
    // index 3 both do, and the earlier one wins.
    EXPECT_TRUE(selectComboText(combo, "on"));
    EXPECT_EQ(comboSelection(combo), 2) << "first item that begins with the text, any case";
    EXPECT_TRUE(selectComboIndex(combo, 1));
    EXPECT_EQ(comboSelection(combo), 1);
    // The failed search must clear the selection of index 1 made just before, not keep it.
    EXPECT_FALSE(selectComboText(combo, "Timed"));
    EXPECT_EQ(comboSelection(combo), -1) << "no match leaves no selection";
    EXPECT_FALSE(selectComboIndex(combo, 9));

    // Attaching again empties it.
    ASSERT_TRUE(attachCombo(combo, d.handle(), kCombo));
    EXPECT_EQ(platform::comboCount(combo.control), 0);
}

TEST(DialogNotifications, OnlyTheOperatorsActionsNotify)
{
    RecordingDialog d(testTemplate());
    d.widget()->show();
    DlgControl combo, track, box, edit;
    ASSERT_TRUE(attachCombo(combo, d.handle(), kCombo));
    addComboItem(combo, "A");
    addComboItem(combo, "B");
    // Range 0 to 255, starting at 36 with a page step of 8, so one Page Up below arrives at 36 + 8
    // = 44.
    ASSERT_TRUE(attachTrackbar(track, d.handle(), kTrack, 0, 255, 36, 16, 8));
    ASSERT_TRUE(attachControl(box, d.handle(), kCheck));
    ASSERT_TRUE(attachControl(edit, d.handle(), kEdit));

    // The program's own changes are silent.
    selectComboIndex(combo, 1);
    setCheck(box, true);
    setText(edit, "5");
    EXPECT_TRUE(d.commands.empty());
    EXPECT_TRUE(d.trackbar.empty());
    EXPECT_EQ(trackbarPosition(track), 36);
    EXPECT_TRUE(isChecked(box));

    // The operator's are not.
    auto* slider = static_cast<QSlider*>(track.control);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_PageUp);
    // Exactly one entry shows that one key press sends one notice, and it guards the indexing that
    // follows.
    ASSERT_EQ(d.trackbar.size(), 1U);
    EXPECT_EQ(d.trackbar[0].id, kTrack);
    EXPECT_EQ(d.trackbar[0].code, 44) << "moved by one page of 8";
    EXPECT_EQ(trackbarPosition(track), 44) << "the position is current when notified";

    QTest::mouseClick(static_cast<QWidget*>(box.control), Qt::LeftButton);
    ASSERT_FALSE(d.commands.empty());
    EXPECT_EQ(d.commands.back().id, kCheck);
    EXPECT_EQ(d.commands.back().code, platform::notify::ButtonClicked);
    // The program had checked the box above, so the operator's click clears it.
    EXPECT_FALSE(isChecked(box));

    auto* comboBox = static_cast<QComboBox*>(combo.control);
    // Emitting the signal directly does not change the current item, so only the notice is checked
    // here, not the selection.
    emit comboBox->activated(0); // what a choice from the drop-down list emits
    EXPECT_EQ(d.commands.back().id, kCombo);
    EXPECT_EQ(d.commands.back().code, platform::notify::ComboSelectionChange);

    auto* line = static_cast<QLineEdit*>(edit.control);
    // Qt delivers focus events only within the active window; without this, moving the focus away
    // below might send no kill-focus notice.
    QApplication::setActiveWindow(d.widget());
    line->setFocus();
    QTest::keyClicks(line, "7");
    EXPECT_EQ(d.commands.back().id, kEdit);
    EXPECT_EQ(d.commands.back().code, platform::notify::EditChange);
    static_cast<QWidget*>(platform::dialogItem(d.handle(), kOther))->setFocus();
    // The newest entry still names kEdit, so the field that gains the focus adds no notice after
    // it.
    EXPECT_EQ(d.commands.back().id, kEdit);
    EXPECT_EQ(d.commands.back().code, platform::notify::EditKillFocus);
    d.widget()->hide();
}

TEST(DialogNotifications, UpDownDrivesItsBuddy)
{
    RecordingDialog d(testTemplate());
    platform::WindowHandle updown = d.item(kUpDown);
    // With a range of 0 to 2 and a start at 1, the first click reaches the top and the second has
    // nowhere to go.
    ASSERT_TRUE(platform::setUpDownRange(updown, 0, 2));
    ASSERT_TRUE(platform::setUpDownPosition(updown, 1));
    const auto buttons = static_cast<QWidget*>(updown)->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    QTest::mouseClick(buttons[0], Qt::LeftButton); // up
    QTest::mouseClick(buttons[0], Qt::LeftButton); // at the top: no change, no notice
    // A single entry also shows that setting the position from the program sent no notice.
    ASSERT_EQ(d.upDown.size(), 1U);
    EXPECT_EQ(d.upDown[0].code, 2);
    EXPECT_EQ(platform::upDownPosition(updown), 2);
    EXPECT_EQ(platform::controlText(d.item(kEdit)), "2");
}

TEST(DialogRun, OkAndCancelEndTheDialog)
{
    {
        RecordingDialog d(testTemplate());
        // Has to be arranged before run(), which does not return until the dialog ends; the
        // callback is what ends it.
        testing::whenModal([](QWidget* w) {
            QTest::mouseClick(static_cast<QWidget*>(platform::dialogItem(w, res::IDOK)),
                              Qt::LeftButton);
        });
        EXPECT_EQ(d.run(), res::IDOK);
    }
    {
        RecordingDialog d(testTemplate());
        testing::whenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        EXPECT_EQ(d.run(), res::IDCANCEL) << "Escape is Cancel";
        ASSERT_FALSE(d.commands.empty());
        // Escape passes through onCommand as IDCANCEL, so a subclass that handles that command
        // hears the key as well.
        EXPECT_EQ(d.commands.back().id, res::IDCANCEL);
    }
}

TEST(PictureHelpers, GreyImageOfAnOddWidthIsNotSheared)
{
    // A 5-pixel-wide frame has rows of 5 bytes; reading rows padded to 8 would shear it.
    RecordingDialog d(testTemplate());
    PictureControl pic;
    ASSERT_TRUE(attachPicture(pic, d.handle(), kPicture, 5, 3));
    // Drawing coordinates start at the picture's own corner, not at its place in the dialog. The
    // buffer holds 5 * 3 = 15 bytes, one per pixel with no padding.
    EXPECT_EQ(pic.x, 0);
    EXPECT_EQ(pic.y, 0);
    EXPECT_EQ(pic.pixels.size(), 15U);
    const std::vector<std::uint8_t> frame = {0,   10,  20,  30,  40, //
                                             50,  60,  70,  80,  90, //
                                             100, 110, 120, 130, 140};
    drawGreyImage(pic, frame.data(), 5, 3, 8);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Frame and bitmap have the same size, so pixels compare one to one. At x 0, y 1 the
            // index is 5 and the value 50; rows padded to 8 would read index 8, which is 80.
            const int v = frame[static_cast<std::size_t>(y * 5 + x)];
            EXPECT_EQ(pic.bitmap->pixel(x, y), platform::rgb(v, v, v)) << x << "," << y;
        }
    }
}

TEST(PictureHelpers, GreyImageStretchesOverTheWholeBitmap)
{
    RecordingDialog d(testTemplate());
    PictureControl pic;
    ASSERT_TRUE(attachPicture(pic, d.handle(), kPicture, 8, 4));
    // Four source pixels cover 8 x 4, a factor of 4 across and 2 down. Only the corners are
    // compared, so the test does not fix how values in between are formed.
    const std::vector<std::uint8_t> frame = {0, 255, 100, 200};
    drawGreyImage(pic, frame.data(), 2, 2, 8);
    EXPECT_EQ(pic.bitmap->pixel(0, 0), platform::rgb(0, 0, 0));
    EXPECT_EQ(pic.bitmap->pixel(7, 0), platform::rgb(255, 255, 255));
    EXPECT_EQ(pic.bitmap->pixel(0, 3), platform::rgb(100, 100, 100));
    EXPECT_EQ(pic.bitmap->pixel(7, 3), platform::rgb(200, 200, 200));
}

TEST(PictureHelpers, LinesAndRelease)
{
    RecordingDialog d(testTemplate());
    platform::WindowHandle control = d.item(kPicture);
    // The control is given only the address of this surface, so it is declared outside the inner
    // block and outlives the picture that replaces it for a while.
    platform::Surface before(2, 2);
    platform::setPictureSurface(control, &before);
    {
        // Nothing releases the picture explicitly; leaving this block destroys it, and that must
        // put the earlier surface back.
        PictureControl pic;
        ASSERT_TRUE(attachPicture(pic, d.handle(), kPicture, 20, 10));
        EXPECT_EQ(platform::pictureSurface(control), pic.bitmap.get());
        drawLine(pic, 0, 2, 19, 2, platform::rgb(0, 255, 0), 1);
        EXPECT_EQ(pic.bitmap->pixel(10, 2), platform::rgb(0, 255, 0));
        // Two rows below the line the bitmap is still black, so a new bitmap starts black and a
        // line of width 1 does not spread that far.
        EXPECT_EQ(pic.bitmap->pixel(10, 4), platform::rgb(0, 0, 0));

        drawDottedLine(pic, 0, 6, 19, 6);
        int red = 0, dark = 0;
        // Both counts are needed: a solid line would give 20 red and no dark pixels, a line that
        // was never drawn the reverse.
        for (int x = 0; x < 20; ++x) {
            const platform::Colour c = pic.bitmap->pixel(x, 6);
            red += c == platform::rgb(255, 0, 0) ? 1 : 0;
            dark += c == platform::rgb(0, 0, 0) ? 1 : 0;
        }
        EXPECT_GT(red, 3) << "dotted: red dots";
        EXPECT_GT(dark, 3) << "dotted: gaps between them";
    }
    EXPECT_EQ(platform::pictureSurface(control), &before) << "release restores the old image";
}

} // namespace
} // namespace ocu
