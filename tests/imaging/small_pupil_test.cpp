// SPDX-License-Identifier: GPL-3.0-or-later
// The small-pupil search: what it finds and rejects on drawn images, its accuracy on
// rendered 320 x 240 frames, and that it leaves every frame the grid search handles as
// it was.
#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"
#include "platform/camera_sdk/simulated_eye.h"
#include "tests/support/small_pupil_frames.h"
#include "tests/support/synthetic_images.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace ocu {
namespace {

using testing::fillDisc;
using testing::fillEllipse;
using testing::fillRect;
using testing::makeImage;

// Bit patterns, so that a NaN or a -0.0 that differs counts as a difference.
bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

::testing::AssertionResult sameResult(const FrameRecord& a, const FrameRecord& b)
{
    const PupilEllipse& p = a.pupil;
    const PupilEllipse& q = b.pupil;
    const double pa[] = {p.coefXY,
                         p.coefYY,
                         p.coefX,
                         p.coefY,
                         p.coef1,
                         p.centerX,
                         p.centerY,
                         p.majorAxis,
                         p.minorAxis,
                         p.majorSlope,
                         p.minorSlope,
                         p.extentX,
                         p.extentY,
                         p.verticalCoverage,
                         p.edgeCoverage,
                         p.darkPixelCount,
                         a.eyeOpenRatio,
                         a.reflection.centerX,
                         a.reflection.centerY,
                         a.reflection.width,
                         a.reflection.height};
    const double qa[] = {q.coefXY,
                         q.coefYY,
                         q.coefX,
                         q.coefY,
                         q.coef1,
                         q.centerX,
                         q.centerY,
                         q.majorAxis,
                         q.minorAxis,
                         q.majorSlope,
                         q.minorSlope,
                         q.extentX,
                         q.extentY,
                         q.verticalCoverage,
                         q.edgeCoverage,
                         q.darkPixelCount,
                         b.eyeOpenRatio,
                         b.reflection.centerX,
                         b.reflection.centerY,
                         b.reflection.width,
                         b.reflection.height};
    for (std::size_t i = 0; i < std::size(pa); ++i) {
        if (!sameBits(pa[i], qa[i])) {
            return ::testing::AssertionFailure()
                   << "value " << i << ": " << pa[i] << " against " << qa[i];
        }
    }
    const std::int32_t ia[] = {
        p.boxLeft,         p.boxTop,          p.boxRight,         p.boxBottom,
        a.reflection.left, a.reflection.top,  a.reflection.right, a.reflection.bottom,
        a.edges.rowCount,  a.edges.pointCount};
    const std::int32_t ib[] = {
        q.boxLeft,         q.boxTop,          q.boxRight,         q.boxBottom,
        b.reflection.left, b.reflection.top,  b.reflection.right, b.reflection.bottom,
        b.edges.rowCount,  b.edges.pointCount};
    for (std::size_t i = 0; i < std::size(ia); ++i) {
        if (ia[i] != ib[i]) {
            return ::testing::AssertionFailure()
                   << "integer " << i << ": " << ia[i] << " against " << ib[i];
        }
    }
    for (std::int32_t k = 0; k < a.edges.rowCount; ++k) {
        const EdgeRow& r = a.edges.rows[k];
        const EdgeRow& s = b.edges.rows[k];
        if (r.leftX != s.leftX || r.rightX != s.rightX || r.leftY != s.leftY ||
            r.leftRejected != s.leftRejected || r.rightRejected != s.rightRejected) {
            return ::testing::AssertionFailure() << "edge row " << k;
        }
    }
    return ::testing::AssertionSuccess();
}

// Iris-like surround (grey 60, below PupilThreshold + 40, as the edge search needs)
// on a 320 x 240 image, a pupil of grey 20 drawn by each case.
struct DrawnCase
{
    const char* name;
    std::function<void(FrameRecord&)> draw;
    bool found;      // with the small-pupil search on
    double cx = 0.0; // expected centre when found
    double cy = 0.0;
    double minor = 0.0; // expected semi-minor axis when found
};

TEST(SmallPupilSearch, DrawnImages)
{
    const DrawnCase cases[] = {
        {"disc of radius 5", [](FrameRecord& r) { fillDisc(r, 150.3, 110.6, 5.0, 20); }, true,
         150.3, 110.6, 5.0},
        {"disc of radius 4", [](FrameRecord& r) { fillDisc(r, 90.0, 70.0, 4.0, 20); }, true, 90.0,
         70.0, 4.0},
        {"tilted ellipse 9 x 6",
         [](FrameRecord& r) { fillEllipse(r, 200.5, 140.0, 9.0, 6.0, 0.6, 20); }, true, 200.5,
         140.0, 6.0},
        {"disc of radius 5 with a reflection on its edge",
         [](FrameRecord& r) {
             fillDisc(r, 150.0, 110.0, 5.0, 20);
             fillDisc(r, 154.0, 108.0, 2.0, 255);
         },
         true, 150.0, 110.0, 5.0},
        {"disc with its top under a lid",
         [](FrameRecord& r) {
             fillDisc(r, 150.0, 110.0, 7.0, 20);
             fillRect(r, 0, 0, 320, 106, 140);
         },
         true, 150.0, 110.0, 7.0},
        // A reflection over the middle of a pupil this small leaves a ring too thin and,
        // blurred, too light for any pixel to reach the threshold (36): grey 42 here.
        {"thin ring of grey 42 around a reflection",
         [](FrameRecord& r) {
             fillDisc(r, 150.3, 110.6, 4.5, 42);
             fillDisc(r, 150.3, 110.6, 2.2, 255);
         },
         true, 150.3, 110.6, 4.5},
        {"ring of grey 42 around a reflection off its centre",
         [](FrameRecord& r) {
             fillDisc(r, 100.0, 80.0, 5.0, 42);
             fillDisc(r, 101.5, 79.0, 2.0, 255);
         },
         true, 100.0, 80.0, 5.0},
        {"disc with a lid's lashes over its top",
         [](FrameRecord& r) {
             fillRect(r, 0, 0, 320, 98, 110);
             for (int x = 118; x < 184; x += 3) {
                 fillRect(r, x, 90, x + 1, 106, 20);
             }
             fillDisc(r, 150.0, 110.0, 7.0, 20);
         },
         true, 150.0, 110.0, 7.0},
        {"disc of radius 2", [](FrameRecord& r) { fillDisc(r, 150.0, 110.0, 2.0, 20); }, false},
        // A closing lid leaves the lower third of a large pupil: a sliver the size of a
        // small pupil, whose fit reaches up into the lid.
        {"sliver of a large pupil under a closing lid",
         [](FrameRecord& r) {
             fillDisc(r, 150.0, 110.0, 16.0, 20);
             fillRect(r, 0, 0, 320, 116, 110);
         },
         false},
        {"reflection on the bare surround",
         [](FrameRecord& r) { fillDisc(r, 150.0, 110.0, 2.2, 255); }, false},
        {"reflection on a line of lashes",
         [](FrameRecord& r) {
             fillRect(r, 100, 100, 160, 104, 42);
             fillDisc(r, 130.0, 102.0, 2.2, 255);
         },
         false},
        {"reflection with a ring too faint (grey 50)",
         [](FrameRecord& r) {
             fillDisc(r, 150.0, 110.0, 4.5, 50);
             fillDisc(r, 150.0, 110.0, 2.2, 255);
         },
         false},
        {"reflection in a ring larger than a small pupil",
         [](FrameRecord& r) {
             fillDisc(r, 150.0, 110.0, 9.0, 42);
             fillDisc(r, 150.0, 110.0, 6.0, 255);
         },
         false},
        {"ring around a reflection cut by the image border",
         [](FrameRecord& r) {
             fillDisc(r, 3.0, 110.0, 4.5, 42);
             fillDisc(r, 3.0, 110.0, 2.2, 255);
         },
         false},
        {"disc cut by the image border", [](FrameRecord& r) { fillDisc(r, 2.0, 110.0, 6.0, 20); },
         false},
        {"line of lashes", [](FrameRecord& r) { fillRect(r, 100, 100, 160, 103, 20); }, false},
        {"crossed lashes",
         [](FrameRecord& r) {
             fillEllipse(r, 150.0, 110.0, 14.0, 1.6, 0.8, 20);
             fillEllipse(r, 150.0, 110.0, 14.0, 1.6, -0.8, 20);
         },
         false},
        {"disc of grey 20 on a surround of 36",
         [](FrameRecord& r) {
             fillRect(r, 120, 90, 180, 130, 37);
             fillDisc(r, 150.0, 110.0, 5.0, 20);
         },
         false},
        {"bare surround", [](FrameRecord&) {}, false},
    };
    for (const DrawnCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRecord on;
        FrameRecord off;
        makeImage(on, 320, 240, 60);
        c.draw(on);
        makeImage(off, 320, 240, 60);
        std::memcpy(off.image.pixels.get(), on.image.pixels.get(), 320 * 240);
        off.imgProc.IsSmallPupilSearch = false;

        off.detectFullFrame();
        EXPECT_EQ(off.pupil.extentX, 0.0) << "too small for the 3-pixel grid";
        on.detectFullFrame();
        ASSERT_EQ(on.pupil.extentX != 0.0, c.found);
        if (c.found) {
            EXPECT_NEAR(on.pupil.centerX, c.cx, 0.5);
            EXPECT_NEAR(on.pupil.centerY, c.cy, 0.5);
            EXPECT_NEAR(on.pupil.minorAxis, c.minor, 1.0);
        } else {
            EXPECT_EQ(on.pupil.coefYY, 0.0);
            EXPECT_EQ(on.moments.n, 0.0);
        }
    }
}

TEST(SmallPupilSearch, FailureKeepsTheOpenRatioAndDarkCount)
{
    // Like the grid search's failures, a failed small-pupil search leaves the slot's
    // earlier open ratio and dark count alone, also where a candidate got through the
    // fine stage (which writes both) and failed the contrast check after it.
    FrameRecord rec;
    makeImage(rec, 320, 240, 60);
    fillRect(rec, 120, 90, 180, 130, 37);
    fillDisc(rec, 150.0, 110.0, 5.0, 20);
    rec.eyeOpenRatio = 77.0;
    rec.pupil.darkPixelCount = 123.0;
    rec.detectFullFrame();
    EXPECT_EQ(rec.pupil.extentX, 0.0);
    EXPECT_EQ(rec.eyeOpenRatio, 77.0);
    EXPECT_EQ(rec.pupil.darkPixelCount, 123.0);
}

TEST(SmallPupilSearch, RunsOnlyWhereTheGridSearchFindsNoPupil)
{
    // Where the grid search finds a pupil, the small one beside it is not sought; where
    // its region fails the fit (a long bar: no ellipse), or where it finds no region at
    // all, the small-pupil search takes over.
    FrameRecord rec;
    makeImage(rec, 320, 240, 60);
    fillDisc(rec, 150.0, 110.0, 5.0, 20);
    rec.detectFullFrame();
    ASSERT_NE(rec.pupil.extentX, 0.0);
    EXPECT_FALSE(rec.coarseRegionFound);
    EXPECT_NEAR(rec.pupil.centerX, 150.0, 0.5);

    fillRect(rec, 20, 200, 300, 206, 20);
    rec.detectFullFrame();
    EXPECT_TRUE(rec.coarseRegionFound);
    ASSERT_NE(rec.pupil.extentX, 0.0);
    EXPECT_NEAR(rec.pupil.centerX, 150.0, 0.5);
    EXPECT_NEAR(rec.pupil.centerY, 110.0, 0.5);

    FrameRecord off;
    for (FrameRecord* r : {&rec, &off}) {
        makeImage(*r, 320, 240, 60);
        fillDisc(*r, 150.0, 110.0, 5.0, 20);
        fillDisc(*r, 60.0, 60.0, 20.0, 20);
    }
    off.imgProc.IsSmallPupilSearch = false;
    rec.detectFullFrame();
    off.detectFullFrame();
    ASSERT_NE(rec.pupil.extentX, 0.0);
    EXPECT_NEAR(rec.pupil.centerX, 60.0, 0.5);
    EXPECT_TRUE(sameResult(off, rec));
}

TEST(SmallPupilSearch, SearchRectangleBoundsTheSearch)
{
    FrameRecord rec;
    makeImage(rec, 320, 240, 60);
    fillDisc(rec, 150.0, 110.0, 5.0, 20);
    rec.imgProc.roi = tagRECT{160, 1, 319, 239}; // the pupil lies left of it
    rec.detectFullFrame();
    EXPECT_EQ(rec.pupil.extentX, 0.0);
    rec.imgProc.roi = tagRECT{130, 90, 171, 131}; // around it, with room
    rec.detectFullFrame();
    ASSERT_NE(rec.pupil.extentX, 0.0);
    EXPECT_NEAR(rec.pupil.centerX, 150.0, 0.5);
    rec.imgProc.roi = tagRECT{150, 90, 171, 131}; // cuts through it
    rec.detectFullFrame();
    EXPECT_EQ(rec.pupil.extentX, 0.0);
}

TEST(SmallPupilSearch, FailedTrackingOfASmallPupilSearchesAgainAtOnce)
{
    // The tracking path starts from the previous ellipse; where that fit fails and the
    // previous pupil was small, the frame takes the full path (and so the small-pupil
    // search) at once. A large previous pupil, or the search off, leaves the frame
    // without a pupil, as the tracking path alone does.
    const struct
    {
        double previousRadius;
        bool search;
        bool found;
        const char* why;
    } cases[] = {
        {5.0, true, true, "small previous pupil"},
        {5.0, false, false, "search off"},
        {20.0, true, false, "large previous pupil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FrameRecord previous;
        makeImage(previous, 320, 240, 60);
        fillDisc(previous, 60.0, 60.0, c.previousRadius, 20);
        previous.detectFullFrame();
        ASSERT_NE(previous.pupil.extentX, 0.0);

        FrameRecord rec;
        makeImage(rec, 320, 240, 60);
        fillDisc(rec, 200.0, 150.0, 5.0, 20); // far from where the previous one was
        rec.imgProc.IsSmallPupilSearch = c.search;
        rec.detectFromPrevious(previous.pupil, previous.eyeOpenRatio);
        ASSERT_EQ(rec.pupil.extentX != 0.0, c.found);
        if (c.found) {
            EXPECT_NEAR(rec.pupil.centerX, 200.0, 0.5);
            EXPECT_NEAR(rec.pupil.centerY, 150.0, 0.5);
        }
    }
}

TEST(SmallPupilSearch, AccuracyOnRenderedFrames)
{
    // 320 x 240, semi-minor axes 4 to 12 pixels in four bands of 300 frames each,
    // reflections on and beside the pupil, lids, dark lashes, defocus and noise
    // (tests/support/small_pupil_frames.h): at least 98 % found in all, and in every
    // band at least 95 % within 2 pixels of the drawn centre. The bands' frames are not
    // those of the accuracy table tool.
    const struct
    {
        double lo, hi;
    } bands[] = {{4.0, 6.0}, {6.0, 8.0}, {8.0, 10.0}, {10.0, 12.0}};
    int frames = 0;
    int found = 0;
    int foundOff = 0;
    for (const auto& band : bands) {
        SCOPED_TRACE(::testing::Message() << "semi-minor " << band.lo << " to " << band.hi);
        const auto first = static_cast<std::uint64_t>(band.lo * 1000003.0) + 300000;
        const testing::SmallPupilStats on =
            testing::measureSmallPupils(first, 300, true, band.lo, band.hi);
        const testing::SmallPupilStats off =
            testing::measureSmallPupils(first, 300, false, band.lo, band.hi);
        ASSERT_GT(on.frames, 200);
        EXPECT_GE(on.percent(on.within2), 95.0);
        EXPECT_LE(on.errorQuantile(0.5), 0.5);
        EXPECT_EQ(on.falseDetections, 0);
        EXPECT_EQ(off.falseDetections, 0);
        EXPECT_GE(on.found, off.found);
        frames += on.frames;
        found += on.found;
        foundOff += off.found;
    }
    EXPECT_GE(100.0 * found / frames, 98.0);
    // The grid search alone misses most of these pupils: the frames are what the search
    // is for.
    EXPECT_LT(100.0 * foundOff / frames, 60.0);
}

TEST(SmallPupilSearch, ClosedEyesStayWithoutPupil)
{
    // Closed eyes, most with dark lashes along the lid line (strands the 2-pixel grid
    // breaks into many small dark regions): no pupil, with the search on or off.
    FrameRecord on;
    FrameRecord off;
    testing::prepareSmallPupilRecord(on);
    testing::prepareSmallPupilRecord(off);
    off.imgProc.IsSmallPupilSearch = false;
    int regions = 0;
    for (std::uint64_t i = 100000; i < 104000; ++i) {
        testing::renderCase(testing::smallPupilCase(i, true), on);
        std::memcpy(off.image.pixels.get(), on.image.pixels.get(),
                    static_cast<std::size_t>(on.image.width) * on.image.height);
        on.detectFullFrame();
        off.detectFullFrame();
        EXPECT_EQ(on.pupil.extentX, 0.0) << "closed eye " << i;
        EXPECT_EQ(off.pupil.extentX, 0.0) << "closed eye " << i;
        regions += on.smallPupilLabels.labelCount > 0;
    }
    EXPECT_GT(regions, 2000) << "the lashes must give the search something to reject";
}

TEST(SmallPupilSearch, FramesTheGridSearchFindsComeOutBitIdentical)
{
    // Pupils of every size (semi-minor 4 to 30 pixels) at 320 x 240 and the default
    // scenario at 640 x 480 and binned 320 x 240, through blinks: every frame that the
    // detector finds with the small-pupil search off gives the same result, bit for bit,
    // with it on.
    FrameRecord off;
    FrameRecord on;
    testing::prepareSmallPupilRecord(off);
    testing::prepareSmallPupilRecord(on);
    off.imgProc.IsSmallPupilSearch = false;
    int compared = 0;
    int added = 0;
    const auto compare = [&](const std::string& what) {
        std::memcpy(on.image.pixels.get(), off.image.pixels.get(),
                    static_cast<std::size_t>(off.image.width) * off.image.height);
        off.detectFullFrame();
        on.detectFullFrame();
        if (off.pupil.extentX != 0.0) {
            ++compared;
            EXPECT_TRUE(sameResult(off, on)) << what;
        } else {
            added += on.pupil.extentX != 0.0;
        }
    };
    for (std::uint64_t i = 0; i < 1500; ++i) {
        const double maxB = i % 2 == 0 ? 12.0 : 30.0;
        testing::renderCase(testing::smallPupilCase(i + 50000, i % 7 == 0, 4.0, maxB), off);
        compare("rendered case " + std::to_string(i));
    }
    const platform::SimulatedEye eye;
    for (const int binning : {1, 2}) {
        platform::RenderRegion region;
        region.width = 640 / binning;
        region.height = 480 / binning;
        region.binningH = region.binningV = binning;
        region.offsetX = 1440 / binning / 2 - region.width / 2;
        region.offsetY = 1080 / binning / 2 - region.height / 2;
        for (FrameRecord* rec : {&off, &on}) {
            rec->image.width = region.width;
            rec->image.height = region.height;
            rec->image.pixels = std::make_unique<std::uint8_t[]>(
                static_cast<std::size_t>(region.width) * region.height);
            rec->imgProc.roi = tagRECT{1, 1, region.width - 1, region.height - 1};
        }
        for (int k = 0; k < 600; ++k) {
            // Every 0.077 s over 46 s: fixations, saccades and a dozen blinks.
            const double t = 0.077 * k;
            eye.renderAt(t, region, off.image.pixels.get());
            compare("scenario at " + std::to_string(t) + " s, binning " + std::to_string(binning));
        }
    }
    EXPECT_GT(compared, 1200);
    EXPECT_GT(added, 100) << "the set must also hold frames only the small-pupil search finds";
}

} // namespace
} // namespace ocu
