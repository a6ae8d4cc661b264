// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated eye: its pictures agree with the truth it reports.
#include "platform/camera_sdk/simulated_eye.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <vector>

namespace ocu::platform {
namespace {

// Median of the 3 x 3 neighbourhood of an inner pixel.
std::uint8_t median3x3(const std::vector<std::uint8_t>& img, int w, int x, int y)
{
    std::array<std::uint8_t, 9> v{};
    std::size_t k = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            v[k++] = img[static_cast<std::size_t>((y + dy) * w + x + dx)];
        }
    }
    std::nth_element(v.begin(), v.begin() + 4, v.end());
    return v[4];
}

// q of a point against the truth ellipse: < 1 inside, 1 on the outline.
double ellipseQ(const EyeTruth& t, double x, double y)
{
    const double c = std::cos(t.pupilAngleRad);
    const double s = std::sin(t.pupilAngleRad);
    const double dx = x - t.pupilCenterX;
    const double dy = y - t.pupilCenterY;
    const double u = (dx * c + dy * s) / t.pupilMajor;
    const double v = (-dx * s + dy * c) / t.pupilMinor;
    return u * u + v * v;
}

struct Darkness
{
    double area = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    double sxx = 0.0; // central second moments
    double sxy = 0.0;
    double syy = 0.0;
};

// Coverage-weighted centroid of the pupil on a noise-free picture: pixels at pupil grey
// weigh 1, pixels at iris grey or brighter weigh 0.
Darkness pupilCentroid(const std::vector<std::uint8_t>& img, int w, int h, const EyeScene& sc)
{
    Darkness d;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = img[static_cast<std::size_t>(y * w + x)];
            const double a =
                std::clamp((sc.irisGreyInner - v) / (sc.irisGreyInner - sc.pupilGrey), 0.0, 1.0);
            d.area += a;
            d.cx += a * x;
            d.cy += a * y;
        }
    }
    if (d.area > 0.0) {
        d.cx /= d.area;
        d.cy /= d.area;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = img[static_cast<std::size_t>(y * w + x)];
            const double a =
                std::clamp((sc.irisGreyInner - v) / (sc.irisGreyInner - sc.pupilGrey), 0.0, 1.0) /
                d.area;
            d.sxx += a * (x - d.cx) * (x - d.cx);
            d.sxy += a * (x - d.cx) * (y - d.cy);
            d.syy += a * (y - d.cy) * (y - d.cy);
        }
    }
    return d;
}

TEST(SimulatedEye, ScenarioFramesMatchTheirTruth)
{
    // Frames of the scenario, at 500 Hz, in the usual 640 x 480 region: inside the truth
    // pupil the median-filtered picture is darker than the default threshold of 36, a
    // visible reflection saturates, and a closed eye shows no dark region at all.
    SimulatedEye eye({.seed = 7});
    const RenderRegion region{.width = 640, .height = 480, .offsetX = 400, .offsetY = 300};
    std::vector<std::uint8_t> img(640 * 480);
    int openChecked = 0;
    int closedChecked = 0;
    int reflectionsChecked = 0;
    for (std::int64_t n = 0; n < 20 * 500; n += 37) {
        const EyeTruth t = eye.renderFrame(n, 500.0, region, img.data());
        SCOPED_TRACE(testing::Message() << "frame " << n);
        if (t.lidOpening == 0.0) {
            ++closedChecked;
            int dark = 0;
            for (int y = 1; y < 479; ++y) {
                for (int x = 1; x < 639; ++x) {
                    dark += median3x3(img, 640, x, y) < 36 ? 1 : 0;
                }
            }
            EXPECT_EQ(dark, 0) << "dark pixels in a blink";
            continue;
        }
        if (t.reflectionVisible) {
            ++reflectionsChecked;
            const int rx = static_cast<int>(t.reflectionCenterX + 0.5);
            const int ry = static_cast<int>(t.reflectionCenterY + 0.5);
            EXPECT_EQ(img[static_cast<std::size_t>(ry * 640 + rx)], 255);
        }
        if (!t.eyeOpen || t.pupilCutByLid) {
            continue;
        }
        ++openChecked;
        int inside = 0;
        int darkInside = 0;
        const int x0 = std::max(1, static_cast<int>(t.pupilCenterX - t.pupilMajor));
        const int x1 = std::min(638, static_cast<int>(t.pupilCenterX + t.pupilMajor) + 1);
        const int y0 = std::max(1, static_cast<int>(t.pupilCenterY - t.pupilMajor));
        const int y1 = std::min(478, static_cast<int>(t.pupilCenterY + t.pupilMajor) + 1);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                // 1.5 pixels inside the outline, away from the reflection.
                const double q = ellipseQ(t, x, y);
                const double rd = std::hypot(x - t.reflectionCenterX, y - t.reflectionCenterY);
                if (std::sqrt(q) * t.pupilMinor < t.pupilMinor - 1.5 &&
                    rd > t.reflectionRadius + 3.0) {
                    ++inside;
                    darkInside += median3x3(img, 640, x, y) < 36 ? 1 : 0;
                }
            }
        }
        EXPECT_GT(inside, 500);
        EXPECT_EQ(darkInside, inside);
    }
    EXPECT_GT(openChecked, 100);
    EXPECT_GT(closedChecked, 0) << "20 seconds of scenario should hold a closed-eye frame";
    EXPECT_GT(reflectionsChecked, 100);
}

struct RegionCase
{
    RenderRegion region;
    const char* why;
};

TEST(SimulatedEye, PupilCentreAndAxesAreThoseOfThePicture)
{
    // The detector is held to half a pixel against this truth, so the drawn ellipse's
    // centre must be the reported one, under offsets and binning too.
    const EyeScene scene;
    const EyeState state{.gazeHDeg = 11.0, .gazeVDeg = -8.0, .pupilRadius = 33.3};
    const RegionCase cases[] = {
        {{.width = 640, .height = 480, .offsetX = 400, .offsetY = 300}, "usual region"},
        {{.width = 301, .height = 207, .offsetX = 617, .offsetY = 367}, "odd size, off centre"},
        {{.width = 360, .height = 480, .offsetX = 170, .offsetY = 150, .binningH = 2},
         "horizontal binning only: the ellipse is squeezed along x"},
        {{.width = 320,
          .height = 240,
          .offsetX = 200,
          .offsetY = 150,
          .binningH = 2,
          .binningV = 2},
         "2 x 2 binning"},
    };
    const SensorResponse clean{.noise = false};
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::uint8_t> img(static_cast<std::size_t>(c.region.width * c.region.height));
        const EyeTruth t = renderEye(scene, state, c.region, clean, 1, img.data(), c.region.width);
        ASSERT_TRUE(t.eyeOpen);
        ASSERT_FALSE(t.pupilCutByLid);
        const Darkness d = pupilCentroid(img, c.region.width, c.region.height, scene);
        EXPECT_NEAR(d.cx, t.pupilCenterX, 0.05);
        EXPECT_NEAR(d.cy, t.pupilCenterY, 0.05);
        EXPECT_NEAR(d.area, std::numbers::pi * t.pupilMajor * t.pupilMinor, 0.01 * d.area);
        // Second moments of a filled ellipse: a^2 / 4 and b^2 / 4 along its axes.
        const double mean = 0.5 * (d.sxx + d.syy);
        const double diff = std::sqrt(0.25 * (d.sxx - d.syy) * (d.sxx - d.syy) + d.sxy * d.sxy);
        EXPECT_NEAR(2.0 * std::sqrt(mean + diff), t.pupilMajor, 0.1);
        EXPECT_NEAR(2.0 * std::sqrt(mean - diff), t.pupilMinor, 0.1);
        const double angle = 0.5 * std::atan2(2.0 * d.sxy, d.sxx - d.syy);
        EXPECT_NEAR(std::sin(angle - t.pupilAngleRad), 0.0, 0.02) << angle;
    }
}

TEST(SimulatedEye, SmallPupilControls)
{
    // A small eye at 320 x 240: defocus widens every edge but keeps the drawn pupil where
    // the truth says; the reflection moves by its shift; dark lashes lie along a closed
    // eye; the visible share of the pupil follows the lids.
    const EyeScene scene = EyeScene{}.scaled(0.3);
    const RenderRegion region{.width = 320, .height = 240, .offsetX = 56, .offsetY = 42};
    const SensorResponse clean{.noise = false};
    std::vector<std::uint8_t> img(320 * 240);
    const auto render = [&](const EyeScene& sc, const EyeState& st) {
        return renderEye(sc, st, region, clean, 1, img.data(), region.width);
    };

    // Reflection far off the pupil, so that only pupil pixels are darker than the iris.
    EyeState sharp{.gazeHDeg = 8.0, .gazeVDeg = -5.0, .pupilRadius = 5.0};
    sharp.reflectionShiftX = 30.0;
    EyeState blurred = sharp;
    blurred.defocusPx = 1.5;
    // Pixels between pupil and iris grey: the width of the pupil's edge.
    const auto edgePixels = [&] {
        return std::count_if(img.begin(), img.end(), [&](std::uint8_t v) {
            return v > scene.pupilGrey + 3.0 && v < scene.irisGreyInner - 3.0;
        });
    };
    const EyeTruth t = render(scene, sharp);
    const Darkness s = pupilCentroid(img, 320, 240, scene);
    const auto sharpEdge = edgePixels();
    render(scene, blurred);
    const Darkness b = pupilCentroid(img, 320, 240, scene);
    EXPECT_NEAR(b.cx, t.pupilCenterX, 0.05);
    EXPECT_NEAR(b.cy, t.pupilCenterY, 0.05);
    EXPECT_NEAR(b.area, s.area, 0.03 * s.area);
    EXPECT_GT(edgePixels(), 2 * sharpEdge) << "defocus widens the pupil's edge";

    EyeState shifted = sharp;
    shifted.reflectionShiftX = -4.0;
    shifted.reflectionShiftY = 2.5;
    const EyeTruth moved = eyeTruth(scene, shifted, region);
    EXPECT_NEAR(moved.reflectionCenterX - t.reflectionCenterX, -34.0, 1e-9);
    EXPECT_NEAR(moved.reflectionCenterY - t.reflectionCenterY, 2.5, 1e-9);

    EyeState closed = sharp;
    closed.lidOpening = 0.0;
    const auto darkest = [&] { return *std::min_element(img.begin(), img.end()); };
    render(scene, closed);
    EXPECT_GT(darkest(), 60) << "plain lids hold nothing dark";
    EyeScene lashes = scene;
    lashes.lashGrey = 15.0;
    const EyeTruth shut = render(lashes, closed);
    EXPECT_LT(darkest(), 30) << "dark lashes along the closed eye";
    EXPECT_EQ(shut.pupilVisibleFraction, 0.0);
    EXPECT_EQ(t.pupilVisibleFraction, 1.0);
    // As the lids open the visible share grows from 0 to 1, through partly covered.
    double previous = 0.0;
    int partly = 0;
    for (int k = 0; k <= 40; ++k) {
        EyeState opening = sharp;
        opening.lidOpening = k / 40.0;
        const EyeTruth o = eyeTruth(scene, opening, region);
        EXPECT_GE(o.pupilVisibleFraction, previous) << "opening " << opening.lidOpening;
        if (o.pupilVisibleFraction > 0.0 && o.pupilVisibleFraction < 1.0) {
            ++partly;
            EXPECT_TRUE(o.pupilCutByLid);
        }
        previous = o.pupilVisibleFraction;
    }
    EXPECT_EQ(previous, 1.0);
    EXPECT_GT(partly, 2);
}

TEST(SimulatedEye, EllipseFollowsTheEyeballModel)
{
    // minor/major is the cosine of the eye's eccentricity and the minor axis points
    // at the eyeball centre; the reflection travels less than the pupil.
    const EyeScene scene;
    const RenderRegion full{.width = 1440, .height = 1080, .offsetX = 0, .offsetY = 0};
    const EyeTruth centre = eyeTruth(scene, EyeState{}, full);
    for (const auto& [h, v] : {std::pair{15.0, 0.0}, {-15.0, 15.0}, {7.0, -12.0}}) {
        SCOPED_TRACE(testing::Message() << h << ", " << v);
        const EyeTruth t = eyeTruth(scene, EyeState{.gazeHDeg = h, .gazeVDeg = v}, full);
        const double ecc = std::acos(t.eyeVector[2]);
        EXPECT_NEAR(t.pupilMinor / t.pupilMajor, std::cos(ecc), 1e-12);
        const double minorAngle = t.pupilAngleRad + std::numbers::pi / 2;
        const double rx = t.pupilCenterX - t.eyeballCenterX;
        const double ry = t.pupilCenterY - t.eyeballCenterY;
        EXPECT_NEAR(std::abs(std::cos(minorAngle) * ry - std::sin(minorAngle) * rx), 0.0, 1e-9);
        EXPECT_NEAR(std::atan2(t.eyeVector[0], t.eyeVector[2]) * 180 / std::numbers::pi, h, 1e-9);
        EXPECT_NEAR(std::atan2(t.eyeVector[1], t.eyeVector[2]) * 180 / std::numbers::pi, v, 1e-9);
        const double pupilMove =
            std::hypot(t.pupilCenterX - centre.pupilCenterX, t.pupilCenterY - centre.pupilCenterY);
        const double reflMove = std::hypot(t.reflectionCenterX - centre.reflectionCenterX,
                                           t.reflectionCenterY - centre.reflectionCenterY);
        EXPECT_LT(reflMove, 0.6 * pupilMove);
        EXPECT_GT(reflMove, 0.2 * pupilMove);
    }
}

TEST(SimulatedEye, ScenarioIsReproducibleAndSpreadsGaze)
{
    SimulatedEye a({.seed = 3});
    SimulatedEye b({.seed = 3});
    SimulatedEye c({.seed = 4});
    const RenderRegion region{.width = 160, .height = 120, .offsetX = 640, .offsetY = 480};
    std::vector<std::uint8_t> pa(160 * 120), pb(160 * 120), pc(160 * 120);
    a.renderAt(1.234, region, pa.data());
    b.renderAt(1.234, region, pb.data());
    c.renderAt(1.234, region, pc.data());
    EXPECT_EQ(pa, pb);
    EXPECT_NE(pa, pc);

    // Within 20 s the eye visits every target of the grid, blinks and changes pupil size:
    // enough for an eyeball model to be fitted from it.
    std::set<int> targets;
    int closed = 0;
    double minPupil = 1e9;
    double maxPupil = 0.0;
    for (int n = 0; n < 20 * 500; ++n) {
        const EyeState s = a.stateAt(n / 500.0);
        targets.insert(
            static_cast<int>(std::lround(s.gazeHDeg / 15.0) + 3 * std::lround(s.gazeVDeg / 15.0)));
        closed += s.lidOpening == 0.0 ? 1 : 0;
        minPupil = std::min(minPupil, s.pupilRadius);
        maxPupil = std::max(maxPupil, s.pupilRadius);
    }
    EXPECT_EQ(targets.size(), 9u);
    EXPECT_GT(closed, 0);
    EXPECT_GT(maxPupil - minPupil, 5.0);
}

TEST(SimulatedEye, SensorSettingsChangeBrightness)
{
    const EyeScene scene;
    const RenderRegion region{.width = 200, .height = 100, .offsetX = 620, .offsetY = 380};
    auto meanOf = [&](const SensorResponse& s) {
        std::vector<std::uint8_t> img(200 * 100);
        renderEye(scene, EyeState{}, region, s, 5, img.data(), 200);
        double sum = 0;
        for (auto p : img) {
            sum += p;
        }
        return sum / static_cast<double>(img.size());
    };
    const double base = meanOf({});
    EXPECT_LT(meanOf({.exposureUs = 500.0}), base * 0.7);
    EXPECT_GT(meanOf({.gainDb = 3.0}), base * 1.1);
    EXPECT_GT(meanOf({.blackLevelPercent = 5.0}), base + 8.0);
    EXPECT_GT(meanOf({.gamma = 2.0}), base * 1.2);
}

} // namespace
} // namespace ocu::platform
