// SPDX-License-Identifier: GPL-3.0-or-later
// Data-quality figures against synthetic stretches with known answers.
#include "quality/quality_figures.h"

#include "platform/kernel/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace ocu::quality {
namespace {

constexpr double kRateHz = 250.0;

// `n` consecutive frames at kRateHz, all valid, at (x, y).
std::vector<GazePoint> steady(int n, double x, double y, std::int64_t firstId = 100)
{
    std::vector<GazePoint> points;
    for (int i = 0; i < n; ++i) {
        points.push_back({static_cast<double>(firstId + i) / kRateHz, firstId + i, x, y, true});
    }
    return points;
}

TEST(QualityFigures, FixedOffsetIsTheAccuracyAndNoSpread)
{
    const auto points = steady(50, 10.3, -5.4);
    const Accuracy a = accuracy(points, 10.0, -5.0);
    EXPECT_EQ(a.samples, 50);
    EXPECT_NEAR(a.offsetX, 0.3, 1e-12) << "gaze right of the target is positive";
    EXPECT_NEAR(a.offsetY, -0.4, 1e-12);
    EXPECT_NEAR(a.offset, 0.5, 1e-12);
    const StretchFigures f = stretchFigures(points);
    EXPECT_EQ(f.precision.pairs, 49);
    EXPECT_EQ(f.precision.rmsS2S, 0.0);
    EXPECT_NEAR(f.precision.std, 0.0, 1e-12);
    EXPECT_NEAR(f.precision.bcea, 0.0, 1e-20);
    EXPECT_EQ(f.dataLoss, 0.0);
    EXPECT_NEAR(f.effectiveRate, kRateHz, 1e-9) << "50 frames span 50 periods, not 49";
}

// White noise of standard deviation sigma: neighbouring samples differ by sigma * sqrt(2)
// (RMS), and the STD is sigma itself. Noise on both axes adds up in both figures.
TEST(QualityFigures, WhiteNoiseGivesRmsS2SOfSigmaTimesRootTwo)
{
    struct Case
    {
        double sigmaX, sigmaY;
        const char* why;
    };
    for (const Case c :
         {Case{0.2, 0.0, "horizontal noise only"}, Case{0.15, 0.15, "equal noise on both axes"},
          Case{0.05, 0.3, "mostly vertical"}}) {
        SCOPED_TRACE(c.why);
        std::mt19937_64 random(7);
        std::normal_distribution<double> noise(0.0, 1.0);
        auto points = steady(40000, 3.0, 4.0);
        for (GazePoint& p : points) {
            p.x += c.sigmaX * noise(random);
            p.y += c.sigmaY * noise(random);
        }
        const double sigma = std::hypot(c.sigmaX, c.sigmaY);
        const StretchFigures f = stretchFigures(points);
        EXPECT_NEAR(f.precision.rmsS2S, sigma * std::sqrt(2.0), 0.015 * sigma);
        EXPECT_NEAR(f.precision.std, sigma, 0.01 * sigma);
        EXPECT_NEAR(f.precision.stdX, c.sigmaX, 0.01 * sigma);
        EXPECT_NEAR(f.precision.stdY, c.sigmaY, 0.01 * sigma);
        // Noise averages out of the accuracy instead of adding to it.
        EXPECT_NEAR(accuracy(points, 3.0, 4.0).offset, 0.0, 0.03 * sigma);
    }
}

// Samples evenly round a tilted ellipse with semi-axes a and b have variances a^2 / 2 and
// b^2 / 2 along its axes, so BCEA = 2 k pi (a / sqrt 2)(b / sqrt 2) = k pi a b.
TEST(QualityFigures, KnownEllipseGivesItsBceaAndAxes)
{
    const double a = 0.8;
    const double b = 0.3;
    const double tilt = 0.5; // radians
    std::vector<GazePoint> points;
    for (int i = 0; i < 720; ++i) {
        const double t = 2.0 * platform::kPi * i / 720.0;
        const double u = a * std::cos(t);
        const double w = b * std::sin(t);
        points.push_back({i / kRateHz, i, 1.0 + u * std::cos(tilt) - w * std::sin(tilt),
                          2.0 + u * std::sin(tilt) + w * std::cos(tilt), true});
    }
    const double k = -std::log(1.0 - kBceaShare);
    const Precision p = stretchFigures(points).precision;
    EXPECT_NEAR(p.bcea, k * platform::kPi * a * b, 1e-9);
    EXPECT_NEAR(p.ellipseMajor, a * std::sqrt(k), 1e-9);
    EXPECT_NEAR(p.ellipseMinor, b * std::sqrt(k), 1e-9);
    EXPECT_NEAR(p.ellipseAngle, tilt, 1e-9);
    EXPECT_NEAR(p.std, std::sqrt((a * a + b * b) / 2.0), 1e-12);
}

TEST(QualityFigures, LossGapsAndTinyStretches)
{
    {
        SCOPED_TRACE("all samples lost");
        auto points = steady(20, 1.0, 1.0);
        for (GazePoint& p : points) {
            p.valid = false;
        }
        const StretchFigures f = stretchFigures(points);
        EXPECT_EQ(f.dataLoss, 1.0);
        EXPECT_EQ(f.effectiveRate, 0.0);
        EXPECT_EQ(f.precision.pairs, 0);
        EXPECT_EQ(f.precision.rmsS2S, 0.0);
        EXPECT_EQ(accuracy(points, 0.0, 0.0).samples, 0);
        EXPECT_EQ(accuracy(points, 0.0, 0.0).offset, 0.0);
    }
    {
        SCOPED_TRACE("empty stretch");
        const StretchFigures f = stretchFigures({});
        EXPECT_EQ(f.frames, 0);
        EXPECT_EQ(f.dataLoss, 1.0);
    }
    {
        SCOPED_TRACE("a single sample");
        const auto points = steady(1, 4.0, 5.0);
        const StretchFigures f = stretchFigures(points);
        EXPECT_EQ(f.frames, 1);
        EXPECT_EQ(f.dataLoss, 0.0);
        EXPECT_EQ(f.effectiveRate, 0.0) << "one frame spans no measurable time";
        EXPECT_EQ(f.precision.pairs, 0);
        EXPECT_EQ(f.precision.bcea, 0.0);
        EXPECT_EQ(f.meanX, 4.0);
        EXPECT_NEAR(accuracy(points, 3.0, 5.0).offset, 1.0, 1e-12);
    }
    {
        // A pair across the blink would add a 1-unit step to the RMS; a stretch where the
        // gaze is steady on each side has no sample-to-sample noise at all.
        SCOPED_TRACE("a window crossing a blink");
        auto points = steady(100, 0.0, 0.0);
        for (int i = 40; i < 60; ++i) {
            points[static_cast<std::size_t>(i)].valid = false;
        }
        for (int i = 60; i < 100; ++i) {
            points[static_cast<std::size_t>(i)].x = 1.0;
        }
        const StretchFigures f = stretchFigures(points);
        EXPECT_EQ(f.precision.pairs, 39 + 39);
        EXPECT_EQ(f.precision.rmsS2S, 0.0);
        EXPECT_NEAR(f.dataLoss, 0.2, 1e-12);
        EXPECT_NEAR(f.effectiveRate, 0.8 * kRateHz, 1e-9);
        EXPECT_NEAR(f.precision.stdX, 0.5, 1e-12) << "both sides about their common mean";
    }
    {
        // The camera dropped frames 110..119: absent from the stretch, lost all the same,
        // and the two samples around the hole are no neighbour pair.
        SCOPED_TRACE("frame ids missing");
        auto before = steady(10, 0.0, 0.0, 100);
        const auto after = steady(10, 2.0, 0.0, 120);
        before.insert(before.end(), after.begin(), after.end());
        const StretchFigures f = stretchFigures(before);
        EXPECT_EQ(f.frames, 30);
        EXPECT_NEAR(f.dataLoss, 10.0 / 30.0, 1e-12);
        EXPECT_EQ(f.precision.pairs, 18);
        EXPECT_EQ(f.precision.rmsS2S, 0.0);
        EXPECT_NEAR(f.effectiveRate, 20.0 / 30.0 * kRateHz, 1e-9);
    }
}

TEST(QualityFigures, PooledStretchesKeepTheirOwnMeansAndPairs)
{
    // Two steady fixations 10 apart: pooled they have no spread and no step, where one
    // stretch of both would show a spread of 5 and a 10-unit step.
    FigureAccumulator pool;
    pool.add(steady(30, 0.0, 0.0, 0));
    pool.add(steady(30, 10.0, 0.0, 30));
    const StretchFigures f = pool.result();
    EXPECT_EQ(pool.stretches(), 2);
    EXPECT_EQ(f.validSamples, 60);
    EXPECT_EQ(f.precision.pairs, 58);
    EXPECT_EQ(f.precision.rmsS2S, 0.0);
    EXPECT_EQ(f.precision.std, 0.0);
    EXPECT_NEAR(f.effectiveRate, kRateHz, 1e-9);

    // With noise, the pool's figures are those of one stretch holding every step and
    // deviation: sum of squares over all pairs, over all samples.
    std::mt19937_64 random(3);
    std::normal_distribution<double> noise(0.0, 0.1);
    auto first = steady(200, 0.0, 0.0, 0);
    auto second = steady(300, 5.0, 5.0, 500);
    double steps = 0.0;
    int pairs = 0;
    for (auto* stretch : {&first, &second}) {
        for (std::size_t i = 0; i < stretch->size(); ++i) {
            (*stretch)[i].x += noise(random);
            if (i > 0) {
                const double d = (*stretch)[i].x - (*stretch)[i - 1].x;
                steps += d * d;
                ++pairs;
            }
        }
    }
    FigureAccumulator noisy;
    noisy.add(first);
    noisy.add(second);
    EXPECT_NEAR(noisy.result().precision.rmsS2S, std::sqrt(steps / pairs), 1e-12);
}

} // namespace
} // namespace ocu::quality
