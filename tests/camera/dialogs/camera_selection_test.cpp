// SPDX-License-Identifier: GPL-3.0-or-later
// The Camera Selection dialog: its rows, OK and Cancel.
#include "camera/dialogs/camera_selection_dialog.h"
#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace ocu {
namespace {

// Checks the text of a list row, then runs the selection dialog with a fixed camera list and an
// open callback that merely records the index it is given. The tests go through runWith, which
// notes the rows and the initial selection before the test's own action closes the dialog. Each
// entry's index equals its position here, so a recorded index also tells which row was chosen.
const std::vector<CameraListEntry> kTwoCameras = {
    {0, L"19054321", L"Chameleon3 CM3-U3-13Y3M", L"SuperSpeed"},
    {1, L"SIM-0001", L"Simulated eye camera", L"Simulated"},
};

TEST(CameraSelection, RowsAreFixedPitchColumns)
{
    // The columns are 8, 12, 40 and 20 characters wide, 80 in all: the 23-character model name is
    // followed by 17 spaces.
    EXPECT_EQ(cameraListText(kTwoCameras[0]),
              "0       19054321    Chameleon3 CM3-U3-13Y3M                 SuperSpeed          ");
    // A model name longer than its column widens the row instead of being cut.
    const std::string longModel(45, 'M');
    // 45 characters in the column of 40 leave no padding, so the next column follows directly and
    // the row grows to 85.
    const std::string row =
        cameraListText({12, L"S", std::wstring(longModel.begin(), longModel.end()), L"x"});
    EXPECT_EQ(row, "12      S           " + longModel + "x                   ");
    // Padding counts characters, not bytes.
    EXPECT_EQ(
        cameraListText({3, L"\u00e9", L"m", L"s"}),
        "3       \u00e9           m                                       s                   ");
}

// The starting values mark what was never filled in: -1 is none of the codes expected here, and -2
// differs from the -1 that a list without a current row reports.
struct Outcome
{
    int code = -1;
    std::vector<int> opened;
    std::vector<std::string> rows;
    int selectedAtStart = -2;
};

// Blocks until act has closed the dialog, so act must press a button or a key that ends it.
Outcome runWith(const std::vector<CameraListEntry>& cameras, std::function<void(QWidget*)> act,
                bool openSucceeds = true)
{
    Outcome out;
    // Rows are copied out now because the list may be gone once the dialog has closed.
    testing::whenModal([&, act](QWidget* w) {
        auto* list = w->findChild<QListWidget*>();
        if (list != nullptr) {
            for (int i = 0; i < list->count(); ++i) {
                out.rows.push_back(list->item(i)->text().toStdString());
            }
            out.selectedAtStart = list->currentRow();
        }
        act(w);
    });
    out.code = runCameraSelection(nullptr, cameras, [&](int index) {
        out.opened.push_back(index);
        return openSucceeds;
    });
    return out;
}

QPushButton* button(QWidget* dialog, int id)
{
    return static_cast<QPushButton*>(platform::dialogItem(dialog, id));
}

TEST(CameraSelection, OkOpensTheFirstRowByDefault)
{
    const Outcome out = runWith({kTwoCameras[0]}, [](QWidget* w) {
        QTest::mouseClick(button(w, res::IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.opened, std::vector<int>{0});
    ASSERT_EQ(out.rows.size(), 1U);
    EXPECT_EQ(out.rows[0], cameraListText(kTwoCameras[0]));
    EXPECT_EQ(out.selectedAtStart, 0);
}

TEST(CameraSelection, OkOpensTheChosenRowEvenWhenOpeningFails)
{
    const Outcome out = runWith(
        kTwoCameras,
        [](QWidget* w) {
            auto* list = w->findChild<QListWidget*>();
            // visualItemRect is in viewport coordinates, so the click has to go to the viewport
            // and not to the list itself.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(1)).center());
            QTest::mouseClick(button(w, res::IDOK), Qt::LeftButton);
        },
        false);
    // OK gives 1 although the callback returned false, and the single recorded index shows there
    // was no second attempt.
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.opened, std::vector<int>{1});
    EXPECT_EQ(out.rows.size(), 2U);
}

TEST(CameraSelection, CancelAndEscapeOpenNothing)
{
    for (bool escape : {false, true}) {
        // Names the round in a failure message, as both share the same checks.
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        const Outcome out = runWith(kTwoCameras, [escape](QWidget* w) {
            if (escape) {
                QTest::keyClick(w, Qt::Key_Escape);
            } else {
                QTest::mouseClick(button(w, res::IDCANCEL), Qt::LeftButton);
            }
        });
        EXPECT_EQ(out.code, 0);
        EXPECT_TRUE(out.opened.empty());
    }
}

} // namespace
} // namespace ocu
