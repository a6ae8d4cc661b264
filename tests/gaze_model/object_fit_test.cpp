// SPDX-License-Identifier: GPL-3.0-or-later
// Target fits of a transform: the 3x3 inverse, the matrix map and the object map for
// one, two and three or more targets.
#include "gaze_model/gaze_transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ocu {
namespace {

constexpr double kDeg = 180.0 / 3.141592653589793;
const XY_double kDefaultFlip{-1.0, -1.0};

std::array<double, 9> multiply(const std::array<double, 9>& a, const std::array<double, 9>& b)
{
    std::array<double, 9> c{};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            for (int col = 0; col < 3; ++col) {
                c[r * 3 + col] += a[r * 3 + k] * b[k * 3 + col];
            }
        }
    }
    return c;
}

TEST(Invert3x3, ProductWithTheInverseIsTheIdentity)
{
    // Non-symmetric, so a transposed adjugate shows.
    const std::array<double, 9> a = {2, 1, 0, 0, 3, 1, 4, 0, 5};
    std::array<double, 9> inverse{};
    ASSERT_TRUE(invert3x3(a, inverse));
    const std::array<double, 9> product = multiply(a, inverse);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(product[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-12) << "element " << i;
    }
    std::array<double, 9> inPlace = a;
    ASSERT_TRUE(invert3x3(inPlace, inPlace)) << "input and output may be the same array";
    EXPECT_EQ(inPlace, inverse);
}

TEST(Invert3x3, DeterminantAtOrBelowTheLimitFailsWithZeroedOutput)
{
    struct Row
    {
        std::array<double, 9> m;
        bool ok;
        const char* why;
    };
    const Row rows[] = {
        {{1, 2, 3, 2, 4, 6, 0, 1, 1}, false, "rows 0 and 1 dependent"},
        {{1e-4, 0, 0, 0, 1, 0, 0, 0, 1}, false, "|det| = 1e-4 exactly is refused"},
        {{2e-4, 0, 0, 0, 1, 0, 0, 0, 1}, true, "just above the limit"},
        {{0, 0, 1, 0, 1, 0, 1, 0, 0}, true, "det -1: the sign does not matter"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        std::array<double, 9> out;
        out.fill(5.0);
        EXPECT_EQ(invert3x3(row.m, out), row.ok);
        if (!row.ok) {
            EXPECT_EQ(out, (std::array<double, 9>{}));
        }
    }
}

// An eyeball model and calibration points built from pupil positions: ox 300, oy 200,
// radius 100.
pc_param eyeModel()
{
    pc_param t;
    t.ox = 300.0;
    t.oy = 200.0;
    t.radius = 100.0;
    t.mode_enabled = 1;
    return t;
}

PointData pointAt(double pcx, double pcy, double objax, double objay)
{
    PointData p;
    p.pcx = pcx;
    p.pcy = pcy;
    p.objz = 57.0;
    p.objx = std::tan(objax / kDeg) * p.objz;
    p.objy = std::tan(objay / kDeg) * p.objz;
    p.objax = objax;
    p.objay = objay;
    p.num = 30;
    return p;
}

XY_double mapped(const trans_param& t, const PointData& p, const XY_double& flip)
{
    return evaluateTransformAtPoint(t, p, flip).obj;
}

TEST(FitObject, OneTargetShiftsOnly)
{
    pc_param t = eyeModel();
    const PointData p = pointAt(320.0, 190.0, 5.0, -3.0);
    ASSERT_TRUE(t.fitObject(std::vector{p}, kDefaultFlip));
    EXPECT_EQ(t.mode_enabled, 2);
    EXPECT_EQ(t.exprate, 1.0);
    EXPECT_EQ(t.rotation_cos, 1.0);
    EXPECT_EQ(t.rotation_sin, 0.0);
    // The reference point lands on its own target. (Offset and origin both carrying
    // the target angle would land it on twice the target.)
    const XY_double o = mapped(t, p, kDefaultFlip);
    EXPECT_NEAR(o.x, 5.0, 1e-9);
    EXPECT_NEAR(o.y, -3.0, 1e-9);

    // The origin is not kept in the settings file: a restart must give the same map.
    pc_param restarted = t;
    restarted.origin_ax = 0.0;
    restarted.origin_ay = 0.0;
    const XY_double r = mapped(restarted, p, kDefaultFlip);
    EXPECT_NEAR(r.x, 5.0, 1e-9);
    EXPECT_NEAR(r.y, -3.0, 1e-9);
}

TEST(FitObject, StraightAheadReferenceTakesItsCameraAnglesAsOffset)
{
    pc_param t = eyeModel();
    const PointData p = pointAt(320.0, 190.0, 0.0, 0.0);
    ASSERT_TRUE(t.fitObject(std::vector{p}, kDefaultFlip));
    Vec3 v{};
    ASSERT_TRUE(t.eyeVectorFromPoint(p, v));
    const XY_double cam = cameraAngles(v, kDefaultFlip);
    EXPECT_DOUBLE_EQ(t.offset_ax, cam.x);
    EXPECT_DOUBLE_EQ(t.offset_ay, cam.y);
    EXPECT_EQ(t.origin_ax, 0.0);
    EXPECT_EQ(t.origin_ay, 0.0);
}

TEST(FitObject, TwoTargetsScaleAndTurnOntoBothTargets)
{
    pc_param t = eyeModel();
    // Camera angles move mostly horizontally; the targets differ vertically and by
    // twice as much: the fit must scale and turn by about 90 degrees.
    const PointData p = pointAt(300.0, 200.0, 2.0, 1.0);
    const PointData q = pointAt(315.0, 202.0, 3.0, 18.0);
    ASSERT_TRUE(t.fitObject(std::vector{p, q}, kDefaultFlip));
    EXPECT_EQ(t.mode_enabled, 3);
    EXPECT_NEAR(t.rotation_cos * t.rotation_cos + t.rotation_sin * t.rotation_sin, 1.0, 1e-12);
    EXPECT_GT(t.exprate, 1.0);
    for (const PointData& point : {p, q}) {
        const XY_double o = mapped(t, point, kDefaultFlip);
        EXPECT_NEAR(o.x, point.objax, 1e-9);
        EXPECT_NEAR(o.y, point.objay, 1e-9);
    }
}

TEST(FitObject, TwoTargetFailuresKeepTheLevel)
{
    struct Row
    {
        PointData q;
        double exprateAfter; // negative: not checked
        const char* why;
    };
    const PointData p = pointAt(300.0, 200.0, 0.0, 0.0);
    const Row rows[] = {
        {pointAt(300.0, 200.0, 10.0, 0.0), -1.0, "identical camera angles: |d| = 0"},
        {pointAt(301.0, 200.0, 20.0, 0.0), 1.0, "scale above 10: exprate reset to 1"},
        {pointAt(320.0, 200.0, 0.0, 0.0), 1.0, "identical targets: no direction to turn onto"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        pc_param t = eyeModel();
        t.mode_enabled = 2;
        EXPECT_FALSE(t.fitObject(std::vector{p, row.q}, kDefaultFlip));
        EXPECT_EQ(t.mode_enabled, 2);
        if (row.exprateAfter >= 0.0) {
            EXPECT_EQ(t.exprate, row.exprateAfter);
        }
        EXPECT_FALSE(std::isnan(t.rotation_cos));
    }
}

TEST(FitObject, NeedsAnEyeballModelAndPoints)
{
    pc_param t = eyeModel();
    t.mode_enabled = 0;
    EXPECT_FALSE(t.fitObject(std::vector{pointAt(300.0, 200.0, 0.0, 0.0)}, kDefaultFlip));
    EXPECT_EQ(t.mode_enabled, 0);
    t.mode_enabled = 1;
    EXPECT_FALSE(t.fitObject(std::vector<PointData>{}, kDefaultFlip));
    EXPECT_EQ(t.mode_enabled, 1);
}

// Four targets whose directions are the eye vectors mirrored left-right: the matrix
// is diag(-1, 1, 1) and maps every point onto its target.
TEST(FitObject, ThreeOrMoreTargetsFitTheMatrix)
{
    pc_param t = eyeModel();
    std::vector<PointData> points;
    for (auto [x, y] : {std::pair{300.0, 200.0}, {340.0, 200.0}, {300.0, 240.0}, {260.0, 170.0}}) {
        PointData p;
        p.pcx = x;
        p.pcy = y;
        Vec3 v{};
        ASSERT_TRUE(t.eyeVectorFromPoint(p, v));
        p.objx = -v[0] * 57.0;
        p.objy = v[1] * 57.0;
        p.objz = v[2] * 57.0;
        p.objax = std::atan2(p.objx, p.objz) * kDeg;
        p.objay = std::atan2(p.objy, p.objz) * kDeg;
        points.push_back(p);
    }
    ASSERT_TRUE(t.fitObject(points, kDefaultFlip));
    EXPECT_EQ(t.mode_enabled, 4);
    const std::array<double, 9> expected = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(t.tr[i], expected[i], 1e-9) << "element " << i;
    }
    for (const PointData& p : points) {
        const XY_double o = mapped(t, p, kDefaultFlip);
        EXPECT_NEAR(o.x, p.objax, 1e-7);
        EXPECT_NEAR(o.y, p.objay, 1e-7);
    }
}

TEST(FitMatrix, CollinearTargetsGiveASingularMatrix)
{
    // Three targets on one horizontal line of the target plane: their directions lie
    // in one plane through the eye, so no invertible map exists.
    pc_param t = eyeModel();
    t.mode_enabled = 3;
    t.tr.fill(9.0);
    const std::vector<PointData> points = {pointAt(300.0, 200.0, 0.0, 0.0),
                                           pointAt(330.0, 205.0, 10.0, 0.0),
                                           pointAt(270.0, 230.0, -10.0, 0.0)};
    EXPECT_FALSE(t.fitObject(points, kDefaultFlip));
    EXPECT_EQ(t.mode_enabled, 3);
    EXPECT_EQ(t.tr, (std::array<double, 9>{}));
}

TEST(FitMatrix, StopsAtTheFirstUnusablePoint)
{
    pc_param t = eyeModel();
    std::vector<PointData> points = {
        pointAt(300.0, 200.0, 0.0, 0.0), pointAt(340.0, 200.0, 10.0, 0.0),
        pointAt(300.0, 240.0, 0.0, 10.0), pointAt(260.0, 170.0, -10.0, -8.0)};
    ASSERT_TRUE(t.fitMatrix(points));
    // A zero target vector in second place ends the walk: one point used, not three.
    points[1].objx = points[1].objy = points[1].objz = 0.0;
    EXPECT_FALSE(t.fitMatrix(points));
    EXPECT_EQ(t.tr, (std::array<double, 9>{}));
    EXPECT_FALSE(t.fitMatrix(std::span(points).first(2))) << "fewer than three points";

    pc_param noModel = eyeModel();
    noModel.radius = 0.0;
    EXPECT_FALSE(noModel.fitMatrix(points)) << "no eye vector, no point used";
}

} // namespace
} // namespace ocu
