// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/frame_record.h"

#include "tests/support/synthetic_images.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ocu {
namespace {

using testing::fillRect;
using testing::makeImage;

bool spotIsZero(const ReflectionSpot& s)
{
    const ReflectionSpot zero;
    return std::memcmp(&s, &zero, sizeof s) == 0;
}

TEST(ReflectionDetection, NearestCandidateWinsWhateverItsSize)
{
    // A 20-pixel spot (5 x 4) far from the reference point and a 6-pixel one (3 x 2)
    // near it: the small one is taken. A surround of 230 stays below R = 240 for the
    // labelling, while every 3 x 3 mean of the measuring window is above 0.8 R.
    FrameRecord rec;
    makeImage(rec, 80, 60, 230);
    fillRect(rec, 10, 10, 15, 14, 255);
    fillRect(rec, 50, 40, 53, 42, 255);
    ASSERT_TRUE(rec.findReflection(45, 45, rec.imgProc.roi));
    EXPECT_NEAR(rec.reflection.centerX, 51.0, 1.0);
    EXPECT_NEAR(rec.reflection.centerY, 40.5, 1.0);

    // From the other side the large one is nearer.
    ASSERT_TRUE(rec.findReflection(5, 5, rec.imgProc.roi));
    EXPECT_NEAR(rec.reflection.centerX, 12.0, 1.0);
    EXPECT_NEAR(rec.reflection.centerY, 11.5, 1.0);
}

TEST(ReflectionDetection, SpotsBelowSixPixelsAreNoCandidates)
{
    FrameRecord rec;
    makeImage(rec, 40, 30, 0);
    fillRect(rec, 10, 10, 15, 11, 255); // 5 pixels
    rec.reflection.centerX = 9.0;       // left from an earlier frame
    rec.reflection.width = 3.0;
    EXPECT_FALSE(rec.findReflection(12, 10, rec.imgProc.roi));
    EXPECT_TRUE(spotIsZero(rec.reflection));
}

TEST(ReflectionDetection, MeasuringUsesThreeByThreeMeansAboveEightTenthsOfR)
{
    // R = 240 gives t = 192. A 2 x 3 block of 255 is labelled (6 pixels) but its best
    // 3 x 3 mean is 6 * 255 / 9 = 170; a 3 x 3 block reaches 255 at its centre.
    struct Case
    {
        int w;
        int h;
        bool found;
        const char* why;
    };
    const Case cases[] = {
        {2, 3, false, "2 x 3: labelled, but no mean above 192"},
        {3, 3, true, "3 x 3: the centre mean is 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FrameRecord rec;
        makeImage(rec, 40, 30, 0);
        fillRect(rec, 20, 10, 20 + c.w, 10 + c.h, 255);
        EXPECT_EQ(rec.findReflection(5, 5, rec.imgProc.roi), c.found);
        EXPECT_EQ(rec.reflectionLabels.labelCount, 1);
        if (c.found) {
            EXPECT_DOUBLE_EQ(rec.reflection.centerX, 21.0);
            EXPECT_DOUBLE_EQ(rec.reflection.centerY, 11.0);
            EXPECT_EQ(rec.reflection.left, 21);
            EXPECT_EQ(rec.reflection.right, 21);
            // Only the centre mean passes, so the measured extent is 0 (which readers
            // take as "no reflection"; see the notes of the detector).
            EXPECT_EQ(rec.reflection.width, 0.0);
        } else {
            EXPECT_TRUE(spotIsZero(rec.reflection));
        }
    }
}

TEST(ReflectionDetection, CentreIsIntensityWeighted)
{
    // A 5 x 5 block: means above 192 on its inner 3 x 3 and on the middles of its rim;
    // symmetric, so the weighted centre is the block centre and the bounds span 3.
    FrameRecord rec;
    makeImage(rec, 40, 30, 0);
    fillRect(rec, 10, 8, 15, 13, 255);
    ASSERT_TRUE(rec.findReflection(0, 0, rec.imgProc.roi));
    EXPECT_DOUBLE_EQ(rec.reflection.centerX, 12.0);
    EXPECT_DOUBLE_EQ(rec.reflection.centerY, 10.0);
    EXPECT_EQ(rec.reflection.left, 11);
    EXPECT_EQ(rec.reflection.right, 13);
    EXPECT_EQ(rec.reflection.top, 9);
    EXPECT_EQ(rec.reflection.bottom, 11);
    EXPECT_EQ(rec.reflection.width, 2.0);
    EXPECT_EQ(rec.reflection.height, 2.0);
}

TEST(ReflectionDetection, SpotAtTheRectangleEdgeIsMeasuredBeyondIt)
{
    // The rectangle ends at x = 22 (exclusive): labelling sees only columns 20 and 21 of
    // the 5-wide spot, but the measuring window reaches 3 pixels past the labelled box.
    FrameRecord rec;
    makeImage(rec, 40, 30, 0);
    fillRect(rec, 20, 10, 25, 15, 255);
    const tagRECT rect{5, 5, 22, 25};
    ASSERT_TRUE(rec.findReflection(20, 12, rect));
    EXPECT_EQ(rec.reflectionLabels.cols, 17);
    EXPECT_EQ(rec.reflectionLabels.boxes[1].right, 16) << "labelling stops at the rectangle";
    EXPECT_EQ(rec.reflection.right, 23) << "measuring window goes past it";
    EXPECT_DOUBLE_EQ(rec.reflection.centerX, 22.0);
}

TEST(ReflectionDetection, EmptyRectanglesFailAtOnce)
{
    struct Case
    {
        tagRECT rect;
        const char* why;
    };
    const Case cases[] = {
        {{10, 5, 10, 20}, "right equals left"},
        {{5, 12, 30, 12}, "bottom equals top"},
        {{50, 5, 60, 20}, "entirely right of the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FrameRecord rec;
        makeImage(rec, 40, 30, 255);
        rec.reflection.width = 4.0;
        EXPECT_FALSE(rec.findReflection(10, 10, c.rect));
        EXPECT_TRUE(spotIsZero(rec.reflection));
    }
}

TEST(ReflectionDetection, RepeatedSearchesGiveTheSameSpot)
{
    // The labeller skips rows it knows to be clear; a second pass on another image of
    // the same size must not see spots of the first.
    FrameRecord rec;
    makeImage(rec, 60, 40, 0);
    fillRect(rec, 40, 20, 45, 25, 255);
    ASSERT_TRUE(rec.findReflection(10, 10, rec.imgProc.roi));
    EXPECT_DOUBLE_EQ(rec.reflection.centerX, 42.0);
    fillRect(rec, 40, 20, 45, 25, 0);
    fillRect(rec, 10, 30, 15, 35, 255);
    ASSERT_TRUE(rec.findReflection(50, 10, rec.imgProc.roi));
    EXPECT_DOUBLE_EQ(rec.reflection.centerX, 12.0);
    EXPECT_DOUBLE_EQ(rec.reflection.centerY, 32.0);
    EXPECT_EQ(rec.reflectionLabels.labelCount, 1);
}

} // namespace
} // namespace ocu
