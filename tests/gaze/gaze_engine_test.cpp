// SPDX-License-Identifier: GPL-3.0-or-later
// GazeEngine::processFrame: copies, output selection with the pixel flip, the filter
// reset and the two noise filters; the Output menu operations.
#include "gaze/gaze_engine.h"

#include "imaging/frame_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ocu {
namespace {

// A frame of 640 x 480 with a pupil at (x, y) and a reflection 10 pixels to its right.
void fillFrame(FrameRecord& rec, double x, double y, double majorAxis = 20.0,
               double openRatio = 90.0)
{
    // Start from an empty ellipse because the tests reuse one record for many frames; a field set
    // by an earlier frame would otherwise carry over. The reflection is reset for the same reason.
    rec.pupil = PupilEllipse{};
    rec.pupil.centerX = x;
    rec.pupil.centerY = y;
    // A missing pupil is a default PupilEllipse in these tests, so a positive extent is part of
    // what makes this frame count as having one.
    rec.pupil.extentX = 2.0 * majorAxis;
    rec.pupil.majorAxis = majorAxis;
    rec.pupil.minorAxis = majorAxis * 0.8;
    rec.reflection = ReflectionSpot{};
    rec.reflection.centerX = x + 10.0;
    rec.reflection.centerY = y + 5.0;
    rec.reflection.width = 4.0;
    rec.reflection.height = 3.0;
    rec.eyeOpenRatio = openRatio;
    rec.image.width = 640;
    rec.image.height = 480;
}

// Fixture that plays the camera: a test edits rec, and process() stamps it and hands it to the
// engine. The engine keeps its filter rings and history from frame to frame within a test, while
// gtest builds a new fixture for the next test, so no filter state crosses between tests.
class GazeEngineTest : public ::testing::Test
{
protected:
    // A small history: these tests feed a few hundred frames.
    GazeEngine engine{4};
    // Output and imgProc settings made here persist over later frames, since fillFrame touches
    // just the pupil, reflection, open ratio and image size.
    FrameRecord rec;
    std::int64_t sequence = 0;

    // Returns a reference to engine.latest, not a copy. A later call overwrites what an earlier
    // reference shows, so check or copy the values before processing the next frame.
    const OutputSample& process()
    {
        rec.image.sequence = sequence;
        // Frames are 2 ms apart starting at 1 s, so sequence 1 is stamped 1'002'000'000.
        rec.image.cameraTime = 1'000'000'000 + sequence * 2'000'000;
        // The record and the engine must get the same number, so the increment comes after both
        // uses. Numbers run from 0 without gaps, which lets a test look up a frame in the history
        // by its sequence.
        engine.processFrame(rec, sequence++);
        return engine.latest;
    }
    // Feeds raw pixel x values (y fixed) in pixel mode without flip.
    std::vector<double> feedX(const std::vector<double>& xs)
    {
        // Collects plain doubles because the sample behind process() is overwritten by the next
        // frame.
        std::vector<double> out;
        for (double x : xs) {
            fillFrame(rec, x, 100.0);
            out.push_back(process().outX);
        }
        return out;
    }
    // Sets both filter lengths, so the requested length holds whichever filter nrMode selects.
    // With both flips at exactly 1.0 the raw output equals the pupil centre, and expected values
    // can be written directly from the input.
    void pixelsUnflipped(std::int32_t nrMode, std::int32_t length)
    {
        rec.output.Flip = {1.0, 1.0};
        rec.output.nr_mode = nrMode;
        rec.output.mv_num = length;
        rec.output.me_num = length;
    }
};

TEST_F(GazeEngineTest, PixelOutputMirrorsUnderTheDefaultFlip)
{
    fillFrame(rec, 100.0, 50.0);
    const OutputSample& s = process();
    EXPECT_EQ(s.outMode, 0);
    // Mirroring subtracts from the image size: 640 - 100 = 540, and below 480 - 50 = 430.
    EXPECT_EQ(s.outX, 540.0);
    EXPECT_EQ(s.outY, 430.0);

    rec.pupil = PupilEllipse{};
    const OutputSample& none = process();
    EXPECT_EQ(none.outX, 640.0) << "no pupil: the mirrored zero position";
    EXPECT_EQ(none.outY, 480.0);

    fillFrame(rec, 100.0, 50.0);
    rec.output.Flip = {1.0, -1.0};
    const OutputSample& half = process();
    EXPECT_EQ(half.outX, 100.0) << "only an exact 1.0 leaves an axis unmirrored";
    EXPECT_EQ(half.outY, 430.0);

    rec.output.Flip = {1.0, 1.0};
    rec.output.method = gaze_method::ReflectionCenter;
    const OutputSample& reflection = process();
    EXPECT_EQ(reflection.outX, 110.0) << "method 2 outputs the reflection centre";
    EXPECT_EQ(reflection.outY, 55.0);
}

TEST_F(GazeEngineTest, SampleCopiesTheFrameAndIsAppendedAtItsSequence)
{
    fillFrame(rec, 320.0, 200.0, 22.0, 75.0);
    rec.image.cameraFrameId = 77;
    rec.image.hostTicks = 123456;
    rec.imgProc.pc.ox = 300.0;
    rec.imgProc.pc.oy = 210.0;
    rec.imgProc.pc.radius = 100.0;
    rec.imgProc.pc.mode_enabled = 1;
    // The first frame takes sequence 0, so the sample checked below is the second one, with
    // sequence 1 and history index 1.
    process();
    const OutputSample& s = process();
    EXPECT_EQ(s.sequence, 1);
    EXPECT_EQ(s.cameraFrameId, 77);
    EXPECT_EQ(s.hostTicks, 123456);
    EXPECT_EQ(s.cameraTime, 1'002'000'000);
    EXPECT_EQ(s.imageWidth, 640.0);
    EXPECT_EQ(s.imageHeight, 480.0);
    EXPECT_EQ(s.eyeOpenRatio, 75.0);
    EXPECT_EQ(s.outPupil, 22.0);
    EXPECT_EQ(s.method, gaze_method::PupilReflection);
    EXPECT_EQ(s.pc.radius, 100.0);
    // Offset from the model centre divided by its radius: (320 - 300) / 100 = 0.2.
    EXPECT_DOUBLE_EQ(s.pcGaze.vec[0], 0.2);
    EXPECT_EQ(s.prGaze.vec[0], 0.0) << "pr has no model: nothing";
    ASSERT_EQ(engine.history.size(), 2);
    EXPECT_EQ(engine.history[1].sequence, 1);
    EXPECT_EQ(engine.history[1].outX, s.outX);
    EXPECT_EQ(engine.history[0].sequence, 0);
}

// Which transform and which unit: the method picks the transform, that transform's
// own mode picks the unit.
TEST_F(GazeEngineTest, OutputFollowsTheMethodsTransformMode)
{
    // The pupil lies 30 pixels right of the pc centre, and the reflection 10 pixels right of the
    // pupil and 40 right of the rc centre. No method sees a zero x offset, which the non-zero
    // check at the end of the loop relies on.
    fillFrame(rec, 330.0, 180.0);
    rec.output.Flip = {1.0, 1.0};
    ImgProc_Parameter& ip = rec.imgProc;
    ip.pc.ox = 300.0;
    ip.pc.oy = 200.0;
    ip.pc.radius = 100.0;
    ip.pc.mode_enabled = 2;
    ip.pc.exprate = 1.0;
    ip.pc.offset_ax = 1.0;
    ip.pr.pcl = 80.0;
    ip.pr.mode_enabled = 1;
    ip.rc.radius = 40.0;
    ip.rc.ox = 300.0;
    ip.rc.oy = 200.0;
    ip.rc.mode_enabled = 1;

    struct Row
    {
        std::int32_t method;
        std::int32_t pcMode, prMode, rcMode;
        std::int32_t outMode;
        const char* why;
    };
    // The modes of the transforms not selected act as decoys: in the third row pc asks for unit 2,
    // yet the output must carry unit 1 from pr.
    const Row rows[] = {
        {0, 1, 0, 0, 1, "pc camera angles"},
        {0, 2, 1, 1, 2, "pc object angles"},
        {1, 2, 1, 0, 1, "pr uses its own mode, not pc's"},
        {2, 0, 0, 1, 1, "rc camera angles"},
        {0, 3, 0, 0, 0, "mode 3 (hand-edited file): zero output, unit 0"},
        {7, 1, 1, 1, 0, "unknown method: zero output, unit 0"},
    };
    // From one row to the next the method or the output unit differs, so the filters restart and
    // no value of an earlier row can mix into the result.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        rec.output.method = row.method;
        ip.pc.mode = row.pcMode;
        ip.pr.mode = row.prMode;
        ip.rc.mode = row.rcMode;
        const OutputSample& s = process();
        EXPECT_EQ(s.outMode, row.outMode);
        // Method 7 also ends up pointing at rcGaze, but the pointer is not read then: the guards
        // below leave the expected x and y at zero.
        const MethodGaze* g = row.method == 0 ? &s.pcGaze : row.method == 1 ? &s.prGaze : &s.rcGaze;
        double x = 0.0;
        double y = 0.0;
        if (row.method <= 2 && row.outMode == 1) {
            x = g->cam.x;
            y = g->cam.y;
        } else if (row.method <= 2 && row.outMode == 2) {
            x = g->obj.x;
            y = g->obj.y;
        }
        EXPECT_EQ(s.outX, x);
        EXPECT_EQ(s.outY, y);
        // Without this check a transform that produced nothing would pass, as zero would equal
        // zero.
        if (row.outMode != 0) {
            EXPECT_NE(s.outX, 0.0);
        }
    }
}

// The average needs a full window: until ten values are held the newest value passes through
// unchanged. Frame 9 is the first averaged one, over frames 0 to 9: 459 / 10 = 45.9.
TEST_F(GazeEngineTest, MovingAverageOverTenStartsWithTheNewestValue)
{
    pixelsUnflipped(noise_reduction::MovingAverage, 10);
    std::vector<double> xs;
    for (int i = 0; i < 300; ++i) {
        xs.push_back(10.0 * i + (i % 3)); // values that a wrong window would misaverage
    }
    const std::vector<double> out = feedX(xs);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out[i], xs[i]) << "frame " << i << ": fewer than ten values held";
    }
    // Covers the first full windows, windows on both sides of the point where new values overwrite
    // the oldest slots, and the last frame.
    for (int i : {9, 10, 255, 256, 257, 299}) {
        double sum = 0.0;
        for (int k = i - 9; k <= i; ++k) {
            sum += xs[k];
        }
        EXPECT_NEAR(out[i], sum / 10.0, 1e-9) << "frame " << i << " (the ring wraps at 256)";
    }
}

TEST_F(GazeEngineTest, MedianTakesTheUpperMiddleAndAveragesTheOpenRatio)
{
    pixelsUnflipped(noise_reduction::Median, 11);
    // Sorted, these run from 0 to 100 in steps of 10, so index 11 / 2 = 5 holds 50. The tenth
    // value is 100 and the last is 0, so passing the newest value through gives a different result
    // from the median.
    const std::vector<double> eleven = {50, 10, 90, 30, 70, 20, 80, 40, 60, 100, 0};
    std::vector<double> out = feedX(eleven);
    EXPECT_EQ(out[9], 100.0) << "ten values held: the newest";
    EXPECT_EQ(out[10], 50.0) << "sixth smallest of eleven";

    // Even length: the third smallest of four.
    GazeEngine second{1};
    FrameRecord r;
    r.output.Flip = {1.0, 1.0};
    r.output.nr_mode = noise_reduction::Median;
    r.output.me_num = 4;
    const double fours[] = {40, 10, 30, 20};
    const double ratios[] = {60, 70, 80, 100};
    for (int i = 0; i < 4; ++i) {
        // The x values sort to 10, 20, 30, 40 and index 4 / 2 = 2 gives 30, where averaging the
        // two middle values would give 25. The axes 10 to 13 give 12 by the same rule. The ratios
        // average to 310 / 4 = 77.5.
        fillFrame(r, fours[i], 100.0, 10.0 + i, ratios[i]);
        second.processFrame(r, i);
    }
    EXPECT_EQ(second.latest.outX, 30.0);
    EXPECT_EQ(second.latest.outPupil, 12.0) << "pupil is median-filtered too";
    EXPECT_EQ(second.latest.outOpenRatio, 77.5) << "eye-open ratio: mean, not median (80)";
}

TEST_F(GazeEngineTest, UnitOrMethodChangeRestartsTheFilters)
{
    pixelsUnflipped(noise_reduction::MovingAverage, 10);
    rec.output.method = gaze_method::PupilCenter;
    rec.imgProc.pc.ox = 300.0;
    rec.imgProc.pc.oy = 200.0;
    rec.imgProc.pc.radius = 100.0;
    rec.imgProc.pc.mode_enabled = 1;

    // First frame ever: method 0 matches the starting lastMethod, nothing to reset;
    // the value is the raw one because the rings are empty.
    fillFrame(rec, 350.0, 200.0);
    EXPECT_EQ(process().outX, 350.0);
    // Fills the rings past the window of ten with pixel values, so the averaging is active when
    // the unit changes. Without a restart the first angle would be averaged with values around
    // 365.
    for (int i = 0; i < 20; ++i) {
        fillFrame(rec, 350.0 + i, 200.0);
        process();
    }
    rec.imgProc.pc.mode = 1; // pixels -> camera angles
    fillFrame(rec, 330.0, 180.0);
    const OutputSample& s = process();
    EXPECT_EQ(s.outMode, 1);
    EXPECT_EQ(s.outX, s.pcGaze.cam.x) << "no pixel value may be averaged into an angle";
    EXPECT_EQ(engine.filters[0].count, 1);

    // pr is set to camera angles as well, so the unit stays 1 and the method is the sole
    // difference from the previous frame.
    rec.output.method = gaze_method::PupilReflection;
    rec.imgProc.pr.mode = 1;
    rec.imgProc.pr.pcl = 80.0;
    rec.imgProc.pr.mode_enabled = 1;
    const OutputSample& t = process();
    EXPECT_EQ(t.outX, t.prGaze.cam.x) << "method change restarts the rings";
    EXPECT_EQ(engine.lastMethod, 1);
    EXPECT_EQ(engine.lastOutMode, 1);
}

TEST(FilterRing, EdgeCasesOfBothFilters)
{
    FilterRing ring;
    EXPECT_EQ(ring.movingAverage(10), 0.0) << "empty";
    EXPECT_EQ(ring.median(10), 0.0) << "empty";
    ring.add(3.0);
    ring.add(5.0);
    EXPECT_EQ(ring.movingAverage(0), 0.0) << "length 0";
    EXPECT_EQ(ring.median(-1), 0.0) << "negative length";
    EXPECT_EQ(ring.movingAverage(2), 4.0);
    // Length 1 looks at the newest value alone, so the older 3.0 plays no part.
    EXPECT_EQ(ring.median(1), 5.0);

    // Lengths beyond the ring are capped at 256 for both filters; uncapped, the moving
    // average would never have enough values and would stay unfiltered.
    for (int i = 0; i < 300; ++i) {
        ring.add(i % 2 == 0 ? 0.0 : 2.0);
    }
    EXPECT_EQ(ring.count, 256);
    // The 256 values still held are 128 zeros and 128 twos, so the mean is 1.0. Sorted, index 128
    // is the first of the twos, hence the median of 2.0 below.
    EXPECT_EQ(ring.movingAverage(1000), 1.0);
    EXPECT_EQ(ring.median(1000), 2.0);

    // A NaN in the window must not break the sort (a plain < is no strict weak order
    // with NaN); it sorts last.
    FilterRing withNan;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {4.0, nan, 1.0, nan, 3.0, 2.0, 5.0}) {
        withNan.add(v);
    }
    // Sorted as 1, 2, 3, 4, 5, NaN, NaN; index 7 / 2 = 3 gives 4. The NaNs still count towards the
    // length, otherwise the result would be 3.
    EXPECT_EQ(withNan.median(7), 4.0);

    // Clearing also zeroes the stored values, not just the count and the write position.
    ring.clear();
    EXPECT_EQ(ring.count, 0);
    EXPECT_EQ(ring.index, 0);
    EXPECT_EQ(ring.values[5], 0.0);
}

struct LiveFixture
{
    LiveSettings live;
};

TEST(OutputMenu, AutoTogglesAndSetsModesFromTheLevels)
{
    LiveFixture f;
    f.live.update([&](LiveGroups& g) {
        // Auto starts off explicitly because setAutoOutput toggles: the first call must be the one
        // that switches it on and picks the modes.
        g.output.IsAutoMode = false;
        g.imgProc.pc.mode_enabled = 4;
        g.imgProc.pr.mode_enabled = 1;
        g.imgProc.rc.mode_enabled = 0;
    });
    GazeEngine::setAutoOutput(f.live);
    EXPECT_TRUE(f.live.output().IsAutoMode);
    EXPECT_EQ(f.live.imgProc().pc.mode, 2) << "three-target level: object angles";
    EXPECT_EQ(f.live.imgProc().pr.mode, 1);
    EXPECT_EQ(f.live.imgProc().rc.mode, 0);
    GazeEngine::setAutoOutput(f.live);
    EXPECT_FALSE(f.live.output().IsAutoMode);
    EXPECT_EQ(f.live.imgProc().pc.mode, 2) << "switching Auto off keeps the modes";
}

TEST(OutputMenu, UnitSelectionOnlyWhereTheLevelAllowsIt)
{
    struct Row
    {
        std::int32_t unit;
        std::int32_t pc, pr, rc;
        const char* why;
    };
    // Levels: pc 2, pr 1, rc 0; every mode starts at 0 except where a row says.
    const Row rows[] = {
        {1, 1, 1, 0, "camera angles where a model exists"},
        {2, 2, 0, 0, "object angles only at level 2 and above"},
        {0, 0, 0, 0, "pixels everywhere"},
        {5, 0, 0, 0, "unknown unit changes nothing"},
    };
    // A new LiveFixture per row keeps a mode chosen by one row from hiding a refused change in the
    // next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        LiveFixture f;
        f.live.update([&](LiveGroups& g) {
            g.imgProc.pc.mode_enabled = 2;
            g.imgProc.pr.mode_enabled = 1;
        });
        // A transform whose level is too low keeps its mode instead of falling back to a lower
        // unit: for unit 2, pr at level 1 stays at 0 and does not become 1.
        GazeEngine::selectOutputUnit(f.live, row.unit);
        EXPECT_EQ(f.live.imgProc().pc.mode, row.pc);
        EXPECT_EQ(f.live.imgProc().pr.mode, row.pr);
        EXPECT_EQ(f.live.imgProc().rc.mode, row.rc);
    }
}

// Follows the menu choice through to the output: Auto turns level 4 into mode 2 in the live
// settings, the record receives those settings, and the engine then outputs object angles.
TEST_F(GazeEngineTest, AutoAfterThreeTargetsOutputsObjectAngles)
{
    LiveFixture f;
    f.live.update([&](LiveGroups& g) {
        g.output.IsAutoMode = false;
        g.output.method = gaze_method::PupilCenter;
        g.imgProc.pc.ox = 300.0;
        g.imgProc.pc.oy = 200.0;
        g.imgProc.pc.radius = 100.0;
        g.imgProc.pc.mode_enabled = 4;
        // An identity matrix, which reads the same by rows or by columns.
        g.imgProc.pc.tr = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    });
    GazeEngine::setAutoOutput(f.live);
    // Copy after setAutoOutput, since the engine works from the settings in the record; an earlier
    // copy would still hold the old mode.
    rec.imgProc = f.live.imgProc();
    rec.output = f.live.output();
    fillFrame(rec, 330.0, 180.0);
    const OutputSample& s = process();
    EXPECT_EQ(s.outMode, 2);
    // Flip is not set to 1.0 in this test, yet the angle must come out exactly as the transform
    // computed it: the mirroring at the image size belongs to pixel output.
    EXPECT_EQ(s.outX, s.pcGaze.obj.x);
    EXPECT_NE(s.outX, 0.0);
}

} // namespace
} // namespace ocu
