// SPDX-License-Identifier: GPL-3.0-or-later
// The Pupil Scale dialog over a hand-made history that a stand-in camera publishes a few
// frames of per look: the measurement over a second of frames, what it refuses and why,
// what OK stores and Cancel keeps, and the text of the scale in force.
#include "views/pupil_scale_dialog.h"

#include "platform/kernel/kernel.h"
#include "platform/ui/dialog.h"
#include "resources/operator_dialogs.h"
#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ocu {
namespace {

using namespace res;

constexpr double kFrameRate = 100.0;
const PupilScaleFrame kFrame{320, 240, 1, 1};

// Two seconds of frames at 100 Hz whose full major axis is axisOf(i) (0: no disk), and a
// camera that has published five more of them each time the dialog looks.
struct LiveFrames
{
    SampleHistory history;
    std::int64_t published = 0;
    bool paused = false;
    std::optional<PupilScale> stored;

    explicit LiveFrames(const std::function<double(int)>& axisOf)
    {
        const double ticksPerFrame =
            static_cast<double>(platform::performanceFrequency()) / kFrameRate;
        for (int i = 0; i < 2 * static_cast<int>(kFrameRate) + 50; ++i) {
            OutputSample s;
            s.sequence = i;
            s.hostTicks = static_cast<std::int64_t>(i * ticksPerFrame);
            s.pupil.majorAxis = 0.5 * axisOf(i);
            s.pupil.minorAxis = s.pupil.majorAxis;
            history.append(s);
        }
    }

    double eyeballRadiusPx = 0.0; // the passive calibration's fit; 0: none yet

    PupilScaleDialogLink link(const PupilScale& current = {})
    {
        return {history,
                [this] {
                    if (!paused) {
                        published = std::min(published + 5, history.size() - 1);
                    }
                    return published;
                },
                current,
                kFrame,
                [this](const PupilScale& s) { stored = s; },
                [this] { return eyeModelScale(eyeballRadiusPx, 12.0, kFrame); }};
    }
};

QWidget* control(QWidget* dialog, int id)
{
    return static_cast<QWidget*>(platform::dialogItem(dialog, id));
}
std::string textOf(QWidget* dialog, int id)
{
    return platform::controlText(control(dialog, id));
}
bool enabled(QWidget* dialog, int id)
{
    return control(dialog, id)->isEnabled();
}

// Types the diameter, presses Measure and waits (events running) until the measurement
// has ended; then `then` acts on the dialog, which it must end.
int measure(PupilScaleDialog& dialog, const std::string& typed,
            const std::function<void(QWidget*)>& then)
{
    testing::whenModal([&](QWidget* d) {
        auto* edit = static_cast<QLineEdit*>(control(d, IDC_PUPIL_SCALE_DIAMETER));
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(typed));
        QTest::mouseClick(control(d, IDC_PUPIL_SCALE_MEASURE), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.measuring(); }, 20000));
        then(d);
    });
    return dialog.run();
}

void click(QWidget* dialog, int id)
{
    QTest::mouseClick(control(dialog, id), Qt::LeftButton);
}

TEST(PupilScaleDialog, ASteadyDiskGivesTheScaleThatOkStores)
{
    // A 40 px disk whose fit wobbles by a tenth of a pixel.
    LiveFrames frames([](int i) { return 40.0 + (i % 2 == 0 ? 0.1 : -0.1); });
    PupilScaleDialog dialog(nullptr, frames.link());
    std::string shown;
    bool okAfter = false;
    const int code = measure(dialog, "4.0", [&](QWidget* d) {
        shown = textOf(d, IDC_PUPIL_SCALE_RESULT);
        okAfter = enabled(d, IDOK);
        click(d, IDOK);
    });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(okAfter);
    const PupilScaleMeasurement& m = dialog.measurement();
    ASSERT_TRUE(m.accepted) << m.reason;
    // About a second of frames at 100 Hz, all with the disk.
    EXPECT_GE(m.framesUsed, 95);
    EXPECT_LE(m.framesUsed, 105);
    EXPECT_NEAR(m.medianAxisPx, 40.0, 0.11);
    EXPECT_LT(m.spreadPercent, 0.5);
    EXPECT_NE(shown.find("Median major axis 40."), std::string::npos) << shown;
    EXPECT_NE(shown.find("0.10000 mm/pixel"), std::string::npos) << shown;
    ASSERT_TRUE(frames.stored.has_value());
    EXPECT_NEAR(frames.stored->mmPerPixel, 0.1, 0.0003);
    EXPECT_EQ(frames.stored->source, PupilScaleSource::artificialPupil);
    EXPECT_EQ(frames.stored->frame, kFrame);
}

TEST(PupilScaleDialog, RefusedMeasurementsSayWhyStoreNothingAndCancelKeepsTheScale)
{
    struct Case
    {
        const char* name;
        std::function<double(int)> axisOf;
        const char* typed;
        bool paused;
        const char* reason;
    };
    const Case cases[] = {
        {"spread", [](int i) { return i % 2 == 0 ? 38.0 : 42.0; }, "4", false, "varied by 5.0 %"},
        {"no disk", [](int) { return 0.0; }, "4", false, "No disk in view"},
        {"disk in a third of the frames", [](int i) { return i % 3 == 0 ? 40.0 : 0.0; }, "4", false,
         "No disk in view"},
        {"zero", [](int) { return 40.0; }, "0", false, "must be above 0 mm"},
        {"negative", [](int) { return 40.0; }, "-3", false, "must be above 0 mm"},
        {"not a number", [](int) { return 40.0; }, "four", false, "must be above 0 mm"},
        {"too large", [](int) { return 40.0; }, "25", false, "at most 20 mm"},
        {"capture paused", [](int) { return 40.0; }, "4", true, "No frames arrive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveFrames frames(c.axisOf);
        frames.paused = c.paused;
        PupilScaleDialog dialog(nullptr, frames.link());
        std::string shown;
        bool okEnabled = true;
        const int code = measure(dialog, c.typed, [&](QWidget* d) {
            shown = textOf(d, IDC_PUPIL_SCALE_RESULT);
            okEnabled = enabled(d, IDOK);
            click(d, IDOK); // refused: OK does nothing
            click(d, IDCANCEL);
        });
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(okEnabled);
        EXPECT_FALSE(dialog.measurement().accepted);
        EXPECT_NE(shown.find("Refused: "), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
        EXPECT_FALSE(frames.stored.has_value());
    }
}

// The operator may choose the eye model over a disk scale: it is stored at once when the
// eyeball is fitted, else as the source the next fit fills in.
TEST(PupilScaleDialog, UseEyeModelStoresTheModelInPlaceOfTheDiskScale)
{
    PupilScale disk;
    disk.mmPerPixel = 0.025;
    disk.source = PupilScaleSource::artificialPupil;
    disk.frame = kFrame;
    for (const double radius : {120.0, 0.0}) {
        SCOPED_TRACE(radius);
        LiveFrames frames([](int) { return 40.0; });
        frames.eyeballRadiusPx = radius;
        PupilScaleDialog dialog(nullptr, frames.link(disk));
        testing::whenModal([&](QWidget* d) { click(d, IDC_PUPIL_SCALE_EYE_MODEL); });
        EXPECT_EQ(dialog.run(), 1);
        ASSERT_TRUE(frames.stored.has_value());
        EXPECT_EQ(frames.stored->source, PupilScaleSource::eyeModel);
        EXPECT_DOUBLE_EQ(frames.stored->mmPerPixel, radius > 0.0 ? 0.1 : 0.0);
        EXPECT_EQ(frames.stored->frame, kFrame);
    }
}

TEST(PupilScaleDialog, TellsTheScaleInForceAndWhetherItFitsTheCameraNow)
{
    PupilScale disk;
    disk.mmPerPixel = 0.025;
    disk.source = PupilScaleSource::artificialPupil;
    disk.frame = kFrame;
    disk.date = "2026-12-15 14:30:05";
    PupilScale model = eyeModelScale(480.0, 12.0, {640, 480, 1, 1});
    struct Case
    {
        PupilScale current;
        std::vector<std::string> said;
    };
    PupilScale waiting;
    waiting.source = PupilScaleSource::eyeModel;
    const Case cases[] = {
        {PupilScale{}, {"No pupil scale"}},
        {waiting, {"The eye model", "next\neyeball fit"}},
        {disk,
         {"0.02500 mm/pixel from an artificial pupil, 2026-12-15 14:30:05", "320 x 240",
          "binning 1 x 1", "Valid for the camera region and binning now."}},
        {model,
         {"0.02500 mm/pixel from the eye model (the less exact source)", "640 x 480",
          "The pupil scale is invalid", "the region is now 320 x 240"}},
    };
    for (const Case& c : cases) {
        LiveFrames frames([](int) { return 40.0; });
        PupilScaleDialog dialog(nullptr, frames.link(c.current));
        std::string shown;
        testing::whenModal([&](QWidget* d) {
            shown = textOf(d, IDC_PUPIL_SCALE_CURRENT);
            EXPECT_FALSE(enabled(d, IDOK)) << "nothing measured yet";
            click(d, IDCANCEL);
        });
        EXPECT_EQ(dialog.run(), 0);
        for (const std::string& part : c.said) {
            EXPECT_NE(shown.find(part), std::string::npos) << shown;
        }
    }
    EXPECT_NE(pupilScaleInForceText(disk, {320, 240, 2, 2}).find("binning is now 2 x 2"),
              std::string::npos);
}

} // namespace
} // namespace ocu
