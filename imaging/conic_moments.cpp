// SPDX-License-Identifier: GPL-3.0-or-later
// ConicMoments: incremental point sums and the least-squares ellipse with its geometry.
#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"

#include <cmath>
#include <utility>

namespace ocu {

// Fits an ellipse to points by least squares, without storing the points. ConicMoments::add
// gathers power sums and bounds, and fit arranges the sums as five equations, has
// solveNormalEquations solve them, and derives centre, axes, box and coverages from the
// coefficients. A set of points starts with clear. When no real ellipse results, clearEllipse
// resets the result except for its dark pixel count, and fit returns 0.
void clearEllipse(PupilEllipse& ellipse)
{
    const double darkPixelCount = ellipse.darkPixelCount;
    ellipse = PupilEllipse{};
    ellipse.darkPixelCount = darkPixelCount;
}

void ConicMoments::clear()
{
    *this = ConicMoments{};
}

int ConicMoments::add(std::int32_t x, std::int32_t y)
{
    // Converted before multiplying: 300 to the fourth power is 8.1e9, too large for 32 bits.
    const double fx = x;
    const double fy = y;
    // The first point sets all four bounds, so their earlier values do not count.
    if (n < 1.0) {
        minX = maxX = fx;
        minY = maxY = fy;
    }
    if (fx > maxX) {
        maxX = fx;
    }
    if (fx < minX) {
        minX = fx;
    }
    if (fy > maxY) {
        maxY = fy;
    }
    if (fy < minY) {
        minY = fy;
    }
    const double xx = fx * fx;
    const double yy = fy * fy;
    const double xy = fx * fy;
    // There is no sum of x^4: the coefficient of x^2 is fixed at 1, so the equations never need
    // it.
    sx += fx;
    sy += fy;
    sxy += xy;
    sxx += xx;
    syy += yy;
    sxxy += xx * fy;
    sxyy += fx * yy;
    sxxyy += xx * yy;
    sxxx += xx * fx;
    syyy += yy * fy;
    sxxxy += xx * xy;
    sxyyy += xy * yy;
    syyyy += yy * yy;
    n += 1.0;
    return static_cast<int>(n);
}

// Gauss-Jordan elimination with row pivoting; on success the last column holds the solution. The
// matrix is overwritten, and left half reduced on failure.
bool solveNormalEquations(double (&m)[5][6])
{
    for (int k = 0; k < 5; ++k) {
        int pivotRow = k;
        double largest = std::fabs(m[k][k]);
        for (int r = k + 1; r < 5; ++r) {
            // Strictly larger: the first row wins a tie.
            if (std::fabs(m[r][k]) > largest) {
                largest = std::fabs(m[r][k]);
                pivotRow = r;
            }
        }
        // Written as "not greater" so that a NaN column also counts as singular.
        if (!(largest > 0.0)) {
            return false;
        }
        if (pivotRow != k) {
            for (int c = 0; c < 6; ++c) {
                std::swap(m[k][c], m[pivotRow][c]);
            }
        }
        const double pivot = m[k][k];
        if (pivot == 0.0) {
            return false;
        }
        for (int c = k; c < 6; ++c) {
            m[k][c] /= pivot;
        }
        // Rows above the pivot are cleared too, so no back substitution is needed.
        for (int r = 0; r < 5; ++r) {
            if (r == k) {
                continue;
            }
            const double factor = m[r][k];
            for (int c = k; c < 6; ++c) {
                m[r][c] -= factor * m[k][c];
            }
        }
    }
    return true;
}

namespace {

// Clamps a box bound to 0..limit - 1.
std::int32_t clampBound(std::int32_t value, std::int32_t limit)
{
    if (value < 0) {
        return 0;
    }
    if (value >= limit) {
        return limit - 1;
    }
    return value;
}

} // namespace

int ConicMoments::fit(PupilEllipse& e, std::int32_t width, std::int32_t height, std::int32_t extra)
{
    // The conic is x^2 + b*xy + a*y^2 + d*x + ee*y + f = 0. Rows and columns both run in the order
    // xy, y^2, x, y, 1, with the x^2 terms moved to the right side. The matrix is a local copy, so
    // the sums survive the solve.
    double m[5][6] = {
        {sxxyy, sxyyy, sxxy, sxyy, sxy, -sxxxy},
        {sxyyy, syyyy, sxyy, syyy, syy, -sxxyy},
        {sxxy, sxyy, sxx, sxy, sx, -sxxx},
        {sxyy, syyy, sxy, syy, sy, -sxxy},
        {sxy, syy, sx, sy, n, -sxx},
    };
    const auto fail = [&] {
        clearEllipse(e);
        minX = maxX = minY = maxY = 0.0;
        return 0;
    };
    if (!solveNormalEquations(m)) {
        return fail();
    }
    const double b = m[0][5];
    const double a = m[1][5];
    const double d = m[2][5];
    const double ee = m[3][5];
    const double f = m[4][5];
    // Positive only for an ellipse; a parabola gives 0 and a hyperbola a negative value.
    const double c = 4.0 * a - b * b;
    // "Not greater" so that NaN coefficients fail too.
    if (!(c > 0.0)) {
        return fail();
    }
    // The centre is where both partial derivatives vanish. A circle about (10, 20) with radius 5
    // has d = -20, ee = -40, f = 475, which gives back 10 and 20, and g = 25.
    const double cx = (b * ee - 2.0 * a * d) / c;
    const double cy = (b * d - 2.0 * ee) / c;
    const double g = -(b * cx * cy + cx * cx + a * cy * cy + d * cx + ee * cy + f);
    // x^2 has coefficient 1, so the conic's value at the centre is its minimum: with
    // g <= 0 no real point lies on it (or only the centre), the extents below would be
    // NaN or 0, and NaN coverages would slip through every "<" quality test.
    if (!(g > 0.0)) {
        return fail();
    }

    e.coefXY = b;
    // Above 0 after a good fit, since 4a exceeds b^2; shouldTrack takes 0 to mean there is no
    // earlier fit.
    e.coefYY = a;
    e.coefX = d;
    e.coefY = ee;
    e.coef1 = f;
    e.centerX = cx;
    e.centerY = cy;

    double length1 = 0.0;
    double length2 = 0.0;
    double slope1 = 0.0;
    double slope2 = 0.0;
    if (b != 0.0) {
        // The slopes solve s^2 - 2ts - 1 = 0; their product is -1, so the axes are perpendicular.
        const double t = (a - 1.0) / b;
        const double s = std::sqrt(t * t + 1.0);
        slope1 = t + s;
        slope2 = t - s;
        length1 = std::sqrt(
            std::fabs((slope1 * slope1 + 1.0) * g / (a * slope1 * slope1 + b * slope1 + 1.0)));
        length2 = std::sqrt(
            std::fabs((slope2 * slope2 + 1.0) * g / (a * slope2 * slope2 + b * slope2 + 1.0)));
    } else {
        // Without an xy term the axes lie along x and y, and dividing by b is impossible. With g =
        // 100 and a = 4 the semi-axes are 10 and 5.
        length1 = std::sqrt(std::fabs(g));
        length2 = std::sqrt(std::fabs(g / a));
    }
    // The second length wins a tie.
    if (length1 > length2) {
        e.majorAxis = length1;
        e.majorSlope = slope1;
        e.minorAxis = length2;
        e.minorSlope = slope2;
    } else {
        e.majorAxis = length2;
        e.majorSlope = slope2;
        e.minorAxis = length1;
        e.minorSlope = slope1;
    }

    // Solving the conic for y leaves a quadratic in x under the root, whose zeros are the leftmost
    // and rightmost points; extentX is their distance. It is a full width, 10 for the circle of
    // radius 5, while the axes above are half lengths. k is negative, hence the fabs.
    const double k = b * b - 4.0 * a;
    const double px = 2.0 * b * ee - 4.0 * a * d;
    const double py = 2.0 * b * d - 4.0 * ee;
    e.extentX = std::fabs(std::sqrt(px * px - (ee * ee - 4.0 * a * f) * 4.0 * k) / k);
    e.extentY = std::fabs(std::sqrt(py * py - (d * d - 4.0 * f) * 4.0 * k) / k);

    // Rounds to the nearest pixel and adds one pixel of margin: centre 10 and extent 10 give 4 and
    // 16.
    e.boxLeft = clampBound(truncToInt(cx - e.extentX / 2.0 + 0.5 - 1.0), width);
    e.boxRight = clampBound(truncToInt(cx + e.extentX / 2.0 + 0.5 + 1.0), width);
    e.boxTop = clampBound(truncToInt(cy - e.extentY / 2.0 + 0.5 - 1.0), height);
    e.boxBottom = clampBound(truncToInt(cy + e.extentY / 2.0 + 0.5 + 1.0), height);

    // Share of the ellipse's height spanned by the points: rows 16 to 24 on an extent of 10 give
    // 80 %.
    e.verticalCoverage = (maxY - minY) * 100.0 / e.extentY;
    // Expects two edge points per row, plus extra: 18 points on an extent of 10 with extra 0 give
    // 90 %.
    e.edgeCoverage = n * 100.0 / (2.0 * e.extentY + extra);
    return static_cast<int>(n);
}

} // namespace ocu
