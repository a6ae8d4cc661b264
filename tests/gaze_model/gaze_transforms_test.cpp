// SPDX-License-Identifier: GPL-3.0-or-later
// The three gaze transforms: failure conditions, eye vectors, angles, object maps and
// the fixed evaluation order.
#include "gaze_model/gaze_transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ocu {
namespace {

// Degrees per radian, for turning the atan2 results expected below into the degrees the transforms
// report.
constexpr double kDeg = 180.0 / 3.141592653589793;

// Only the centre varies, because the eye vectors expected below are worked out from it alone. The
// nonzero extents set this pupil apart from a default PupilEllipse, which the tests pass as "no
// pupil found".
PupilEllipse pupilAt(double x, double y)
{
    PupilEllipse p;
    p.centerX = x;
    p.centerY = y;
    p.extentX = 40.0;
    p.extentY = 30.0;
    p.majorAxis = 20.0;
    p.minorAxis = 15.0;
    return p;
}

ReflectionSpot reflectionAt(double x, double y)
{
    ReflectionSpot r;
    r.centerX = x;
    r.centerY = y;
    r.width = 4.0;
    r.height = 4.0;
    return r;
}

// With a radius of 100 the pupil's offset from (300, 200) reads directly as hundredths: a centre
// at x = 330 gives 0.3. Level 1 means camera angles without an object map.
pc_param fittedPc()
{
    pc_param t;
    t.ox = 300.0;
    t.oy = 200.0;
    t.radius = 100.0;
    t.mode_enabled = 1;
    return t;
}

// The two offsets differ in sign and size, so swapping them or subtracting instead of adding
// changes the result. No eyeball centre is needed: the vector comes from pupil minus reflection.
pr_param fittedPr()
{
    pr_param t;
    t.offx = 5.0;
    t.offy = -3.0;
    t.pcl = 80.0;
    t.mode_enabled = 1;
    return t;
}

rc_param fittedRc()
{
    rc_param t;
    t.ox = 300.0;
    t.oy = 200.0;
    t.radius = 40.0;
    t.offx = 5.0;
    t.offy = -3.0;
    t.mode_enabled = 1;
    return t;
}

// Which inputs each method needs: a fault here makes a method report gaze from a
// frame that lacks its measurement (or refuse one that has it).
TEST(GazeTransforms, EachMethodFailsWithoutItsInputs)
{
    struct Row
    {
        const char* why;
        bool pupil;
        bool reflection;
        bool zeroRadius;
        bool pcOk, prOk, rcOk;
    };
    // The last row supplies both measurements, so its failures can come only from the zero
    // divisor.
    const Row rows[] = {
        {"pupil and reflection: all three", true, true, false, true, true, true},
        {"no pupil: all three fail", false, true, false, false, false, false},
        {"no reflection: only pupil centre", true, false, false, true, false, false},
        {"nothing detected", false, false, false, false, false, false},
        {"radius / pcl zero: every method fails", true, true, true, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const PupilEllipse pupil = row.pupil ? pupilAt(320.0, 210.0) : PupilEllipse{};
        const ReflectionSpot reflection =
            row.reflection ? reflectionAt(330.0, 215.0) : ReflectionSpot{};
        pc_param pc = fittedPc();
        pr_param pr = fittedPr();
        rc_param rc = fittedRc();
        if (row.zeroRadius) {
            pc.radius = 0.0;
            pr.pcl = 0.0;
            rc.radius = 0.0;
        }
        // A marker that none of the fixtures produces, so a partial write before a failure would
        // show.
        const Vec3 untouched = {7.0, 8.0, 9.0};
        Vec3 v = untouched;
        EXPECT_EQ(pc.eyeVector(pupil, reflection, v), row.pcOk);
        if (!row.pcOk) {
            EXPECT_EQ(v, untouched) << "a failing eyeVector leaves v as it was";
        }
        // The previous call may have succeeded and overwritten v, so the marker is put back before
        // each method.
        v = untouched;
        EXPECT_EQ(pr.eyeVector(pupil, reflection, v), row.prOk);
        if (!row.prOk) {
            EXPECT_EQ(v, untouched);
        }
        v = untouched;
        EXPECT_EQ(rc.eyeVector(pupil, reflection, v), row.rcOk);
        if (!row.rcOk) {
            EXPECT_EQ(v, untouched);
        }
    }
}

TEST(GazeTransforms, NanRadiusCountsAsNonzero)
{
    pc_param pc = fittedPc();
    // NaN compares unequal to zero, so it passes a check for exactly zero. Only the return value
    // is tested; the components would be NaN too.
    pc.radius = std::numeric_limits<double>::quiet_NaN();
    Vec3 v{};
    EXPECT_TRUE(pc.eyeVector(pupilAt(320.0, 210.0), ReflectionSpot{}, v));
}

// The formulas of the three methods on an off-centre fixture, so that a swapped axis,
// a wrong sign on the offset or the wrong centre shows.
TEST(GazeTransforms, EyeVectorsFollowEachMethodsModel)
{
    const PupilEllipse pupil = pupilAt(330.0, 180.0); // 30 right, 20 up of centre
    // Chosen so that a wrong offset sign shows: the pupil-minus-reflection x would be 16 / 80
    // instead of 26 / 80, and the reflection-centre x 14 / 40 instead of 4 / 40.
    const ReflectionSpot reflection = reflectionAt(309.0, 191.0);
    Vec3 v{};

    ASSERT_TRUE(fittedPc().eyeVector(pupil, reflection, v));
    EXPECT_DOUBLE_EQ(v[0], 0.3);
    EXPECT_DOUBLE_EQ(v[1], -0.2);
    // z completes x and y to a unit vector, here sqrt(0.87), with the positive root.
    EXPECT_DOUBLE_EQ(v[2], std::sqrt(1.0 - 0.09 - 0.04));

    // (330 - 309 + 5) / 80, (180 - 191 - 3) / 80
    ASSERT_TRUE(fittedPr().eyeVector(pupil, reflection, v));
    EXPECT_DOUBLE_EQ(v[0], 26.0 / 80.0);
    EXPECT_DOUBLE_EQ(v[1], -14.0 / 80.0);

    // (309 - 5 - 300) / 40, (191 + 3 - 200) / 40
    ASSERT_TRUE(fittedRc().eyeVector(pupil, reflection, v));
    EXPECT_DOUBLE_EQ(v[0], 4.0 / 40.0);
    EXPECT_DOUBLE_EQ(v[1], -6.0 / 40.0);
}

TEST(GazeTransforms, StoredPointGivesTheSameVectorAndFailsOnlyForZeroRadius)
{
    PointData point;
    point.pcx = 330.0;
    point.pcy = 180.0;
    point.rpx = 309.0;
    point.rpy = 191.0;
    // Both routes get the same coordinates, once as a frame's measurements and once as a stored
    // point.
    const PupilEllipse pupil = pupilAt(point.pcx, point.pcy);
    const ReflectionSpot reflection = reflectionAt(point.rpx, point.rpy);

    const pc_param pc = fittedPc();
    const pr_param pr = fittedPr();
    const rc_param rc = fittedRc();
    const trans_param* transforms[] = {&pc, &pr, &rc};
    for (const trans_param* t : transforms) {
        Vec3 fromFrame{};
        Vec3 fromPoint{};
        ASSERT_TRUE(t->eyeVector(pupil, reflection, fromFrame));
        ASSERT_TRUE(t->eyeVectorFromPoint(point, fromPoint));
        // Compared exactly, without a tolerance: the two routes must do the same arithmetic, or a
        // calibration from stored points would differ from the live evaluation.
        EXPECT_EQ(fromFrame, fromPoint);
    }

    // A stored point has no "found" flags: only the radius can make it fail.
    PointData zeros;
    Vec3 v{};
    EXPECT_TRUE(pc.eyeVectorFromPoint(zeros, v));
    EXPECT_TRUE(pr.eyeVectorFromPoint(zeros, v));
    EXPECT_TRUE(rc.eyeVectorFromPoint(zeros, v));
    // The copies differ from the transforms that succeeded with this same point only in their zero
    // divisor, so nothing else can explain the failure.
    pc_param pc0 = pc;
    pc0.radius = 0.0;
    pr_param pr0 = pr;
    pr0.pcl = 0.0;
    rc_param rc0 = rc;
    rc0.radius = 0.0;
    EXPECT_FALSE(pc0.eyeVectorFromPoint(point, v));
    EXPECT_FALSE(pr0.eyeVectorFromPoint(point, v));
    EXPECT_FALSE(rc0.eyeVectorFromPoint(point, v));
}

TEST(GazeTransforms, ZUsesTheAbsoluteValueBeyondTheOutline)
{
    const pc_param pc = fittedPc();
    Vec3 v{};
    // x = 0.8, y = 0.9: x^2 + y^2 = 1.45 > 1, z = sqrt(0.45)
    ASSERT_TRUE(pc.eyeVector(pupilAt(380.0, 290.0), ReflectionSpot{}, v));
    // 1 - 0.64 - 0.81 is -0.45, whose plain square root would be NaN; taking the absolute value
    // first keeps z finite for a pupil outside the outline.
    EXPECT_NEAR(v[2], std::sqrt(0.45), 1e-12);

    // x = 1, y = 0: exactly on the outline, z = 0 and the camera angle is 90 degrees.
    ASSERT_TRUE(pc.eyeVector(pupilAt(400.0, 200.0), ReflectionSpot{}, v));
    // Exact comparison works because 100 / 100 and 0 / 100 carry no rounding error.
    EXPECT_EQ(v[2], 0.0);
    // 90 degrees is atan2(1, 0); a quotient x / z would divide by zero here.
    const XY_double angles = cameraAngles(v, {1.0, 1.0});
    EXPECT_DOUBLE_EQ(angles.x, 90.0);
    EXPECT_EQ(angles.y, 0.0);
    EXPECT_DOUBLE_EQ(cameraAngles(v, {-1.0, -1.0}).x, -90.0);
}

TEST(GazeTransforms, FlipMultipliesEachCameraAngle)
{
    const Vec3 v = {0.3, -0.2, std::sqrt(0.87)};
    const double h = std::atan2(0.3, std::sqrt(0.87)) * kDeg;
    const double w = std::atan2(-0.2, std::sqrt(0.87)) * kDeg;
    struct Row
    {
        XY_double flip;
        double h, v;
        const char* why;
    };
    // The mixed row is the one that catches a factor applied to the wrong axis; the first two use
    // equal factors and could not.
    const Row rows[] = {
        {{1.0, 1.0}, h, w, "no flip keeps the sign of atan2"},
        {{-1.0, -1.0}, -h, -w, "the default flip inverts both"},
        {{1.0, -1.0}, h, -w, "each axis has its own factor"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const XY_double a = cameraAngles(v, row.flip);
        EXPECT_NEAR(a.x, row.h, 1e-12);
        EXPECT_NEAR(a.y, row.v, 1e-12);
    }
    // Guards the table itself: h is about 17.8 and w about -12.1 degrees. Were either zero, its
    // sign changes would pass unnoticed.
    EXPECT_GT(h, 0.0);
    EXPECT_LT(w, 0.0);
}

TEST(GazeTransforms, TwoDimensionalObjectMapByLevel)
{
    // The map subtracts the offset, scales, rotates and then adds the origin. 0.6 and 0.8 are a
    // true cosine and sine pair, and the unequal offsets and origins expose swapped axes.
    pc_param t;
    t.offset_ax = 2.0;
    t.offset_ay = -1.0;
    t.exprate = 2.0;
    t.rotation_cos = 0.6;
    t.rotation_sin = 0.8;
    t.origin_ax = 10.0;
    t.origin_ay = 20.0;
    const XY_double camera{5.0, 3.0};
    XY_double object{-7.0, -7.0};

    for (int level : {0, 1}) {
        t.mode_enabled = level;
        EXPECT_FALSE(t.cameraToObject(camera, object)) << "level " << level;
    }
    // a = (5 - 2) * 2 = 6, b = (3 + 1) * 2 = 8
    for (int level : {2, 3}) {
        t.mode_enabled = level;
        ASSERT_TRUE(t.cameraToObject(camera, object));
        // 3.6 - 6.4 + 10 = 7.2, and y below is 4.8 + 4.8 + 20 = 29.6. With the sine's sign
        // reversed both would come out as 20.
        EXPECT_DOUBLE_EQ(object.x, 6.0 * 0.6 - 8.0 * 0.8 + 10.0);
        EXPECT_DOUBLE_EQ(object.y, 8.0 * 0.6 + 6.0 * 0.8 + 20.0);
    }
    t.mode_enabled = 4;
    object = {-7.0, -7.0};
    // True is returned although nothing is written, so at level 4 a caller must not take the
    // return value as proof that object was filled.
    EXPECT_TRUE(t.cameraToObject(camera, object));
    EXPECT_EQ(object.x, -7.0) << "level 4 leaves the map to the matrix";
}

TEST(GazeTransforms, MatrixObjectMapFailsWhenTheThirdRowIsOrthogonal)
{
    pc_param t;
    // Rows: h from y, v from x, depth from z: swaps the axes.
    t.tr = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    // Not a unit vector, which does not matter: the length cancels in atan2. The rows give 0.2,
    // 0.1 and depth 0.9.
    const Vec3 v = {0.1, 0.2, 0.9};
    XY_double object;
    ASSERT_TRUE(t.vectorToObject(v, object));
    EXPECT_NEAR(object.x, std::atan2(0.2, 0.9) * kDeg, 1e-12);
    EXPECT_NEAR(object.y, std::atan2(0.1, 0.9) * kDeg, 1e-12);

    t.tr = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    object = {-7.0, -7.0};
    // The third row supplies the depth both angles are measured against; with z = 0 it is zero,
    // and the call must refuse and leave object alone.
    EXPECT_FALSE(t.vectorToObject({0.6, 0.8, 0.0}, object)) << "d = r2 . v = 0";
    EXPECT_EQ(object.x, -7.0);
}

TEST(GazeTransforms, EvaluationFillsObjectAnglesOnlyAtTheirLevel)
{
    const PupilEllipse pupil = pupilAt(330.0, 180.0);
    const XY_double flip{-1.0, -1.0};
    pc_param t = fittedPc();
    // With scale 1 and no rotation the two-dimensional map reduces to subtracting this offset from
    // the horizontal angle.
    t.exprate = 1.0;
    t.offset_ax = 1.0;
    t.tr = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    t.mode_enabled = 1;
    MethodGaze g = evaluateTransform(t, pupil, ReflectionSpot{}, flip);
    EXPECT_NE(g.cam.x, 0.0);
    EXPECT_EQ(g.obj.x, 0.0) << "level 1: camera angles only";
    EXPECT_EQ(g.obj.y, 0.0);

    t.mode_enabled = 2;
    g = evaluateTransform(t, pupil, ReflectionSpot{}, flip);
    // The flipped camera angle is about -17.8 degrees, so this gives about -18.8, while level 4
    // below gives +17.8 because the matrix works on the eye vector, before any flip.
    EXPECT_DOUBLE_EQ(g.obj.x, g.cam.x - 1.0) << "level 2 maps the flipped camera angles";

    t.mode_enabled = 4;
    g = evaluateTransform(t, pupil, ReflectionSpot{}, flip);
    // Identity matrix: object angles are the unflipped camera angles.
    EXPECT_NEAR(g.obj.x, -g.cam.x, 1e-12);
    EXPECT_NEAR(g.obj.y, -g.cam.y, 1e-12);

    // A zero third row makes the depth zero for whatever eye vector comes in, so the object map
    // fails while the eye vector itself is still good.
    t.tr = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    g = evaluateTransform(t, pupil, ReflectionSpot{}, flip);
    EXPECT_NE(g.cam.x, 0.0) << "d = 0: camera angles stay valid";
    EXPECT_EQ(g.obj.x, 0.0);
    EXPECT_EQ(g.obj.y, 0.0);

    const MethodGaze none = evaluateTransform(t, PupilEllipse{}, ReflectionSpot{}, flip);
    // Looking straight at the camera also gives zero angles, but with z = 1; the all-zero vector
    // is what tells a failed evaluation apart.
    EXPECT_EQ(none.vec, (Vec3{0.0, 0.0, 0.0}));
    EXPECT_EQ(none.cam.x, 0.0);
    EXPECT_EQ(none.obj.x, 0.0);
}

TEST(GazeTransforms, ClearAndCopyCoverEveryField)
{
    // Fields are moved off their cleared values first, so one that the copy or clear() skips keeps
    // a telltale number.
    rc_param t = fittedRc();
    t.tr.fill(3.0);
    t.exprate = 2.0;
    t.offset_ax = 1.0;
    t.offset_ay = 1.0;
    t.rotation_cos = 0.5;
    t.rotation_sin = 0.5;
    t.origin_ax = 1.0;
    t.origin_ay = 1.0;
    t.mode = 2;
    t.mode_enabled = 4;
    t.radius_sd = 1.0;

    // Constructed first and assigned afterwards, so that the assignment operator is exercised and
    // not the copy constructor.
    rc_param copy;
    copy = t;
    EXPECT_EQ(copy.tr, t.tr);
    EXPECT_EQ(copy.origin_ax, 1.0);
    // offx and radius_sd lie outside the two-dimensional map and matrix, so copying only those
    // shared parts would lose them.
    EXPECT_EQ(copy.offx, 5.0);
    EXPECT_EQ(copy.radius_sd, 1.0);
    EXPECT_EQ(copy.mode_enabled, 4);

    t.clear();
    const rc_param fresh;
    EXPECT_EQ(t.tr, fresh.tr);
    EXPECT_EQ(t.exprate, 0.0);
    EXPECT_EQ(t.offset_ax, 0.0);
    // The cleared rotation is angle zero, cosine 1. Zeroing this field as well would send every
    // camera angle to the origin.
    EXPECT_EQ(t.rotation_cos, 1.0);
    EXPECT_EQ(t.rotation_sin, 0.0);
    EXPECT_EQ(t.origin_ay, 0.0);
    EXPECT_EQ(t.mode, 0);
    EXPECT_EQ(t.mode_enabled, 0);
    EXPECT_EQ(t.ox, 0.0);
    EXPECT_EQ(t.oy, 0.0);
    EXPECT_EQ(t.radius, 0.0);
    EXPECT_EQ(t.radius_sd, 0.0);
    EXPECT_EQ(t.offx, 0.0);
    EXPECT_EQ(t.offy, 0.0);

    // Through the base class the subclass's own fields are cleared too.
    pr_param pr = fittedPr();
    pr.radius_sd = 2.0;
    // The cast is to a reference; a cast to a value would clear a temporary and leave pr
    // unchanged.
    static_cast<trans_param&>(pr).clear();
    EXPECT_EQ(pr.offx, 0.0);
    EXPECT_EQ(pr.offy, 0.0);
    EXPECT_EQ(pr.pcl, 0.0);
    EXPECT_EQ(pr.radius_sd, 0.0);
    pc_param pc = fittedPc();
    static_cast<trans_param&>(pc).clear();
    EXPECT_EQ(pc.radius, 0.0);
    EXPECT_EQ(pc.ox, 0.0);
}

} // namespace
} // namespace ocu
