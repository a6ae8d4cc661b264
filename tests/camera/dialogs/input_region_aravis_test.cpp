// SPDX-License-Identifier: GPL-3.0-or-later
// The Camera input region dialog through the Aravis backend, on Aravis's in-process fake
// camera: a GenICam camera without WidthMax / HeightMax whose Width and Height reach 2048.
#include "camera/dialogs/input_region_dialog.h"

#include "camera/spinnaker_camera.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/kernel/recording_message_sink.h"
#include "platform/ui/dialog.h"
#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QPushButton>
#include <QSize>
#include <QTest>
#include <QWidget>

#if defined(OCU_HAVE_ARAVIS)
#include "platform/camera_sdk/aravis/aravis_backend.h"
#endif

namespace ocu {
namespace {

#if !defined(OCU_HAVE_ARAVIS)

TEST(InputRegionAravis, NeedsAravis)
{
    GTEST_SKIP() << "built without Aravis";
}

#else

TEST(InputRegionAravis, TheFakeCameraTakesTheRegionChosenOnItsPreview)
{
    testing::RecordingMessageSink messages;
    std::vector<std::unique_ptr<platform::CameraBackend>> backends;
    backends.push_back(platform::makeAravisBackend({.gigE = false, .usb3 = false, .fake = true}));
    SpinnakerCamera camera(messages, std::make_shared<platform::CameraSystem>(std::move(backends)));
    std::vector<CameraListEntry> entries;
    ASSERT_TRUE(camera.enumerate(entries));
    ASSERT_TRUE(camera.open(0));

    std::vector<int> offered;
    std::vector<std::int32_t> duringDialog;
    QSize preview;
    bool drawn = false;
    testing::whenModal([&](QWidget* dialog) {
        for (int id : {res::IDC_REGION_OFFSET_X_SPIN, res::IDC_REGION_OFFSET_Y_SPIN,
                       res::IDC_REGION_WIDTH_SPIN, res::IDC_REGION_HEIGHT_SPIN}) {
            offered.push_back(platform::upDownPosition(platform::dialogItem(dialog, id)));
        }
        std::int32_t w = 0;
        std::int32_t x = 0;
        camera.getWidthOffsetX(w, x);
        duringDialog = {w, x};
        preview =
            static_cast<QWidget*>(platform::dialogItem(dialog, res::IDC_REGION_PREVIEW))->size();
        // Frames arrive: the white start of the preview is drawn over.
        drawn = QTest::qWaitFor(
            [&] {
                const platform::Surface* s =
                    platform::pictureSurface(platform::dialogItem(dialog, res::IDC_REGION_PREVIEW));
                return s != nullptr && s->pixel(600, 600) != platform::rgb(255, 255, 255);
            },
            10000);
        // The region around the preview point (300, 280): sensor (900, 600) with scale 3.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(300, 280));
        QTest::mouseClick(static_cast<QPushButton*>(platform::dialogItem(dialog, res::IDOK)),
                          Qt::LeftButton);
    });
    EXPECT_EQ(editInputRegion(camera, nullptr), 1);
    // Without WidthMax the full-sensor switch leaves the width as it was (offset at its
    // minimum); the limits come from the Width and Height nodes: 2048, scale 3.
    EXPECT_EQ(duringDialog, (std::vector<std::int32_t>{512, 0}));
    EXPECT_EQ(preview, QSize(682, 682));
    EXPECT_TRUE(drawn);
    // A first start offers at most 480 x 320 of the 512 x 512 the camera opened with, in
    // the middle of the 2048 x 2048 sensor.
    EXPECT_EQ(offered, (std::vector<int>{784, 864, 480, 320}));
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    camera.getWidthOffsetX(w, x);
    camera.getHeightOffsetY(h, y);
    EXPECT_EQ((std::vector<std::int32_t>{x, y, w, h}),
              (std::vector<std::int32_t>{660, 440, 480, 320}));
    EXPECT_EQ(camera.params.w, 480);
    EXPECT_EQ(camera.params.OffsetX, 660);
    EXPECT_TRUE(messages.shown().empty()) << messages.shown()[0].text;
}

#endif

} // namespace
} // namespace ocu
