// SPDX-License-Identifier: GPL-3.0-or-later
// The program's resources: menu 109, accelerators, strings and the About box.
#include "platform/ui/dialog.h"
#include "resources/resources.h"
#include "tests/support/qt_environment.h"

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace ocu {
namespace {

// Checks the program's resource tables against literal expected values: the menu tree, strings, an
// icon, the About box and the geometry of the dialog templates. Each lookup goes by numeric id,
// and a pointer result is asserted non-null before it is used, so a missing resource ends that
// test instead of crashing it. Menu trees are flattened into a map from id to text, which lets one
// comparison cover the whole menu. The About box is run as a real modal dialog and answered from a
// callback.
void collect(const std::vector<MenuItemTemplate>& items, std::map<int, std::string>& out)
{
    for (const MenuItemTemplate& i : items) {
        // Id 0 marks entries that are not commands, such as popup headings; stored, they would all
        // collide on key 0. Their children are still visited below. For a repeated id, emplace
        // keeps the first text and returns false, which is what reports the duplicate.
        if (i.id != 0) {
            EXPECT_TRUE(out.emplace(i.id, i.text).second) << "id " << i.id << " used twice";
        }
        collect(i.children, out);
    }
}

TEST(Resources, MenuCommandsCarryTheirTexts)
{
    const MenuTemplate* menu = findMenu(res::IDC_OCUMETRA);
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> popups;
    for (const auto& p : menu->popups) {
        popups.push_back(p.text);
    }
    // Popups are compared as a vector, so their order along the menu bar counts; the item map
    // below checks ids and texts but not positions.
    EXPECT_EQ(popups, (std::vector<std::string>{"File(&F)", "Dialog(&D)", "View(&V)", "Command(&C)",
                                                "Output", "Help(&H)"}));
    std::map<int, std::string> items;
    collect(menu->popups, items);
    // Map equality works both ways: a command missing from the menu fails, and so does a new one
    // not added here.
    const std::map<int, std::string> expected = {{32802, "Pause"},
                                                 {32820, "Record Eye Video"},
                                                 {105, "Quit(&X)"},
                                                 {32786, "Input Region"},
                                                 {32787, "Camera Control"},
                                                 {32800, "Options"},
                                                 {32801, "Object Map"},
                                                 {32774, "Outline"},
                                                 {32775, "Center"},
                                                 {32777, "Edge"},
                                                 {32784, "Minor axis"},
                                                 {32781, "Corneal reflection"},
                                                 {32782, "Region of interest"},
                                                 {32780, "Information"},
                                                 {32783, "Under threshold"},
                                                 {32785, "MirrorImage"},
                                                 {32788, "Reset Calibration"},
                                                 {32830, "Validate"},
                                                 {32831, "Pupil Scale"},
                                                 {32793, "Auto"},
                                                 {32794, "PupilCenter"},
                                                 {32795, "Gaze angle in Camera Coordinates"},
                                                 {32796, "Gaze angle in ObjectCoordinates"},
                                                 {104, "Version(&A)..."}};
    EXPECT_EQ(items, expected);
    EXPECT_EQ(findMenu(1), nullptr);
}

TEST(Resources, StringsAndIcons)
{
    EXPECT_EQ(loadString(res::IDS_APP_TITLE), "Ocumetra");
    EXPECT_EQ(loadString(res::IDC_OCUMETRA), "OCUMETRA");
    // An unknown string id yields an empty string, not an error.
    EXPECT_EQ(loadString(5), "");
    const IconImage icon = loadIcon(res::IDI_OCUMETRA, 32);
    // The size must hold before the pixels are indexed. Pixels run row by row, so 16 * 32 + 16 =
    // 528 is row 16, column 16, and shifting by 24 leaves the alpha byte.
    ASSERT_EQ(icon.size, 32);
    EXPECT_EQ(icon.argb[0] >> 24, 0U) << "transparent corner";
    EXPECT_EQ(icon.argb[16 * 32 + 16] >> 24, 255U) << "opaque centre";
    EXPECT_EQ(loadIcon(999, 32).size, 0);
}

TEST(AboutBox, TextsAndOk)
{
    const DialogTemplate* about = findDialogTemplate(res::IDD_ABOUTBOX);
    ASSERT_NE(about, nullptr);
    // Return must end the dialog as OK and Escape as Cancel. Dialog and strings are new on each
    // pass, so no label text carries over.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        platform::Dialog d(*about, nullptr);
        std::string title, line;
        // The callback has to be in place before run(), which returns only once the dialog has
        // ended. It reads the texts while the widgets exist, then sends the key that ends the
        // dialog.
        testing::whenModal([&](QWidget* w) {
            title = w->windowTitle().toStdString();
            // Label texts are joined, so a second label with any text would also break the
            // comparison below.
            for (QLabel* l : w->findChildren<QLabel*>()) {
                line += l->text().toStdString();
            }
            QTest::keyClick(w, key);
        });
        EXPECT_EQ(d.run(), key == Qt::Key_Return ? res::IDOK : res::IDCANCEL);
        EXPECT_EQ(title, "About Ocumetra");
        EXPECT_EQ(line, "Ocumetra, Version 0.1");
    }
}

// Every template lies within its dialog and names each control id once, so a control
// is neither hidden outside the window nor shadowed by another with its id.
TEST(Resources, DialogControlsLieInsideTheirDialogWithUniqueIds)
{
    for (int id : {res::IDD_ABOUTBOX, res::IDD_CAMERA_SELECTION, res::IDD_INPUT_REGION,
                   res::IDD_CAMERA_PARAMETERS, res::IDD_DAC_SETTINGS}) {
        SCOPED_TRACE(id);
        const DialogTemplate* d = findDialogTemplate(id);
        ASSERT_NE(d, nullptr);
        std::map<int, int> seen;
        for (const ControlTemplate& c : d->controls) {
            SCOPED_TRACE(c.caption + " " + std::to_string(c.id));
            EXPECT_GE(c.rect.x, 0);
            EXPECT_GE(c.rect.y, 0);
            // A control may touch the right or bottom edge: x 10 with width 90 just fits a dialog
            // 100 wide.
            EXPECT_LE(c.rect.x + c.rect.cx, d->cx);
            EXPECT_LE(c.rect.y + c.rect.cy, d->cy);
            // Negative ids are exempt and may repeat. For the others the count starts at 0, so the
            // first use gives 1 and a second gives 2 and fails.
            if (c.id >= 0) {
                EXPECT_EQ(++seen[c.id], 1);
            }
        }
    }
}

} // namespace
} // namespace ocu
