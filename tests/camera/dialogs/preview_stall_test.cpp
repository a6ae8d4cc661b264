// SPDX-License-Identifier: GPL-3.0-or-later
// The two set-up dialogs with a live preview, on a camera that has stopped delivering
// frames (an unplugged cable): the preview used to wait for a frame without time-out on
// the GUI thread, so the dialog froze and Escape was never seen.
#include "camera/dialogs/camera_parameters_dialog.h"
#include "camera/dialogs/input_region_dialog.h"
#include "camera/spinnaker_camera.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/recording_message_sink.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <QTest>
#include <QWidget>

namespace ocu {
namespace {

struct StalledPreviewCase
{
    const char* name;
    std::function<int(SpinnakerCamera&, platform::WindowHandle)> run;
};

class StalledPreview : public ::testing::TestWithParam<StalledPreviewCase>
{
};

TEST_P(StalledPreview, EscapeStillClosesTheDialog)
{
    testing::RecordingMessageSink messages;
    platform::SimulatedCameraOptions options;
    options.paced = false;
    options.stallAfterFrames = 0; // not a single frame
    std::vector<std::unique_ptr<platform::CameraBackend>> backends;
    backends.push_back(std::make_unique<platform::SimulatedCameraBackend>(options));
    SpinnakerCamera camera(messages, std::make_shared<platform::CameraSystem>(std::move(backends)));
    std::vector<CameraListEntry> entries;
    ASSERT_TRUE(camera.enumerate(entries));
    ASSERT_TRUE(camera.open(0));
    QWidget owner;

    bool escaped = false;
    testing::whenModal([&](QWidget* dialog) {
        QTest::qWait(400); // several preview ticks, each finding no frame
        QTest::keyClick(dialog, Qt::Key_Escape);
        escaped = true;
    });
    EXPECT_EQ(GetParam().run(camera, &owner), 2);
    EXPECT_TRUE(escaped);
    EXPECT_TRUE(messages.shown().empty()); // a missing frame is no error box
}

INSTANTIATE_TEST_SUITE_P(
    SetUpDialogs, StalledPreview,
    ::testing::Values(StalledPreviewCase{"InputRegion",
                                         [](SpinnakerCamera& c, platform::WindowHandle o) {
                                             return editInputRegion(c, o);
                                         }},
                      StalledPreviewCase{"CameraParameters",
                                         [](SpinnakerCamera& c, platform::WindowHandle o) {
                                             return showCameraParametersDialog(c, o);
                                         }}),
    [](const ::testing::TestParamInfo<StalledPreviewCase>& c) { return c.param.name; });

} // namespace
} // namespace ocu
