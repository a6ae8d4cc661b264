// SPDX-License-Identifier: GPL-3.0-or-later
// The Object map dialog: the two forms, deriving the other form on leaving a box, bad
// text refused with a beep, the Enter walk, OK and Cancel; read back from the controls.
#include "gaze/dialogs/object_map_dialog.h"

#include "platform/ui/dialog.h"
#include "resources/operator_dialogs.h"
#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace ocu {
namespace {

// These are the column numbers within a row of five, used both for the stored map and for the edit
// boxes.
constexpr int kX = 0;
constexpr int kY = 1;
constexpr int kZ = 2;
constexpr int kAx = 3;
constexpr int kAy = 4;

struct Fixture
{
    LiveSettings live;
    int beeps = 0;
    std::function<void()> previousBeep;

    Fixture()
    {
        // setBeepHandler hands back the handler it replaces. The new one captures this, so the
        // destructor must put the old one back before the fixture is gone. Where a test has two
        // fixtures, the later one is destroyed first, which restores the handlers in the right
        // order.
        previousBeep = platform::setBeepHandler([this] { ++beeps; });
    }
    ~Fixture() { platform::setBeepHandler(previousBeep); }

    double map(int row, int column) const
    {
        return live.calibration().map[static_cast<std::size_t>(row * 5 + column)];
    }
    void setMap(int row, int column, double value)
    {
        live.update([&](LiveGroups& g) {
            g.calibration.map[static_cast<std::size_t>(row * 5 + column)] = value;
        });
    }

    // Runs the dialog; `act` gets it once it shows and must end it.
    int run(std::function<void(QWidget*)> act)
    {
        testing::whenModal([act = std::move(act)](QWidget* w) {
            // Focus moves only inside the active window.
            w->activateWindow();
            if (!QTest::qWaitForWindowActive(w)) {
                // ADD_FAILURE records the failure and goes on, so act still runs and can close the
                // dialog; returning here would leave it open and runObjectMap waiting.
                ADD_FAILURE() << "the dialog never became active";
            }
            act(w);
        });
        return runObjectMap(nullptr, live);
    }
};

QLineEdit* box(QWidget* dialog, int row, int column)
{
    // The boxes have consecutive ids, five to a row: row 2, column kAx is the first id + 13. The
    // cast is unchecked, so row must stay within 0 to 8 and column within 0 to 4.
    return static_cast<QLineEdit*>(
        platform::dialogItem(dialog, res::IDC_OBJMAP_FIRST_EDIT + row * 5 + column));
}

std::string textOf(QWidget* dialog, int row, int column)
{
    return box(dialog, row, column)->text().toStdString();
}

// Types `text` into a box as the operator would (focus, select all, type).
void type(QWidget* dialog, int row, int column, const char* text)
{
    QLineEdit* e = box(dialog, row, column);
    e->setFocus();
    e->selectAll();
    // Typing alone would replace the selection, but an empty text sends no keys. The Delete makes
    // sure that type(..., "") really leaves the box empty.
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

// Leaves the focused box with Tab.
void leave(QWidget* dialog)
{
    // Tab goes to the widget that has the focus, as a real key press would. Moving the focus is
    // what makes the dialog check the box and derive the other form.
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : dialog,
                    Qt::Key_Tab);
}

void click(QWidget* dialog, int id)
{
    QTest::mouseClick(static_cast<QWidget*>(platform::dialogItem(dialog, id)), Qt::LeftButton);
}

TEST(ObjectMapNumbers, ReadAsSinglePrecisionOrRefused)
{
    EXPECT_EQ(readMapNumber(" 57.29"), static_cast<double>(57.29F));
    EXPECT_EQ(readMapNumber("12.5 mm"), 12.5) << "the leading number";
    EXPECT_EQ(readMapNumber("-3e2"), -300.0);
    EXPECT_EQ(readMapNumber("1e-60"), 0.0) << "too small for single precision reads as 0";
    EXPECT_EQ(readMapNumber("3.4e38"), static_cast<double>(3.4e38F));
    // These have no leading number or do not fit: "e5" lacks digits before the exponent, 1e39 is
    // beyond the single precision limit of about 3.4e38, and 1e400 is beyond double as well. The
    // words inf and nan are refused too.
    for (const char* bad : {"", "abc", "-", ".", "e5", "1e39", "-1e39", "1e400", "inf", "nan"}) {
        EXPECT_FALSE(readMapNumber(bad).has_value()) << bad;
    }
}

TEST(ObjectMapDialog, ShowsTheTableAndTheFormOfEntry)
{
    for (bool position : {true, false}) {
        SCOPED_TRACE(position ? "Position" : "Angle");
        Fixture f;
        f.setMap(0, kX, 10.0);
        f.setMap(8, kAy, -3.25);
        f.live.update([&](LiveGroups& g) { g.calibration.mapPosition = position; });
        std::string x0, ay8;
        bool xEnabled = false, axEnabled = false, positionChecked = false;
        EXPECT_EQ(f.run([&](QWidget* w) {
            x0 = textOf(w, 0, kX);
            ay8 = textOf(w, 8, kAy);
            // Row 4 stands for the table here: its z box is enabled in the position form and its
            // ax box in the angle form, never both.
            xEnabled = box(w, 4, kZ)->isEnabled();
            axEnabled = box(w, 4, kAx)->isEnabled();
            positionChecked =
                static_cast<QRadioButton*>(platform::dialogItem(w, res::IDC_OBJMAP_POSITION))
                    ->isChecked();
            click(w, res::IDCANCEL);
        }),
                  0);
        EXPECT_EQ(x0, "10.00");
        EXPECT_EQ(ay8, "-3.25");
        EXPECT_EQ(xEnabled, position);
        EXPECT_EQ(axEnabled, !position);
        EXPECT_EQ(positionChecked, position);
    }
}

TEST(ObjectMapDialog, LeavingABoxDerivesTheOtherForm)
{
    Fixture f;
    f.setMap(2, kZ, 57.29);
    f.setMap(5, kAx, 7.0); // row 5 has z = 0
    std::string ax2, ay2, ax5, x2;
    f.run([&](QWidget* w) {
        type(w, 2, kX, "10");
        leave(w);
        x2 = textOf(w, 2, kX);
        ax2 = textOf(w, 2, kAx);
        ay2 = textOf(w, 2, kAy);
        // Row 5 has no distance, so no angle can be derived from x = 10 and the 7.00 already there
        // has to survive.
        type(w, 5, kX, "10");
        leave(w);
        ax5 = textOf(w, 5, kAx);
        click(w, res::IDOK);
    });
    EXPECT_EQ(x2, "10.00") << "rewritten in the %5.2f form";
    EXPECT_EQ(ax2, " 9.90") << "atan2(10, 57.29)";
    EXPECT_EQ(ay2, " 0.00");
    EXPECT_EQ(ax5, " 7.00") << "z = 0 derives nothing";
    EXPECT_EQ(f.beeps, 0);
    EXPECT_EQ(f.map(2, kX), 10.0);
    // The angle is about 9.901 degrees, but OK reads the box text, so the two decimals shown are
    // what gets stored.
    EXPECT_EQ(f.map(2, kAx), static_cast<double>(9.9F)) << "read back as single precision";

    Fixture angles;
    angles.live.update([&](LiveGroups& g) { g.calibration.mapPosition = false; });
    angles.setMap(0, kZ, 50.0);
    std::string x0, y0;
    angles.run([&](QWidget* w) {
        type(w, 0, kAx, "45");
        leave(w);
        type(w, 0, kAy, "-10");
        leave(w);
        x0 = textOf(w, 0, kX);
        y0 = textOf(w, 0, kY);
        click(w, res::IDCANCEL);
    });
    EXPECT_EQ(x0, "50.00") << "tan(45) x 50";
    EXPECT_EQ(y0, "-8.82") << "tan(-10) x 50";
    EXPECT_EQ(angles.map(0, kX), 0.0) << "Cancel stores nothing";
}

TEST(ObjectMapDialog, BadTextIsRefusedWithABeep)
{
    for (const char* bad : {"abc", "", "1e39", "-"}) {
        SCOPED_TRACE(bad);
        Fixture f;
        f.setMap(1, kZ, 40.0);
        // x starts at 5 so that the 0 found after OK can be told from a table that was never
        // written.
        f.setMap(1, kX, 5.0);
        std::string shown, selected;
        bool focusKept = false;
        f.run([&](QWidget* w) {
            type(w, 1, kX, bad);
            leave(w);
            shown = textOf(w, 1, kX);
            selected = box(w, 1, kX)->selectedText().toStdString();
            focusKept = QApplication::focusWidget() == box(w, 1, kX);
            // By now the refused text has been replaced by 0.00, which is a valid number. The
            // click therefore leaves the box without a second beep and OK goes through.
            click(w, res::IDOK);
        });
        EXPECT_EQ(shown, " 0.00");
        EXPECT_EQ(selected, " 0.00");
        EXPECT_TRUE(focusKept);
        EXPECT_EQ(f.beeps, 1);
        EXPECT_EQ(f.map(1, kX), 0.0) << "OK stores the box as it shows";
    }
}

// OK with bad text still in the focused box: the click is lost and the box keeps the
// focus, as on the platform the dialog was made for; a second click stores 0.
TEST(ObjectMapDialog, OkClickedWithBadTextInTheBoxIsLost)
{
    Fixture f;
    f.setMap(0, kZ, 50.0);
    bool openAfterFirst = false;
    bool focusInBox = false;
    EXPECT_EQ(f.run([&](QWidget* w) {
        type(w, 0, kX, "junk");
        click(w, res::IDOK);
        openAfterFirst = w->isVisible();
        focusInBox = QApplication::focusWidget() == box(w, 0, kX);
        // The first click replaced "junk" with 0.00, so this one finds a valid box and closes the
        // dialog; the beep count stays at 1.
        click(w, res::IDOK);
    }),
              1);
    EXPECT_TRUE(openAfterFirst);
    EXPECT_TRUE(focusInBox);
    EXPECT_EQ(f.beeps, 1);
    EXPECT_EQ(f.map(0, kX), 0.0);
}

TEST(ObjectMapDialog, EnterWalksTheEnabledBoxesAndWraps)
{
    for (bool position : {true, false}) {
        SCOPED_TRACE(position ? "Position" : "Angle");
        Fixture f;
        f.live.update([&](LiveGroups& g) { g.calibration.mapPosition = position; });
        f.setMap(8, kZ, 50.0);
        QWidget* afterFirstEnter = nullptr;
        QWidget* expectedNext = nullptr;
        QWidget* afterWrap = nullptr;
        QWidget* expectedFirst = nullptr;
        bool open = false;
        std::string selected;
        EXPECT_EQ(f.run([&](QWidget* w) {
            // The walk covers the boxes of the active form: columns 0 to 2 for positions, 3 and 4
            // for angles. Enter in the last of them in row 8 goes back to the first in row 0.
            const int first = position ? kX : kAx;
            const int last = position ? kZ : kAy;
            box(w, 0, first)->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            // The widgets are looked up while the dialog is open; after the run their addresses
            // are merely compared, not used to reach a box.
            afterFirstEnter = QApplication::focusWidget();
            expectedNext = box(w, 0, first + 1);
            box(w, 8, last)->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            afterWrap = QApplication::focusWidget();
            expectedFirst = box(w, 0, first);
            selected = box(w, 0, first)->selectedText().toStdString();
            open = w->isVisible();
            click(w, res::IDCANCEL);
        }),
                  0);
        EXPECT_EQ(afterFirstEnter, expectedNext);
        EXPECT_EQ(afterWrap, expectedFirst);
        EXPECT_EQ(selected, " 0.00") << "the first box's text is selected";
        EXPECT_TRUE(open);
    }
}

TEST(ObjectMapDialog, OkStoresTheTableCancelKeepsItButNotTheForm)
{
    Fixture f;
    f.setMap(3, kZ, 20.0);
    EXPECT_EQ(f.run([&](QWidget* w) {
        type(w, 3, kY, "-7.5");
        click(w, res::IDOK); // the click leaves the box first, then stores
    }),
              1);
    EXPECT_EQ(f.map(3, kY), -7.5);
    // atan(-7.5 / 20) is about -20.56 degrees.
    EXPECT_EQ(f.map(3, kAy), static_cast<double>(-20.56F)) << "derived as the box was left";
    EXPECT_TRUE(f.live.calibration().mapPosition);

    // This is a copy of the table, taken after the first run stored its values, so the second
    // run's typed 99 and the angles derived from it would show up as a difference.
    const auto before = f.live.calibration().map;
    EXPECT_EQ(f.run([&](QWidget* w) {
        type(w, 3, kZ, "99");
        leave(w);
        // The form switch reaches the live settings at the click, whereas edited numbers wait for
        // OK. That is why Cancel drops the 99 but leaves mapPosition false.
        click(w, res::IDC_OBJMAP_ANGLE);
        click(w, res::IDCANCEL);
    }),
              0);
    EXPECT_EQ(f.live.calibration().map, before);
    EXPECT_FALSE(f.live.calibration().mapPosition) << "the form switch is not undone";
}

} // namespace
} // namespace ocu
