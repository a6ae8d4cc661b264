// SPDX-License-Identifier: GPL-3.0-or-later
// Pupil diameter in millimetres on the simulated eye, whose true pupil size in mm the
// renderer knows: the artificial-pupil scale from a rendered 4.0 mm disk, the eye-model
// scale from the passive eyeball fit, and the diameter across gaze angles of +-20
// degrees with each, printed as a table.
#include "gaze/calibrator.h"
#include "gaze/gaze_engine.h"
#include "gaze_model/pupil_size.h"
#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"
#include "platform/camera_sdk/simulated_eye.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace ocu {
namespace {

using platform::EyeScene;
using platform::EyeState;
using platform::EyeTruth;
using platform::RenderRegion;

constexpr double kFrameRateHz = 250.0;
// 640 x 480 of the sensor's middle, binned 2 x 2: a 320 x 240 image.
const RenderRegion kRegion{320, 240, 200, 150, 2, 2};
const PupilScaleFrame kFrame{320, 240, 2, 2};

class Detector
{
public:
    FrameRecord rec;

    Detector()
    {
        rec.image.width = kRegion.width;
        rec.image.height = kRegion.height;
        rec.image.bitsPerPixel = 8;
        rec.image.pixels = std::make_unique<std::uint8_t[]>(
            static_cast<std::size_t>(kRegion.width) * static_cast<std::size_t>(kRegion.height));
        rec.imgProc.roi = tagRECT{1, 1, kRegion.width - 1, kRegion.height - 1};
    }

    // Renders one picture and runs the full detection path on it; the pupil found
    // (extentX 0 when none) and the truth.
    EyeTruth detect(const EyeScene& scene, const EyeState& state, std::uint64_t seed)
    {
        const EyeTruth truth = platform::renderEye(scene, state, kRegion, {}, seed,
                                                   rec.image.pixels.get(), kRegion.width);
        rec.detectFullFrame();
        return truth;
    }
};

// A second of frames of a disk, as Command > Pupil Scale takes it: the full major axes.
PupilScaleMeasurement measureDisk(double diskMm, double typedMm, EyeTruth& truth)
{
    EyeScene scene;
    scene.diskDiameterMm = diskMm;
    Detector d;
    std::vector<double> axes;
    const int frames = static_cast<int>(kFrameRateHz);
    for (int k = 0; k < frames; ++k) {
        truth = d.detect(scene, {}, 1000u + static_cast<std::uint64_t>(k));
        if (d.rec.pupil.extentX != 0.0) {
            axes.push_back(2.0 * d.rec.pupil.majorAxis);
        }
    }
    return measureArtificialPupil(axes, frames, typedMm, kFrame);
}

TEST(PupilSizeSimulated, ArtificialPupilScaleFromARenderedDisk)
{
    EyeTruth truth;
    const PupilScaleMeasurement m = measureDisk(4.0, 4.0, truth);
    ASSERT_TRUE(m.accepted) << m.reason;
    EXPECT_NEAR(truth.pupilDiameterMm, 4.0, 1e-9);
    std::printf("disk 4.0 mm: median axis %.3f px over %d frames, spread %.3f %%, scale %.5f "
                "mm/px [truth %.5f]\n",
                m.medianAxisPx, m.framesUsed, m.spreadPercent, m.scale.mmPerPixel,
                truth.mmPerPixel);
    EXPECT_LT(m.spreadPercent, 1.0);
    // The detector's fitted outline lies a little inside a blurred dark edge, so the
    // scale comes out some percent large; the eye's pupil is fitted the same way, which
    // is why the disk is measured with the ordinary detector.
    EXPECT_NEAR(m.scale.mmPerPixel, truth.mmPerPixel, 0.1 * truth.mmPerPixel);

    // A speck far below the detector's smallest pupil: no disk in view, nothing stored.
    const PupilScaleMeasurement none = measureDisk(0.05, 4.0, truth);
    EXPECT_FALSE(none.accepted);
    EXPECT_FALSE(none.scale.exists());
    EXPECT_NE(none.reason.find("No disk in view"), std::string::npos) << none.reason;
}

// Gazes out to 20 degrees from the camera axis in eight directions (the diagonals at
// 14 degrees each way).
constexpr std::pair<double, double> kGazes[] = {
    {0.0, 0.0},    {-20.0, 0.0},  {20.0, 0.0},  {0.0, -20.0}, {0.0, 20.0},
    {-10.0, 0.0},  {10.0, 0.0},   {0.0, -10.0}, {0.0, 10.0},  {-14.0, -14.0},
    {14.0, -14.0}, {-14.0, 14.0}, {14.0, 14.0}};

struct Stat
{
    double worst = 0.0;
    double lo = 1e300;
    double hi = 0.0;
    void add(double value, double truth)
    {
        worst = std::max(worst, std::fabs(value / truth - 1.0));
        lo = std::min(lo, value);
        hi = std::max(hi, value);
    }
    double range() const { return (hi - lo) / hi; }
};

TEST(PupilSizeSimulated, DiameterAcrossGazeAnglesWithBothScales)
{
    // The artificial-pupil scale, as the operator would take it.
    EyeTruth diskTruth;
    const PupilScaleMeasurement disk = measureDisk(4.0, 4.0, diskTruth);
    ASSERT_TRUE(disk.accepted) << disk.reason;

    // The eye-model scale: the passive fit over the scenario's first 6000 frames.
    LiveSettings live;
    live.update([](LiveGroups& g) {
        g.imgProc.roi = tagRECT{1, 1, kRegion.width - 1, kRegion.height - 1};
    });
    GazeEngine gaze{8};
    {
        platform::SimulatedEye eye;
        Detector d;
        for (std::int64_t k = 0; k < 6000; ++k) {
            d.rec.imgProc = live.imgProc();
            d.rec.output = live.output();
            eye.renderFrame(k, kFrameRateHz, kRegion, d.rec.image.pixels.get());
            d.rec.image.cameraFrameId = k;
            d.rec.image.cameraTime = static_cast<std::int64_t>(k * (1e9 / kFrameRateHz));
            d.rec.image.sequence = k;
            const OutputSample& previous = gaze.latest;
            if (k > 0 && shouldTrack(d.rec, previous.pupil, previous.cameraFrameId)) {
                d.rec.detectFromPrevious(previous.pupil, previous.eyeOpenRatio);
            } else {
                d.rec.detectFullFrame();
            }
            gaze.processFrame(d.rec, k);
        }
    }
    CalibrationContext context{live, gaze, [&gaze] { return gaze.history.size() - 1; }, {}, {}, {}};
    Calibrator calibrator(context);
    // Each new eyeball fit is told with its radius: the application stores the eye-model
    // scale from it.
    std::vector<double> fittedRadii;
    calibrator.setEyeballFitted([&fittedRadii](double r) { fittedRadii.push_back(r); });
    ASSERT_TRUE(calibrator.passiveStep(gaze.history.size() - 1));
    const pc_param pc = live.imgProc().pc;
    EXPECT_EQ(fittedRadii, std::vector<double>{pc.radius});
    const PupilScale model = eyeModelScale(pc.radius, kDefaultEyeballRadiusMm, kFrame);
    ASSERT_TRUE(model.exists());
    std::printf("scales (mm/px): artificial pupil %.5f, eye model %.5f (fitted radius %.2f px), "
                "truth %.5f\n",
                disk.scale.mmPerPixel, model.mmPerPixel, pc.radius, diskTruth.mmPerPixel);

    // Fixed gazes out to 20 degrees, two pupil sizes; the lids opened a little further
    // than the scenario's so that looking 20 degrees up or down leaves the pupil whole.
    Detector d;
    EyeScene wideOpen;
    wideOpen.upperLidApex = -90.0;
    wideOpen.lowerLidApex = 100.0;
    Stat rawMinor[2];
    Stat major[2];
    Stat byDisk;
    Stat byModel;
    Stat agreementOff;
    std::printf("%6s %6s %8s %8s %9s %9s %8s %9s %7s %9s\n", "h deg", "v deg", "true mm",
                "major px", "minor px", "model deg", "disk mm", "model mm", "agree", "minor mm");
    int measured = 0;
    for (int size = 0; size < 2; ++size) {
        const double pupilRadius = size == 0 ? 30.0 : 40.0; // sensor pixels
        for (auto [h, v] : kGazes) {
            {
                EyeState state;
                state.gazeHDeg = h;
                state.gazeVDeg = v;
                state.pupilRadius = pupilRadius;
                const EyeTruth t =
                    d.detect(wideOpen, state, 7u + static_cast<std::uint64_t>(measured));
                ASSERT_NE(d.rec.pupil.extentX, 0.0) << h << " " << v;
                ASSERT_FALSE(t.pupilCutByLid) << h << " " << v;
                const PupilEllipse& p = d.rec.pupil;
                const PupilGeometry g{p.majorAxis, p.minorAxis, p.centerX, p.centerY,
                                      pc.ox,       pc.oy,       pc.radius};
                const PupilDiameter withDisk = pupilDiameter(g, disk.scale.mmPerPixel);
                const PupilDiameter withModel = pupilDiameter(g, model.mmPerPixel);
                const double minorMm = withDisk.correctedMinorPx * disk.scale.mmPerPixel;
                std::printf("%6.0f %6.0f %8.3f %8.2f %9.2f %9.1f %8.3f %9.3f %7.3f %9.3f\n", h, v,
                            t.pupilDiameterMm, withDisk.majorPx, 2.0 * p.minorAxis,
                            withDisk.angleDeg, withDisk.mm, withModel.mm, withDisk.agreement,
                            minorMm);
                rawMinor[size].add(2.0 * p.minorAxis, 2.0 * t.pupilMinor);
                major[size].add(withDisk.majorPx, 2.0 * t.pupilMajor);
                byDisk.add(withDisk.mm, t.pupilDiameterMm);
                byModel.add(withModel.mm, t.pupilDiameterMm);
                agreementOff.add(withDisk.agreement, 1.0);
                ++measured;
            }
        }
    }
    std::printf("worst error: artificial pupil %.2f %%, eye model %.2f %%; raw minor axis "
                "range %.1f %% / %.1f %%, major axis range %.1f %% / %.1f %%; worst disagreement "
                "%.2f %%\n",
                100.0 * byDisk.worst, 100.0 * byModel.worst, 100.0 * rawMinor[0].range(),
                100.0 * rawMinor[1].range(), 100.0 * major[0].range(), 100.0 * major[1].range(),
                100.0 * agreementOff.worst);
    EXPECT_LT(byDisk.worst, 0.03);
    EXPECT_LT(byModel.worst, 0.08);
    // The raw minor axis of one pupil size varies by more than the artificial pupil's
    // tolerance (cos 20 degrees: 6 %) and by well over what the major axis does.
    for (int size = 0; size < 2; ++size) {
        EXPECT_GT(rawMinor[size].range(), 0.05);
        EXPECT_GT(rawMinor[size].range(), 2.0 * major[size].range());
    }
    // The angle-corrected minor axis agrees with the major one.
    EXPECT_LT(agreementOff.worst, 0.08);
}

} // namespace
} // namespace ocu
