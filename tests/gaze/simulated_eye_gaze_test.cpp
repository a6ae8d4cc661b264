// SPDX-License-Identifier: GPL-3.0-or-later
// End to end on the simulated eye: rendered frames, the detector, processFrame, the
// passive eyeball fits, camera angles and a target calibration from fixations, each
// against the renderer's truth.
#include "gaze/calibrator.h"
#include "gaze/fixation_tracker.h"
#include "gaze/gaze_engine.h"
#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"
#include "platform/camera_sdk/simulated_eye.h"
#include "settings/live_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace ocu {
namespace {

using platform::EyeTruth;
using platform::RenderRegion;
using platform::SimulatedEye;

constexpr double kFrameRateHz = 250.0;

// The whole road of a frame except the camera: settings snapshot, detection with the
// capture loop's path choice, processFrame. Keeps each frame's truth.
class SimulatedRun
{
public:
    LiveSettings live;
    GazeEngine gaze{8};
    std::vector<EyeTruth> truths;
    // 640 x 480 of the sensor's middle, binned 2 x 2: a 320 x 240 image.
    RenderRegion region{320, 240, 200, 150, 2, 2};

    SimulatedRun()
    {
        rec.image.width = region.width;
        rec.image.height = region.height;
        rec.image.bitsPerPixel = 8;
        rec.image.pixels = std::make_unique<std::uint8_t[]>(
            static_cast<std::size_t>(region.width) * static_cast<std::size_t>(region.height));
        live.update([this](LiveGroups& g) {
            g.imgProc.roi = tagRECT{1, 1, region.width - 1, region.height - 1};
        });
    }

    void runFrames(std::int64_t count)
    {
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t k = static_cast<std::int64_t>(truths.size());
            live.copyForFrame(rec.imgProc, rec.output);
            truths.push_back(eye.renderFrame(k, kFrameRateHz, region, rec.image.pixels.get()));
            rec.image.cameraFrameId = k;
            rec.image.cameraTime = static_cast<std::int64_t>(k * (1e9 / kFrameRateHz));
            rec.image.sequence = k;
            const OutputSample& previous = gaze.latest;
            if (k > 0 && shouldTrack(rec, previous.pupil, previous.cameraFrameId)) {
                rec.detectFromPrevious(previous.pupil, previous.eyeOpenRatio);
            } else {
                rec.detectFullFrame();
            }
            gaze.processFrame(rec, k);
        }
    }

    const EyeTruth& truthAt(std::int64_t k) const { return truths[static_cast<std::size_t>(k)]; }
    bool clearView(std::int64_t k) const
    {
        const EyeTruth& t = truthAt(k);
        return t.lidOpening == 1.0 && !t.pupilCutByLid && t.reflectionVisible &&
               gaze.history[k].pupil.extentX != 0.0;
    }

private:
    SimulatedEye eye;
    FrameRecord rec;
};

struct ErrorStats
{
    double sum = 0.0;
    double max = 0.0;
    int n = 0;
    void add(double e)
    {
        sum += std::fabs(e);
        max = std::max(max, std::fabs(e));
        ++n;
    }
    double mean() const { return n ? sum / n : 0.0; }
};

class AcceptRow final : public CalibrationDialog
{
public:
    int row = 0;
    int exec(Calibrator& calibrator) override
    {
        calibrator.currentPoint = row;
        calibrator.acceptSelection();
        return 1;
    }
};

// One test, because each stage needs the previous one and the frames are costly:
// 6000 frames for the passive fits, then 4000 more with the fitted models.
TEST(SimulatedEyeGaze, PassiveModelsCameraAnglesAndTargetFit)
{
    SimulatedRun run;
    CalibrationContext context{run.live, run.gaze, [&run] { return run.gaze.history.size() - 1; },
                               {},       {},       {}};
    Calibrator calibrator(context);

    run.runFrames(6000);
    ASSERT_TRUE(calibrator.passiveStep(run.gaze.history.size() - 1));
    const EyeTruth& t0 = run.truthAt(0);
    // The simulated reflection's offset and travel, in output pixels (binned 2 x 2).
    const double trueOffX = 12.0 / 2.0;
    const double trueOffY = 30.0 / 2.0;
    const double trueTravel = 90.0 / 2.0;
    // The live transforms as the calibration left them; taken again after each stage.
    ImgProc_Parameter transforms = run.live.imgProc();
    const pc_param& pc = transforms.pc;
    const pr_param& pr = transforms.pr;
    const rc_param& rc = transforms.rc;
    // The radius estimate divides by sqrt(1 - (minor / major)^2), which measurement
    // noise inflates for frames looking nearly straight at the camera; on this scenario
    // it comes out about 6 % short, and the reflection models inherit that.
    EXPECT_NEAR(pc.ox, t0.eyeballCenterX, 3.0);
    EXPECT_NEAR(pc.oy, t0.eyeballCenterY, 3.0);
    EXPECT_NEAR(pc.radius, t0.eyeballRadius, 0.1 * t0.eyeballRadius);
    EXPECT_NEAR(pr.offx, trueOffX, 2.0);
    EXPECT_NEAR(pr.offy, trueOffY, 2.0);
    EXPECT_NEAR(pr.pcl, t0.eyeballRadius - trueTravel, 0.1 * (t0.eyeballRadius - trueTravel));
    EXPECT_NEAR(rc.radius, trueTravel, 0.12 * trueTravel);
    std::printf("passive: pc (%.2f, %.2f) r %.2f [truth (%.2f, %.2f) r %.2f]; "
                "pr off (%.2f, %.2f) pcl %.2f [truth (%.2f, %.2f) %.2f]; rc r %.2f [%.2f]\n",
                pc.ox, pc.oy, pc.radius, t0.eyeballCenterX, t0.eyeballCenterY, t0.eyeballRadius,
                pr.offx, pr.offy, pr.pcl, trueOffX, trueOffY, t0.eyeballRadius - trueTravel,
                rc.radius, trueTravel);

    // Camera angles follow the true gaze; the default flip inverts both.
    const std::int64_t secondStart = run.gaze.history.size();
    run.runFrames(4000);
    ErrorStats camPc;
    ErrorStats camPr;
    ErrorStats camRc;
    for (std::int64_t k = secondStart; k < run.gaze.history.size(); ++k) {
        if (!run.clearView(k)) {
            continue;
        }
        const HistoryEntry& s = run.gaze.history[k];
        const EyeTruth& truth = run.truthAt(k);
        EXPECT_EQ(s.outMode, 1) << "automatic output switched to camera angles";
        camPc.add(-s.pcGaze.cam.x - truth.gazeHDeg);
        camPc.add(-s.pcGaze.cam.y - truth.gazeVDeg);
        camPr.add(-s.prGaze.cam.x - truth.gazeHDeg);
        camPr.add(-s.prGaze.cam.y - truth.gazeVDeg);
        // The history keeps no reflection-centre gaze (nothing reads it there): evaluated
        // here under the transform the frames ran with.
        const MethodGaze rcGaze =
            evaluateTransform(rc, s.pupil.ellipse(), s.reflection.spot(), run.live.output().Flip);
        camRc.add(-rcGaze.cam.x - truth.gazeHDeg);
        camRc.add(-rcGaze.cam.y - truth.gazeVDeg);
    }
    std::printf("camera angles, mean / max abs error (deg): pc %.3f / %.3f, pr %.3f / %.3f, "
                "rc %.3f / %.3f over %d values\n",
                camPc.mean(), camPc.max, camPr.mean(), camPr.max, camRc.mean(), camRc.max, camPc.n);
    ASSERT_GT(camPc.n, 3000);
    // About 1 degree, mostly the short radius (6 % of 15 degrees); a wrong sign or axis
    // would be off by tens of degrees.
    EXPECT_LT(camPc.mean(), 1.5);
    EXPECT_LT(camPr.mean(), 1.5);
    EXPECT_LT(camRc.mean(), 1.5);
    EXPECT_LT(camPc.max, 4.0);

    // Fixations of the second stretch, assigned to the grid target nearest their true
    // gaze; each row's target angles are the fixation's mean true gaze.
    FixationTracker tracker;
    tracker.lastIndex = secondStart;
    tracker.update(run.gaze.history, run.live.calibration(), run.gaze.history.size() - 1);
    AcceptRow dialog;
    calibrator.setDialog(&dialog);
    std::map<int, bool> calibrated;
    for (const Fixation& f : tracker.completed) {
        double h = 0.0;
        double v = 0.0;
        int n = 0;
        for (std::int64_t k = f.startIndex; k <= f.endIndex; ++k) {
            h += run.truthAt(k).gazeHDeg;
            v += run.truthAt(k).gazeVDeg;
            ++n;
        }
        h /= n;
        v /= n;
        const int row = static_cast<int>(std::lround(v / 15.0) + 1) * 3 +
                        static_cast<int>(std::lround(h / 15.0) + 1);
        if (row < 0 || row > 8 || calibrated[row]) {
            continue;
        }
        run.live.update([&](LiveGroups& g) {
            double* target = &g.calibration.map[static_cast<std::size_t>(row * 5)];
            target[2] = 57.0;
            target[0] = std::tan(h * 3.141592653589793 / 180.0) * target[2];
            target[1] = std::tan(v * 3.141592653589793 / 180.0) * target[2];
            target[3] = h;
            target[4] = v;
        });
        dialog.row = row;
        EXPECT_EQ(calibrator.calibrateFixation(f.startIndex, f.endIndex), 1);
        calibrated[row] = true;
    }
    ASSERT_GE(calibrated.size(), 3u) << "the stretch holds fixations on three targets";
    transforms = run.live.imgProc();
    EXPECT_EQ(pc.mode_enabled, 4);
    EXPECT_EQ(pr.mode_enabled, 4);
    EXPECT_EQ(pc.mode, 2);

    ErrorStats objPc;
    ErrorStats objPr;
    for (std::int64_t k = secondStart; k < run.gaze.history.size(); ++k) {
        if (!run.clearView(k)) {
            continue;
        }
        const HistoryEntry& s = run.gaze.history[k];
        const EyeTruth& truth = run.truthAt(k);
        const MethodGaze g =
            evaluateTransform(pc, s.pupil.ellipse(), s.reflection.spot(), run.live.output().Flip);
        objPc.add(g.obj.x - truth.gazeHDeg);
        objPc.add(g.obj.y - truth.gazeVDeg);
        const MethodGaze q =
            evaluateTransform(pr, s.pupil.ellipse(), s.reflection.spot(), run.live.output().Flip);
        objPr.add(q.obj.x - truth.gazeHDeg);
        objPr.add(q.obj.y - truth.gazeVDeg);
    }
    std::printf("object angles after %zu targets, mean / max abs error (deg): pc %.3f / %.3f, "
                "pr %.3f / %.3f\n",
                calibrated.size(), objPc.mean(), objPc.max, objPr.mean(), objPr.max);
    // The matrix fit absorbs the radius error: a tenth of a degree remains.
    EXPECT_LT(objPc.mean(), 0.3);
    EXPECT_LT(objPr.mean(), 0.5);
}

} // namespace
} // namespace ocu
