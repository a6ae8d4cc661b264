// SPDX-License-Identifier: GPL-3.0-or-later
// The Camera Parameters dialog on the simulated camera: the rows it shows, the exposure
// limited by the frame period, Enter and Escape in the edit boxes, Apply and Cancel, and
// the histogram.
#include "camera/dialogs/camera_parameters_dialog.h"

#include "camera/spinnaker_camera.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/recording_message_sink.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWidget>

namespace ocu {
namespace {

// Checks the histogram's arithmetic and drawing on plain surfaces, then drives the modal dialog
// against a simulated camera. A test first sets the camera's nodes, then hands whenModal a
// callback, and only then calls showCameraParametersDialog, which blocks until the callback has
// closed the dialog. The callback works the controls and stores what it sees in locals, which are
// mostly checked after the call returns 1 for Apply or 2 for Cancel. Values are read back both
// from the camera's nodes and from camera->params, since the two are separate records of the same
// setting.
TEST(CameraHistogram, TheLargestBinIsDrawnAtFullHeight)
{
    std::vector<std::uint8_t> pixels;
    pixels.insert(pixels.end(), 50, 10);
    pixels.insert(pixels.end(), 25, 20);
    pixels.insert(pixels.end(), 1, 255);
    pixels.insert(pixels.end(), 3, 0); // 3 * 100 / 50 = 6
    const std::array<int, 256> h = histogramHeights(pixels.data(), pixels.size());
    EXPECT_EQ(h[10], 100);
    EXPECT_EQ(h[20], 50);
    EXPECT_EQ(h[255], 2);
    EXPECT_EQ(h[0], 6);
    EXPECT_EQ(h[11], 0);
    EXPECT_EQ(histogramHeights(nullptr, 0)[0], 0);

    // Drawn into a black 300 x 480 preview with its top at row 380.
    platform::Surface preview(300, 480);
    preview.fill(platform::rgb(0, 0, 0));
    drawHistogram(preview, h, kHistogramTop);
    const platform::Colour bar = platform::rgb(128, 255, 128);
    EXPECT_EQ(preview.pixel(10, 380), bar);
    EXPECT_EQ(preview.pixel(10, 479), bar);
    EXPECT_EQ(preview.pixel(10, 379), platform::rgb(0, 0, 0));
    EXPECT_EQ(preview.pixel(20, 429), platform::rgb(0, 0, 0));
    EXPECT_EQ(preview.pixel(20, 430), bar);
    EXPECT_EQ(preview.pixel(255, 477), platform::rgb(0, 0, 0));
    EXPECT_EQ(preview.pixel(255, 478), bar);
    EXPECT_EQ(preview.pixel(11, 479), platform::rgb(0, 0, 0));

    // Combined with the image by OR: a grey pixel keeps its red and blue above 128.
    platform::Surface grey(256, 480);
    grey.fill(platform::rgb(200, 10, 100));
    drawHistogram(grey, h, kHistogramTop);
    EXPECT_EQ(grey.pixel(10, 400), platform::rgb(200 | 128, 255, 100 | 128));
}

class CameraParametersTest : public ::testing::Test
{
protected:
    // Declared before the camera that is given it, so it is destroyed after the camera.
    testing::RecordingMessageSink messages;
    std::unique_ptr<SpinnakerCamera> camera;
    QWidget owner;

    void SetUp() override
    {
        platform::SimulatedCameraOptions options;
        options.paced = false;
        std::vector<std::unique_ptr<platform::CameraBackend>> backends;
        backends.push_back(std::make_unique<platform::SimulatedCameraBackend>(options));
        // The system takes over the list of backends, which holds just the simulated one, so index
        // 0 below can only be the simulated camera.
        camera = std::make_unique<SpinnakerCamera>(
            messages, std::make_shared<platform::CameraSystem>(std::move(backends)));
        std::vector<CameraListEntry> entries;
        // A failed ASSERT in SetUp keeps the test body from running, so the bodies can use the
        // camera without checking it again.
        ASSERT_TRUE(camera->enumerate(entries));
        ASSERT_TRUE(camera->open(0));
        // A 640 x 480 region, so the preview is 640 wide.
        camera->params.w = 640;
        camera->params.h = 480;
        camera->params.OffsetX = 400;
        camera->params.OffsetY = 300;
        camera->applyParameters(camera->params);
    }

    // The streamed text is evaluated only when the check fails, so shown()[0] is not reached while
    // the list is empty.
    void TearDown() override { EXPECT_TRUE(messages.shown().empty()) << messages.shown()[0].text; }

    // Asks the camera for the node's present value instead of trusting params; the limits that
    // come with it are dropped. A read that leaves the value untouched gives 0.0.
    double node(const char* name)
    {
        double value = 0.0;
        double maximum = 0.0;
        double minimum = 0.0;
        camera->getFloat(name, value, maximum, minimum);
        return value;
    }

    // Frame rate, exposure time, gain, black level, with automatic exposure and gain off.
    void setCamera(double rate, double exposure, double gain, double black)
    {
        // Both automatic modes go off before the numbers are written, so no exposure or gain is
        // set while its automatic mode is on. Results of the calls are not looked at: a refused
        // value shows up only in what a test expects later.
        camera->setEnum("ExposureAuto", "Off");
        camera->setEnum("GainAuto", "Off");
        camera->setFloat("AcquisitionFrameRate", rate);
        camera->setFloat("ExposureTime", exposure);
        camera->setFloat("Gain", gain);
        camera->setFloat("BlackLevel", black);
    }
};

// Makes the dialog the active window, so its controls take the keyboard focus.
void activate(QWidget* dialog)
{
    QApplication::setActiveWindow(dialog);
    dialog->activateWindow();
    // A failure here returns from this helper alone; the callback that called it carries on, with
    // the failure already recorded.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
}

// The cast is not checked at run time, so the id must belong to a line edit.
QLineEdit* edit(QWidget* dialog, int id)
{
    return static_cast<QLineEdit*>(platform::dialogItem(dialog, id));
}

// As with edit, the id must belong to a slider.
QSlider* bar(QWidget* dialog, int id)
{
    return static_cast<QSlider*>(platform::dialogItem(dialog, id));
}

// Types `text` into an edit box and leaves it, as the operator would with Tab.
void typeInto(QWidget* dialog, int editId, const QString& text)
{
    QLineEdit* e = edit(dialog, editId);
    e->setFocus();
    // With the old text selected, the first key replaces it; otherwise the new digits would be
    // mixed into the old number.
    e->selectAll();
    QTest::keyClicks(e, text);
    // Losing the focus is what commits the text, so the dialog has to be active first; see
    // activate.
    QTest::keyClick(e, Qt::Key_Tab);
}

TEST_F(CameraParametersTest, At200HzTheExposureValueAndMaximumStopAtTheFramePeriod)
{
    // At 200 Hz a frame lasts 1,000,000 / 200 = 5000 us, so the 8000 us asked for cannot fit and
    // both the value and the end of the slider must come out as 5000.
    setCamera(200.0, 8000.0, 0.0, 0.0);
    QString exposureText;
    int exposurePosition = 0;
    int exposureMaximum = 0;
    QString rateText;
    QSize size;
    testing::whenModal([&](QWidget* dialog) {
        // Lets the event loop run for 100 ms before the controls are read.
        QTest::qWait(100);
        exposureText = edit(dialog, res::IDC_EXPOSURE_EDIT)->text();
        exposurePosition = bar(dialog, res::IDC_EXPOSURE_BAR)->value();
        exposureMaximum = bar(dialog, res::IDC_EXPOSURE_BAR)->maximum();
        rateText = edit(dialog, res::IDC_FRAME_RATE_EDIT)->text();
        size = dialog->size();
        // Every control stays left of the preview.
        for (int id : {res::IDC_FRAME_RATE_EDIT, res::IDC_COMPENSATION_EDIT, res::IDC_EXPOSURE_EDIT,
                       res::IDC_GAIN_EDIT, res::IDC_BLACK_LEVEL_EDIT, res::IDOK, res::IDCANCEL}) {
            const platform::PixelRect r =
                platform::controlRect(dialog, platform::dialogItem(dialog, id));
            EXPECT_LE(r.x + r.width, kCameraPanelWidth) << id;
            EXPECT_LE(r.y + r.height, kCameraPreviewHeight) << id;
        }
        // The dialog must be closed from inside the callback, or the call below would not return.
        QTest::mouseClick(static_cast<QPushButton*>(platform::dialogItem(dialog, res::IDOK)),
                          Qt::LeftButton);
    });
    EXPECT_EQ(showCameraParametersDialog(*camera, &owner), 1);
    EXPECT_EQ(exposureText, "5000.00");
    EXPECT_EQ(exposurePosition, 5000);
    EXPECT_EQ(exposureMaximum, 5000);
    EXPECT_EQ(rateText, "200.00");
    // 450 pixels of controls beside a 640 x 480 preview.
    EXPECT_EQ(size, QSize(450 + 640, 480));
}

TEST_F(CameraParametersTest, EnterCommitsAnEditAndEscapeRestoresItBothKeepingTheDialogOpen)
{
    setCamera(100.0, 2000.0, 1.0, 0.0);
    bool openAfterEnter = false;
    double gainAfterEnter = 0.0;
    QString textAfterEscape;
    bool openAfterEscape = false;
    double gainAfterEscape = 0.0;
    testing::whenModal([&](QWidget* dialog) {
        activate(dialog);
        QLineEdit* gain = edit(dialog, res::IDC_GAIN_EDIT);
        gain->setFocus();
        gain->selectAll();
        QTest::keyClicks(gain, "7.5");
        // In an ordinary Qt dialog Return goes on to the default button, so visibility is read
        // straight after the key to show that the edit box kept it.
        QTest::keyClick(gain, Qt::Key_Return);
        openAfterEnter = dialog->isVisible();
        gainAfterEnter = node("Gain");

        gain->setFocus();
        gain->selectAll();
        QTest::keyClicks(gain, "9");
        // The 9 has been typed but not committed, so Escape must bring back the 7.5 in the text
        // and the node must not have moved.
        QTest::keyClick(gain, Qt::Key_Escape);
        textAfterEscape = gain->text();
        openAfterEscape = dialog->isVisible();
        gainAfterEscape = node("Gain");

        // Enter with no edit box focused is Apply.
        QTest::mouseClick(static_cast<QPushButton*>(platform::dialogItem(dialog, res::IDOK)),
                          Qt::LeftButton);
    });
    EXPECT_EQ(showCameraParametersDialog(*camera, &owner), 1);
    EXPECT_TRUE(openAfterEnter);
    EXPECT_DOUBLE_EQ(gainAfterEnter, 7.5);
    // The text is rewritten from the committed value with two decimals and padded to six
    // characters; it is not the 7.5 as typed.
    EXPECT_EQ(textAfterEscape, "  7.50");
    EXPECT_TRUE(openAfterEscape);
    EXPECT_DOUBLE_EQ(gainAfterEscape, 7.5);
    // Apply keeps what was set.
    EXPECT_DOUBLE_EQ(node("Gain"), 7.5);
    EXPECT_DOUBLE_EQ(camera->params.Gain, 7.5);
}

TEST_F(CameraParametersTest, CancelPutsBackFrameRateExposureGainAndBlackLevel)
{
    setCamera(100.0, 2000.0, 3.0, 1.0);
    // Filled while the dialog is still open, to prove that the edits reached the camera at once.
    // Without it the test would also pass if Cancel had nothing to undo.
    std::vector<double> during;
    testing::whenModal([&](QWidget* dialog) {
        activate(dialog);
        typeInto(dialog, res::IDC_FRAME_RATE_EDIT, "50");
        typeInto(dialog, res::IDC_EXPOSURE_EDIT, "4000");
        // Setting the position from code still emits the slider's valueChanged signal, and
        // position 10 stands for a gain of 10.
        bar(dialog, res::IDC_GAIN_BAR)->setValue(10); // as a drag would
        typeInto(dialog, res::IDC_BLACK_LEVEL_EDIT, "5.25");
        during = {node("AcquisitionFrameRate"), node("ExposureTime"), node("Gain"),
                  node("BlackLevel")};
        // Escape with no edit box focused is Cancel.
        QApplication::focusWidget()->clearFocus();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(showCameraParametersDialog(*camera, &owner), 2);
    EXPECT_EQ(during, (std::vector<double>{50.0, 4000.0, 10.0, 5.25}));
    EXPECT_DOUBLE_EQ(node("AcquisitionFrameRate"), 100.0);
    EXPECT_DOUBLE_EQ(node("ExposureTime"), 2000.0);
    EXPECT_DOUBLE_EQ(node("Gain"), 3.0);
    EXPECT_DOUBLE_EQ(node("BlackLevel"), 1.0);
    // The stored parameters have to go back too, not just the node.
    EXPECT_DOUBLE_EQ(camera->params.AcquisitionFrameRate, 100.0);
}

TEST_F(CameraParametersTest, NumbersBeyondSinglePrecisionAndTextsAreClampedOrZero)
{
    // The starting values differ from all three expected results, so an edit that was ignored
    // would be noticed.
    setCamera(100.0, 2000.0, 3.0, 1.0);
    testing::whenModal([&](QWidget* dialog) {
        activate(dialog);
        // Beyond the float range: the largest float, which the camera clamps to 24 dB.
        typeInto(dialog, res::IDC_GAIN_EDIT, "1e39");
        // Beyond it below zero: the lowest float, clamped to the minimum of 0.
        typeInto(dialog, res::IDC_BLACK_LEVEL_EDIT, "-1e400");
        // No number: 0, clamped to the node's minimum of 10 us.
        typeInto(dialog, res::IDC_EXPOSURE_EDIT, "fast");
        QTest::mouseClick(static_cast<QPushButton*>(platform::dialogItem(dialog, res::IDOK)),
                          Qt::LeftButton);
    });
    EXPECT_EQ(showCameraParametersDialog(*camera, &owner), 1);
    EXPECT_DOUBLE_EQ(node("Gain"), 24.0);
    EXPECT_DOUBLE_EQ(node("BlackLevel"), 0.0);
    EXPECT_DOUBLE_EQ(node("ExposureTime"), 10.0);
}

TEST_F(CameraParametersTest, AutoBoxesSwitchAutomaticControlAndGreyTheirRow)
{
    setCamera(100.0, 2000.0, 3.0, 1.0);
    std::string autoAfterClick;
    // The flags start as the opposite of what is expected, so a callback that never ran fails the
    // test.
    bool barEnabled = true;
    bool editEnabled = true;
    bool compensationEnabled = true;
    bool histogramShown = false;
    testing::whenModal([&](QWidget* dialog) {
        QTest::mouseClick(
            static_cast<QCheckBox*>(platform::dialogItem(dialog, res::IDC_EXPOSURE_AUTO)),
            Qt::LeftButton);
        // Read before Apply is pressed, so the box must act on the camera directly.
        camera->getEnum("ExposureAuto", autoAfterClick);
        barEnabled = bar(dialog, res::IDC_EXPOSURE_BAR)->isEnabled();
        editEnabled = edit(dialog, res::IDC_EXPOSURE_EDIT)->isEnabled();
        // The simulated camera has no exposure compensation: that row is grey.
        compensationEnabled =
            static_cast<QWidget*>(platform::dialogItem(dialog, res::IDC_COMPENSATION_AUTO))
                ->isEnabled();
        // Once the preview has ticked, the largest grey-level bin reaches the histogram's
        // top row.
        histogramShown = QTest::qWaitFor(
            [&] {
                // Fetched again at each poll; a null surface just ends the scan and the wait goes
                // on.
                const platform::Surface* s =
                    platform::pictureSurface(platform::dialogItem(dialog, res::IDC_CAMERA_PREVIEW));
                for (int x = 0; s != nullptr && x < 256; ++x) {
                    const platform::Colour c = s->pixel(x, kHistogramTop);
                    // Drawing ORs (128, 255, 128) into the image, so a bar pixel has full green
                    // and at least 128 in red and blue whatever was beneath: grey 100 becomes
                    // (228, 255, 228). A white image pixel would pass that too, hence the demand
                    // that the pixel one row higher differs.
                    if (platform::greenOf(c) == 255 && platform::redOf(c) >= 128 &&
                        platform::blueOf(c) >= 128 && s->pixel(x, kHistogramTop - 1) != c) {
                        return true;
                    }
                }
                return false;
            },
            10000);
        QTest::mouseClick(static_cast<QPushButton*>(platform::dialogItem(dialog, res::IDOK)),
                          Qt::LeftButton);
    });
    EXPECT_EQ(showCameraParametersDialog(*camera, &owner), 1);
    EXPECT_EQ(autoAfterClick, "Continuous");
    EXPECT_FALSE(barEnabled);
    EXPECT_FALSE(editEnabled);
    EXPECT_FALSE(compensationEnabled);
    EXPECT_TRUE(histogramShown);
    EXPECT_EQ(camera->params.ExposureAuto, "Continuous");
}

} // namespace
} // namespace ocu
