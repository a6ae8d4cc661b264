// SPDX-License-Identifier: GPL-3.0-or-later
// The detector on frames of the simulated eye camera, against the renderer's truth.
#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"
#include "platform/camera_sdk/simulated_eye.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace ocu {
namespace {

using platform::EyeTruth;
using platform::RenderRegion;
using platform::SimulatedEye;

// A 640 x 480 frame record with default settings and the roi over the whole image.
void prepareFrame(FrameRecord& rec, const RenderRegion& region)
{
    rec.image.width = region.width;
    rec.image.height = region.height;
    rec.image.bitsPerPixel = 8;
    rec.image.pixels =
        std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(region.width) * region.height);
    rec.imgProc.roi = tagRECT{1, 1, region.width - 1, region.height - 1};
}

double centreError(const FrameRecord& rec, const EyeTruth& truth)
{
    return std::hypot(rec.pupil.centerX - truth.pupilCenterX,
                      rec.pupil.centerY - truth.pupilCenterY);
}

// What the checks below demand of one frame, by what the renderer drew.
void checkFrame(const FrameRecord& rec, const EyeTruth& truth)
{
    SCOPED_TRACE(::testing::Message()
                 << "t = " << truth.timeSeconds << " s, lid opening " << truth.lidOpening);
    const bool found = rec.pupil.extentX != 0.0;
    if (truth.lidOpening == 0.0) {
        EXPECT_FALSE(found) << "closed eye";
    } else if (truth.lidOpening == 1.0 && !truth.pupilCutByLid) {
        ASSERT_TRUE(found);
        EXPECT_LE(centreError(rec, truth), 0.5);
    } else if (truth.lidOpening == 1.0) {
        // The lid at rest covers part of the pupil. Arc points taken on the lid border
        // lie within PermissiveLength of the predicted arc and are fitted, which moves
        // the centre away from the lid by up to about a pixel.
        ASSERT_TRUE(found);
        EXPECT_LE(centreError(rec, truth), 1.0);
    }
}

TEST(SimulatedFrames, FullPathMatchesTheRenderedPupil)
{
    const SimulatedEye eye;
    const RenderRegion region;
    FrameRecord rec;
    prepareFrame(rec, region);
    int open = 0;
    for (int i = 0; i < 250; ++i) {
        const EyeTruth truth = eye.renderAt(0.23 * i, region, rec.image.pixels.get());
        rec.detectFullFrame();
        checkFrame(rec, truth);
        open += truth.lidOpening == 1.0 && !truth.pupilCutByLid;
    }
    EXPECT_GT(open, 80) << "the sample must hold plenty of unobstructed pupils";
}

TEST(SimulatedFrames, LidCutPupilsAreWithinHalfAPixelWithoutArcAcquisition)
{
    // Shows where the larger error on lid-cut pupils comes from: without the top and
    // bottom arcs the rows alone give the drawn centre within half a pixel.
    const SimulatedEye eye;
    const RenderRegion region;
    FrameRecord rec;
    prepareFrame(rec, region);
    rec.imgProc.IsTopAcquisition = false;
    rec.imgProc.IsBottomAcquisition = false;
    int cut = 0;
    for (int i = 0; i < 400 && cut < 60; ++i) {
        const double t = 0.15 * i;
        if (const EyeTruth g = eye.truthAt(t, region); g.lidOpening != 1.0 || !g.pupilCutByLid) {
            continue;
        }
        const EyeTruth truth = eye.renderAt(t, region, rec.image.pixels.get());
        rec.detectFullFrame();
        ++cut;
        SCOPED_TRACE(::testing::Message() << "t = " << t);
        ASSERT_NE(rec.pupil.extentX, 0.0);
        EXPECT_LE(centreError(rec, truth), 0.5);
    }
    EXPECT_GT(cut, 20);
}

TEST(SimulatedFrames, CaptureSequenceThroughABlink)
{
    // Consecutive frames at 250 Hz through the first full blink, with the capture
    // loop's path choice: tracking while the eye is open, no pupil while it is shut,
    // and the full path again afterwards.
    const SimulatedEye eye;
    const RenderRegion region;
    double blink = -1.0;
    for (double t = 0.0; t < 120.0 && blink < 0.0; t += 0.01) {
        if (eye.truthAt(t, region).lidOpening == 0.0) {
            blink = t;
        }
    }
    ASSERT_GE(blink, 0.0) << "the scenario blinks within two minutes";

    FrameRecord rec;
    prepareFrame(rec, region);
    PupilEllipse previous;
    double previousOpenRatio = 0.0;
    int tracked = 0;
    int full = 0;
    int closed = 0;
    const double start = std::max(0.0, blink - 0.4);
    for (int k = 0; k < 250; ++k) {
        const EyeTruth truth = eye.renderAt(start + k / 250.0, region, rec.image.pixels.get());
        rec.image.cameraFrameId = k;
        if (k > 0 && shouldTrack(rec, previous, k - 1)) {
            rec.detectFromPrevious(previous, previousOpenRatio);
            ++tracked;
        } else {
            rec.detectFullFrame();
            ++full;
        }
        checkFrame(rec, truth);
        closed += truth.lidOpening == 0.0;
        previous = rec.pupil;
        previousOpenRatio = rec.eyeOpenRatio;
    }
    EXPECT_GT(closed, 0);
    EXPECT_GT(tracked, 150);
    EXPECT_GT(full, 1) << "the blink forces full searches";
}

} // namespace
} // namespace ocu
