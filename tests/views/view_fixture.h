// SPDX-License-Identifier: GPL-3.0-or-later
// The views over an application state that the test fills by hand: a frame ring with
// chosen slots, a sample history of synthetic samples, and a bare main window of a
// chosen client size. Nothing runs in the background.
#pragma once

#include "core/app_state.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/kernel/recording_message_sink.h"
#include "platform/ui/window.h"
#include "tests/support/synthetic_images.h"
#include "views/camera_view.h"
#include "views/view_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QMainWindow>

namespace ocu::testing {

// A pixel of an off-screen picture as (r, g, b).
struct Rgb
{
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

inline Rgb rgbAt(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

inline std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// One synthetic sample: camera time in milliseconds, a pupil or none, the four outputs.
struct SyntheticSample
{
    double timeMs = 0.0;
    bool pupil = true;
    double x = 0.0;
    double y = 0.0;
    double pupilSize = 20.0;
    double openRatio = 90.0;
    std::int32_t outMode = 0;
    std::int32_t method = 1;
};

class ViewFixture : public ::testing::Test
{
protected:
    RecordingMessageSink messages;
    std::unique_ptr<AppState> app;
    std::unique_ptr<platform::FrameWindow> main;

    void SetUp() override
    {
        app = std::make_unique<AppState>(
            messages, std::make_shared<platform::CameraSystem>(
                          std::vector<std::unique_ptr<platform::CameraBackend>>{}));
        app->ring = std::make_unique<FrameRecord[]>(static_cast<std::size_t>(app->ringCount));
        main = std::make_unique<platform::FrameWindow>("views", 0, 0, 1280, 900);
        main->show();
    }

    void TearDown() override
    {
        // The views are destroyed by the tests before the main window.
        main.reset();
    }

    // Sets the main window's client size as the layout rules count it (the status bar
    // allowance included).
    void setMainClient(int width, int layoutHeight)
    {
        main->mainWindow()->resize(width, layoutHeight - kStatusBarAllowance);
    }

    // Publishes `sequence` with a frame of width x height in its slot, filled with `fill`.
    FrameRecord& publishFrame(std::int64_t sequence, int width, int height, std::uint8_t fill = 128)
    {
        FrameRecord& rec = app->slot(sequence);
        makeImage(rec, width, height, fill);
        rec.image.sequence = sequence;
        rec.pupil = {};
        rec.reflection = {};
        app->lastSequence = sequence;
        return rec;
    }

    // Appends samples to the history as sequence numbers 0, 1, ... and publishes the last.
    void appendSamples(const std::vector<SyntheticSample>& wanted)
    {
        for (const SyntheticSample& w : wanted) {
            OutputSample s;
            s.sequence = app->gaze.history.size();
            s.cameraTime = std::llround(w.timeMs * 1e6);
            s.pupil.extentX = w.pupil ? 2.0 * w.pupilSize : 0.0;
            s.pupil.extentY = s.pupil.extentX;
            s.pupil.majorAxis = w.pupilSize;
            s.pupil.minorAxis = w.pupilSize;
            s.outX = w.x;
            s.outY = w.y;
            s.outPupil = w.pupilSize;
            s.outOpenRatio = w.openRatio;
            s.outMode = w.outMode;
            s.method = w.method;
            ASSERT_TRUE(app->gaze.history.append(s));
        }
        app->lastSequence = app->gaze.history.size() - 1;
    }

    // Every overlay and colouring off; a test turns on what it looks at.
    void allOverlaysOff()
    {
        app->cameraView = CameraView_Parameter{};
        CameraView_Parameter& v = app->cameraView;
        v.IsPupilOutline = v.IsPupilCenter = v.IsUnderThreshold = v.IsPupilEdge = false;
        v.IsRoi = v.IsInformation = v.IsMirrorImage = v.IsMinorAxis = v.IsReflection = false;
    }
};

} // namespace ocu::testing
