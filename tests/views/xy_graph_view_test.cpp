// SPDX-License-Identifier: GPL-3.0-or-later
// The XY graph on hand-made histories, read back from its off-screen picture: layout,
// equal scales, which samples are plotted, the fading grey and the newest circle, the
// target boxes and the calibrated-target circles in object output.
#include "views/xy_graph_view.h"

#include "tests/views/view_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ocu {
namespace {

using testing::Rgb;
using testing::rgbAt;
using testing::SyntheticSample;

const Rgb kBackground{240, 240, 240};
const Rgb kBlack{0, 0, 0};
const Rgb kRed{255, 0, 0};

class XYGraphViewTest : public testing::ViewFixture
{
protected:
    std::unique_ptr<CameraView> camera;
    std::unique_ptr<XYGraphView> view;

    void SetUp() override
    {
        ViewFixture::SetUp();
        camera = std::make_unique<CameraView>(*app, *main, 640, 480);
        view = std::make_unique<XYGraphView>(*app, *main, *camera, 490);
        // 482 + 32 + 480: a 480-pixel square, client 478, plot 403 on each axis.
        view->layoutIn(994, camera->outerWidth(), camera->outerHeight());
    }
    void TearDown() override
    {
        view.reset();
        camera.reset();
        ViewFixture::TearDown();
    }

    // Whether any pixel within `radius` of p has `colour`.
    bool colourNear(QPoint p, const Rgb& colour, int radius = 1) const
    {
        for (int dy = -radius; dy <= radius; ++dy) {
            for (int dx = -radius; dx <= radius; ++dx) {
                if (rgbAt(view->picture(), p.x() + dx, p.y() + dy) == colour) {
                    return true;
                }
            }
        }
        return false;
    }

    static SyntheticSample at(double x, double y, std::int32_t unit = 0, bool pupil = true)
    {
        SyntheticSample s;
        s.x = x;
        s.y = y;
        s.outMode = unit;
        s.pupil = pupil;
        return s;
    }
};

TEST_F(XYGraphViewTest, LayoutBelowTheCameraViewHiddenWhenTooLow)
{
    EXPECT_EQ(view->widget()->objectName(), "W_XY_Graph");
    EXPECT_EQ(view->widget()->width(), 480);
    EXPECT_EQ(view->widget()->y(), 994 - 480 - 22);
    EXPECT_EQ(view->clientWidthUsed(), 478);
    EXPECT_EQ(view->plotRight(), 478 - 25);
    EXPECT_EQ(view->plotBottom(), 478 - 50);

    // Through the main window's own size: 993 leaves a 479-pixel side.
    setMainClient(1280, 993);
    view->layout();
    EXPECT_TRUE(view->widget()->isHidden());
    setMainClient(1280, 1400);
    view->layout();
    EXPECT_FALSE(view->widget()->isHidden());
    EXPECT_EQ(view->widget()->width(), 642) << "limited to the camera view's width";
    EXPECT_EQ(view->widget()->height(), 642);
}

TEST_F(XYGraphViewTest, FewerThanSixFramesShowOnlyTheBackground)
{
    std::vector<SyntheticSample> five(5, at(10.0, 10.0));
    for (int i = 0; i < 5; ++i) {
        five[static_cast<std::size_t>(i)].timeMs = 2.0 * i;
    }
    appendSamples(five);
    view->redraw();
    EXPECT_EQ(view->pointCount(), 0u);
    for (const QPoint p : {QPoint(0, 0), QPoint(50, 25), QPoint(200, 200), QPoint(477, 477)}) {
        EXPECT_EQ(rgbAt(view->picture(), p.x(), p.y()), kBackground) << p.x() << "," << p.y();
    }
}

// All points at (10, 10): each axis 9.5 to 10.5 with minor step 0.1; the newest point
// is a red circle around a black dot. Samples without pupil and samples in another
// output unit than the newest are left out.
TEST_F(XYGraphViewTest, PlotsTheNewestUnitWithAPupil)
{
    std::vector<SyntheticSample> samples;
    for (int i = 0; i < 40; ++i) {
        samples.push_back(at(50.0, 50.0, 1));         // camera angles: another unit
        samples.push_back(at(-30.0, 70.0, 0, false)); // no pupil
        samples.push_back(at(10.0, 10.0, 0));
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].timeMs = 2.0 * static_cast<double>(i);
    }
    appendSamples(samples);
    view->redraw();
    EXPECT_EQ(view->pointCount(), 40u);
    EXPECT_DOUBLE_EQ(view->xScale().min, 9.5);
    EXPECT_DOUBLE_EQ(view->xScale().span, 1.0);
    EXPECT_DOUBLE_EQ(view->xScale().minor, 0.1);
    EXPECT_DOUBLE_EQ(view->yScale().min, 9.5);
    EXPECT_DOUBLE_EQ(view->yScale().pixelsPerUnit, view->xScale().pixelsPerUnit);

    const QPoint c = view->pixelOf(10.0, 10.0);
    EXPECT_EQ(rgbAt(view->picture(), c.x(), c.y()), kBlack) << "the newest dot";
    EXPECT_TRUE(colourNear(QPoint(c.x() + 5, c.y()), kRed));
    EXPECT_TRUE(colourNear(QPoint(c.x(), c.y() - 5), kRed));
    EXPECT_FALSE(colourNear(QPoint(c.x() + 2, c.y() + 2), kRed, 0)) << "an outline only";
}

// Of the 5000 newest points the oldest is drawn in grey 255 and the grey darkens by 0.051
// per sample of age; the sample before the window is not plotted at all.
TEST_F(XYGraphViewTest, OlderPointsFadeToGrey)
{
    std::vector<SyntheticSample> samples;
    samples.push_back(at(100.0, 100.0)); // index 0: outside the 5000 newest
    for (int i = 0; i < 5000; ++i) {
        if (i == 0) {
            samples.push_back(at(1.2, 1.7)); // the oldest plotted
        } else if (i == 2499) {
            samples.push_back(at(2.2, 2.7)); // 2499 samples younger
        } else {
            samples.push_back(at(3.3, 3.3));
        }
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].timeMs = 2.0 * static_cast<double>(i);
    }
    appendSamples(samples);
    view->redraw();
    EXPECT_EQ(view->pointCount(), 5000u);
    EXPECT_LT(view->xScale().min + view->xScale().span, 100.0) << "index 0 widened nothing";

    const QPoint oldest = view->pixelOf(1.2, 1.7);
    const QPoint middle = view->pixelOf(2.2, 2.7);
    EXPECT_EQ(rgbAt(view->picture(), oldest.x(), oldest.y()), (Rgb{255, 255, 255}));
    EXPECT_EQ(rgbAt(view->picture(), middle.x(), middle.y()), (Rgb{127, 127, 127}));
    const QPoint newest = view->pixelOf(3.3, 3.3);
    EXPECT_EQ(rgbAt(view->picture(), newest.x(), newest.y()), kBlack);
}

// In object angles the targets widen the range and show as red boxes of +-1 degree;
// each row with stored calibration data gets a black circle where the live transform
// puts it. In pixel output the boxes stay and the circles go.
TEST_F(XYGraphViewTest, TargetsAndCalibratedTargetsInObjectOutput)
{
    app->live.update([](LiveGroups& g) {
        Calibration_Parameter& cal = g.calibration;
        const auto setTarget = [&](int row, double ax, double ay) {
            cal.map[static_cast<std::size_t>(row * 5 + 2)] = 500.0; // objz
            cal.map[static_cast<std::size_t>(row * 5 + 3)] = ax;
            cal.map[static_cast<std::size_t>(row * 5 + 4)] = ay;
        };
        setTarget(0, -10.0, 5.0);
        setTarget(1, 10.0, -5.0);
        // Row 0 has data; the pupil-reflection transform turns it into eye vector
        // (0.1, 0, ...), which the identity matrix maps to about (5.74, 0) degrees.
        cal.pd[0].num = 3;
        cal.pd[0].pcx = 110.0;
        cal.pd[0].rpx = 100.0;
        pr_param& pr = g.imgProc.pr;
        pr.pcl = 100.0;
        pr.mode_enabled = 4;
        pr.tr = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    });

    std::vector<SyntheticSample> samples;
    for (int i = 0; i < 20; ++i) {
        SyntheticSample s = at(1.0, 1.0, 2);
        s.method = 1;
        s.timeMs = 2.0 * i;
        samples.push_back(s);
    }
    appendSamples(samples);
    view->redraw();
    // -11..11 horizontally: the targets' boxes are inside the range.
    EXPECT_LE(view->xScale().min, -11.0);
    EXPECT_GE(view->xScale().min + view->xScale().span, 11.0);

    const QPoint boxCorner = view->pixelOf(-11.0, 6.0);
    EXPECT_TRUE(colourNear(boxCorner, kRed));
    const QPoint otherCorner = view->pixelOf(9.0, -6.0);
    EXPECT_TRUE(colourNear(otherCorner, kRed));
    const double h = std::atan2(0.1, std::sqrt(1.0 - 0.01)) * 180.0 / 3.14159265358979323846;
    const QPoint circle = view->pixelOf(h, 0.0);
    EXPECT_TRUE(colourNear(QPoint(circle.x() + 5, circle.y()), kBlack));
    EXPECT_TRUE(colourNear(QPoint(circle.x() - 5, circle.y()), kBlack));
    EXPECT_FALSE(colourNear(circle, kBlack, 2)) << "a circle, not a dot";

    // Pixel output over the same range: the boxes stay, the circle goes.
    std::vector<SyntheticSample> pixels;
    for (int i = 0; i < 10; ++i) {
        SyntheticSample s = i % 2 == 0 ? at(-12.0, -12.0, 0) : at(12.0, 12.0, 0);
        s.method = 1;
        s.timeMs = 100.0 + 2.0 * i;
        pixels.push_back(s);
    }
    appendSamples(pixels);
    view->redraw();
    EXPECT_TRUE(colourNear(view->pixelOf(-11.0, 6.0), kRed));
    const QPoint circleNow = view->pixelOf(h, 0.0);
    EXPECT_FALSE(colourNear(QPoint(circleNow.x() + 5, circleNow.y()), kBlack, 1));
    EXPECT_FALSE(colourNear(QPoint(circleNow.x() - 5, circleNow.y()), kBlack, 1));
}

} // namespace
} // namespace ocu
