// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration statistics, the eyeball-model fits, the passive step, and the target
// calibration from a clicked fixation to the live transforms.
#include "gaze/calibrator.h"

#include "gaze/eye_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace ocu {
namespace {

using testing::EyeModel;

// The expected figures can be worked by hand: the eight values sum to 40, so the mean is 5, and
// the squared deviations 1 + 9 + 1 + 1 + 0 + 0 + 4 + 16 give 32. Mean, min and max are current
// after each add(); sd is derived only by finish().
TEST(RunningStat, MeanSampleDeviationAndBounds)
{
    RunningStat stat;
    for (double v : {4.0, 2.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) {
        stat.add(v);
    }
    EXPECT_EQ(stat.n, 8.0);
    EXPECT_EQ(stat.mean, 5.0);
    EXPECT_EQ(stat.min, 2.0);
    EXPECT_EQ(stat.max, 9.0);
    EXPECT_EQ(stat.sd, 0.0) << "sd waits for finish()";
    stat.finish();
    EXPECT_EQ(stat.sumSquares, 32.0);
    EXPECT_DOUBLE_EQ(stat.sd, std::sqrt(32.0 / 7.0)) << "divisor n - 1";

    // With one value the divisor n - 1 is 0, so finish() has to leave sd at 0 and not divide 0 by
    // 0.
    RunningStat single;
    single.add(-3.0);
    single.finish();
    EXPECT_EQ(single.sd, 0.0);
    EXPECT_EQ(single.max, -3.0) << "the first value sets max even when negative";
    EXPECT_EQ(single.min, -3.0);
}

// Four of the channels are computed from the pupil ellipse and not copied from the sample. Slopes
// 1 and -1 are the tangents of 45 and -45 degrees, the axis ratio is 10 / 20 = 0.5, and the tilt
// is acos(0.5) = 60 degrees. Means are read without finish(), which only sd needs.
TEST(SampleStats, DerivedChannels)
{
    OutputSample s;
    s.pupil.majorAxis = 20.0;
    s.pupil.minorAxis = 10.0;
    s.pupil.majorSlope = 1.0;
    s.pupil.minorSlope = -1.0;
    s.pupil.centerX = 5.0;
    s.imageWidth = 640.0;
    SampleStats stats;
    stats.add(s);
    EXPECT_DOUBLE_EQ(stats.channels[SampleStats::MajorAngle].mean, 45.0);
    EXPECT_DOUBLE_EQ(stats.channels[SampleStats::MinorAngle].mean, -45.0);
    EXPECT_DOUBLE_EQ(stats.channels[SampleStats::AxisRatio].mean, 0.5);
    EXPECT_DOUBLE_EQ(stats.channels[SampleStats::TiltAngle].mean, 60.0);
    EXPECT_EQ(stats.channels[SampleStats::PupilX].mean, 5.0);
    EXPECT_EQ(stats.channels[SampleStats::ImageWidth].max, 640.0);
    EXPECT_FALSE(stats.empty());
    stats.clear();
    EXPECT_TRUE(stats.empty());
}

// The parts of the application state the calibrator works on.
struct Harness
{
    LiveSettings live;
    GazeEngine gaze{4};
    std::vector<std::string> events; // pause, resume, console lines, dialog
    // The context refers to the members above it and its callbacks capture this, so a Harness must
    // stay where it was built and outlive the Calibrator that uses it. The three event callbacks
    // write into one list, which lets a test compare the order of pausing, console output and
    // resuming.
    CalibrationContext context{
        live,
        gaze,
        [this] { return gaze.history.size() - 1; },
        [this] { events.push_back("pause"); },
        [this] { events.push_back("resume"); },
        [this](std::string_view text) { events.push_back("console " + std::string(text)); }};
};

// Turns gaze positions into the points the fits take, straight from the eye model and without
// noise, so a correct fit recovers the model's own parameters to rounding error.
std::vector<PointData> modelPoints(const EyeModel& eye,
                                   std::initializer_list<std::pair<double, double>> gazes)
{
    std::vector<PointData> points;
    for (auto [x, y] : gazes) {
        const OutputSample s = eye.sample(x, y);
        PointData p;
        p.pcx = s.pupil.centerX;
        p.pcy = s.pupil.centerY;
        p.rpx = s.reflection.centerX;
        p.rpy = s.reflection.centerY;
        p.pas = s.pupil.minorAxis;
        p.pal = s.pupil.majorAxis;
        p.pss = s.pupil.minorSlope;
        p.psl = s.pupil.majorSlope;
        points.push_back(p);
    }
    return points;
}

TEST(EyeballFits, LinesThroughOnePointGiveThatPointAndTheRadius)
{
    Harness h;
    Calibrator cal(h.context);
    const EyeModel eye;
    std::vector<PointData> points =
        modelPoints(eye, {{0.2, 0.1}, {-0.3, 0.05}, {0.1, -0.25}, {-0.15, -0.2}});
    // A circular pupil has no foreshortening to measure: left out of the radius.
    PointData circular = points[0];
    // Equal axes make the ratio 1 and the tilt acos(1) = 0. The point still takes part in the
    // centre fit, which uses only its position and slope, so it is moved 40 pixels along its own
    // line: a radius that wrongly included it would change, while the centre would not.
    circular.pas = circular.pal;
    circular.pcx += 40.0;
    circular.pcy = circular.pss * 40.0 + circular.pcy; // still on a line through the centre
    points.push_back(circular);

    ASSERT_TRUE(cal.fitEyeCentre(points));
    EXPECT_NEAR(cal.pc.ox, eye.cx, 1e-9);
    EXPECT_NEAR(cal.pc.oy, eye.cy, 1e-9);
    EXPECT_NEAR(cal.pc.radius, eye.radius, 1e-9);
    EXPECT_NEAR(cal.pc.radius_sd, 0.0, 1e-5); // sqrt(mean r^2 - mean^2) cancels badly
    // The variance is a difference of two nearly equal numbers. An error of 1e-12 in it becomes
    // 1e-6 after the root, hence the looser tolerance above, and a difference rounded to just
    // below zero would give NaN if its root were taken directly.
    EXPECT_FALSE(std::isnan(cal.pc.radius_sd));
    EXPECT_EQ(cal.pc.mode_enabled, 1);
    EXPECT_EQ(cal.pc.mode, 1) << "IsAutoMode is on by default";
    EXPECT_EQ(cal.rc.ox, cal.pc.ox) << "the reflection-centre model shares the centre";

    // The three fits run in this order because the last builds on the others: the reflection
    // radius is measured from the centre found by fitEyeCentre and the offset found here, both of
    // which are also written to rc.
    ASSERT_TRUE(cal.fitReflectionOffset(points));
    EXPECT_NEAR(cal.pr.offx, eye.offx, 1e-9);
    EXPECT_NEAR(cal.pr.offy, eye.offy, 1e-9);
    EXPECT_NEAR(cal.pr.pcl, eye.pcl(), 1e-9);
    EXPECT_EQ(cal.rc.offx, cal.pr.offx);

    ASSERT_TRUE(cal.fitReflectionRadius(points));
    EXPECT_NEAR(cal.rc.radius, eye.reflectionRadius, 1e-9);
    EXPECT_EQ(cal.rc.mode_enabled, 1);
}

TEST(EyeballFits, FailureConditions)
{
    Harness h;
    Calibrator cal(h.context);
    const EyeModel eye;
    const std::vector<PointData> none;
    EXPECT_FALSE(cal.fitEyeCentre(none));
    EXPECT_FALSE(cal.fitReflectionOffset(none));
    EXPECT_FALSE(cal.fitReflectionRadius(none));

    // A pupil centre and its minor-axis slope define one line, and the eye centre is where such
    // lines cross, so at least two lines of different slope are needed.
    const std::vector<PointData> one = modelPoints(eye, {{0.2, 0.1}});
    EXPECT_FALSE(cal.fitEyeCentre(one)) << "one line has no crossing";

    std::vector<PointData> parallel = modelPoints(eye, {{0.2, 0.1}, {-0.3, 0.05}});
    // Only the slopes are overwritten; the two pupil centres stay apart. Equal slopes then give
    // two distinct lines that never meet, whatever the slope is, and the two values tried here
    // reach the two different zero denominators.
    parallel[0].pss = parallel[1].pss = 1.0;
    EXPECT_FALSE(cal.fitEyeCentre(parallel)) << "parallel lines: q = 0";
    parallel[0].pss = parallel[1].pss = 0.0;
    EXPECT_FALSE(cal.fitEyeCentre(parallel)) << "horizontal lines: Sdd = 0";

    std::vector<PointData> round = modelPoints(eye, {{0.2, 0.1}, {-0.3, 0.05}, {0.1, -0.2}});
    // Two of the three samples become circular and drop out of the radius, which leaves one. That
    // is too few for the centre and reflection-radius fits but enough for the offset fit.
    round[0].pas = round[0].pal;
    round[1].pas = round[1].pal;
    EXPECT_FALSE(cal.fitEyeCentre(round)) << "only one sample left for the radius";
    EXPECT_FALSE(cal.fitReflectionRadius(round));
    EXPECT_TRUE(cal.fitReflectionOffset(round)) << "the offset fit needs one radius sample";
    EXPECT_EQ(cal.pc.mode_enabled, 0) << "failed fits leave the working copy";
}

// In the pupil-reflection fit a slope of exactly 0 stands for the vertical line
// x = pcx. Two samples fix the offset exactly: (-10, -25).
TEST(EyeballFits, ReflectionOffsetTakesSlopeZeroAsVertical)
{
    Harness h;
    Calibrator cal(h.context);
    PointData vertical;
    vertical.pcx = 100.0;
    vertical.pcy = 100.0;
    vertical.rpx = 90.0;
    vertical.rpy = 70.0;
    vertical.pss = 0.0;
    vertical.pas = 10.0;
    vertical.pal = 20.0;
    PointData diagonal = vertical;
    diagonal.rpx = 95.0;
    diagonal.rpy = 80.0;
    diagonal.pss = 1.0;
    // The offset is right when each reflection minus the offset lies on its pupil line. With (-10,
    // -25) the first gives (100, 95), on x = 100, and the second (105, 105), on the diagonal y = x
    // through (100, 100). Reading slope 0 as a horizontal line would give (-15, -30) instead.
    ASSERT_TRUE(cal.fitReflectionOffset(std::vector{vertical, diagonal}));
    EXPECT_NEAR(cal.pr.offx, -10.0, 1e-9);
    EXPECT_NEAR(cal.pr.offy, -25.0, 1e-9);
}

// Fills the history with `count` frames of an eye looking around at random (fixed
// seed), reflection sizes cycling so that one in nine lies strictly within one
// standard deviation of the mean in both directions.
void fillLookingAround(GazeEngine& gaze, const EyeModel& eye, int count, bool steady = false,
                       bool constantReflection = false)
{
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> coordinate(-0.4, 0.4);
    for (int i = 0; i < count; ++i) {
        double x = 0.21;
        double y = -0.13;
        if (!steady) {
            // Draws again until the gaze lies within a circle of radius 0.4 and off both axes;
            // (0.35, 0.3), for example, is rejected because 0.1225 + 0.09 exceeds 0.16. A gaze
            // exactly on an axis would give the model a zero or infinite slope.
            do {
                x = coordinate(random);
                y = coordinate(random);
            } while (x * x + y * y > 0.16 || x == 0.0 || y == 0.0);
        }
        // Widths run through 4, 5, 6 with each frame and heights through 3, 4, 5 with every third
        // one. Each has a standard deviation of about 0.82, so only width 5 with height 4 lies
        // strictly inside the band in both. Constant sizes have a deviation of 0, and nothing lies
        // strictly inside a band of no width.
        const double width = constantReflection ? 5.0 : 4.0 + i % 3;
        const double height = constantReflection ? 4.0 : 3.0 + (i / 3) % 3;
        OutputSample s = eye.sample(x, y, width, height);
        s.sequence = i;
        gaze.history.append(s);
    }
}

TEST(PassiveCalibration, FitsAllThreeModelsInOneStep)
{
    Harness h;
    const EyeModel eye;
    fillLookingAround(h.gaze, eye, 6000);
    Calibrator cal(h.context);
    const std::int64_t last = h.gaze.history.size() - 1;
    ASSERT_TRUE(cal.passiveStep(last));

    // Frames 1..5999 with width 5 and height 4: i % 3 == 1 and (i / 3) % 3 == 1.
    std::size_t expected = 0;
    // The two conditions together mean i % 9 == 4. The first such frame is 4 and the last 5998,
    // which makes 667 samples out of 6000 frames.
    for (int i = 1; i <= last; ++i) {
        expected += (i % 3 == 1 && (i / 3) % 3 == 1) ? 1 : 0;
    }
    EXPECT_EQ(cal.gatheredSamples().size(), expected);

    EXPECT_NEAR(h.live.imgProc().pc.ox, eye.cx, 1e-6);
    EXPECT_NEAR(h.live.imgProc().pc.oy, eye.cy, 1e-6);
    EXPECT_NEAR(h.live.imgProc().pc.radius, eye.radius, 1e-6);
    EXPECT_NEAR(h.live.imgProc().pr.offx, eye.offx, 1e-6);
    EXPECT_NEAR(h.live.imgProc().pr.pcl, eye.pcl(), 1e-6);
    EXPECT_NEAR(h.live.imgProc().rc.radius, eye.reflectionRadius, 1e-6);
    EXPECT_NEAR(h.live.imgProc().rc.ox, eye.cx, 1e-6);
    EXPECT_NEAR(h.live.imgProc().rc.offy, eye.offy, 1e-6);
    // The loop below takes pointers into this copy, so the three transforms come from one state of
    // the settings and stay valid throughout. The casts give the braced list a single element
    // type, which the range-for needs.
    const ImgProc_Parameter fitted = h.live.imgProc();
    for (const trans_param* t :
         {static_cast<const trans_param*>(&fitted.pc), static_cast<const trans_param*>(&fitted.pr),
          static_cast<const trans_param*>(&fitted.rc)}) {
        EXPECT_EQ(t->mode_enabled, 1);
        EXPECT_EQ(t->mode, 1);
    }
    // The step decides from the models already present in the live settings, so a repeated tick
    // with the same frames neither gathers nor fits again.
    EXPECT_FALSE(cal.passiveStep(last)) << "all three models exist: nothing to do";
}

TEST(PassiveCalibration, RefusesTooFewFramesOrTooLittleMovement)
{
    struct Row
    {
        int frames;
        bool steady;
        bool constantReflection;
        const char* why;
    };
    const Row rows[] = {
        {4000, false, false, "fewer than 5000 frames walked"},
        {6000, true, false, "the eye keeps looking at one point"},
        {6000, false, true, "reflection size never varies: sd 0 excludes every frame"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Each row gets a fresh harness, since a model left by one row would change what the next
        // passiveStep has to do.
        Harness h;
        fillLookingAround(h.gaze, EyeModel{}, row.frames, row.steady, row.constantReflection);
        Calibrator cal(h.context);
        EXPECT_FALSE(cal.passiveStep(h.gaze.history.size() - 1));
        // Radius and pcl still at 0 show that a refused step publishes nothing, so a later tick
        // with better data can still calibrate.
        EXPECT_EQ(h.live.imgProc().pc.radius, 0.0);
        EXPECT_EQ(h.live.imgProc().pr.pcl, 0.0);
    }
}

// Models loaded from the settings file for pc and pr, none for rc: the reflection-centre
// fit must measure from the loaded centre and offset.
TEST(PassiveCalibration, ReflectionCentreModelBuildsOnLoadedModels)
{
    Harness h;
    const EyeModel eye;
    fillLookingAround(h.gaze, eye, 6000);
    // The non-zero radius and pcl mark these two models as existing; rc keeps radius 0 and is the
    // only one left to fit. The working copies in the Calibrator have not been through a fit, so
    // the centre and offset must come from the live settings.
    h.live.update([&](LiveGroups& g) {
        g.imgProc.pc.ox = eye.cx;
        g.imgProc.pc.oy = eye.cy;
        g.imgProc.pc.radius = eye.radius;
        g.imgProc.pc.mode_enabled = 1;
        g.imgProc.pr.offx = eye.offx;
        g.imgProc.pr.offy = eye.offy;
        g.imgProc.pr.pcl = eye.pcl();
        g.imgProc.pr.mode_enabled = 1;
    });
    Calibrator cal(h.context);
    ASSERT_TRUE(cal.passiveStep(h.gaze.history.size() - 1));
    EXPECT_NEAR(h.live.imgProc().rc.radius, eye.reflectionRadius, 1e-6);
    // The comparison is exact on purpose: a refit would reproduce the radius only to within
    // rounding, so equality shows that the loaded value was left alone.
    EXPECT_EQ(h.live.imgProc().pc.radius, eye.radius) << "an existing model is not refitted";
}

TEST(PassiveCalibration, ResetClearsTheModelsButNotTheMap)
{
    Harness h;
    fillLookingAround(h.gaze, EyeModel{}, 6000);
    // Marks one cell of the target map, the depth of row 0, and one count of measured point data.
    // reset() must keep the first, which describes where the targets are, and clear the second,
    // which came from measurements.
    h.live.update([&](LiveGroups& g) {
        g.calibration.map[2] = 57.0;
        g.calibration.pd[3].num = 12;
    });
    Calibrator cal(h.context);
    ASSERT_TRUE(cal.passiveStep(h.gaze.history.size() - 1));
    cal.pointStats[3].add(h.gaze.history[10]);
    cal.currentPoint = 4;
    // Clears both sides, the live models and the Calibrator's working copies, statistics and
    // current row. Leaving either behind would let old results mix with the next calibration.
    cal.reset();
    EXPECT_EQ(h.live.imgProc().pc.radius, 0.0);
    EXPECT_EQ(h.live.imgProc().pr.pcl, 0.0);
    EXPECT_EQ(h.live.imgProc().rc.radius, 0.0);
    EXPECT_EQ(h.live.imgProc().pc.mode_enabled, 0);
    EXPECT_EQ(cal.pc.radius, 0.0);
    EXPECT_TRUE(cal.pointStats[3].empty());
    EXPECT_EQ(h.live.calibration().pd[3].num, 0);
    EXPECT_EQ(cal.currentPoint, 0);
    EXPECT_EQ(h.live.calibration().map[2], 57.0);
    // With the radii back at 0 the next tick calibrates again.
    EXPECT_TRUE(cal.passiveStep(h.gaze.history.size() - 1));
    EXPECT_NE(h.live.imgProc().rc.radius, 0.0);
}

// ---- Target calibration -----------------------------------------------------------

// Sets up map row k with a target at (ax, ay) degrees (objz 57) and stores a fixation of
// `frames` samples looking at it as that row's statistics.
void defineTarget(Harness& h, Calibrator& cal, const EyeModel& eye, int k, double ax, double ay,
                  int frames = 20)
{
    h.live.update([&](LiveGroups& g) {
        // Each map row takes five values: target x, y and depth, then the two angles. Row 1
        // therefore starts at map[5].
        double* row = &g.calibration.map[static_cast<std::size_t>(k * 5)];
        row[2] = 57.0;
        // Reads the depth in row[2], so that has to be set first. A target at 15 degrees and depth
        // 57 lies at tan(15) * 57, about 15.27.
        row[0] = std::tan(ax * 3.141592653589793 / 180.0) * row[2];
        row[1] = std::tan(ay * 3.141592653589793 / 180.0) * row[2];
        row[3] = ax;
        row[4] = ay;
    });
    double x = 0.0;
    double y = 0.0;
    // Converts the target's angles into the gaze position the eye model expects, so the samples
    // below really look at the target entered in the map.
    EyeModel::targetVector(ax, ay, x, y);
    SampleStats& stats = cal.pointStats[static_cast<std::size_t>(k)];
    // Clearing first makes a second call for the same row replace its fixation, not add to it.
    stats.clear();
    for (int i = 0; i < frames; ++i) {
        stats.add(eye.sample(x, y));
    }
    stats.finish();
}

// Puts exact models of all three methods into the live settings at level 1, the state the target
// fits start from. The centre and offset are repeated in rc because that model carries its own
// copies.
void loadEyeModels(Harness& h, const EyeModel& eye)
{
    h.live.update([&](LiveGroups& g) {
        g.imgProc.pc.ox = eye.cx;
        g.imgProc.pc.oy = eye.cy;
        g.imgProc.pc.radius = eye.radius;
        g.imgProc.pc.mode_enabled = 1;
        g.imgProc.pr.offx = eye.offx;
        g.imgProc.pr.offy = eye.offy;
        g.imgProc.pr.pcl = eye.pcl();
        g.imgProc.pr.mode_enabled = 1;
        g.imgProc.rc.ox = eye.cx;
        g.imgProc.rc.oy = eye.cy;
        g.imgProc.rc.offx = eye.offx;
        g.imgProc.rc.offy = eye.offy;
        g.imgProc.rc.radius = eye.reflectionRadius;
        g.imgProc.rc.mode_enabled = 1;
    });
}

// Simulates one noise-free frame of the eye looking at the given angles and runs it through a
// transform. A correct calibration returns the same angles, which makes this a round trip to
// compare against.
XY_double objectAngles(const trans_param& t, double ax, double ay, const EyeModel& eye)
{
    double x = 0.0;
    double y = 0.0;
    EyeModel::targetVector(ax, ay, x, y);
    const OutputSample s = eye.sample(x, y);
    return evaluateTransform(t, s.pupil, s.reflection, {-1.0, -1.0}).obj;
}

TEST(TargetCalibration, OneTargetRaisesEveryMethodToLevelTwo)
{
    Harness h;
    const EyeModel eye;
    loadEyeModels(h, eye);
    Calibrator cal(h.context);
    defineTarget(h, cal, eye, 0, 4.0, -2.0, 25);
    ASSERT_TRUE(cal.fitTargets());
    const ImgProc_Parameter fitted = h.live.imgProc();
    for (const trans_param* t :
         {static_cast<const trans_param*>(&fitted.pc), static_cast<const trans_param*>(&fitted.pr),
          static_cast<const trans_param*>(&fitted.rc)}) {
        // The level follows the data: 1 is an eye model alone, one target raises it to 2, two
        // targets to 3, and the four used in a later test to 4.
        EXPECT_EQ(t->mode_enabled, 2);
        EXPECT_EQ(t->mode, 2) << "IsAutoMode switches to object angles";
        // One target can fix only a shift, so the gain stays at 1 and the rotation at 0.
        EXPECT_EQ(t->exprate, 1.0);
        EXPECT_EQ(t->rotation_sin, 0.0);
        const XY_double o = objectAngles(*t, 4.0, -2.0, eye);
        EXPECT_NEAR(o.x, 4.0, 1e-6);
        EXPECT_NEAR(o.y, -2.0, 1e-6);
    }
    EXPECT_EQ(h.live.calibration().pd[0].num, 25);
    EXPECT_EQ(h.live.calibration().pd[0].objax, 4.0);
}

TEST(TargetCalibration, RowsWithoutDepthOrDataAreIgnored)
{
    Harness h;
    const EyeModel eye;
    loadEyeModels(h, eye);
    Calibrator cal(h.context);
    EXPECT_FALSE(cal.fitTargets()) << "no row has data";
    defineTarget(h, cal, eye, 2, 4.0, -2.0);
    // Data, but objz 0: not a target.
    h.live.update([](LiveGroups& g) { g.calibration.map[2 * 5 + 2] = 0.0; });
    EXPECT_FALSE(cal.fitTargets());
    EXPECT_EQ(h.live.imgProc().pc.mode_enabled, 1);
    // A row that is passed over also publishes no point data, although its statistics are still
    // held by the Calibrator.
    EXPECT_EQ(h.live.calibration().pd[2].num, 0);
}

TEST(TargetCalibration, ThreeTargetsRefitTheEyeballAndFitTheMatrix)
{
    Harness h;
    const EyeModel eye;
    loadEyeModels(h, eye);
    // A poor passive model that the target data corrects.
    h.live.update([](LiveGroups& g) { g.imgProc.pc.ox += 7.0; });
    Calibrator cal(h.context);
    // No target exactly on an axis: the model's minor-axis slope would be infinite.
    defineTarget(h, cal, eye, 0, 1.0, 0.5);
    defineTarget(h, cal, eye, 1, 15.0, 1.0);
    // Row 2 is left out, so the fit has to gather its targets from wherever the map has data and
    // cannot stop at the first gap.
    defineTarget(h, cal, eye, 3, -1.0, 12.0);
    defineTarget(h, cal, eye, 4, -12.0, -10.0);
    ASSERT_TRUE(cal.fitTargets());
    EXPECT_NEAR(h.live.imgProc().pc.ox, eye.cx, 1e-6);
    const ImgProc_Parameter fitted = h.live.imgProc();
    for (const trans_param* t :
         {static_cast<const trans_param*>(&fitted.pc), static_cast<const trans_param*>(&fitted.pr),
          static_cast<const trans_param*>(&fitted.rc)}) {
        EXPECT_EQ(t->mode_enabled, 4);
        // (6, -4) is none of the targets, so this checks the fitted matrix between them and not
        // merely that it reproduces its own input.
        const XY_double o = objectAngles(*t, 6.0, -4.0, eye);
        EXPECT_NEAR(o.x, 6.0, 1e-6) << "a direction between the targets";
        EXPECT_NEAR(o.y, -4.0, 1e-6);
    }
}

TEST(TargetCalibration, AMethodWhoseFitFailsKeepsItsLiveTransform)
{
    Harness h;
    const EyeModel eye;
    loadEyeModels(h, eye);
    h.live.update([](LiveGroups& g) {
        // The marker offx is written after clear(), so clearing cannot wipe it. If it is still 1.5
        // at the end, the failed method's working copy was not published.
        g.imgProc.pr.clear(); // no pupil-reflection model: its object fit must fail
        g.imgProc.pr.offx = 1.5;
    });
    Calibrator cal(h.context);
    defineTarget(h, cal, eye, 0, 4.0, -2.0);
    defineTarget(h, cal, eye, 1, -6.0, 3.0);
    // One method failing does not fail the call: the others are still published, here at level 3
    // for two targets.
    ASSERT_TRUE(cal.fitTargets());
    EXPECT_EQ(h.live.imgProc().pc.mode_enabled, 3);
    EXPECT_EQ(h.live.imgProc().pr.mode_enabled, 0);
    EXPECT_EQ(h.live.imgProc().pr.offx, 1.5);
}

// Plays the user's part in the calibration dialog: it chooses a row and then accepts or cancels.
// It keeps a reference to the harness and is handed over by pointer, so it must outlive the calls
// that may open it.
class ScriptedDialog final : public CalibrationDialog
{
public:
    explicit ScriptedDialog(Harness& harness, int chosenRow, bool ok)
        : h(harness), row(chosenRow), accept(ok)
    {
    }
    int exec(Calibrator& calibrator) override
    {
        // Recording the selection size here proves that the frames were gathered before the dialog
        // opened.
        h.events.push_back("dialog " + std::to_string(calibrator.selection.size()));
        // The row has to be set before acceptSelection(), which stores the selection under
        // currentPoint and then moves that on. It is also set before a cancel, so the test can see
        // that the choice survives.
        calibrator.currentPoint = row;
        if (!accept) {
            return 0;
        }
        calibrator.acceptSelection();
        return 1;
    }

private:
    Harness& h;
    int row;
    bool accept;
};

TEST(TargetCalibration, ClickedFixationPausesGathersAndResumes)
{
    Harness h;
    const EyeModel eye;
    loadEyeModels(h, eye);
    double x = 0.0;
    double y = 0.0;
    EyeModel::targetVector(3.0, 2.0, x, y);
    // Frames 0 to 9 look elsewhere and 10 to 39 look at the target. The selection 8 to 39 includes
    // both ends, 39 - 8 + 1 = 32 frames, and its two stray frames give the pupil position a spread
    // for the deviation check below.
    for (int i = 0; i < 40; ++i) {
        OutputSample s = eye.sample(i < 10 ? 0.3 : x, i < 10 ? 0.2 : y);
        s.sequence = i;
        h.gaze.history.append(s);
    }
    h.live.update([&](LiveGroups& g) {
        g.calibration.map[0 * 5 + 2] = 57.0;
        g.calibration.map[0 * 5 + 3] = 3.0;
        g.calibration.map[0 * 5 + 4] = 2.0;
    });
    Calibrator cal(h.context);
    ScriptedDialog dialog(h, 0, true);
    cal.setDialog(&dialog);

    // An empty range is refused before anything is paused, which the empty event list confirms.
    EXPECT_EQ(cal.calibrateFixation(20, 20), 0) << "start must precede end";
    EXPECT_TRUE(h.events.empty());

    EXPECT_EQ(cal.calibrateFixation(8, 39), 1);
    const std::vector<std::string> expected = {"pause", "dialog 32", "console 1\n", "resume"};
    // The order matters: the pause comes before the dialog, the console line with the next row is
    // written by the accept inside it, and the resume comes last.
    EXPECT_EQ(h.events, expected);
    EXPECT_EQ(cal.selectionStats.channels[SampleStats::PupilX].n, 32.0);
    EXPECT_GT(cal.selectionStats.channels[SampleStats::PupilX].sd, 1.0) << "finished";
    EXPECT_EQ(cal.pointStats[0].channels[SampleStats::PupilX].n, 32.0);
    EXPECT_EQ(h.live.imgProc().pc.mode_enabled, 2);
    EXPECT_EQ(cal.currentPoint, 1);

    // Cancel stores nothing and keeps the row chosen in the dialog.
    h.events.clear();
    ScriptedDialog cancel(h, 5, false);
    cal.setDialog(&cancel);
    EXPECT_EQ(cal.calibrateFixation(10, 20), 0);
    EXPECT_TRUE(cal.pointStats[5].empty());
    EXPECT_EQ(cal.currentPoint, 5);
    // Cancelling must also end with a resume, or the pause made before the dialog would remain in
    // force.
    EXPECT_EQ(h.events.back(), "resume");
}

TEST(TargetCalibration, NextRowIsTheNextEmptyOneCyclically)
{
    struct Row
    {
        std::vector<int> filled; // rows with data before the accept
        int current;
        int next;
        const char* why;
    };
    const Row rows[] = {
        {{}, 0, 1, "first accept moves on to row 1"},
        {{0, 1, 2, 6}, 5, 7, "skips rows that have data"},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 8, 0, "every row full: back to 0"},
        {{1, 2, 3, 4, 5, 6, 7}, 8, 0, "wraps from 8 to the empty row 0"},
    };
    // The accepted row counts as filled before the search, which starts at the row after it and
    // wraps from 8 to 0. In the second case row 5 has just been filled and 6 has data, so 7 is
    // next; in the third the accept fills the last of the nine rows, and the search falls back to
    // 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        Harness h;
        // No eye model is loaded here, so storing the selection and moving to the next row must
        // not depend on a successful fit.
        Calibrator cal(h.context);
        OutputSample s = EyeModel{}.sample(0.1, 0.1);
        for (int k : row.filled) {
            cal.pointStats[static_cast<std::size_t>(k)].add(s);
        }
        cal.selectionStats.add(s);
        cal.currentPoint = row.current;
        cal.acceptSelection();
        EXPECT_EQ(cal.currentPoint, row.next);
        EXPECT_EQ(h.events.back(), "console " + std::to_string(row.next) + "\n");
        EXPECT_FALSE(cal.pointStats[static_cast<std::size_t>(row.current)].empty());
    }
}

} // namespace
} // namespace ocu
