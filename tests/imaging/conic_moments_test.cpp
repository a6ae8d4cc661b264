// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/frame_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace ocu {
namespace {

// Adds `count` points of an ellipse (semi-axes a along angleRad, b across), each rounded
// to whole pixels as the detectors' points are.
void addEllipsePoints(ConicMoments& moments, double cx, double cy, double a, double b,
                      double angleRad, int count)
{
    // i stops before count, so the start point is not added a second time at a full turn.
    for (int i = 0; i < count; ++i) {
        const double t = 2.0 * std::numbers::pi * i / count;
        const double u = a * std::cos(t);
        const double v = b * std::sin(t);
        // u and v are measured along the ellipse's own axes; this turns them by angleRad and then
        // moves them to the centre.
        const double x = cx + u * std::cos(angleRad) - v * std::sin(angleRad);
        const double y = cy + u * std::sin(angleRad) + v * std::cos(angleRad);
        moments.add(static_cast<std::int32_t>(std::lround(x)),
                    static_cast<std::int32_t>(std::lround(y)));
    }
}

TEST(ConicMoments, CircleFit)
{
    ConicMoments moments;
    addEllipsePoints(moments, 100.0, 80.0, 20.0, 20.0, 0.0, 60);
    PupilEllipse e;
    // The return value is the number of points fitted, and 0 means failure. The image size serves
    // to clip the box.
    ASSERT_EQ(moments.fit(e, 640, 480, 0), 60);
    EXPECT_NEAR(e.centerX, 100.0, 0.05);
    EXPECT_NEAR(e.centerY, 80.0, 0.05);
    EXPECT_NEAR(e.majorAxis, 20.0, 0.1);
    EXPECT_NEAR(e.minorAxis, 20.0, 0.1);
    // Rounding can make either length of a near circle the larger, so the order is checked apart
    // from the values.
    EXPECT_GE(e.majorAxis, e.minorAxis);
    // Extents are full widths while the axes are half lengths: 40 against 20.
    EXPECT_NEAR(e.extentX, 40.0, 0.2);
    EXPECT_NEAR(e.extentY, 40.0, 0.2);
    EXPECT_NEAR(e.coefXY, 0.0, 1e-3);
    // Each side lies one pixel beyond the ideal circle: 100 - 20 - 1 = 79 on the left, 100 + 20 +
    // 1 = 121 on the right.
    EXPECT_EQ(e.boxLeft, 79);
    EXPECT_EQ(e.boxTop, 59);
    EXPECT_EQ(e.boxRight, 121);
    EXPECT_EQ(e.boxBottom, 101);
    // Points span the full height, and there are 60 of the 80 expected (2 per row).
    EXPECT_NEAR(e.verticalCoverage, 100.0, 0.5);
    // About 60 / 80 = 75 percent. The expected value uses the fitted extentY, not the ideal 40,
    // which is why the tolerance can be so tight.
    EXPECT_NEAR(e.edgeCoverage, 60.0 * 100.0 / (2.0 * e.extentY), 1e-9);
    // Columns sought for arc points raise the expected count by one each.
    ASSERT_EQ(moments.fit(e, 640, 480, 25), 60);
    // Now about 60 / 105 = 57 percent. The second fit works on the same sums, so fitting must not
    // use them up.
    EXPECT_NEAR(e.edgeCoverage, 60.0 * 100.0 / (2.0 * e.extentY + 25.0), 1e-9);
}

TEST(ConicMoments, EllipseAxesAndSlopes)
{
    struct Case
    {
        double angle;
        double majorSlope;
        double minorSlope;
        const char* why;
    };
    const Case cases[] = {
        {0.0, 0.0, -1e3, "axis-aligned: the minor axis is vertical, its slope huge"},
        {0.3, std::tan(0.3), -1.0 / std::tan(0.3), "turned: slopes follow the axes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ConicMoments moments;
        addEllipsePoints(moments, 160.0, 120.0, 30.0, 15.0, c.angle, 400);
        PupilEllipse e;
        ASSERT_EQ(moments.fit(e, 640, 480, 0), 400);
        EXPECT_NEAR(e.centerX, 160.0, 0.05);
        EXPECT_NEAR(e.centerY, 120.0, 0.05);
        EXPECT_NEAR(e.majorAxis, 30.0, 0.1);
        EXPECT_NEAR(e.minorAxis, 15.0, 0.1);
        // At angle 0 the table's slopes are not compared. The minor axis is almost vertical, so
        // tiny rounding errors decide the size and even the sign of its slope; only a large
        // magnitude can be required.
        if (c.angle == 0.0) {
            EXPECT_NEAR(e.extentX, 60.0, 0.2);
            EXPECT_NEAR(e.extentY, 30.0, 0.2);
            EXPECT_NEAR(e.majorSlope, 0.0, 1e-3);
            EXPECT_GT(std::fabs(e.minorSlope), 100.0);
        } else {
            EXPECT_NEAR(e.majorSlope, c.majorSlope, 0.01);
            // -1 / tan(0.3) is about -3.23. A steep slope changes more for the same error in
            // angle, hence the wider tolerance.
            EXPECT_NEAR(e.minorSlope, c.minorSlope, 0.05);
            // Bounding box of a turned ellipse: 2 sqrt(a^2 cos^2 + b^2 sin^2).
            const double ex = 2.0 * std::sqrt(900.0 * std::pow(std::cos(0.3), 2) +
                                              225.0 * std::pow(std::sin(0.3), 2));
            // 900 * 0.913 + 225 * 0.087 is about 841, whose root is 29, so the width is about 58.
            EXPECT_NEAR(e.extentX, ex, 0.2);
        }
    }
}

TEST(ConicMoments, ExactlyAxisAlignedConicHasZeroSlopes)
{
    // Points symmetric about the origin give coefXY exactly 0: the B == 0 branch, where the
    // second length wins a tie (both slopes are 0 there).
    ConicMoments moments;
    // All eight points lie exactly on the ellipse with half axes 10 and 5; for (6, 4), 36/100 +
    // 16/25 = 1. Their mirror symmetry cancels every sum with an odd power of x or y, with no
    // rounding left over.
    for (const auto& [x, y] :
         {std::pair{10, 0}, {-10, 0}, {0, 5}, {0, -5}, {6, 4}, {-6, 4}, {6, -4}, {-6, -4}}) {
        moments.add(x, y);
    }
    PupilEllipse e;
    ASSERT_EQ(moments.fit(e, 640, 480, 0), 8);
    ASSERT_EQ(e.coefXY, 0.0);
    EXPECT_EQ(e.majorSlope, 0.0);
    EXPECT_EQ(e.minorSlope, 0.0);
    EXPECT_GT(e.majorAxis, e.minorAxis);
    EXPECT_NEAR(e.centerX, 0.0, 1e-9);
    EXPECT_NEAR(e.centerY, 0.0, 1e-9);
}

TEST(ConicMoments, DegenerateFitsFailWithEverythingZero)
{
    struct Case
    {
        const char* why;
        void (*points)(ConicMoments&);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
    const Case cases[] = {
        {"points on a line: singular or non-elliptic",
         [](ConicMoments& m) {
             for (int i = 0; i < 30; ++i) {
                 m.add(10 + i, 20 + 2 * i);
             }
         }},
        {"points on a hyperbola: 4A - B^2 <= 0",
         [](ConicMoments& m) {
             // Integer division keeps the points only near the curve, but the two opposite
             // branches still rule out an ellipse.
             for (int i = 1; i <= 20; ++i) {
                 m.add(100 + i, 100 + 120 / i);
                 m.add(100 - i, 100 - 120 / i);
             }
         }},
        {"no points at all: singular", [](ConicMoments&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ConicMoments moments;
        c.points(moments);
        const double sumX = moments.sx;
        PupilEllipse e;
        // Stale values go in first, so the zeros found later prove that a failed fit clears the
        // result rather than leaving it alone.
        e.centerX = 5.0;
        e.extentX = 7.0;
        e.boxRight = 9;
        e.darkPixelCount = 123.0;
        EXPECT_EQ(moments.fit(e, 640, 480, 0), 0);
        PupilEllipse zero;
        zero.darkPixelCount = 123.0; // never touched by the fit
        // A byte comparison also covers fields not named here. It includes padding and tells -0.0
        // from 0.0, so a new member that leaves a gap in PupilEllipse could make it fail although
        // all values agree.
        EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0);
        // Failure resets the bounds too: the line case had reached minX 10 and maxY 78.
        EXPECT_EQ(moments.minX, 0.0);
        EXPECT_EQ(moments.maxY, 0.0);
        EXPECT_EQ(moments.sx, sumX) << "the sums stay";
    }
}

TEST(ConicMoments, BoxIsClippedToTheImage)
{
    ConicMoments moments;
    // The circle spans columns -15 to 25 of an image 20 wide. Only the box is clipped; points
    // outside the image still enter the sums.
    addEllipsePoints(moments, 5.0, 40.0, 20.0, 20.0, 0.0, 60);
    PupilEllipse e;
    ASSERT_GT(moments.fit(e, 20, 200, 0), 0);
    EXPECT_EQ(e.boxLeft, 0) << "left side lies left of column 0";
    EXPECT_EQ(e.boxRight, 19) << "right side lies past the last column";
    EXPECT_EQ(e.boxTop, 19);
}

TEST(ConicMoments, AddTracksBoundsAndCount)
{
    ConicMoments moments;
    EXPECT_EQ(moments.add(5, -3), 1);
    EXPECT_EQ(moments.add(-2, 7), 2);
    EXPECT_EQ(moments.add(4, 1), 3);
    EXPECT_EQ(moments.minX, -2.0);
    EXPECT_EQ(moments.maxX, 5.0);
    EXPECT_EQ(moments.minY, -3.0);
    EXPECT_EQ(moments.maxY, 7.0);
    // The sum of x^3 y is -375 - 56 + 64 = -367. Whole numbers this small are exact in a double,
    // so equality is fair.
    EXPECT_EQ(moments.sxxxy, 125.0 * -3.0 + -8.0 * 7.0 + 64.0 * 1.0);
    EXPECT_EQ(moments.syyyy, 81.0 + 2401.0 + 1.0);
    moments.clear();
    EXPECT_EQ(moments.n, 0.0);
    // Bounds left over from before would keep minX at -2, and bounds merely set to 0 would give 0;
    // the first point after clear() must set them itself.
    moments.add(9, 9);
    EXPECT_EQ(moments.minX, 9.0) << "bounds restart after clear";
}

TEST(SolveNormalEquations, PivotsAndSolves)
{
    // A zero on the first diagonal needs a row swap; the solution is (1, 2, 3, 4, 5).
    const double a[5][5] = {
        {0, 2, 1, 0, 1}, {3, 1, 0, 2, 0}, {1, 0, 4, 1, 2}, {2, 1, 1, 5, 1}, {1, 3, 0, 1, 6}};
    const double x[5] = {1, 2, 3, 4, 5};
    // Columns 0 to 4 hold the matrix and column 5 the right side, built here as a times x; row 0
    // gives 4 + 3 + 5 = 12. The solver overwrites m and leaves the solution in column 5.
    double m[5][6];
    for (int r = 0; r < 5; ++r) {
        m[r][5] = 0.0;
        for (int c = 0; c < 5; ++c) {
            m[r][c] = a[r][c];
            m[r][5] += a[r][c] * x[c];
        }
    }
    ASSERT_TRUE(solveNormalEquations(m));
    for (int r = 0; r < 5; ++r) {
        EXPECT_NEAR(m[r][5], x[r], 1e-12) << r;
    }
}

TEST(SolveNormalEquations, SingularFails)
{
    // Row 1 is twice row 0, right side included, so the system has endless solutions rather than
    // none, and the solver must still refuse. Factors of two are exact in binary, so elimination
    // leaves true zeros.
    double m[5][6] = {{1, 2, 3, 4, 5, 1},
                      {2, 4, 6, 8, 10, 2},
                      {0, 1, 0, 0, 0, 3},
                      {0, 0, 1, 0, 0, 4},
                      {0, 0, 0, 1, 0, 5}};
    EXPECT_FALSE(solveNormalEquations(m));
}

} // namespace
} // namespace ocu
