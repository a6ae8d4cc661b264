// SPDX-License-Identifier: GPL-3.0-or-later
// The Validation dialog's texts and picture, read back from the drawn image.
#include "views/validation_dialog.h"

#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cmath>

namespace ocu {
namespace {

quality::TargetResult target(double h, double v, double meanH, double meanV)
{
    quality::TargetResult t;
    t.targetX = h;
    t.targetY = v;
    t.taken = true;
    t.figures.meanX = meanH;
    t.figures.meanY = meanV;
    t.figures.validSamples = 100;
    t.figures.dataLoss = 0.0;
    t.figures.precision.rmsS2S = 0.05;
    t.figures.precision.std = 0.08;
    t.figures.precision.ellipseMajor = 0.6;
    t.figures.precision.ellipseMinor = 0.3;
    t.accuracy.offsetX = meanH - h;
    t.accuracy.offsetY = meanV - v;
    t.accuracy.offset = std::hypot(meanH - h, meanV - v);
    return t;
}

quality::ValidationResult sample()
{
    quality::ValidationResult r;
    r.unit = quality::Unit::ObjectDegrees;
    r.targets = {target(-10, 5, -9.8, 5.1), target(10, -5, 12.0, -5.0), quality::TargetResult{}};
    r.targets[2].targetX = 0.0;
    r.targets[2].targetY = 8.0;
    quality::summarize(r, quality::GradeThresholds{});
    return r;
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 &&
           std::abs(a.blue() - b.blue()) < 60;
}

TEST(ValidationDialog, PictureShowsTargetsCrossesInTheGradesColours)
{
    const quality::ValidationResult r = sample();
    const ValidationPicture picture(r, 300);
    EXPECT_EQ(picture.magnification, 1.0) << "a 2-degree offset needs no magnifying";
    EXPECT_EQ(picture.ellipseMagnification, 2.0) << "0.6 x 2 within an eighth of 10.4";
    // The field holds the targets and means with a margin; v runs upwards.
    EXPECT_LT(picture.low, -10.0);
    EXPECT_GT(picture.high, 12.0);
    EXPECT_GT(picture.toY(-5.0), picture.toY(5.0)) << "v upwards";
    const QImage image = picture.draw(r);
    ASSERT_EQ(image.width(), 300);

    // The GOOD fixation's cross is green, 4 pixels left of its centre on its arm; the POOR
    // one's red; the target's square edge black; the middle of nowhere white.
    const int gx = static_cast<int>(picture.toX(-9.8) - 4);
    const int gy = static_cast<int>(std::lround(picture.toY(5.1)));
    EXPECT_TRUE(near(image.pixelColor(gx, gy), QColor(0, 150, 0))) << "GOOD cross";
    const int px = static_cast<int>(std::lround(picture.toX(12.0)));
    const int py = static_cast<int>(picture.toY(-5.0) - 4);
    EXPECT_TRUE(near(image.pixelColor(px, py), QColor(200, 0, 0))) << "POOR cross";
    const int sx = static_cast<int>(std::lround(picture.toX(0.0) - 5));
    const int sy = static_cast<int>(std::lround(picture.toY(8.0)));
    EXPECT_LT(qGray(image.pixel(sx, sy)), 180) << "the square of the target without fixation";
    EXPECT_EQ(image.pixelColor(5, 5), QColor(255, 255, 255));
}

// Offsets of tenths of a degree between targets 15 degrees and more apart are drawn ten
// times as large, cross and ellipse alike, so that an operator sees them.
TEST(ValidationDialog, SmallOffsetsAreDrawnMagnifiedWithTheirEllipses)
{
    quality::ValidationResult r;
    r.unit = quality::Unit::ObjectDegrees;
    r.targets = {target(-15, 0, -14.7, 0.1), target(15, 0, 15.2, -0.1), target(0, 15, 0, 15.05)};
    for (quality::TargetResult& t : r.targets) {
        t.figures.precision.ellipseMajor = 0.25;
        t.figures.precision.ellipseMinor = 0.15;
    }
    quality::summarize(r, quality::GradeThresholds{});
    const ValidationPicture picture(r, 300);
    // Largest offset 0.32, nearest targets 21.2 apart: 10 keeps it under a quarter of that,
    // and the ellipses' 0.25 under an eighth.
    EXPECT_EQ(picture.magnification, 10.0);
    EXPECT_EQ(picture.ellipseMagnification, 10.0);
    EXPECT_DOUBLE_EQ(picture.shownMeanH(r.targets[0]), -12.0);
    EXPECT_DOUBLE_EQ(picture.shownMeanV(r.targets[0]), 1.0);
    EXPECT_GT(picture.high, picture.shownMeanH(r.targets[1])) << "the field holds what is drawn";

    const QImage image = picture.draw(r);
    const double cx = picture.toX(-12.0);
    const double cy = picture.toY(1.0);
    EXPECT_TRUE(near(image.pixelColor(static_cast<int>(cx - 4), static_cast<int>(std::lround(cy))),
                     QColor(0, 150, 0)))
        << "the cross where the magnified offset puts it";
    // The ellipse: 0.25 and 0.15 degrees magnified, so some pixel near its edge up and to
    // the right of the cross, away from the arms, carries the grade's green.
    const double pixelsPerDegree = 10.0 * 300 / (picture.high - picture.low);
    const double angle = -60.0 * 3.14159265358979323846 / 180.0;
    const int ex = static_cast<int>(std::lround(cx + 0.25 * pixelsPerDegree * std::cos(angle)));
    const int ey = static_cast<int>(std::lround(cy + 0.15 * pixelsPerDegree * std::sin(angle)));
    bool green = false;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor c = image.pixelColor(ex + dx, ey + dy);
            green = green || (c.green() > c.red() + 40 && c.green() > c.blue() + 40);
        }
    }
    EXPECT_TRUE(green) << "the precision ellipse at (" << ex << ", " << ey << ")";
    // Between the cross and the ellipse's edge the field stays white.
    EXPECT_EQ(image.pixelColor(static_cast<int>(std::lround(cx + 0.5 * (ex - cx))),
                               static_cast<int>(std::lround(cy + 0.5 * (ey - cy)))),
              QColor(255, 255, 255));

    // A scatter far smaller than the offsets gets its own, larger factor (never smaller
    // than the offsets'), so that it does not hide under the cross.
    for (quality::TargetResult& t : r.targets) {
        t.figures.precision.ellipseMajor = 0.02;
        t.figures.precision.ellipseMinor = 0.01;
    }
    EXPECT_EQ(ValidationPicture(r, 300).magnification, 10.0);
    EXPECT_EQ(ValidationPicture(r, 300).ellipseMagnification, 50.0);
    for (quality::TargetResult& t : r.targets) {
        t.figures.precision.ellipseMajor = 2.0;
    }
    EXPECT_EQ(ValidationPicture(r, 300).ellipseMagnification, 10.0) << "never below the offsets'";
}

TEST(ValidationDialog, RowsAndSummarySayWhatWasMeasured)
{
    const quality::ValidationResult r = sample();
    const auto rows = validationRowTexts(r);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].substr(0, 15), "1\t(-10.0, 5.0)\t");
    EXPECT_NE(rows[0].find("GOOD"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("\t2.00\t(+2.00, +0.00)\t0.050\t0.080\t0.0 %\tPOOR"), std::string::npos)
        << rows[1];
    EXPECT_NE(rows[2].find("no fixation"), std::string::npos);
    EXPECT_EQ(validationSummaryText(r),
              "Mean error 1.11, worst 2.00 deg: POOR (1 target(s) without fixation)");

    quality::ValidationResult pixels = r;
    pixels.unit = quality::Unit::Pixels;
    EXPECT_NE(validationSummaryText(pixels).find("in pixels"), std::string::npos)
        << "uncalibrated figures say so";
}

} // namespace
} // namespace ocu
