// SPDX-License-Identifier: GPL-3.0-or-later
// The Camera input region dialog: its scale, the coupling of the four fields, the mouse,
// OK and Cancel, on the simulated camera (1440 x 1080 sensor).
#include "camera/dialogs/input_region_dialog.h"

#include "camera/spinnaker_camera.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/recording_message_sink.h"
#include "platform/ui/dialog.h"
#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWidget>

namespace ocu {
namespace {

TEST(InputRegionScale, IsTheSensorWidthOverAThousandRoundedUp)
{
    struct Case
    {
        std::int32_t widthMax;
        std::int32_t scale;
    };
    for (const Case c :
         {Case{1440, 2}, Case{720, 1}, Case{1000, 1}, Case{1001, 2}, Case{4096, 5}, Case{0, 1}}) {
        SCOPED_TRACE(c.widthMax);
        EXPECT_EQ(inputRegionScale(c.widthMax), c.scale);
    }
}

// A 1440 x 1080 sensor in steps as the simulated camera has them.
InputRegion sensorRegion()
{
    InputRegion r;
    r.widthMax = 1440;
    r.widthMin = 64;
    r.widthInc = 8;
    r.heightMax = 1080;
    r.heightMin = 32;
    r.heightInc = 2;
    r.offsetXMin = 0;
    r.offsetXInc = 4;
    r.offsetXMax = r.widthMax - r.widthMin;
    r.offsetYMin = 0;
    r.offsetYInc = 2;
    r.offsetYMax = r.heightMax - r.heightMin;
    r.scale = 2;
    return r;
}

TEST(InputRegionRules, AWiderRegionMovesLeftThenShrinksAtTheSensorEdge)
{
    InputRegion r = sensorRegion();
    r.offsetX = 1000;
    r.width = 600; // 1600 > 1440
    regionWidthChanged(r);
    EXPECT_EQ(r.offsetX, 840);
    EXPECT_EQ(r.width, 600);

    // Wider than the sensor allows from the minimum offset: offset at its minimum, width
    // the rest of the sensor.
    r.offsetX = 16;
    r.width = 1440;
    regionWidthChanged(r);
    EXPECT_EQ(r.offsetX, 0);
    EXPECT_EQ(r.width, 1440);

    // Within the sensor nothing moves.
    r.offsetY = 100;
    r.height = 400;
    regionHeightChanged(r);
    EXPECT_EQ(r.offsetY, 100);
    EXPECT_EQ(r.height, 400);

    // A larger offset shrinks the size instead.
    r.offsetY = 900;
    r.height = 400;
    regionOffsetYChanged(r);
    EXPECT_EQ(r.offsetY, 900);
    EXPECT_EQ(r.height, 180);
}

TEST(InputRegionRules, LeftDragCentresTheRegionOnThePointerWithinTheSensor)
{
    InputRegion r = sensorRegion();
    r.width = 200;
    r.height = 100;
    // Preview point (300, 280) is sensor (600, 400).
    moveRegionTo(r, 300, 280);
    EXPECT_EQ(r.offsetX, 500);
    EXPECT_EQ(r.offsetY, 350);
    // Past the right and bottom edges the region stops at them.
    moveRegionTo(r, 719, 619);
    EXPECT_EQ(r.offsetX, 1240);
    EXPECT_EQ(r.offsetY, 980);
    // Past the top-left corner it stops at the minimum offsets.
    moveRegionTo(r, 0, 0);
    EXPECT_EQ(r.offsetX, 0);
    EXPECT_EQ(r.offsetY, 0);
}

TEST(InputRegionRules, CentringPutsTheRegionInTheMiddleOfTheSensorOnTheOffsetSteps)
{
    struct Case
    {
        std::int32_t width, height, offsetXInc, offsetYInc;
        std::int32_t offsetX, offsetY;
        const char* why;
    };
    const Case cases[] = {
        {480, 320, 4, 2, 480, 380, "the first-start region, steps that divide the centre"},
        {472, 318, 16, 4, 480, 380, "(1440-472)/2 = 484 and (1080-318)/2 = 381 step down"},
        {100, 100, 7, 2, 665, 490, "670 steps down to a multiple of 7"},
        {1440, 1080, 4, 2, 0, 0, "the whole sensor stays where it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        InputRegion r = sensorRegion();
        r.width = c.width;
        r.height = c.height;
        r.offsetXInc = c.offsetXInc;
        r.offsetYInc = c.offsetYInc;
        centreRegion(r);
        EXPECT_EQ(r.offsetX, c.offsetX);
        EXPECT_EQ(r.offsetY, c.offsetY);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
    }
}

// The simulated camera, unpaced so that previews never wait long for a frame.
class InputRegionDialogTest : public ::testing::Test
{
protected:
    testing::RecordingMessageSink messages;
    std::unique_ptr<SpinnakerCamera> camera;
    QWidget owner; // stands for the main window

    void SetUp() override
    {
        platform::SimulatedCameraOptions options;
        options.paced = false;
        std::vector<std::unique_ptr<platform::CameraBackend>> backends;
        backends.push_back(std::make_unique<platform::SimulatedCameraBackend>(options));
        camera = std::make_unique<SpinnakerCamera>(
            messages, std::make_shared<platform::CameraSystem>(std::move(backends)));
        std::vector<CameraListEntry> entries;
        ASSERT_TRUE(camera->enumerate(entries));
        ASSERT_TRUE(camera->open(0));
    }

    void TearDown() override { EXPECT_TRUE(messages.shown().empty()) << messages.shown()[0].text; }

    // The camera's region as its nodes hold it: offset x, offset y, width, height.
    std::vector<std::int32_t> cameraRegion()
    {
        std::int32_t w = 0;
        std::int32_t h = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        camera->getWidthOffsetX(w, x);
        camera->getHeightOffsetY(h, y);
        return {x, y, w, h};
    }

    void setCameraRegion(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
    {
        camera->params.OffsetX = x;
        camera->params.OffsetY = y;
        camera->params.w = w;
        camera->params.h = h;
        camera->applyParameters(camera->params);
        ASSERT_EQ(cameraRegion(), (std::vector<std::int32_t>{x, y, w, h}));
    }
};

// Makes the dialog the active window, so its controls take the keyboard focus.
void activate(QWidget* dialog)
{
    QApplication::setActiveWindow(dialog);
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
}

// The four up-down positions shown by the dialog: offset x, offset y, width, height.
std::vector<int> shownRegion(QWidget* dialog)
{
    std::vector<int> v;
    for (int id : {res::IDC_REGION_OFFSET_X_SPIN, res::IDC_REGION_OFFSET_Y_SPIN,
                   res::IDC_REGION_WIDTH_SPIN, res::IDC_REGION_HEIGHT_SPIN}) {
        v.push_back(platform::upDownPosition(platform::dialogItem(dialog, id)));
    }
    return v;
}

void press(QWidget* dialog, int buttonId)
{
    QTest::mouseClick(static_cast<QPushButton*>(platform::dialogItem(dialog, buttonId)),
                      Qt::LeftButton);
}

TEST_F(InputRegionDialogTest, FirstStartOffersAtMost480By320AndShowsTheHalvedSensor)
{
    // open() puts the camera on its full sensor.
    ASSERT_EQ(cameraRegion(), (std::vector<std::int32_t>{0, 0, 1440, 1080}));
    std::vector<int> offered;
    QSize client;
    QSize preview;
    std::vector<int> fieldsShown;
    testing::whenModal([&](QWidget* dialog) {
        offered = shownRegion(dialog);
        client = dialog->size();
        preview =
            static_cast<QWidget*>(platform::dialogItem(dialog, res::IDC_REGION_PREVIEW))->size();
        // The fields show the up-down positions.
        fieldsShown.push_back(
            static_cast<QLineEdit*>(platform::dialogItem(dialog, res::IDC_REGION_WIDTH))
                ->text()
                .toInt());
        // During the dialog the camera runs on the full sensor.
        QTest::qWait(100);
        press(dialog, res::IDOK);
    });
    EXPECT_EQ(editInputRegion(*camera, nullptr), 1);
    // Centred on the sensor, where an eye in front of the camera usually is.
    EXPECT_EQ(offered, (std::vector<int>{480, 380, 480, 320}));
    EXPECT_EQ(fieldsShown, std::vector<int>{480});
    // Scale 2: a 720 x 540 preview under the 80-pixel strip of fields.
    EXPECT_EQ(preview, QSize(720, 540));
    EXPECT_EQ(client, QSize(720, 620));
    EXPECT_EQ(cameraRegion(), (std::vector<std::int32_t>{480, 380, 480, 320}));
    EXPECT_EQ(camera->params.w, 480);
    EXPECT_EQ(camera->params.h, 320);
}

TEST_F(InputRegionDialogTest, FromTheMenuTheRegionIsNotCapped)
{
    std::vector<int> offered;
    testing::whenModal([&](QWidget* dialog) {
        offered = shownRegion(dialog);
        press(dialog, res::IDOK);
    });
    EXPECT_EQ(editInputRegion(*camera, &owner), 1);
    EXPECT_EQ(offered, (std::vector<int>{0, 0, 1440, 1080}));
}

TEST_F(InputRegionDialogTest, RaisingTheWidthAtTheSensorEdgeMovesTheOffsetLeft)
{
    setCameraRegion(800, 0, 640, 480); // right edge exactly at 1440
    std::vector<int> afterArrow;
    std::vector<int> afterTyping;
    testing::whenModal([&](QWidget* dialog) {
        auto* spin =
            static_cast<QWidget*>(platform::dialogItem(dialog, res::IDC_REGION_WIDTH_SPIN));
        const auto arrows = spin->findChildren<QToolButton*>();
        ASSERT_EQ(arrows.size(), 2);
        QTest::mouseClick(arrows[0], Qt::LeftButton); // up: one increment (8)
        afterArrow = shownRegion(dialog);

        // A width typed beyond the sensor: the offset goes down to its minimum.
        activate(dialog);
        auto* edit = static_cast<QLineEdit*>(platform::dialogItem(dialog, res::IDC_REGION_WIDTH));
        edit->setFocus();
        edit->setText("1500");
        static_cast<QWidget*>(platform::dialogItem(dialog, res::IDC_REGION_HEIGHT))->setFocus();
        afterTyping = shownRegion(dialog);
        press(dialog, res::IDOK);
    });
    EXPECT_EQ(editInputRegion(*camera, &owner), 1);
    EXPECT_EQ(afterArrow, (std::vector<int>{792, 0, 648, 480}));
    EXPECT_EQ(afterTyping, (std::vector<int>{0, 0, 1440, 480}));
    EXPECT_EQ(cameraRegion(), (std::vector<std::int32_t>{0, 0, 1440, 480}));
}

TEST_F(InputRegionDialogTest, TypedNumbersAreReducedToTheCameraIncrements)
{
    std::vector<int> shown;
    testing::whenModal([&](QWidget* dialog) {
        // Width in steps of 8, height and offset y in steps of 2, offset x in steps of 4.
        static_cast<QLineEdit*>(platform::dialogItem(dialog, res::IDC_REGION_OFFSET_X))
            ->setText("103");
        static_cast<QLineEdit*>(platform::dialogItem(dialog, res::IDC_REGION_OFFSET_Y))
            ->setText("51");
        static_cast<QLineEdit*>(platform::dialogItem(dialog, res::IDC_REGION_WIDTH))
            ->setText("333 px");
        static_cast<QLineEdit*>(platform::dialogItem(dialog, res::IDC_REGION_HEIGHT))
            ->setText("201");
        press(dialog, res::IDOK);
    });
    EXPECT_EQ(editInputRegion(*camera, &owner), 1);
    EXPECT_EQ(cameraRegion(), (std::vector<std::int32_t>{100, 50, 328, 200}));
    // The image size in force is the one the camera delivers.
    EXPECT_EQ(camera->params.w, 328);
    EXPECT_EQ(camera->params.h, 200);
    EXPECT_EQ(camera->params.OffsetX, 100);
    EXPECT_EQ(camera->params.OffsetY, 50);
}

TEST_F(InputRegionDialogTest, RightClickMakesAMinimumRegionThereAndADragGrowsItTowardsThePointer)
{
    std::vector<int> atClick;
    std::vector<int> afterFirstMove;
    std::vector<int> afterSecondMove;
    Qt::CursorShape cursorWhileSizing = Qt::ArrowCursor;
    Qt::CursorShape cursorAfter = Qt::BlankCursor;
    testing::whenModal([&](QWidget* dialog) {
        // The preview centre: (360, 80 + 270), sensor (720, 540).
        const QPoint centre(360, 350);
        QTest::mousePress(dialog, Qt::RightButton, {}, centre);
        atClick = shownRegion(dialog);
        QTest::mouseMove(dialog, centre + QPoint(50, 40));
        afterFirstMove = shownRegion(dialog);
        QTest::mouseMove(dialog, centre + QPoint(100, 80));
        afterSecondMove = shownRegion(dialog);
        cursorWhileSizing = dialog->cursor().shape();
        QTest::mouseRelease(dialog, Qt::RightButton, {}, centre + QPoint(100, 80));
        cursorAfter = dialog->cursor().shape();
        press(dialog, res::IDOK);
    });
    EXPECT_EQ(editInputRegion(*camera, &owner), 1);
    // 64 x 32 (the minimum) centred on (720, 540).
    EXPECT_EQ(atClick, (std::vector<int>{688, 524, 64, 32}));
    // Sensor pointer (820, 620): from the anchor less half the size to the pointer.
    EXPECT_EQ(afterFirstMove, (std::vector<int>{688, 524, 128, 96}));
    // Pointer (920, 700): the region keeps growing about the anchor and reaches it.
    EXPECT_EQ(afterSecondMove, (std::vector<int>{656, 492, 264, 208}));
    EXPECT_EQ(afterSecondMove[0] + afterSecondMove[2], 920);
    EXPECT_EQ(afterSecondMove[1] + afterSecondMove[3], 700);
    EXPECT_EQ(cursorWhileSizing, Qt::SizeFDiagCursor);
    EXPECT_EQ(cursorAfter, Qt::ArrowCursor);
    EXPECT_EQ(cameraRegion(), (std::vector<std::int32_t>{656, 492, 264, 208}));
}

TEST_F(InputRegionDialogTest, ARightClickOnTheFieldStripDoesNothing)
{
    setCameraRegion(100, 100, 320, 240);
    std::vector<int> after;
    testing::whenModal([&](QWidget* dialog) {
        QTest::mousePress(dialog, Qt::RightButton, {}, QPoint(300, 40));
        QTest::mouseRelease(dialog, Qt::RightButton, {}, QPoint(300, 40));
        after = shownRegion(dialog);
        press(dialog, res::IDCANCEL);
    });
    EXPECT_EQ(editInputRegion(*camera, &owner), 2);
    EXPECT_EQ(after, (std::vector<int>{100, 100, 320, 240}));
}

TEST_F(InputRegionDialogTest, CancelLeavesTheCameraWithExactlyTheRegionItHad)
{
    setCameraRegion(400, 300, 320, 240);
    const double rate = camera->params.AcquisitionFrameRate;
    std::vector<int> moved;
    bool redFrameDrawn = false;
    testing::whenModal([&](QWidget* dialog) {
        // Drag the region to the preview's top-left area.
        QTest::mousePress(dialog, Qt::LeftButton, {}, QPoint(100, 180));
        QTest::mouseMove(dialog, QPoint(120, 200));
        QTest::mouseRelease(dialog, Qt::LeftButton, {}, QPoint(120, 200));
        moved = shownRegion(dialog);
        // The preview draws the region's outline in red, at half scale, on its next tick.
        redFrameDrawn = QTest::qWaitFor(
            [&] {
                const platform::Surface* s =
                    platform::pictureSurface(platform::dialogItem(dialog, res::IDC_REGION_PREVIEW));
                return s != nullptr &&
                       s->pixel(moved[0] / 2, moved[1] / 2 + 10) == platform::rgb(255, 0, 0);
            },
            10000);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(editInputRegion(*camera, &owner), 2);
    // The move changed the fields: sensor (240, 240) less half the size.
    EXPECT_EQ(moved, (std::vector<int>{80, 120, 320, 240}));
    EXPECT_TRUE(redFrameDrawn);
    EXPECT_EQ(cameraRegion(), (std::vector<std::int32_t>{400, 300, 320, 240}));
    EXPECT_EQ(camera->params.OffsetX, 400);
    EXPECT_EQ(camera->params.w, 320);
    EXPECT_DOUBLE_EQ(camera->params.AcquisitionFrameRate, rate);
}

TEST_F(InputRegionDialogTest, NoCameraShowsNothing)
{
    SpinnakerCamera none(messages, std::make_shared<platform::CameraSystem>(
                                       std::vector<std::unique_ptr<platform::CameraBackend>>{}));
    EXPECT_EQ(editInputRegion(none, nullptr), 0);
}

} // namespace
} // namespace ocu
